/*
 * Shows popovers, sheets and alerts and keeps a stack of what is up, so that the rest of the
 * program can ask for the top one or close it. The static entry points check their arguments,
 * present the object and push an Item for it; the item's type says which of its pointers are
 * filled. Dismissals by the user come back through the delegate methods and pop the item, while
 * dismissals by code pop first and then close the object. Each push or pop also removes top items
 * that no longer show, so the stack repairs itself if a dismissal went unreported.
 */
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/ActionSheet.h"
#include "Platform/UI/presentation/ActivitySheet.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/BarButtonItem.h"
#include "Platform/UI/views/Button.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/Toolbar.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

#include <QCoreApplication>
#include <QFileDialog>

#include <chrono>

// An item's type decides which of its members are set. objectShows() and close() both branch on
// these values, so a new type needs a branch in each.
const QString VLPopoverAndSheetManager::kTypePopover = QStringLiteral("popover");
const QString VLPopoverAndSheetManager::kTypeActivity = QStringLiteral("uiactivityph");
const QString VLPopoverAndSheetManager::kTypeActionSheet = QStringLiteral("actionsheet");
const QString VLPopoverAndSheetManager::kTypeAlert = QStringLiteral("alert");
const QString VLPopoverAndSheetManager::kTypeAlertController = QStringLiteral("alertcontroller");

namespace {

// The constructor registers this name, and phone dismiss buttons are pointed at it in
// presentPhonePopoverWithController().
const QString kDismissButtonAction = QStringLiteral("dismissButton:");

// The one manager, created on demand by ensureInstance(). It can be null again once the
// application shuts down, so callbacks that arrive late test it instead of creating a new one.
std::shared_ptr<VLPopoverAndSheetManager> s_instance;

// Presentations end on later turns (on the clock while animations run): look again then.
void later(std::function<void()> block)
{
    // Without animations the next turn of the main queue is soon enough; with them, 50 ms spaces
    // out the repeated looks.
    if (ui::Animations::isEnabled())
        platform::DispatchQueue::main().after(std::chrono::milliseconds(50), std::move(block));
    else
        platform::DispatchQueue::main().async(std::move(block));
}

// A controller that is on its way out counts as gone, although it still has a presenting
// controller.
bool presentedNow(const ui::ViewController *controller)
{
    return controller && controller->presentingViewController() && !controller->isBeingDismissed();
}

// What the item shows is still up and not on its way out.
bool objectShows(const VLPopoverAndSheetManager::Item &item)
{
    // A popover item comes in three forms, tested in turn: a tablet popover controller, a phone
    // overlay and a phone full-screen wrapper.
    if (item.type == VLPopoverAndSheetManager::kTypePopover) {
        if (item.popoverController)
            return item.popoverController->isVisible();
        // close() takes the overlay's parent away when it has slid out. An overlay that was
        // destroyed reads null, falls through to the last test and counts as gone there, because
        // its wrapper was never presented.
        if (item.wrapper && !item.specialView.isNull())
            return item.specialView->parent() != nullptr;
        return presentedNow(item.wrapper.get());
    }
    if (item.type == VLPopoverAndSheetManager::kTypeActivity)
        return presentedNow(item.activity.get());
    // The sheet is used without a null test, since items of this type are pushed only after the
    // sheet was checked.
    if (item.type == VLPopoverAndSheetManager::kTypeActionSheet)
        return item.actionSheet->isVisible() && presentedNow(item.actionSheet->controller());
    if (item.type == VLPopoverAndSheetManager::kTypeAlert)
        return item.alert->isVisible() && presentedNow(item.alert->controller());
    if (item.type == VLPopoverAndSheetManager::kTypeAlertController)
        return presentedNow(item.alertController.get());
    // An unknown type counts as showing; otherwise dropClosedTopItems() would throw it away
    // unasked.
    return true;
}

// Dismisses through `asker` once `shown`'s presentation has arrived (a dismissal meanwhile would be refused);
// `done` runs once it is gone, or at once when it is gone already.
void dismissPresented(const std::shared_ptr<ui::ViewController> &asker,
    const std::shared_ptr<ui::ViewController> &shown, std::function<void()> done)
{
    if (shown->isBeingPresented()) {
        // Looks again later, as often as needed, until the presentation has settled.
        later([asker, shown, done = std::move(done)] { dismissPresented(asker, shown, done); });
        return;
    }
    if (!presentedNow(shown.get())) {
        // Queued rather than called directly, so that done does not run inside the caller's own
        // call.
        platform::DispatchQueue::main().async(std::move(done));
        return;
    }
    asker->dismiss(true, std::move(done));
}

// `done` once the alert or sheet shown by `controller` has gone, or will not go.
void whenGone(const std::shared_ptr<ui::ViewController> &controller, std::function<void()> done)
{
    // Looks for the first time on a later turn and repeats while the dismissal is under way. A
    // null controller, or one that is still presented but not being dismissed, ends the wait, so
    // the caller's chain cannot hang on it.
    later([controller, done = std::move(done)] {
        if (controller && controller->presentingViewController() && controller->isBeingDismissed())
            whenGone(controller, done);
        else
            done();
    });
}

// The area the overlay covers: the key window's root view. Its frame already has the window's shape, so width and
// height are never exchanged for landscape.
ui::ViewController *rootController()
{
    ui::Window *window = ui::Application::shared().keyWindow();
    return window ? window->rootViewController() : nullptr;
}

// Fills the common fields and the one member named by the pointer-to-member: with &Item::alert
// only alert is set and the other object pointers stay at their defaults. The entry has to match
// the type, because objectShows() and close() go by the type.
template<typename Member, typename Object>
VLPopoverAndSheetManager::Item shownItem(
    const QString &type, const QString &identifier, Member VLPopoverAndSheetManager::Item::*entry, Object object)
{
    VLPopoverAndSheetManager::Item item;
    item.type = type;
    item.identifier = identifier;
    item.*entry = std::move(object);
    return item;
}

QString dismissText()
{
    return VLQSLocalizedString(QStringLiteral("Dismiss"));
}

} // namespace

