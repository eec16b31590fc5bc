/*
 * Extends a text view with formatted editing: its own edit menu entries, insert and format menus,
 * formatted copy, cut and paste, and undoable format changes. Most format changes take a snapshot,
 * build a changed attributed string, put it in with the scrolling held still, register the
 * snapshot for undo and inform the delegate. Text replacements go through one method that
 * registers its own reverse. Menus are shown by the popover manager; on phones the selection is
 * saved first and restored when the user dismisses the menu. Flags mark selection and format
 * changes made by code, and the result of the formatting check is cached until characters are
 * removed.
 */
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"
#include "qstouch/Classes/Snippets/VLQSPassThruTVDelegate.h"

#include "qstouch/Classes/Expansion/VLQSSnippetActionHandler.h"
#include "qstouch/Classes/Expansion/VLQSTextMacroInsertViewController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Snippets/VLQSTextInspectorViewController.h"

#include "Common/Library/VLQSAttributedStringExtensions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/AttributedStringCodec.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/kernel/Font.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Screen.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/text/EditMenu.h"
#include "Platform/UI/text/TextDocumentConversion.h"
#include "Platform/UI/text/TextViewDelegate.h"
#include "Platform/UI/text/UndoManager.h"

#include <QPointer>
#include <QTextDocument>

#include <algorithm>

const QString VLQSInspectableTextView::kInsertMenuIdentifier = QStringLiteral("instx_insert");
// One name links three places: the handler registered in the constructor, the item added to the
// edit menu, and the test in canPerformAction. If they differ, the item does nothing or isn't
// offered.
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
        // The pointer clears itself when the view is destroyed, so a report that comes in later is
        // dropped.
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
    registerAction(kFormatTextAction, [this](QObject *sender) { VLQSformatText(sender); });
    // The script state belongs to the delegate, and this just asks it to toggle. The menu is
    // rebuilt afterwards so that its check mark shows the new state.
    registerAction(kJavaScriptAction, [this](QObject *) {
        if (const auto watcher = formatDelegate()) {
            watcher->toggleJavaScript(this);
            addInsertMenuItem();
        }
    });
    // Typing a letter reports zero removed characters and keeps the cached answer. Deleting or
    // replacing text may take away the last formatted run, so the answer is dropped.
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int) {
        if (removed > 0)
            m_looksFormatted = false;
    });
    // On tablets the base class keeps this pass-through object as its delegate for good. The base
    // version is named explicitly, because this class's setDelegate would by now set the
    // pass-through object as its own target.
    if (DeviceIsPad()) {
        m_passThruDelegate = std::make_shared<VLQSPassThruTVDelegate>();
        ui::TextView::setDelegate(m_passThruDelegate);
    }
}

void VLQSInspectableTextView::setDelegate(std::weak_ptr<ui::TextViewDelegate> delegate)
{
    // Callers needn't know about the pass-through object: with one in place the new delegate
    // becomes its target, otherwise it goes straight to the base class.
    if (m_passThruDelegate)
        m_passThruDelegate->setTrueDelegate(std::move(delegate));
    else
        ui::TextView::setDelegate(std::move(delegate));
}

std::shared_ptr<ui::TextViewDelegate> VLQSInspectableTextView::trueDelegate() const
{
    // Returns the delegate the owner has set. On tablets, delegate() would give the pass-through
    // object instead.
    return m_passThruDelegate ? m_passThruDelegate->trueDelegate() : delegate();
}

const QString VLQSInspectableTextView::kFormatTextAction = QStringLiteral("VLQSformatText");
const QString VLQSInspectableTextView::kJavaScriptAction = QStringLiteral("VLQSJavaScript");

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
    QList<ui::EditMenu::Item> items;
    if (VLQSSnippet::OSAllowsFormatting())
        items.append({VLQSLocalizedString(QStringLiteral("Format…")), kFormatTextAction});
    if (m_allowInsertMenu) {
        const auto watcher = formatDelegate();
        // Without a delegate the script state counts as off, so the item appears without a check
        // mark.
        const bool script = watcher && watcher->isJavaScript();
        items.append({VLQSLocalizedString(QStringLiteral("Insert…")), kInsertMacroAction});
        items.append({VLQSLocalizedString(script ? QStringLiteral("✓JavaScript") : QStringLiteral("JavaScript")),
            kJavaScriptAction});
    }
    // The edit menu is shared by the views, so a view with nothing to offer leaves it as it is.
    if (!items.isEmpty())
        ui::EditMenu::shared().setItems(items);
}

