#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"

#include "qstouch/Classes/Expansion/VLQSTextMacroInsertViewController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Common/Library/VLQSAttributedStringExtensions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/UI/EditMenu.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/PopoverView.h"
#include "Platform/UI/Screen.h"
#include "Platform/UI/TextViewDelegate.h"
#include "Platform/UI/Window.h"

#include <QPointer>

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

bool VLQSInspectableTextView::looksFormattedComparedToDefaults() const
{
    const auto watcher = formatDelegate();
    const QVariantMap defaults = watcher ? watcher->textViewDefaultTextStyle() : typingAttributes();
    const platform::AttributedString text = attributedText();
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