VLPopoverAndSheetManager::VLPopoverAndSheetManager()
{
    m_activeList.reserve(2);
    // The action captures this without owning it, as it is registered on the manager itself.
    registerAction(kDismissButtonAction, [this](QObject *) { dismissButton(); });
}

VLPopoverAndSheetManager::~VLPopoverAndSheetManager() = default;

// Returns the manager, making it on first use. It must be owned by a shared_ptr, because
// presentTabletPopover() and showOverlay() call shared_from_this().
std::shared_ptr<VLPopoverAndSheetManager> VLPopoverAndSheetManager::ensureInstance()
{
    if (!s_instance) {
        s_instance.reset(new VLPopoverAndSheetManager);
        // The items hold screens and widgets, which must go while the application still exists.
        static const bool cleanupAdded = [] {
            // The static flag adds the routine once, even when resetForTesting() has led to a
            // second manager; the routine releases whichever manager exists at that time.
            qAddPostRoutine([] { s_instance.reset(); });
            return true;
        }();
        Q_UNUSED(cleanupAdded);
    }
    return s_instance;
}

// Forgets the manager together with its stack. It starts no dismissal and tells no delegate.
void VLPopoverAndSheetManager::resetForTesting()
{
    s_instance.reset();
}

// Does not create a manager just to report an empty stack.
QList<VLPopoverAndSheetManager::Item> VLPopoverAndSheetManager::activeList()
{
    return s_instance ? s_instance->m_activeList : QList<Item>();
}

// The alert's address in decimal, so an alert at 0x1000 gets "4096". showUndelegatedAlertView()
// and didDismiss() both derive it this way, which is how the item is found again. It is unique
// only while the alert lives.
QString VLPopoverAndSheetManager::identifierForAlert(const ui::AlertView &alert)
{
    return QString::number(qlonglong(reinterpret_cast<qintptr>(&alert)));
}

// Points into the list, so the result is valid only until the next push or pop; copy out what is
// needed before changing the stack.
const VLPopoverAndSheetManager::Item *VLPopoverAndSheetManager::topItem() const
{
    return m_activeList.isEmpty() ? nullptr : &m_activeList.last();
}

// The new item is itself the first to be checked, so the object must already be showing when it is
// pushed. One whose presentation was refused is dropped here at once.
void VLPopoverAndSheetManager::pushItem(Item item)
{
    m_activeList.append(std::move(item));
    dropClosedTopItems();
}

// Removes the record only and dismisses nothing. Items below that closed in the meantime go with
// it.
void VLPopoverAndSheetManager::pop()
{
    if (m_activeList.isEmpty())
        return;
    m_activeList.removeLast();
    dropClosedTopItems();
}