bool VLQSInspectableTextView::canPerformAction(const QString &name, QObject *sender) const
{
    // The edit menu is shared, so its items may have been set up for another view. Requiring this
    // view to have the focus keeps an action from reaching the wrong text.
    if (name == kInsertMacroAction || name == kJavaScriptAction)
        return isEditable() && m_allowInsertMenu && isFirstResponder();
    if (name == kFormatTextAction)
        return VLQSSnippet::OSAllowsFormatting() && allowsEditingTextAttributes() && isEditable() && isFirstResponder();
    return ui::TextView::canPerformAction(name, sender);
}

QRect VLQSInspectableTextView::selectedTextRect() const
{
    const platform::Range selection = selectedRange();
    // Without a selection the caret is used. For a selection over several lines the first line's
    // rectangle is used, so a menu points at its start. Rounding goes outwards: an edge from 10.4
    // to 12.6 becomes 10 to 13.
    const QRectF rect = selection.length == 0 ? caretRect(selection.location) : firstRectForRange(selection);
    return rect.toAlignedRect();
}

void VLQSInspectableTextView::VLQSinsertMacro(QObject *)
{
    presentMenu(VLQSTextMacroInsertViewController::textMacroInserterFor(this), kInsertMenuIdentifier);
}

void VLQSInspectableTextView::presentMenu(
    const std::shared_ptr<ui::NavigationController> &menu, const QString &identifier)
{
    // Measured before anything is dismissed or the keyboard goes, so it belongs to the selection
    // as the user sees it.
    const QRect anchor = selectedTextRect();
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    ui::Window *window = ui::Window::forWidget(this);
    ui::ViewController *root = window ? window->rootViewController() : nullptr;
    // Without a window there is nothing to present from. Leaving here, before the selection is
    // saved and the focus given up, keeps the view's state unchanged.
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
        // Raised before the focus is given up, so code that runs because of the lost focus can
        // already see the reason.
        m_resigningToDisplayPopover = true;
        resignFirstResponder();
        QWidget *content = menu->view();
        const int preferredHeight = menu->preferredContentSize().height();
        // The content is just made smaller: a view lower than the preferred height keeps its size.
        if (content->height() > preferredHeight)
            content->resize(content->width(), preferredHeight);
        auto *navigation = dynamic_cast<ui::NavigationController *>(root);
        // The menu is presented from the screen on top of the navigation stack, which is the one
        // in view; the root itself serves when it is no navigation controller or has no top.
        ui::ViewController *top = navigation ? navigation->topViewController() : nullptr;
        presenter = (top ? top : root)->shared_from_this();
    }
    VLPopoverAndSheetManager::presentPopoverForController(menu, identifier, anchor, this, presenter, style);
    // Must follow the presentation, as it applies to the popover that is current at that moment.
    VLPopoverAndSheetManager::setPopoverDismissalDelegateForCurrentPopover(dismissalForwarder());
}

