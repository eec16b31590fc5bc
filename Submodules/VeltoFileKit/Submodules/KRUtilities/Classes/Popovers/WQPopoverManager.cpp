/*
 * Keeps track of one current item and closes it before another is shown. The presenting calls
 * build an Item and hand it, with a block that shows it, to changeToCurrentItem; the tablet branch
 * of presentPopoverForController sets the item directly instead. Phones have no popover for a
 * content controller, so it is wrapped in a navigation controller and shown modally, as a
 * half-height panel or in an overlay. The style used is kept in m_mode, because dismissal has to
 * undo exactly what that style set up. Closing may finish on a later turn, so follow-up work
 * belongs in the completion.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/WQPopoverManager.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/ActionSheet.h"
#include "Platform/UI/presentation/OpenWithMenu.h"
#include "Platform/UI/presentation/PopoverController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/Toolbar.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/ViewFirstResponder.h"

#include <QApplication>
#include <QIcon>
#include <QPushButton>
#include <QThread>

using Kind = WQPopoverManager::Item::Kind;

namespace {

constexpr double kSlideDuration = 0.5;

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::PopoverView:
        return "PopoverView";
    case Kind::Popover:
        return "PopoverController";
    case Kind::ActionSheet:
        return "ActionSheet";
    case Kind::OpenInMenu:
        return "OpenWithMenu";
    case Kind::ViewController:
        return "ViewController";
    }
    return "";
}

// Used where a ViewController item turns up on a tablet; the presenting methods create that kind
// on phones only.
void logUnrecognized(Kind kind)
{
    KRLog(QStringLiteral("Unrecognized class for currentItem: %1").arg(QLatin1String(kindName(kind))));
}

// Null when there is no key window or it has no root controller, so callers must be ready for a
// missing view.
QWidget *keyRootView()
{
    ui::Window *window = ui::Application::shared().keyWindow();
    ui::ViewController *root = window ? window->rootViewController() : nullptr;
    return root ? root->view() : nullptr;
}

// Only OverlayFitted fixes the popover to the size the content view has at this moment; with other
// styles the popover's own content size stands.
WQPopoverManager::Item tabletPopover(const std::shared_ptr<ui::ViewController> &controller, int style)
{
    WQPopoverManager::Item item;
    item.kind = Kind::Popover;
    item.popover = std::make_shared<ui::PopoverController>(controller);
    if (style == WQPopoverManager::OverlayFitted)
        item.popover->setContentSize(controller->view()->size());
    return item;
}

} // namespace

WQPopoverManager &WQPopoverManager::defaultManager()
{
    // Never destroyed: it may hold controllers past the application's end.
    static WQPopoverManager *instance = new WQPopoverManager;
    return *instance;
}

void WQPopoverManager::resetForTesting()
{
    WQPopoverManager &manager = defaultManager();
    manager.m_currentItem.reset();
    manager.m_presentingButton.reset();
    manager.m_presentingController.reset();
    manager.m_mode = 0;
    manager.m_restoreToolbarWhenFinished = false;
    delete manager.m_overlay.data();
}

void WQPopoverManager::dismissHiddenItem()
{
    if (!m_currentItem)
        return;
    // This refers into m_currentItem, so it must not be used after clearCurrentItem; each case
    // returns straight after clearing.
    const Item &item = *m_currentItem;
    switch (item.kind) {
    case Kind::PopoverView:
    case Kind::Popover:
        if (!item.popover->isVisible())
            clearCurrentItem();
        return;
    case Kind::ActionSheet:
        if (!item.actionSheet->isVisible())
            clearCurrentItem();
        return;
    // An open-in item counts as hidden at once, because the document has been handed over and
    // nothing of it stays on screen. The next change therefore starts with no current item and
    // does not toggle.
    case Kind::OpenInMenu:
        clearCurrentItem();
        return;
    // A phone's wrapper is kept here whether or not it is visible; it leaves only through
    // dismissCurrentItemAnimated.
    case Kind::ViewController:
        if (DeviceIsPad())
            logUnrecognized(item.kind);
        return;
    }
}

void WQPopoverManager::dismissCurrentItemAnimated(bool animated, Completion completion)
{
    if (!m_currentItem)
        return;
    // A copy, because closing resets m_currentItem while the popover or sheet is still needed
    // here.
    const Item item = *m_currentItem;
    // The item is cleared before the completion runs, since the completion may install the next
    // one, as in changeToCurrentItem. In the opposite order the new item would be wiped out.
    const auto closed = [this, completion] {
        clearCurrentItem();
        if (completion)
            completion();
    };
    switch (item.kind) {
    case Kind::PopoverView:
        item.popover->dismiss(animated);
        closed();
        return;
    case Kind::Popover:
        // Closed as the presenter's dismissal would close it: finished on a later turn.
        item.popover->dismiss(animated);
        platform::DispatchQueue::main().async(closed);
        return;
    // A sheet closes without animation whatever the caller asked for, and the completion runs
    // before this call returns.
    case Kind::ActionSheet:
        item.actionSheet->dismiss(-1, false);
        closed();
        return;
    case Kind::OpenInMenu:
        closed();
        return;
    case Kind::ViewController:
        dismissPseudoPopover(animated, std::move(completion));
        return;
    }
}

// Undoes what presentPseudoPopover did for the style in m_mode. It needs a current item of kind
// ViewController, since it reads that item's controller without a check.
void WQPopoverManager::dismissPseudoPopover(bool animated, Completion completion)
{
    const std::shared_ptr<ui::ViewController> wrapper = m_currentItem->controller;
    // The mode is taken and reset before anything closes, so a completion that presents again can
    // set its own mode without having it overwritten.
    const int mode = m_mode;
    m_mode = 0;
    const auto closed = [this, completion] {
        clearCurrentItem();
        if (completion)
            completion();
    };
    switch (mode) {
    case Overlay:
    case OverlayFitted: {
        QPointer<QWidget> overlay = m_overlay;
        const auto removeOverlay = [overlay, closed] {
            if (overlay) {
                // Deleting a widget deletes its children, and the wrapper's view is a child of the
                // overlay. It is detached first so that the controllers keep their views.
                ui::ViewController::detachControllerViews(overlay);
                delete overlay.data();
            }
            closed();
        };
        // The overlay is missing when there was no root view to put it on, or when its parent was
        // destroyed. The item is still cleared and the completion still runs.
        if (!animated || !overlay) {
            removeOverlay();
            return;
        }
        // The overlay moves down by the height of the wrapper's view, which is enough to push that
        // view off the bottom. In a root 480 high, a view 300 high sits at 180; moving the overlay
        // to 300 puts it at 480.
        const QRect r = overlay->parentWidget() ? overlay->parentWidget()->rect() : overlay->geometry();
        const int below = wrapper->view()->height();
        ui::Animations::animate(
            kSlideDuration, [overlay, r, below] { ui::setFrame(*overlay, QRect(r.x(), below, r.width(), r.height())); },
            [removeOverlay](bool) { removeOverlay(); });
        return;
    }
    case HalfHeightPanel: {
        QPointer<QWidget> view = wrapper->view();
        // The captured wrapper keeps the controller alive until the slide has ended, while the
        // view is held weakly and checked before use.
        const auto removePanel = [view, wrapper, closed] {
            if (view)
                view->setParent(nullptr);
            wrapper->removeFromParent();
            closed();
        };
        // Without a parent the panel was never attached, so there is no height to slide to and it
        // is removed at once.
        ui::ViewController *parent = wrapper->parentViewController();
        if (!animated || !parent) {
            removePanel();
            return;
        }
        const int parentHeight = parent->view()->height();
        ui::Animations::animate(
            kSlideDuration,
            [view, parentHeight] {
                if (view)
                    ui::setFrame(*view, QRect(view->x(), parentHeight, view->width(), view->height()));
            },
            [removePanel](bool) { removePanel(); });
        return;
    }
    // The toolbar comes back only if presenting this item hid it, and before the dismissal starts.
    // This style closes with animation even when the caller asked for none, and the item stays
    // current until the dismissal reports its end.
    case Modal:
        if (m_restoreToolbarWhenFinished && m_presentingController && m_presentingController->navigationController())
            m_presentingController->navigationController()->setToolbarHidden(false, false);
        wrapper->dismiss(true, closed);
        return;
    default:
        KRLog(QStringLiteral("Unexpected presentation style at dismissal: %1").arg(mode));
        return;
    }
}

// Decides whether a new request means the same thing as the item on show, which turns the request
// into a toggle. Items of different kinds do not match.
bool WQPopoverManager::currentItemMatchesItem(const std::optional<Item> &item) const
{
    if (!item || !m_currentItem || item->kind != m_currentItem->kind)
        return false;
    switch (item->kind) {
    case Kind::PopoverView:
    case Kind::Popover: {
        // Popovers are compared by the title of their content, not by identity, because a repeated
        // tap usually arrives with a newly built controller. A missing content controller on
        // either side means no match.
        const ui::ViewController *mine = m_currentItem->popover->contentViewController();
        const ui::ViewController *theirs = item->popover->contentViewController();
        return mine && theirs && mine->title() == theirs->title();
    }
    case Kind::ActionSheet:
        return m_currentItem->actionSheet->tag() == item->actionSheet->tag();
    case Kind::OpenInMenu:
        return true;
    // Phone wrappers do not match, so presenting the same controller again replaces the wrapper
    // instead of toggling it off.
    case Kind::ViewController:
        if (DeviceIsPad())
            logUnrecognized(item->kind);
        return false;
    }
    return false;
}

void WQPopoverManager::changeToCurrentItem(const Item &item, ItemBlock block)
{
    // Hidden items go first. Otherwise one the user had already closed could match the new request
    // and swallow it.
    dismissHiddenItem();
    if (!m_currentItem) {
        m_currentItem = item;
        block(item);
        return;
    }
    // Compared before closing, because closing clears the item to compare with.
    const bool matches = currentItemMatchesItem(item);
    // The item becomes current even when it matched and is not shown. Tap one shows a popover; tap
    // two matches it, closes it and leaves the second popover current but unseen; tap three finds
    // that one hidden, drops it and shows the third.
    dismissCurrentItemAnimated(false, [this, item, matches, block] {
        m_currentItem = item;
        block(matches ? std::nullopt : std::optional<Item>(item));
    });
}

QWidget *WQPopoverManager::currentItemView() const
{
    if (!m_currentItem)
        return nullptr;
    switch (m_currentItem->kind) {
    case Kind::PopoverView:
        return m_currentItem->popover->popoverView();
    case Kind::ViewController:
        // Checking isViewLoaded first keeps a mere query from creating the view.
        return m_currentItem->controller->isViewLoaded() ? m_currentItem->controller->view() : nullptr;
    default:
        // Popovers of a content controller, sheets and open-in menus offer no view of their own.
        return nullptr;
    }
}

// Can be true only for a PopoverView item or a phone's wrapper, as currentItemView returns null
// for the other kinds.
bool WQPopoverManager::hasFirstResponder()
{
    QWidget *view = defaultManager().currentItemView();
    if (!view || view->isHidden())
        return false;
    for (QWidget *responder = findFirstResponder(view); responder; responder = responder->parentWidget()) {
        if (responder == view)
            return true;
    }
    return false;
}

void WQPopoverManager::dismissPopover()
{
    dismissPopoverAnimated(true, {});
}

void WQPopoverManager::dismissPopoverWithCompletion(Completion completion)
{
    dismissPopoverAnimated(true, std::move(completion));
}

void WQPopoverManager::dismissPopoverAnimated(bool animated, Completion completion)
{
    defaultManager().dismissCurrentItemAnimated(animated, std::move(completion));
}

void WQPopoverManager::presentPopoverViewController(
    std::shared_ptr<ui::PopoverController> popover, const ui::BarButtonItem &button)
{
    presentPopoverViewController(std::move(popover), button, ui::PopoverArrowDirection::Up);
}

void WQPopoverManager::presentPopoverViewController(std::shared_ptr<ui::PopoverController> popover,
    const ui::BarButtonItem &button, ui::PopoverArrowDirections permittedDirections)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // Returning before changeToCurrentItem leaves the item on show untouched.
    if (!popover)
        return;
    Item item;
    item.kind = Kind::PopoverView;
    item.popover = std::move(popover);
    WQPopoverManager &manager = defaultManager();
    // The button is captured by value because the block may run on a later turn, after the
    // caller's reference has ended.
    manager.changeToCurrentItem(item, [&manager, button, permittedDirections](const std::optional<Item> &toShow) {
        if (!toShow)
            return;
        manager.m_presentingButton = button;
        toShow->popover->presentFromBarButtonItem(button, permittedDirections, true);
    });
}

void WQPopoverManager::presentModalViewController(std::shared_ptr<ui::ViewController> controller,
    const std::optional<ui::BarButtonItem> &button, ui::ViewController &presentingController, int style)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    Q_ASSERT_X(controller, "presentModalViewController", "no controller to present");
    WQPopoverManager &manager = defaultManager();
    // Null when the presenting controller is not owned by a shared pointer; the Modal and
    // HalfHeightPanel styles then have nothing to present from. When set, m_presentingController
    // keeps the presenter alive until the next presentation replaces it.
    const std::shared_ptr<ui::ViewController> presenter = presentingController.weak_from_this().lock();

    if (DeviceIsPad()) {
        const Item item = tabletPopover(controller, style);
        manager.changeToCurrentItem(item, [&manager, presenter, button](const std::optional<Item> &toShow) {
            if (!toShow)
                return;
            manager.m_presentingController = presenter;
            manager.m_presentingButton = button;
            if (button)
                toShow->popover->presentFromBarButtonItem(*button, ui::PopoverArrowDirection::Any, true);
            else
                toShow->popover->presentFromRect(QRect(), nullptr, ui::PopoverArrowDirection::Any, true);
            toShow->popover->setBackgroundColor(Qt::white);
        });
        return;
    }

    // An unknown style would show nothing, and once current its closing could never complete.
    if (style < Modal || style > OverlayFitted) {
        KRLog(QStringLiteral("Unexpected presentation style: %1").arg(style));
        return;
    }

    // Read before wrapping: the wrapper lays the content out anew.
    const int contentHeight = controller->view()->height();

    // The wrapper: a given navigation controller is its own, with the Done button on its top screen.
    std::shared_ptr<ui::ViewController> wrapper;
    // Stays null for a navigation controller with an empty stack, which then gets no Done button.
    ui::ViewController *screen = nullptr;
    ui::BarButtonItem::Style doneStyle = ui::BarButtonItem::Style::Done;
    if (auto *navigation = qobject_cast<ui::NavigationController *>(controller.get())) {
        wrapper = controller;
        screen = navigation->topViewController();
        doneStyle = ui::BarButtonItem::Style::Plain;
    } else {
        wrapper = std::make_shared<ui::NavigationController>(controller);
        screen = controller.get();
    }
    if (screen) {
        ui::BarButtonItem done;
        done.setImage(QIcon(KRUImageNamed(QStringLiteral("IconDoneArrow.png")).toPixmap()));
        done.setStyle(doneStyle);
        done.setAccessibilityLabel(QStringLiteral("Done"));
        // Done goes through the manager, so the current item is cleared along with the view.
        // Dismissing the controller directly would leave it recorded as current.
        done.setOnTap([](const ui::BarButtonItem &) { dismissPopover(); });
        screen->navigationItem().setRightBarButtonItem(done);
    }
    // The cast holds because both branches above leave a navigation controller in the wrapper.
    auto *wrapperNavigation = static_cast<ui::NavigationController *>(wrapper.get());
    wrapperNavigation->navigationBar()->setTranslucent(false);

    // Kept in a local until the block runs, because closing the previous item still reads
    // m_restoreToolbarWhenFinished for its own toolbar.
    bool hidToolbar = false;
    if (style == Modal) {
        ui::NavigationController *presenterNavigation = presentingController.navigationController();
        if (presenterNavigation && !presenterNavigation->isToolbarHidden()) {
            presenterNavigation->setToolbarHidden(true, false);
            hidToolbar = true;
        }
    }

    Item item;
    item.kind = Kind::ViewController;
    item.controller = wrapper;
    manager.changeToCurrentItem(
        item, [&manager, presenter, button, style, hidToolbar, contentHeight](const std::optional<Item> &toShow) {
            if (!toShow)
                return;
            // These fields are set only once the previous item has closed, as its dismissal reads
            // them, and before presentPseudoPopover, which needs the presenting controller.
            manager.m_mode = style;
            manager.m_presentingController = presenter;
            manager.m_presentingButton = button;
            manager.m_restoreToolbarWhenFinished = hidToolbar;
            manager.presentPseudoPopover(toShow->controller, style, contentHeight);
        });
}

// Puts the wrapper on screen for one style and leaves behind what dismissPseudoPopover needs: the
// overlay in m_overlay, or the parent controller of a panel. Overlay and OverlayFitted are laid
// out alike here.
void WQPopoverManager::presentPseudoPopover(std::shared_ptr<ui::ViewController> wrapper, int style, int contentHeight)
{
    auto *navigation = static_cast<ui::NavigationController *>(wrapper.get());
    switch (style) {
    case Overlay:
    case OverlayFitted: {
        QWidget *root = keyRootView();
        if (!root)
            return;
        const QRect r = root->rect();
        auto *overlay = new QWidget(root);
        overlay->setObjectName(QStringLiteral("pseudoPopoverOverlay"));
        ui::setFrame(*overlay, r);
        // The content needs room for the navigation bar too. With a root 480 high, content of 200
        // and a bar of 44, the height is 244 and the gap above it 236. Content of 500 would need
        // 544, so the height is cut to 480 and the gap stays 0.
        int height = contentHeight + navigation->navigationBar()->height();
        int gap = 0;
        if (r.height() > height) {
            // A transparent button fills the gap so that a tap outside the content closes it.
            // Content that takes the full height leaves no gap, and closing is then up to the Done
            // button.
            auto *outside = new QPushButton(overlay);
            outside->setFlat(true);
            outside->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
            ui::setFrame(*outside, QRect(r.x(), r.y(), r.width(), r.height() - height));
            ui::setAutoresizingMask(*outside, ui::Autoresizing::FlexibleWidth | ui::Autoresizing::FlexibleHeight);
            QObject::connect(outside, &QPushButton::clicked, [] { dismissPopover(); });
            gap = r.height() - height;
        } else {
            height = r.height();
        }
        QWidget *view = wrapper->view();
        view->setParent(overlay);
        ui::setFrame(*view, QRect(r.x(), gap, r.width(), height));
        ui::setAutoresizingMask(*view, ui::Autoresizing::FlexibleWidth | ui::Autoresizing::FlexibleTopMargin);
        ui::setAutoresizingMask(*overlay, ui::Autoresizing::FlexibleWidth | ui::Autoresizing::FlexibleHeight);
        // Changing a widget's parent hides it, so the view has to be shown again.
        view->show();
        overlay->show();
        overlay->raise();
        m_overlay = overlay;
        ui::Animations::animate(
            kSlideDuration, [overlay, r] { ui::setFrame(*overlay, QRect(r.x(), 0, r.width(), r.height())); });
        return;
    }
    case HalfHeightPanel: {
        ui::ViewController *presenter = m_presentingController.get();
        if (!presenter)
            return;
        // The panel starts just below the presenter's bottom edge at half its height, ready to
        // slide up.
        const QRect p = ui::frame(*presenter->view());
        QWidget *view = wrapper->view();
        ui::setFrame(*view, QRect(p.x(), p.height(), p.width(), p.height() / 2));
        presenter->addChild(wrapper);
        view->setParent(presenter->view());
        view->show();
        view->raise();
        // Subtracting the halved height, rather than using it as the top, keeps the panel flush
        // with the bottom for odd heights: 481 gives a panel of 240 at 241, ending at 481.
        const int top = p.height() - p.height() / 2;
        ui::Animations::animate(
            kSlideDuration, [view, top] { ui::setFrame(*view, QRect(view->x(), top, view->width(), view->height())); });
        return;
    }
    case Modal:
    default:
        if (m_presentingController)
            m_presentingController->present(wrapper, true, [] {});
        return;
    }
}

void WQPopoverManager::presentPopoverForController(
    std::shared_ptr<ui::ViewController> controller, const QRect &rect, QWidget *inView, int style)
{
    Q_ASSERT_X(controller, "presentPopoverForController", "no controller to present");
    WQPopoverManager &manager = defaultManager();
    if (DeviceIsPad()) {
        // Made current directly: nothing shown before is closed.
        const Item item = tabletPopover(controller, style);
        manager.m_currentItem = item;
        item.popover->presentFromRect(rect, inView, ui::PopoverArrowDirection::Any, true);
        return;
    }
    // A phone needs a presenting controller, so the top screen of the window's root navigation
    // controller is used. If any link is missing, debug builds assert and release builds present
    // nothing.
    ui::Window *window = inView ? qobject_cast<ui::Window *>(inView->window()) : nullptr;
    auto *root = window ? qobject_cast<ui::NavigationController *>(window->rootViewController()) : nullptr;
    ui::ViewController *presenter = root ? root->topViewController() : nullptr;
    Q_ASSERT_X(presenter, "presentPopoverForController", "no navigation controller at the window's root");
    if (presenter)
        presentModalViewController(std::move(controller), std::nullopt, *presenter, style);
}

// A sheet whose tag equals that of the visible one closes it instead of opening again. The
// animation flag and the button count only on tablets; phones show the sheet in the key window's
// root view.
void WQPopoverManager::showActionSheet(
    std::shared_ptr<ui::ActionSheet> sheet, const ui::BarButtonItem &button, bool animated)
{
    Q_ASSERT_X(sheet, "showActionSheet", "no sheet to show");
    Item item;
    item.kind = Kind::ActionSheet;
    item.actionSheet = std::move(sheet);
    defaultManager().changeToCurrentItem(item, [button, animated](const std::optional<Item> &toShow) {
        if (!toShow)
            return;
        if (DeviceIsPad())
            toShow->actionSheet->showFromBarButtonItem(button, animated);
        else
            toShow->actionSheet->showInView(keyRootView());
    });
}

void WQPopoverManager::presentOpenInMenuController(const QUrl &document, const ui::BarButtonItem &button)
{
    // The desktop hands the file to another program: there is no menu to anchor.
    Q_UNUSED(button);
    presentOpenInMenu(document);
}

void WQPopoverManager::presentOpenInMenuControllerFromRect(const QUrl &document, const QRect &rect)
{
    Q_UNUSED(rect);
    presentOpenInMenu(document);
}

// The hand-off happens inside the block, so whatever was on show is closed first. The item then
// stays current until the next change or dismissal.
void WQPopoverManager::presentOpenInMenu(const QUrl &document)
{
    Item item;
    item.kind = Kind::OpenInMenu;
    item.document = document;
    defaultManager().changeToCurrentItem(item, [](const std::optional<Item> &toShow) {
        // Only the phone's presentation reports a failure.
        if (toShow && !ui::OpenWithMenu::present(toShow->document) && !DeviceIsPad())
            KRLog(QStringLiteral("Error trying to open in..."));
    });
}

bool WQPopoverManager::isShowingItemOfClass(std::type_index type)
{
    const std::optional<Item> &current = defaultManager().m_currentItem;
    if (!current)
        return false;
    switch (current->kind) {
    case Kind::PopoverView:
    case Kind::Popover: {
        const ui::ViewController *content = current->popover->contentViewController();
        // The type of the object itself is compared, so asking for a base class of the content
        // answers false. The null test must come first, since typeid on a dereferenced null
        // pointer throws.
        return content && std::type_index(typeid(*content)) == type && current->popover->isVisible();
    }
    case Kind::ActionSheet:
        return std::type_index(typeid(*current->actionSheet)) == type && current->actionSheet->isVisible();
    // Neither an open-in item nor a phone's wrapper is compared with the requested type; being
    // current is enough.
    case Kind::OpenInMenu:
        return true;
    case Kind::ViewController:
        if (DeviceIsPad())
            logUnrecognized(current->kind);
        return true;
    }
    return true;
}