// Works from the top down and stops at the first item that shows. A closed item underneath a
// showing one stays until it reaches the top.
void VLPopoverAndSheetManager::dropClosedTopItems()
{
    // Decided from the object: identifiers are not unique.
    while (!m_activeList.isEmpty() && !objectShows(m_activeList.last())) {
        // A reference into the list, so the log line has to be written before removeLast().
        const Item &item = m_activeList.last();
        platform::SystemLog::write(
            QStringLiteral("VLPopoverAndSheetManager: dropped the %1 item \"%2\", which no longer shows")
                .arg(item.type, item.identifier));
        m_activeList.removeLast();
    }
}

// MARK: - Presenting

namespace {

// The content's preferred size, with room for its navigation bar: the size is what the content shows.
void sizeOverlayPopover(ui::PopoverController &popover, ui::ViewController &controller)
{
    QSize size = controller.preferredContentSize();
    // Content of 320 by 400 in a navigation controller with a bar 44 high gives 320 by 444. Plain
    // content keeps its preferred size.
    if (auto *navigation = dynamic_cast<ui::NavigationController *>(&controller))
        size.rheight() += ui::frame(*navigation->navigationBar()).height();
    popover.setContentSize(size);
}

} // namespace

// Tablets show a popover that points at the button; phones ignore the button and use the whole
// screen or an overlay.
void VLPopoverAndSheetManager::presentModalViewController(std::shared_ptr<ui::ViewController> controller,
    const QString &identifier, const ui::BarButtonItem &fromButton,
    std::shared_ptr<ui::ViewController> presentingController, int presentationStyle)
{
    const auto self = ensureInstance();
    if (!controller || identifier.isNull() || !presentingController) {
        QS_ASSERTION_FAILURE(QStringLiteral("Can't handle nil controller, presenter or idString"));
        return;
    }
    if (!DeviceIsPad()) {
        presentPhonePopoverWithController(controller, identifier, presentingController, presentationStyle);
        return;
    }
    // The lambda may capture the parameters by reference because presentTabletPopover() calls it
    // before returning and does not store it.
    self->presentTabletPopover(controller, identifier, presentingController,
        [&controller, &fromButton, presentationStyle](ui::PopoverController &popover) {
            if (presentationStyle == kStyleOverlay)
                sizeOverlayPopover(popover, *controller);
            popover.presentFromBarButtonItem(
                fromButton, ui::PopoverArrowDirection::Up | ui::PopoverArrowDirection::Down, true);
        });
}

// The same as presentModalViewController(), but the tablet popover points at a rectangle in a view
// and its arrow may take any direction. Phones use neither the rectangle nor the view beyond the
// null check.
void VLPopoverAndSheetManager::presentPopoverForController(std::shared_ptr<ui::ViewController> controller,
    const QString &identifier, const QRect &fromRect, QWidget *inView,
    std::shared_ptr<ui::ViewController> presentingController, int presentationStyle)
{
    const auto self = ensureInstance();
    if (!controller || identifier.isNull() || !inView || !presentingController) {
        QS_ASSERTION_FAILURE(QStringLiteral("Can't handle nil controller, view, presenter, or idString"));
        return;
    }
    if (!DeviceIsPad()) {
        presentPhonePopoverWithController(controller, identifier, presentingController, presentationStyle);
        return;
    }
    self->presentTabletPopover(controller, identifier, presentingController,
        [&controller, &fromRect, inView, presentationStyle](ui::PopoverController &popover) {
            if (presentationStyle == kStyleOverlay)
                sizeOverlayPopover(popover, *controller);
            popover.presentFromRect(fromRect, inView, ui::PopoverArrowDirection::Any, true);
        });
}

void VLPopoverAndSheetManager::presentTabletPopover(const std::shared_ptr<ui::ViewController> &controller,
    const QString &identifier, const std::shared_ptr<ui::ViewController> &presenter,
    const std::function<void(ui::PopoverController &)> &show)
{
    auto popover = std::make_shared<ui::PopoverController>(controller);
    // The popover reports its own closing to didDismiss(), which takes the item off the stack.
    popover->setDelegate(std::static_pointer_cast<ui::PopoverControllerDelegate>(shared_from_this()));
    popover->setBackgroundColor(Qt::white);
    // Has to come before pushItem(), which would drop a popover that is not yet visible.
    show(*popover);
    Item item;
    item.type = kTypePopover;
    item.identifier = identifier;
    item.popover = controller;
    item.popoverController = popover;
    item.presenter = presenter;
    pushItem(std::move(item));
}