void VLQSInspectableTextView::insertArbitraryText(const QString &text, const platform::Range &selectRangeWithin)
{
    const platform::Range selection = selectedRange();
    // Kept from before the replacement, as the replacement moves the selection.
    const qsizetype start = selection.location;
    // Tells the delegate that the text changed, once.
    replaceRange(selection, text);
    // The range to select counts from the start of the inserted text. Inserting five characters at
    // 10 with the range 1, length 3 selects 11 to 13; with NotFound the caret goes to 15, just
    // after the text.
    const platform::Range target = selectRangeWithin.location == platform::Range::NotFound
        ? platform::Range {start + text.size(), 0}
        : platform::Range {start + selectRangeWithin.location, selectRangeWithin.length};
    // Before the menu goes: the owner's next appearance must not reload over the unsaved insertion.
    if (const auto watcher = formatDelegate())
        watcher->setPoppingBackFromInsert(true);
    // This dismissal is reported as made by code, which restores nothing, so the old selection
    // doesn't replace the new target.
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
    // NotFound means that no selection is waiting, as on tablets, where presentMenu saves none, or
    // after an insertion.
    if (m_postPopoverSelRange.location == platform::Range::NotFound)
        return;
    // Copied because the member is cleared below, before the queued block runs. Clearing it at
    // once also makes a second report of the same dismissal do nothing.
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

// Empty on purpose: code that closes a menu, such as insertArbitraryText, decides about focus and
// selection itself.
void VLQSInspectableTextView::popoverWasDismissedViaCode(const QString &) { }

std::shared_ptr<VLPopoverDismissalDelegate> VLQSInspectableTextView::dismissalForwarder()
{
    // Created on first use and then kept by the view, so each menu reports to the same object.
    if (!m_dismissalForwarder)
        m_dismissalForwarder = std::make_shared<DismissalForwarder>(this);
    return m_dismissalForwarder;
}

QVariantMap VLQSInspectableTextView::plainStyle() const
{
    const auto watcher = formatDelegate();
    // The delegate decides what counts as unformatted. Without one the typing attributes stand in,
    // and these follow the current typing style.
    return watcher ? watcher->textViewDefaultTextStyle() : typingAttributes();
}

// Walks the text run by run and stops at the first one that differs from the defaults. Empty text
// has no runs and so is not formatted.
bool VLQSInspectableTextView::isFormatted(const platform::AttributedString &text) const
{
    const QVariantMap defaults = plainStyle();
    // A run without an attribute shows the view's own, which is the default.
    for (qsizetype index = 0; index < text.length();) {
        platform::Range run;
        QVariantMap attributes = defaults;
        // The run's own attributes overwrite the defaults in the copy, so the comparison sees what
        // is displayed. A run with just a colour is compared as the default font plus that colour.
        attributes.insert(text.attributesAtIndex(index, &run, platform::Range {index, text.length() - index}));
        if (!VLQSAttributedStringExtensions::areBasicAttributesEqual(&defaults, &attributes))
            return true;
        // Moves to the end of the run, so the attributes are compared once per run and not once
        // per character.
        index = run.location + run.length;
    }
    return false;
}

bool VLQSInspectableTextView::looksFormattedComparedToDefaults() const
{
    // Typing into formatted text leaves it formatted: only a removal or a format change (both reported as removed
    // characters), or other defaults, need the whole text converted and walked again.
    const QVariantMap defaults = plainStyle();
    // Just a positive answer is reused. After a negative one the text is checked again each time,
    // since typing or pasting can add formatting without removing a character.
    if (m_looksFormatted && m_looksFormattedDefaults == defaults)
        return true;
    m_looksFormatted = isFormatted(attributedText());
    m_looksFormattedDefaults = defaults;
    return m_looksFormatted;
}

platform::AttributedString VLQSInspectableTextView::safeSubstringFromRange(const platform::Range &range) const
{
    const platform::AttributedString all = attributedText();
    // Both ends are limited to the text. With ten characters, a range at 8 of length 5 gives the
    // last two, and a range at 12 gives an empty string at the end.
    const qsizetype start = std::clamp<qsizetype>(range.location, 0, all.length());
    const qsizetype length = std::clamp<qsizetype>(range.length, 0, all.length() - start);
    return all.attributedSubstring(platform::Range {start, length});
}

// Replaces a range with attributed text and registers the reverse replacement. The undo step calls
// this method again, so undoing in turn registers the redo.
void VLQSInspectableTextView::replaceAttributedRangeViaDictionary(const ReplacementRecord &record)
{
    const platform::Range range = record.selRange;
    const platform::AttributedString text = record.textInRange;
    const QString name = record.undoAction;
    const platform::AttributedString old = safeSubstringFromRange(range);
    // The length comes from the text really found, which may be shorter than the requested range
    // near the end.
    const platform::Range replaced {range.location, old.length()};
    m_changingSelection = true;
    rawRestore(replaced, text);
    // Replacing three characters at 5 with five gives an inserted range at 5 of length 5. The undo
    // step then swaps those five for the old three.
    const platform::Range inserted {range.location, text.length()};
    if (ui::UndoManager *undo = undoManager()) {
        // The undo manager may keep the step longer than the view lives, so the step checks that
        // the view still exists.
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
    // Lowered once the text and selection are both in place, and before the delegate is told, so
    // the delegate's own selection changes aren't taken for this one.
    m_changingSelection = false;
    m_justMadeFormatChange = true;
    sendDidChange();
    if (const auto watcher = formatDelegate())
        watcher->textViewFormatDidChange(true);
}

bool VLQSInspectableTextView::copyFormatted()
{
    if (!allowsEditingTextAttributes())
        return false;
    const platform::Range selection = selectedRange();
    // Without a selection the whole text is copied. That is why cut checks for a selection before
    // it calls this method.
    const platform::AttributedString text = selection.length > 0 ? safeSubstringFromRange(selection) : attributedText();
    // False sends the caller to the ordinary copy, so unformatted text goes to the clipboard the
    // usual way.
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
    // The order matters: the copy is tried last, and the text is removed below just when it
    // succeeded. Otherwise the base class does both the copying and the cutting.
    if (!isEditable() || selection.length == 0 || !copyFormatted()) {
        ui::TextView::cut();
        return;
    }
    replaceAttributedRangeViaDictionary(
        {selection, platform::AttributedString(), VLQSLocalizedString(QStringLiteral("Cut"))});
}

// Tries the richest form first: RTF, or RTFD if there is no RTF, then HTML, a placeholder for
// images, the text beside a web archive, and at last the base class. The first form that yields
// text ends the search.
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
    // The selection is read when the text is inserted, and the replacement is registered as one
    // undo step named Paste.
    const auto insertFormatted = [this](platform::AttributedString text) {
        replaceAttributedRangeViaDictionary({selectedRange(), text, VLQSLocalizedString(QStringLiteral("Paste"))});
    };
    // Looks through all clipboard items and takes the first one with this type. Some sources store
    // the data as a string and others as bytes, so strings are converted to UTF-8.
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
        // Data that can be read but holds no text counts as a failure, so the search goes on with
        // HTML.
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
    // Reached when no formatted text could be used. An image can't be put into the text, so a
    // placeholder is inserted in its place.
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
        // Used when the first item has no plain text of its own. If the clipboard offers no string
        // either, the image placeholder is inserted.
        const std::optional<QString> string = pasteboard.string();
        insertText(string.value_or(VLQSLocalizedString(QStringLiteral("(Image)"))));
        return;
    }
    ui::TextView::paste();
}

