#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"

#include "qstouch/Classes/Expansion/VLQSSnippetActionHandler.h"
#include "qstouch/Classes/Expansion/VLQSTextMacroInsertViewController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Common/Library/VLQSAttributedStringExtensions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/Text/AttributedStringCodec.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/EditMenu.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/PopoverView.h"
#include "Platform/UI/Screen.h"
#include "Platform/UI/TextDocumentConversion.h"
#include "Platform/UI/TextViewDelegate.h"
#include "Platform/UI/UndoManager.h"
#include "Platform/UI/Window.h"

#include <QPointer>

#include <algorithm>

const QString VLQSInspectableTextView::kInsertMenuIdentifier = QStringLiteral("instx_insert");
const QString VLQSInspectableTextView::kInsertMacroAction = QStringLiteral("VLQSinsertMacro");

namespace {

// Passes the manager's reports on to the view while it exists.
class DismissalForwarder : public VLPopoverDismissalDelegate
{
public:
    explicit DismissalForwarder(VLQSInspectableTextView *view)
        : m_view(view)
    { }
    void popoverWasDismissedByUser(const QString &identifier) override
    {
        if (m_view)
            m_view->popoverWasDismissedByUser(identifier);
    }
    void popoverWasDismissedViaCode(const QString &identifier) override
    {
        if (m_view)
            m_view->popoverWasDismissedViaCode(identifier);
    }

private:
    QPointer<VLQSInspectableTextView> m_view;
};

} // namespace

VLQSInspectableTextView::VLQSInspectableTextView(QWidget *parent)
    : ui::TextView(parent)
{
    registerAction(kInsertMacroAction, [this](QObject *sender) { VLQSinsertMacro(sender); });
}

VLQSInspectableTextView::~VLQSInspectableTextView() = default;

void VLQSInspectableTextView::focusInEvent(QFocusEvent *event)
{
    ui::TextView::focusInEvent(event);
    // After the current call, as the edit menu is rebuilt for whichever view became first responder last.
    platform::DispatchQueue::main().async([view = QPointer<VLQSInspectableTextView>(this)] {
        if (view)
            view->addInsertMenuItem();
    });
}

void VLQSInspectableTextView::addInsertMenuItem()
{
    if (m_allowInsertMenu)
        ui::EditMenu::shared().setItems({{VLQSLocalizedString(QStringLiteral("Insert…")), kInsertMacroAction}});
}

bool VLQSInspectableTextView::canPerformAction(const QString &name, QObject *sender) const
{
    if (name == kInsertMacroAction)
        return isEditable() && m_allowInsertMenu && isFirstResponder();
    return ui::TextView::canPerformAction(name, sender);
}

QRect VLQSInspectableTextView::selectedTextRect() const
{
    const platform::Range selection = selectedRange();
    const QRectF rect = selection.length == 0 ? caretRect(selection.location) : firstRectForRange(selection);
    return rect.toAlignedRect();
}

void VLQSInspectableTextView::VLQSinsertMacro(QObject *)
{
    const QRect anchor = selectedTextRect();
    const std::shared_ptr<ui::NavigationController> menu
        = VLQSTextMacroInsertViewController::textMacroInserterFor(this);
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    ui::Window *window = ui::Window::forWidget(this);
    ui::ViewController *root = window ? window->rootViewController() : nullptr;
    if (!root)
        return;

    std::shared_ptr<ui::ViewController> presenter;
    int style = VLPopoverAndSheetManager::kStyleNormal;
    if (DeviceIsPad()) {
        presenter = root->shared_from_this();
        style = VLPopoverAndSheetManager::kStyleOverlay;
    } else {
        // The menu covers the screen: the keyboard goes, and the selection comes back with it.
        m_postPopoverSelRange = selectedRange();
        m_resigningToDisplayPopover = true;
        resignFirstResponder();
        QWidget *content = menu->view();
        const int preferredHeight = menu->preferredContentSize().height();
        if (content->height() > preferredHeight)
            content->resize(content->width(), preferredHeight);
        auto *navigation = dynamic_cast<ui::NavigationController *>(root);
        ui::ViewController *top = navigation ? navigation->topViewController() : nullptr;
        presenter = (top ? top : root)->shared_from_this();
    }
    VLPopoverAndSheetManager::presentPopoverForController(menu, kInsertMenuIdentifier, anchor, this, presenter, style);
    VLPopoverAndSheetManager::setPopoverDismissalDelegateForCurrentPopover(dismissalForwarder());
}