// Handles three cases: an activity sheet is presented as it is, normal style presents the content
// full screen in a navigation controller, and overlay style lays it over the root view. An item is
// pushed only when something was put up.
void VLPopoverAndSheetManager::presentPhonePopoverWithController(std::shared_ptr<ui::ViewController> controller,
    const QString &identifier, std::shared_ptr<ui::ViewController> presentingController, int presentationStyle)
{
    const auto self = ensureInstance();
    Item item;
    item.identifier = identifier;
    item.presenter = presentingController;
    // Tested first, so that an activity sheet is not wrapped in a navigation controller or given a
    // dismiss button.
    if (const auto activity = std::dynamic_pointer_cast<ui::ActivitySheet>(controller)) {
        if (presentationStyle != kStyleNormal) {
            QS_ASSERTION_FAILURE(QStringLiteral("Must present UIActivityView normally"));
            return;
        }
        presentingController->present(activity, true);
        item.type = kTypeActivity;
        item.activity = activity;
        self->pushItem(std::move(item));
        return;
    }
    if (presentationStyle != kStyleNormal && presentationStyle != kStyleOverlay) {
        QS_ASSERTION_FAILURE(QStringLiteral("VLPopoverAndSheetManager: Unknown popover presentation style"));
        return;
    }

    // Content that already is a navigation controller serves as its own wrapper; then item.popover
    // and item.wrapper are the same object.
    auto wrapper = std::dynamic_pointer_cast<ui::NavigationController>(controller);
    ui::ViewController *buttonScreen = controller.get();
    if (wrapper)
        buttonScreen = wrapper->topViewController();
    else
        wrapper = std::make_shared<ui::NavigationController>(controller);
    // Null for a navigation controller without screens, which then gets no dismiss button.
    if (buttonScreen) {
        ui::BarButtonItem dismiss;
        if (const auto *own = dynamic_cast<const OwnRightBarButtonItem *>(buttonScreen)) {
            dismiss = own->rightBarButtonItem();
        } else {
            const ui::Image image = KRUImageNamed(QStringLiteral("IconDoneArrow"));
            // Falls back to the word when the image cannot be found, so the button does not end up
            // blank.
            if (image.isNull())
                dismiss.setTitle(dismissText());
            else
                dismiss.setImage(QIcon(image.toPixmap()));
            dismiss.setStyle(ui::BarButtonItem::Style::Done);
            dismiss.setAccessibilityLabel(dismissText());
        }
        // Also replaces the action of an item the screen supplied itself: such a screen chooses
        // how the button looks, not what it does.
        dismiss.setTargetAction(self.get(), kDismissButtonAction);
        buttonScreen->navigationItem().setRightBarButtonItem(dismiss);
    }
    // The wrapper's bar takes its window's tint by itself.

    item.type = kTypePopover;
    item.popover = controller;
    item.wrapper = wrapper;
    if (presentationStyle == kStyleNormal) {
        ui::NavigationController *navigation = presentingController->navigationController();
        // Only a toolbar that was visible is hidden and noted for restoring, so close() does not
        // bring up one that was hidden before.
        if (navigation && !navigation->isToolbarHidden()) {
            navigation->setToolbarHidden(true, false);
            item.restoreToolbar = true;
        }
        presentingController->present(wrapper, true);
    } else if (!self->showOverlay(item, *wrapper)) {
        // Without a window there is nothing on screen and therefore nothing to record.
        return;
    }
    self->pushItem(std::move(item));
}