void VLQSInspectableTextView::removeAllFormatting(QObject *sender)
{
    const QVariantMap defaults = plainStyle();
    QVariantMap typing = typingAttributes();
    // The default style may hold no colour. Inserting the defaults would then leave a chosen
    // colour in place, so it is removed first; a default colour comes back with the insert.
    typing.remove(platform::AttributeName::ForegroundColor);
    typing.insert(defaults);
    // Taken before the text is replaced, as it is what undo will bring back.
    const FormatUndoRecord record = createUndoInfoForExtendedChange();
    const platform::Range selection = selectedRange();
    putTextKeepingScroll(platform::AttributedString(text(), defaults), selection);
    // Set after the new text, so that replacing the text and selection can't overwrite these
    // typing attributes.
    setTypingAttributes(typing);
    registerFormatUndo(record, VLQSLocalizedString(QStringLiteral("Remove Formatting")));
    const auto watcher = formatDelegate();
    if (watcher)
        watcher->textViewFormatDidChange(true);
    // The inspector's button closes the inspector; the editor's own removal leaves the screen as it is.
    if (sender && sender != dynamic_cast<QObject *>(watcher.get()))
        VLPopoverAndSheetManager::dismissPopoverOrSheet(true);
}

// Extra key in the map returned by editableFormatAttributes. Its value lists the attributes that
// differ within the selection, so it is information for the reader and no attribute to apply to
// text.
const QString VLQSInspectableTextView::VLQSMixedAttribNameArray
    = QStringLiteral("com.veltoworks.VLQSMixedAttribNameArray");