void VLQSInspectableTextView::insertArbitraryText(const QString &text, const platform::Range &selectRangeWithin)
{
    const platform::Range selection = selectedRange();
    const qsizetype start = selection.location;
    // Tells the delegate that the text changed, once.
    replaceRange(selection, text);
    const platform::Range target = selectRangeWithin.location == platform::Range::NotFound
        ? platform::Range {start + text.size(), 0}
        : platform::Range {start + selectRangeWithin.location, selectRangeWithin.length};
    // Before the menu goes: the owner's next appearance must not reload over the unsaved insertion.
    if (const auto watcher = formatDelegate())
        watcher->setPoppingBackFromInsert(true);
    VLPopoverAndSheetManager::dismissPopoverOrSheet(true);
    if (DeviceIsPad()) {
        // A click into the popover takes the focus on the desktop, so typing goes on here only when it comes back.
        if (!isFirstResponder())
            becomeFirstResponder();
        setSelectedRange(target);
    } else {
        // Once the menu has let the keyboard go.
        platform::DispatchQueue::main().async([view = QPointer<VLQSInspectableTextView>(this), target] {
            if (!view)
                return;
            view->becomeFirstResponder();
            view->setSelectedRange(target);
        });
    }
    // An insertion ends the menu's cycle: nothing is restored after it.
    m_postPopoverSelRange = platform::Range {platform::Range::NotFound, 0};
}

void VLQSInspectableTextView::restoreSelRangeAndAttribsAfterPopover()
{
    if (m_postPopoverSelRange.location == platform::Range::NotFound)
        return;
    const platform::Range range = m_postPopoverSelRange;
    platform::DispatchQueue::main().async([view = QPointer<VLQSInspectableTextView>(this), range] {
        if (!view)
            return;
        // A phone in landscape keeps the keyboard down.
        if (DeviceIsPad() || ui::Screen::main().orientation() != ui::Screen::Orientation::Landscape)
            view->becomeFirstResponder();
        view->setSelectedRange(range);
    });
    m_postPopoverSelRange.location = platform::Range::NotFound;
}

void VLQSInspectableTextView::popoverWasDismissedByUser(const QString &)
{
    restoreSelRangeAndAttribsAfterPopover();
}

void VLQSInspectableTextView::popoverWasDismissedViaCode(const QString &) { }

std::shared_ptr<VLPopoverDismissalDelegate> VLQSInspectableTextView::dismissalForwarder()
{
    if (!m_dismissalForwarder)
        m_dismissalForwarder = std::make_shared<DismissalForwarder>(this);
    return m_dismissalForwarder;
}

QVariantMap VLQSInspectableTextView::plainStyle() const
{
    const auto watcher = formatDelegate();
    return watcher ? watcher->textViewDefaultTextStyle() : typingAttributes();
}

bool VLQSInspectableTextView::isFormatted(const platform::AttributedString &text) const
{
    const QVariantMap defaults = plainStyle();
    // A run without an attribute shows the view's own, which is the default.
    for (qsizetype index = 0; index < text.length();) {
        platform::Range run;
        QVariantMap attributes = defaults;
        attributes.insert(text.attributesAtIndex(index, &run, platform::Range {index, text.length() - index}));
        if (!VLQSAttributedStringExtensions::areBasicAttributesEqual(&defaults, &attributes))
            return true;
        index = run.location + run.length;
    }
    return false;
}

bool VLQSInspectableTextView::looksFormattedComparedToDefaults() const
{
    return isFormatted(attributedText());
}

platform::AttributedString VLQSInspectableTextView::safeSubstringFromRange(const platform::Range &range) const
{
    const platform::AttributedString all = attributedText();
    const qsizetype start = std::clamp<qsizetype>(range.location, 0, all.length());
    const qsizetype length = std::clamp<qsizetype>(range.length, 0, all.length() - start);
    return all.attributedSubstring(platform::Range {start, length});
}

void VLQSInspectableTextView::replaceAttributedRangeViaDictionary(const ReplacementRecord &record)
{
    const platform::Range range = record.selRange;
    const platform::AttributedString text = record.textInRange;
    const QString name = record.undoAction;
    const platform::AttributedString old = safeSubstringFromRange(range);
    const platform::Range replaced {range.location, old.length()};
    rawRestore(replaced, text);
    const platform::Range inserted {range.location, text.length()};
    if (ui::UndoManager *undo = undoManager()) {
        const QPointer<VLQSInspectableTextView> guard(this);
        undo->registerUndo(static_cast<const QObject *>(this), [guard, inserted, old, name] {
            if (guard)
                guard->replaceAttributedRangeViaDictionary({inserted, old, name});
        });
        undo->setActionName(name);
        // Undoing selects what came back; a fresh edit puts the caret after it.
        if (undo->isUndoing() || undo->isRedoing())
            setSelectedRange(inserted);
        else
            setSelectedRange(platform::Range {inserted.location + inserted.length, 0});
    } else {
        setSelectedRange(platform::Range {inserted.location + inserted.length, 0});
    }
    sendDidChange();
    if (const auto watcher = formatDelegate())
        watcher->textViewFormatDidChange(true);
}