// Lays the wrapper's view along the bottom edge of the root view, with a transparent button above
// it that dismisses. Returns false, changing nothing, when there is no root view to cover.
bool VLPopoverAndSheetManager::showOverlay(Item &item, ui::NavigationController &wrapper)
{
    ui::ViewController *root = rootController();
    if (!root) {
        platform::SystemLog::write(
            QStringLiteral("VLPopoverAndSheetManager: no window to lay \"%1\" over").arg(item.identifier));
        return false;
    }
    // The content's own height, read before the wrapper lays it out.
    const int contentHeight = ui::frame(*item.popover->view()).height();
    QWidget *rootView = root->view();
    const QRect area = ui::frame(*rootView);
    auto *overlay = new QWidget(rootView);
    ui::setFrame(*overlay, area);

    int height = contentHeight + ui::frame(*wrapper.navigationBar()).height();
    int gap = 0;
    // With an area 568 high, content of 300 and a bar of 44, height is 344 and gap 224: the button
    // takes the top 224 and the content the rest. With content of 600 the height is cut to 568,
    // the gap stays 0 and there is no button, which leaves the bar's dismiss button.
    if (area.height() > height) {
        gap = area.height() - height;
        auto *dismissArea = new ui::Button(QString(), overlay);
        dismissArea->setObjectName(QStringLiteral("dismissArea"));
        dismissArea->setAccessibleName(dismissText());
        dismissArea->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        ui::setFrame(*dismissArea, QRect(area.x(), area.y(), area.width(), gap));
        ui::setAutoresizingMask(*dismissArea, ui::Autoresizing::FlexibleWidth | ui::Autoresizing::FlexibleHeight);
        // Held weakly, so the button's closure does not keep the manager alive.
        const std::weak_ptr<VLPopoverAndSheetManager> weak = shared_from_this();
        dismissArea->addTarget(ui::Control::Event::TouchUpInside, [weak](QObject *) {
            if (const auto self = weak.lock())
                self->dismissButton();
        });
    } else {
        height = area.height();
    }
    QWidget *content = wrapper.view();
    // Moving the view into the overlay ties it to the overlay's life, which is why close()
    // detaches it before the overlay is deleted.
    content->setParent(overlay);
    ui::setFrame(*content, QRect(area.x(), gap, area.width(), height));
    ui::setAutoresizingMask(*content, ui::Autoresizing::FlexibleWidth | ui::Autoresizing::FlexibleTopMargin);
    content->show();

    ui::setAutoresizingMask(*overlay, ui::Autoresizing::FlexibleWidth | ui::Autoresizing::FlexibleHeight);
    overlay->show();
    overlay->raise();
    // objectShows() recognises an overlay by this pointer, so it must be set before the caller
    // pushes the item.
    item.specialView = overlay;
    // Guards against the overlay being destroyed before the animation block runs.
    const QPointer<QWidget> shown = overlay;
    ui::Animations::animate(0.5, [shown, area] {
        if (shown)
            ui::setFrame(*shown, QRect(area.x(), 0, area.width(), area.height()));
    });
    return true;
}

void VLPopoverAndSheetManager::showActionSheet(const std::shared_ptr<ui::ActionSheet> &sheet, const QString &identifier,
    const ui::BarButtonItem *fromBarButtonItem, bool animated)
{
    const auto self = ensureInstance();
    if (!sheet || !fromBarButtonItem || identifier.isNull()) {
        QS_ASSERTION_FAILURE(QStringLiteral("Can't handle nil sheet, bar button item or idString"));
        return;
    }
    // Shown before it is pushed, since pushItem() keeps only what is already showing.
    sheet->showFromBarButtonItem(*fromBarButtonItem, animated);
    self->pushItem(shownItem(kTypeActionSheet, identifier, &Item::actionSheet, sheet));
}

void VLPopoverAndSheetManager::showActionSheet(
    const std::shared_ptr<ui::ActionSheet> &sheet, const QString &identifier, ui::Toolbar *showFromToolbar)
{
    const auto self = ensureInstance();
    if (!sheet || !showFromToolbar || identifier.isNull()) {
        QS_ASSERTION_FAILURE(QStringLiteral("Can't handle nil sheet, bar or idString"));
        return;
    }
    sheet->showFromToolbar(*showFromToolbar);
    self->pushItem(shownItem(kTypeActionSheet, identifier, &Item::actionSheet, sheet));
}

void VLPopoverAndSheetManager::showActionSheet(
    const std::shared_ptr<ui::ActionSheet> &sheet, const QString &identifier, QWidget *inView)
{
    const auto self = ensureInstance();
    if (!sheet || identifier.isNull()) {
        QS_ASSERTION_FAILURE(QStringLiteral("Can't handle nil sheet or idString"));
        return;
    }
    sheet->showInView(inView);
    self->pushItem(shownItem(kTypeActionSheet, identifier, &Item::actionSheet, sheet));
}

// The manager does not make itself the alert's delegate here. Whoever handles the alert should
// report its end with itemWithIdentifierWasDismissed() and the same identifier; without that the
// item stays until a later push or pop finds it closed at the top.
void VLPopoverAndSheetManager::showAlertView(const std::shared_ptr<ui::AlertView> &alert, const QString &identifier)
{
    const auto self = ensureInstance();
    if (!alert || identifier.isNull()) {
        QS_ASSERTION_FAILURE(QStringLiteral("Can't handle nil alert or idString"));
        return;
    }
    alert->show();
    self->pushItem(shownItem(kTypeAlert, identifier, &Item::alert, alert));
}