void VLQSInspectableTextView::putTextKeepingScroll(
    const platform::AttributedString &text, const platform::Range &selection)
{
    // Scrolling is switched off while the text is replaced, so the view doesn't jump to another
    // position. It is switched on again just if it was on before.
    const bool scrolling = isScrollEnabled();
    if (scrolling)
        setScrollEnabled(false);
    // Covers both steps, as replacing the text can move the selection before the right one is set.
    m_changingSelection = true;
    setAttributedText(text);
    setSelectedRange(selection);
    m_changingSelection = false;
    if (scrolling)
        setScrollEnabled(true);
    m_justMadeFormatChange = true;
}

void VLQSInspectableTextView::registerFormatUndo(const FormatUndoRecord &record, const QString &name)
{
    ui::UndoManager *undo = undoManager();
    if (!undo)
        return;
    const QPointer<VLQSInspectableTextView> guard(this);
    undo->registerUndo(static_cast<const QObject *>(this), [guard, record] {
        if (guard)
            guard->setAttribTextViaInfo(record);
    });
    // An empty name leaves the current action name alone, which is what happens when
    // setAttribTextViaInfo registers the reverse of an undo.
    if (!name.isEmpty())
        undo->setActionName(name);
}

// Tells both listeners, the editor's delegate and the inspector, as either may show the format of
// the selection. Each may be absent.
void VLQSInspectableTextView::formatChanged()
{
    if (const auto watcher = formatDelegate())
        watcher->textViewFormatDidChange(false);
    if (const auto inspector = undoFormatDelegate())
        inspector->textViewFormatDidChange(false);
}

const QString VLQSInspectableTextView::kFormatMenuIdentifier = QStringLiteral("instx_format");

void VLQSInspectableTextView::VLQSformatText(QObject *)
{
    presentMenu(VLQSTextInspectorViewController::textInspectorFor(this), kFormatMenuIdentifier);
}

QVariantMap VLQSInspectableTextView::editableFormatAttributes() const
{
    const platform::Range selection = selectedRange();
    if (selection.length == 0)
        return typingAttributes();
    const platform::AttributedString all = attributedText();
    // The selection is limited to the attributed text. If nothing is left of it, the typing
    // attributes answer, as for a plain caret.
    const qsizetype start = std::min(selection.location, all.length());
    const qsizetype end = std::min(selection.location + selection.length, all.length());
    if (start >= end)
        return typingAttributes();
    platform::Range run;
    // The first run supplies the starting values and the later runs are merged into them. A
    // selection within a single run therefore comes back without the list of mixed attributes.
    QVariantMap accumulated = all.attributesAtIndex(start, &run, platform::Range {start, end - start});
    for (qsizetype index = run.location + run.length; index < end; index = run.location + run.length)
        accumulateFormatAttributes(
            all.attributesAtIndex(index, &run, platform::Range {index, end - index}), accumulated);
    return accumulated;
}