bool VLQSInspectableTextView::copyFormatted()
{
    if (!allowsEditingTextAttributes())
        return false;
    const platform::Range selection = selectedRange();
    const platform::AttributedString text = selection.length > 0 ? safeSubstringFromRange(selection) : attributedText();
    if (text.length() == 0 || !isFormatted(text))
        return false;
    return VLQSSnippetActionHandler::copyPlain(std::nullopt, text);
}

void VLQSInspectableTextView::copy()
{
    if (!copyFormatted())
        ui::TextView::copy();
}

void VLQSInspectableTextView::cut()
{
    const platform::Range selection = selectedRange();
    if (!isEditable() || selection.length == 0 || !copyFormatted()) {
        ui::TextView::cut();
        return;
    }
    replaceAttributedRangeViaDictionary(
        {selection, platform::AttributedString(), VLQSLocalizedString(QStringLiteral("Cut"))});
}

void VLQSInspectableTextView::paste()
{
    if (!VLQSSnippet::OSAllowsFormatting() || !allowsEditingTextAttributes() || !isEditable()) {
        ui::TextView::paste();
        return;
    }
    platform::Pasteboard &pasteboard = platform::Pasteboard::general();
    const QList<platform::Pasteboard::Item> items = pasteboard.items();
    const auto codec = platform::AttributedStringCodec::current();
    using DocumentType = platform::AttributedStringCodec::DocumentType;
    const auto insertFormatted = [this](platform::AttributedString text) {
        replaceAttributedRangeViaDictionary({selectedRange(), text, VLQSLocalizedString(QStringLiteral("Paste"))});
    };
    const auto firstData = [&items](const QString &type) -> std::optional<QByteArray> {
        for (const auto &item : items) {
            const QVariant value = item.value(type);
            if (value.isValid())
                return value.typeId() == QMetaType::QString ? value.toString().toUtf8() : value.toByteArray();
        }
        return std::nullopt;
    };
    platform::Error error;
    // RTF that is there but unreadable ends the formatted attempts of RTF and RTFD.
    if (const auto rtf = firstData(platform::Pasteboard::RtfType)) {
        if (const auto text = codec->read(*rtf, DocumentType::RTF, &error); text && text->length() > 0) {
            insertFormatted(*text);
            return;
        }
    } else if (const auto rtfd = firstData(platform::Pasteboard::FlatRtfdType)) {
        if (const auto text = codec->read(*rtfd, DocumentType::RTFD, &error); text && text->length() > 0) {
            insertFormatted(*text);
            return;
        }
    }
    if (const auto html = firstData(platform::Pasteboard::HtmlType)) {
        // Read offline: nothing is fetched and no script runs.
        const platform::AttributedString text
            = ui::TextDocumentConversion::attributedStringFromHtml(QString::fromUtf8(*html));
        if (text.length() > 0) {
            insertFormatted(text);
            return;
        }
    }
    const auto isImageType = [](const QString &type) { return type.startsWith(QLatin1String("image/")); };
    for (const auto &item : items) {
        if (std::any_of(item.keyBegin(), item.keyEnd(), isImageType)) {
            insertText(VLQSLocalizedString(QStringLiteral("(Image)")));
            return;
        }
    }
    static const QString webArchive = QStringLiteral("Apple Web Archive pasteboard type");
    if (!items.isEmpty()
        && std::any_of(items.cbegin(), items.cend(), [](const auto &item) { return item.contains(webArchive); })) {
        // The first item's plain text, leaving the user's clipboard as it was.
        const platform::Pasteboard::Item &first = items.first();
        QVariant plain = first.value(platform::Pasteboard::PlainTextType);
        if (!plain.isValid())
            plain = first.value(platform::Pasteboard::GenericPlainTextType);
        if (plain.isValid()) {
            insertText(
                plain.typeId() == QMetaType::QString ? plain.toString() : QString::fromUtf8(plain.toByteArray()));
            return;
        }
        const std::optional<QString> string = pasteboard.string();
        insertText(string.value_or(VLQSLocalizedString(QStringLiteral("(Image)"))));
        return;
    }
    ui::TextView::paste();
}

void VLQSInspectableTextView::removeAllFormatting(QObject *sender)
{
    Q_UNUSED(sender);
    const auto watcher = formatDelegate();
    const QVariantMap defaults = watcher ? watcher->textViewDefaultTextStyle() : typingAttributes();
    const platform::Range selection = selectedRange();
    setAttributedText(platform::AttributedString(text(), defaults));
    setSelectedRange(selection);
    setTypingAttributes(defaults);
    if (watcher)
        watcher->textViewFormatDidChange(true);
}