// For alerts whose buttons need no handling: the manager becomes the delegate and pops the item
// when the alert closes. An alert with a living delegate is refused, as setting this one would cut
// the other off.
void VLPopoverAndSheetManager::showUndelegatedAlertView(const std::shared_ptr<ui::AlertView> &alert)
{
    const auto self = ensureInstance();
    if (!alert || !alert->delegate().expired()) {
        QS_ASSERTION_FAILURE(QStringLiteral("Can't handle nil alert, or already have delegate assigned"));
        return;
    }
    const QString identifier = identifierForAlert(*alert);
    alert->setDelegate(std::static_pointer_cast<ui::AlertViewDelegate>(self));
    // The tag holds only 32 bits; the dismissal names the alert from its identity instead.
    alert->setTag(int(reinterpret_cast<qintptr>(alert.get())));
    alert->show();
    self->pushItem(shownItem(kTypeAlert, identifier, &Item::alert, alert));
}

// Builds an alert with a single OK button. The button first takes the alert's item off the stack
// and then calls the handler, so the handler can present something new without the old item on
// top.
void VLPopoverAndSheetManager::showAlertTitled(const QString &title, const QString &message, AlertHandler handler,
    const QString &identifier, const std::shared_ptr<ui::ViewController> &presentingController)
{
    ensureInstance();
    if (identifier.isNull() || title.isNull() || message.isNull() || !presentingController) {
        QS_ASSERTION_FAILURE(QStringLiteral("Can't handle nil ID, title, message, or presenter"));
        return;
    }
    auto alert = ui::AlertController::make(title, message, ui::AlertController::Style::Alert);
    // The alert holds its action, so an action holding the alert strongly would keep both alive
    // for good.
    const std::weak_ptr<ui::AlertController> weakAlert = alert;
    alert->addAction({VLQSLocalizedString(QStringLiteral("OK")), ui::AlertController::ActionStyle::Default,
        [weakAlert, handler = std::move(handler)](const ui::AlertController::Action &action) {
            // Only its own item: another may lie above it, and that one is still showing.
            const auto self = s_instance;
            const Item *top = self ? self->topItem() : nullptr;
            const auto shown = weakAlert.lock();
            // Compared by object rather than by identifier, since two items may share an
            // identifier.
            if (top && shown && top->alertController == shown)
                self->pop();
            if (handler)
                handler(action);
        }});
    showAlertController(alert, identifier, presentingController);
}

// The item is pushed when the presentation has finished, not when it is asked for, so until then
// the queries still report the item below.
void VLPopoverAndSheetManager::showAlertController(const std::shared_ptr<ui::AlertController> &alertController,
    const QString &identifier, const std::shared_ptr<ui::ViewController> &presentingController)
{
    ensureInstance();
    if (identifier.isNull() || !alertController || !presentingController) {
        QS_ASSERTION_FAILURE(QStringLiteral("Can't handle nil ID, alertController, or presenter"));
        return;
    }
    const std::weak_ptr<ui::AlertController> weakAlert = alertController;
    presentingController->present(alertController, true, [weakAlert, identifier] {
        const auto alert = weakAlert.lock();
        // Uses s_instance rather than ensureInstance(), so a completion that arrives during
        // shutdown does not bring a new manager to life.
        if (alert && s_instance)
            s_instance->pushItem(shownItem(kTypeAlertController, identifier, &Item::alertController, alert));
    });
}

// MARK: - Bookkeeping

void VLPopoverAndSheetManager::setPopoverDismissalDelegateForCurrentPopover(
    std::shared_ptr<VLPopoverDismissalDelegate> delegate)
{
    const auto self = ensureInstance();
    // The delegate goes to whatever is on top, so call this right after presenting the popover or
    // activity sheet it is meant for, before anything else is shown.
    if (self->m_activeList.isEmpty()
        || (self->m_activeList.last().type != kTypePopover && self->m_activeList.last().type != kTypeActivity)) {
        QS_ASSERTION_FAILURE(QStringLiteral("Current item is not a popover, so can't set dismissal delegate"));
        return;
    }
    self->m_activeList.last().delegate = std::move(delegate);
}

// For callers that closed a popover themselves. It compares the content controller that was passed
// in for presenting, not the wrapper around it, and tells no delegate.
void VLPopoverAndSheetManager::popoverWasDismissed(const ui::ViewController *controller)
{
    const auto self = ensureInstance();
    const Item *top = self->topItem();
    if (!top || !top->popover || top->popover.get() != controller) {
        QS_ASSERTION_FAILURE(QStringLiteral("Top item was not the popover"));
        return;
    }
    self->pop();
}