void VLQSInspectableTextView::accumulateFormatAttributes(const QVariantMap &attributes, QVariantMap &accumulated)
{
    // The list is carried from run to run inside the map itself, so each call adds to what earlier
    // runs have found.
    const QVariant previous = accumulated.value(VLQSMixedAttribNameArray);
    QStringList mixed = previous.toStringList();
    const qsizetype before = mixed.size();
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        // An attribute that first turns up in a later run is missing from the earlier ones, so it
        // is taken over and also listed as mixed. If both runs have it with different values, the
        // first value stays and the name is listed.
        if (!accumulated.contains(it.key())) {
            accumulated.insert(it.key(), it.value());
            if (!mixed.contains(it.key()))
                mixed.append(it.key());
        } else if (!(accumulated.value(it.key()) == it.value()) && !mixed.contains(it.key())) {
            mixed.append(it.key());
        }
    }
    // The list is stored after the first merge even if it is empty, so its presence tells that
    // several runs were compared.
    if (!previous.isValid() || mixed.size() > before)
        accumulated.insert(VLQSMixedAttribNameArray, mixed);
}

VLQSInspectableTextView::FormatUndoRecord VLQSInspectableTextView::createUndoInfoForExtendedChange() const
{
    platform::AttributedString text = attributedText();
    // The stored text has its line endings normalised in the same way as in
    // changeFormatAttributesTo, so positions in both count alike.
    VLQSAttributedStringExtensions::replaceDoubleLineEndingsWithNewlineChars(text);
    return {text, selectedRange()};
}

void VLQSInspectableTextView::changeFormatAttributesTo(
    const QVariantMap &attributes, bool isFinal, const std::optional<FormatUndoRecord> &record)
{
    platform::Range range = selectedRange();
    // With just a caret there is no text to change. The attributes apply to what is typed next,
    // and no undo step is registered.
    if (range.length == 0) {
        QVariantMap typing = typingAttributes();
        typing.insert(attributes);
        setTypingAttributes(typing);
        return;
    }
    platform::AttributedString normalised = attributedText();
    VLQSAttributedStringExtensions::replaceDoubleLineEndingsWithNewlineChars(normalised);
    const qsizetype length = normalised.length();
    // Normalising can shorten the text, so the range is fitted to it. With ten characters, 8 of
    // length 5 becomes 8 of length 2, while 12 of length 3 moves back to 7 and keeps its length.
    if (range.location + range.length > length) {
        range.length = std::min(range.length, length);
        if (range.location > length)
            range.location = length - range.length;
        if (range.location + range.length > length)
            range.length = length - range.location;
    }
    platform::AttributedString changed = normalised;
    // The old values are removed first, so the new ones replace them fully. Attributes not named
    // in the map stay as they are.
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        changed.removeAttribute(it.key(), range);
    changed.addAttributes(attributes, range);
    // A caller that makes several interim changes can pass the state from before the first one.
    // Undo then goes back to that state in one step instead of to the last interim change.
    const FormatUndoRecord undoRecord = record.value_or(FormatUndoRecord {normalised, range});
    putTextKeepingScroll(changed, range);
    // Interim changes show at once but leave no undo step; the final one registers it for the
    // whole series.
    if (isFinal)
        registerFormatUndo(undoRecord, VLQSLocalizedString(QStringLiteral("Format Change")));
    formatChanged();
}

void VLQSInspectableTextView::setAttribTextViaInfo(const FormatUndoRecord &record)
{
    // The present state is taken first, as it becomes the reverse step once the recorded text is
    // in place.
    const FormatUndoRecord snapshot {attributedText(), selectedRange()};
    // Nothing to restore, so no undo step is registered for a change that nobody would see.
    if (record.text == snapshot.text)
        return;
    ui::UndoManager *undo = undoManager();
    if (undo && (undo->isUndoing() || undo->isRedoing())) {
        // Again as an ordinary change: it becomes an undo step of its own.
        platform::DispatchQueue::main().async([guard = QPointer<VLQSInspectableTextView>(this), record] {
            if (guard)
                guard->setAttribTextViaInfo(record);
        });
        return;
    }
    putTextKeepingScroll(record.text, record.selRange);
    registerFormatUndo(snapshot);
    formatChanged();
}