// Looks at the top item only, and a different identifier is ignored without complaint, because the
// item may already have been removed as closed.
void VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(const QString &identifier)
{
    const auto self = ensureInstance();
    if (const Item *top = self->topItem(); top && top->identifier == identifier)
        self->pop();
}

// Reached for alerts shown by showUndelegatedAlertView(), whose identifier is derived from the
// alert itself.
void VLPopoverAndSheetManager::didDismiss(ui::AlertView &alert, int index)
{
    Q_UNUSED(index);
    itemWithIdentifierWasDismissed(identifierForAlert(alert));
}

void VLPopoverAndSheetManager::didDismiss(ui::PopoverController &popoverController)
{
    const Item *top = topItem();
    // A popover closed by code has left the stack before it reports, so it does not match here and
    // no other item is popped in its place.
    if (!top || top->popoverController.get() != &popoverController)
        return;
    // It reports from inside its own call: it must outlive that call.
    platform::DispatchQueue::main().async([keep = top->popoverController] {});
    pop();
}

// MARK: - Queries

QString VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet()
{
    const Item *top = ensureInstance()->topItem();
    // A null string means that nothing is up; presenting refuses null identifiers, so the two
    // cannot be confused.
    return top ? top->identifier : QString();
}

QString VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert()
{
    const Item *top = ensureInstance()->topItem();
    // Popovers and activity sheets are left out, so the result is null when one of them is on top,
    // even if an alert lies below.
    if (!top || top->type == kTypePopover || top->type == kTypeActivity)
        return QString();
    return top->identifier;
}

std::shared_ptr<ui::ViewController> VLPopoverAndSheetManager::currentPopover()
{
    const Item *top = ensureInstance()->topItem();
    // Returns the content as it was passed in, not its wrapper. Null for the other kinds of item,
    // activity sheets included.
    return top ? top->popover : nullptr;
}

std::shared_ptr<ui::PopoverController> VLPopoverAndSheetManager::currentPopoverController()
{
    const Item *top = ensureInstance()->topItem();
    return top ? top->popoverController : nullptr;
}

std::shared_ptr<ui::ActionSheet> VLPopoverAndSheetManager::currentSheet()
{
    const Item *top = ensureInstance()->topItem();
    return top ? top->actionSheet : nullptr;
}

std::shared_ptr<ui::AlertView> VLPopoverAndSheetManager::currentAlert()
{
    const Item *top = ensureInstance()->topItem();
    return top ? top->alert : nullptr;
}

QString VLPopoverAndSheetManager::currentAlertCtrlrID()
{
    const Item *top = ensureInstance()->topItem();
    return top && top->type == kTypeAlertController ? top->identifier : QString();
}

// MARK: - Dismissing

bool VLPopoverAndSheetManager::dismissPopoverOrSheet(bool topOnly)
{
    return dismissPopoverOrSheet(topOnly, {});
}

// Returns false when nothing is up. True means that closing has started, not that it is finished;
// the completion tells when it is. With topOnly false the whole stack closes.
bool VLPopoverAndSheetManager::dismissPopoverOrSheet(bool topOnly, DismissalCompletion completion)
{
    // This copy travels into the closing steps and keeps the manager alive until the last of them,
    // even if s_instance is released meanwhile.
    const auto self = s_instance;
    if (!self || self->m_activeList.isEmpty())
        return false;
    // Every item leaves the stack now; they close one after another, each once the one above has gone, since a
    // presentation cannot go while the one it presents is still going.
    QList<std::pair<Item, DismissalCompletion>> closing;
    do {
        Item item = self->m_activeList.last();
        self->pop();
        // Decided after the pop. Closing A, B and C from the top down gives the completion to A,
        // the last to go, while C and B report to their own delegates.
        const bool getsCompletion = topOnly || self->m_activeList.isEmpty();
        closing.append({std::move(item), getsCompletion ? completion : DismissalCompletion()});
    } while (!topOnly && !self->m_activeList.isEmpty());

    // Shared so that each step can start the next from a callback on a later turn. The function
    // holds itself through this pointer and stays alive that way until the list is done.
    auto closeNext = std::make_shared<std::function<void()>>();
    *closeNext = [self, closing, index = 0, closeNext]() mutable {
        if (index >= closing.size()) {
            *closeNext = nullptr; // breaks the cycle
            return;
        }
        // The index moves on before close() is called, so a next step started from within it takes
        // the following item.
        const auto &[item, itemCompletion] = closing.at(index++);
        self->close(item, itemCompletion, [closeNext] {
            if (*closeNext)
                (*closeNext)();
        });
    };
    (*closeNext)();
    return true;
}