void VLQSInspectableTextView::adjustFontSizeOfSelection(double delta)
{
    const auto appDelegate = qsiphoneAppDelegate::shared();
    // Finds the font to start from: the run's own, then the app's default body font, then the
    // widget's font. Text without a font attribute can thus be resized too.
    const auto defaultedFont = [&appDelegate, this](const QVariantMap &attributes) {
        const QVariant value = attributes.value(platform::AttributeName::Font);
        if (value.isValid())
            return value.value<platform::Font>();
        if (appDelegate && appDelegate->defaultBodyFont())
            return appDelegate->defaultBodyFont()->toPlatformFont();
        return ui::Font::fromQFont(font()).toPlatformFont();
    };
    // Sizes stay between 1 and 96. At 95 a step of 2 gives 96, and a further step up changes
    // nothing, which the callers see as an equal size.
    const auto resized = [delta](double size) { return std::clamp(size + delta, 1.0, 96.0); };
    const platform::Range selection = selectedRange();
    if (selection.length == 0) {
        QVariantMap typing = typingAttributes();
        platform::Font typingFont = defaultedFont(typing);
        const double size = resized(typingFont.pointSize);
        if (size == typingFont.pointSize)
            return;
        typingFont.pointSize = size;
        typing.insert(platform::AttributeName::Font, QVariant::fromValue(typingFont));
        setTypingAttributes(typing);
        if (const auto watcher = formatDelegate())
            watcher->textViewFormatDidChange(true);
        return;
    }
    // Taken before the loop changes anything, and dropped unused if no run turns out to need a new
    // size.
    const FormatUndoRecord record = createUndoInfoForExtendedChange();
    platform::AttributedString text = attributedText();
    const qsizetype start = std::min(selection.location, text.length());
    const qsizetype end = std::min(selection.location + selection.length, text.length());
    bool changed = false;
    for (qsizetype index = start; index < end;) {
        platform::Range run;
        // Each run is resized from its own size, so differences are kept: 12 and 18 with a step of
        // 2 become 14 and 20. The range passed in keeps runs within the selection.
        const QVariantMap attributes = text.attributesAtIndex(index, &run, platform::Range {index, end - index});
        platform::Font runFont = defaultedFont(attributes);
        const double size = resized(runFont.pointSize);
        if (size != runFont.pointSize) {
            runFont.pointSize = size;
            text.addAttribute(platform::AttributeName::Font, QVariant::fromValue(runFont), run);
            changed = true;
        }
        index = run.location + run.length;
    }
    // Each run was already at the limit, so the text, the undo history and the listeners are left
    // alone.
    if (!changed)
        return;
    putTextKeepingScroll(text, platform::Range {start, end - start});
    registerFormatUndo(record);
    formatChanged();
}

// The base class makes the change; this override, like the two below, adds the report so that the
// delegate and the inspector show the new style.
void VLQSInspectableTextView::toggleBoldface()
{
    ui::TextView::toggleBoldface();
    formatChanged();
}

void VLQSInspectableTextView::toggleItalics()
{
    ui::TextView::toggleItalics();
    formatChanged();
}

void VLQSInspectableTextView::toggleUnderline()
{
    ui::TextView::toggleUnderline();
    formatChanged();
}

// Swaps the old body font for the new one in runs that use exactly the old one; runs with another
// font or with none stay as they are. No undo step is registered and no listener is told here; the
// result tells the caller whether the text changed.
bool VLQSInspectableTextView::followBodyFontChange(const platform::Font &previous, const platform::Font &font)
{
    platform::AttributedString text = attributedText();
    bool changed = false;
    // Walks from the end to the start. With runs at 0 and 5 in ten characters, the first look at 9
    // finds the run at 5, and the next look at 4 finds the one at 0, which ends the loop.
    for (qsizetype index = text.length(); index > 0;) {
        platform::Range run;
        const QVariant value = text.attributeAtIndex(platform::AttributeName::Font, index - 1, &run);
        if (value.isValid() && VLQSAttributedStringExtensions::isFontEqual(value.value<platform::Font>(), previous)) {
            text.addAttribute(platform::AttributeName::Font, QVariant::fromValue(font), run);
            changed = true;
        }
        index = run.location;
    }
    if (changed)
        setAttributedText(text);
    return changed;
}