// Closes one item that is already off the stack, then reports and calls next. Each branch reports
// once, after its object has gone, because next starts on the item below.
void VLPopoverAndSheetManager::close(
    const Item &item, const DismissalCompletion &completion, std::function<void()> next)
{
    const QString identifier = item.identifier;
    auto report = [completion, delegate = item.delegate, identifier, next = std::move(next)] {
        // A completion takes the place of the delegate's message, so the two are not both told.
        // next runs in either case, or the remaining items would stay open.
        if (completion)
            completion(identifier);
        else if (delegate)
            delegate->popoverWasDismissedViaCode(identifier);
        next();
    };

    // Tested ahead of the plain wrapper branch, since overlay items have a wrapper as well but
    // were never presented and cannot be dismissed that way.
    if (item.type == kTypePopover && item.wrapper && !item.specialView.isNull()) {
        const QPointer<QWidget> overlay = item.specialView;
        ui::ViewController *root = rootController();
        const QRect area = root ? ui::frame(*root->view()) : ui::frame(*overlay);
        const int contentHeight = ui::frame(*item.popover->view()).height();
        ui::Animations::animate(
            0.5,
            [overlay, area, contentHeight] {
                // Slides the overlay down by the content's height: content of 300 ends with the
                // overlay's top at 300.
                if (overlay)
                    ui::setFrame(*overlay, QRect(area.x(), contentHeight, area.width(), area.height()));
            },
            [overlay, wrapper = item.wrapper, report](bool) {
                if (overlay) {
                    // The controllers' views have to leave the overlay first, or deleting it would
                    // delete them as its children.
                    ui::ViewController::detachControllerViews(overlay);
                    overlay->hide();
                    overlay->setParent(nullptr);
                    overlay->deleteLater();
                }
                // Reached even if the overlay was destroyed during the animation, so the chain
                // goes on.
                report();
            });
    } else if (item.type == kTypePopover && item.popoverController) {
        item.popoverController->dismiss(true);
        // Holds the popover controller until the next turn, so it is not destroyed while its own
        // dismissal call may still be running.
        platform::DispatchQueue::main().async([keep = item.popoverController, report] { report(); });
    } else if (item.type == kTypePopover && item.wrapper) {
        // Undoes what presentPhonePopoverWithController() did, before the dismissal, so the
        // toolbar is already in place when the screen below appears.
        if (item.restoreToolbar && item.presenter && item.presenter->navigationController())
            item.presenter->navigationController()->setToolbarHidden(false, false);
        dismissPresented(item.popover, item.wrapper, report);
    } else if (item.type == kTypeActivity) {
        dismissPresented(item.activity, item.activity, report);
    } else if (item.type == kTypeActionSheet || item.type == kTypeAlert) {
        ui::AlertButtons &shape = item.alert ? static_cast<ui::AlertButtons &>(*item.alert) : *item.actionSheet;
        // Taken before the dismissal, while the sheet or alert still has its controller;
        // whenGone() then watches this reference.
        const std::shared_ptr<ui::ViewController> controller
            = shape.controller() ? shape.controller()->shared_from_this() : nullptr;
        // Closes as if the cancel button had been chosen, so whatever handles the buttons sees a
        // cancel.
        if (item.alert)
            item.alert->dismiss(item.alert->cancelButtonIndex(), true);
        else
            item.actionSheet->dismiss(item.actionSheet->cancelButtonIndex(), true);
        whenGone(controller, report);
    } else if (item.type == kTypeAlertController) {
        // Its items never have a delegate: only its own completion is told.
        dismissPresented(item.alertController, item.alertController, report);
    } else {
        // An unknown type has nothing to close, but it must still report so that the items below
        // are closed.
        report();
    }
}

// Where the phone dismiss button and the area above an overlay both lead. It closes the top item
// alone.
void VLPopoverAndSheetManager::dismissButton()
{
    const Item *top = topItem();
    if (!top)
        return;
    // Copied first, because the dismissal takes the item, and with it the top pointer, off the
    // stack.
    const std::shared_ptr<VLPopoverDismissalDelegate> delegate = top->delegate;
    // Passing a completion keeps close() from telling the delegate of a dismissal by code; the
    // delegate hears that the user did it instead.
    dismissPopoverOrSheet(true, [delegate](const QString &identifier) {
        if (delegate)
            delegate->popoverWasDismissedByUser(identifier);
    });
}
