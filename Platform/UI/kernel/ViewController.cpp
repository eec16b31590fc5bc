/*
 * Runs a screen's life: makes its view on first use, keeps child controllers, presents and
 * dismisses screens over a window, and tells them when they appear, disappear or rotate. An
 * appearance change has two halves: the will calls go down the tree at once, and the did calls
 * follow on a later main-queue turn, after any fade. Presentations hang on the outermost
 * controller of a tree, so a child's present or dismiss acts there. One registry from views to
 * controllers serves all of them and marks where one controller's widgets end and another's begin.
 */
#include "Platform/UI/kernel/ViewController.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/PopoverController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/NavigationItem.h"

#include <QApplication>
#include <QHash>
#include <QLayout>
#include <QPainter>
#include <QResizeEvent>

#include <utility>

namespace ui {

namespace {

// The keys are plain pointers that own nothing, so setView, the destructor and the view's
// destroyed signal each take entries out. There is no lock: use it on the UI thread.
QHash<const QWidget *, ViewController *> &registry()
{
    static QHash<const QWidget *, ViewController *> controllers;
    return controllers;
}

// Both parts go into a single arg call, so a title that itself contains %1 is not expanded again.
QString describe(const ViewController *controller)
{
    const QString title = controller->title();
    return QStringLiteral("%1%2").arg(QString::fromLatin1(controller->metaObject()->className()),
        title.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(title));
}

// Fills the overlay layer and places a presented view in it: full screen, or on tablets a centred sheet over the
// dimmed window (form sheets 540 x 620 or their preferred size, page sheets 768 wide and full height).
class PresentationContainer : public QWidget
{
public:
    PresentationContainer(QWidget *parent, QWidget *content, ViewController::ModalPresentationStyle style,
        QSize preferredSize, bool covers)
        : QWidget(parent)
        , m_content(content)
        , m_style(style)
        , m_preferredSize(preferredSize)
        , m_covers(covers)
    {
        setObjectName(QStringLiteral("presentation"));
        // Reparenting hides the content, which is why present shows the view again once the
        // container is made.
        content->setParent(this);
        setGeometry(parent->rect());
        placeContent();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        placeContent();
        QWidget::resizeEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Alpha 102 of 255 leaves the window visible under 40 % black; a covering screen gets an
        // opaque window colour instead.
        painter.fillRect(rect(), m_covers ? palette().window().color() : QColor(0, 0, 0, 102));
    }

private:
    void placeContent()
    {
        // The content's controller may delete it before the container goes; the QPointer is null
        // then.
        if (!m_content)
            return;
        if (m_covers) {
            m_content->setGeometry(rect());
            return;
        }
        // In a 1024 x 768 layer a form sheet without a preferred size is 540 x 620 at (242, 74),
        // and a page sheet 768 x 768 at (128, 0). In a 500 x 600 layer the form sheet shrinks to
        // fill it, so the offsets don't become negative.
        QSize size = m_style == ViewController::ModalPresentationStyle::PageSheet ? QSize(768, height())
            : m_preferredSize.isValid() && !m_preferredSize.isEmpty()             ? m_preferredSize
                                                                                  : QSize(540, 620);
        size = size.boundedTo(this->size());
        m_content->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
    }

    QPointer<QWidget> m_content;
    ViewController::ModalPresentationStyle m_style;
    QSize m_preferredSize;
    bool m_covers;
};

} // namespace

ViewController::ViewController() = default;

ViewController::~ViewController()
{
    // Child controllers' views are taken out first, or deleting this view would delete theirs too.
    // The filter comes off because deleting a visible widget hides it, and that event would reach
    // a controller whose derived part is already gone.
    if (m_view) {
        registry().remove(m_view);
        detachControllerViews(m_view);
        m_view->removeEventFilter(this);
        delete m_view.data();
    }
    delete m_presentationContainer.data();
}

// An override of loadView must call setView before anything that calls view(), or loading would
// recurse. If it sets nothing, a plain widget stands in. viewDidLoad runs with the view already in
// place, so it may call view() freely.
QWidget *ViewController::view()
{
    if (!m_view) {
        loadView();
        if (!m_view)
            setView(new QWidget);
        viewDidLoad();
    }
    return m_view;
}

void ViewController::loadView()
{
    setView(new QWidget);
}

void ViewController::setView(QWidget *view)
{
    if (m_view == view)
        return;
    // The old view is unhooked but not deleted, so whoever replaces it must see to its lifetime.
    // Setting null leaves no view, and the next view() call loads one again.
    if (m_view) {
        registry().remove(m_view);
        m_view->removeEventFilter(this);
    }
    m_view = view;
    if (!view)
        return;
    registry().insert(view, this);
    view->installEventFilter(this);
    // Should Qt delete it after all (a parent deleted without detaching it), the registry must not keep it.
    connect(view, &QObject::destroyed, this, [view] { registry().remove(view); });
}

// Matches the exact widget: a label inside a controller's view gives null, as no ancestors are
// searched.
ViewController *ViewController::forView(const QWidget *view)
{
    return registry().value(view);
}

namespace {

// Goes down through plain widgets and stops at a controller's view, so a grandchild's view stays
// inside its own parent's view and moves with it.
void collectControllerViews(const QWidget &widget, QList<QPointer<QWidget>> &views)
{
    for (QObject *child : widget.children()) {
        auto *childWidget = qobject_cast<QWidget *>(child);
        if (!childWidget)
            continue;
        if (registry().contains(childWidget))
            views.append(childWidget);
        else
            collectControllerViews(*childWidget, views);
    }
}

} // namespace

void ViewController::detachControllerViews(QWidget *widget)
{
    // Collected first: taking a widget out of a splitter deletes the splitter's handle next to it.
    QList<QPointer<QWidget>> views;
    collectControllerViews(*widget, views);
    for (const QPointer<QWidget> &view : std::as_const(views)) {
        // Detaching one view can delete others, and the QPointer shows that. Each detached view is
        // left without a parent, for its controller to delete.
        if (view) {
            view->hide();
            view->setParent(nullptr);
        }
    }
}

void ViewController::setTitle(const QString &title)
{
    m_title = title;
    navigationItem().setTitle(title);
}

NavigationItem &ViewController::navigationItem()
{
    // Made on demand, so setEditing can see from a null field that there are no bar buttons to
    // replace.
    if (!m_navigationItem)
        m_navigationItem = new NavigationItem(this);
    return *m_navigationItem;
}

void ViewController::setToolbarItems(const QList<BarButtonItem> &items, bool animated)
{
    Q_UNUSED(animated);
    m_toolbarItems = items;
    // Without a navigation controller above, the items are just stored.
    if (NavigationController *navigation = navigationController())
        navigation->refreshBars();
}

NavigationController *ViewController::navigationController() const
{
    // The climb starts at the parent, so a navigation controller asks for the one around it, not
    // itself. It follows parents and not presenters: a screen presented from inside a navigation
    // controller doesn't find that one.
    for (ViewController *parent = parentViewController(); parent; parent = parent->parentViewController()) {
        if (auto *navigation = dynamic_cast<NavigationController *>(parent))
            return navigation;
    }
    return nullptr;
}

SplitViewController *ViewController::splitViewController() const
{
    for (ViewController *parent = parentViewController(); parent; parent = parent->parentViewController()) {
        if (auto *split = dynamic_cast<SplitViewController *>(parent))
            return split;
    }
    return nullptr;
}

// Null, the controller itself and a present child are ignored. A child of another parent leaves it
// first, so it is in one list at a time. Of the move calls for the new parent, willMoveToParent
// comes from here and didMoveToParent is left to the caller.
void ViewController::addChild(std::shared_ptr<ViewController> child)
{
    if (!child || child.get() == this || child->parentViewController() == this)
        return;
    if (child->parentViewController())
        child->removeFromParent();
    child->willMoveToParent(this);
    m_children.append(child);
    child->m_parent = this;
}

void ViewController::removeFromParent()
{
    ViewController *parent = m_parent;
    if (!parent)
        return;
    // The parent's list may hold the last reference, so this one keeps the controller alive
    // through didMoveToParent. It needs a controller owned by a shared_ptr. The view is not taken
    // out of the parent's view.
    const std::shared_ptr<ViewController> self = shared_from_this();
    parent->m_children.removeAll(self);
    m_parent = nullptr;
    didMoveToParent(nullptr);
}

// Swaps the views of two children in the same spot, in a layout or at the same geometry. Both stay
// children afterwards. A refused swap returns without running the completion.
void ViewController::transition(const std::shared_ptr<ViewController> &from, const std::shared_ptr<ViewController> &to,
    bool animated, Completion completion)
{
    if (!from || !to || from == to || from->parentViewController() != this || to->parentViewController() != this) {
        log(QStringLiteral("Children to swap must both be children of %1").arg(describe(this)));
        return;
    }
    QWidget *fromView = from->view();
    QWidget *toView = to->view();
    QWidget *place = fromView->parentWidget();
    const bool shown = isShown();
    // The will calls come before any view moves, so the show and hide events below find the new
    // state set and eventFilter doesn't repeat the calls.
    if (shown) {
        from->beginAppearanceTransition(false, animated);
        to->beginAppearanceTransition(true, animated);
    }
    if (place) {
        if (QLayout *layout = place->layout(); layout && layout->indexOf(fromView) >= 0) {
            // replaceWidget hands back the old layout item, which is the caller's to delete; the
            // widget it held lives on.
            delete layout->replaceWidget(fromView, toView);
        } else {
            toView->setParent(place);
            toView->setGeometry(fromView->geometry());
        }
        toView->show();
    }
    fromView->hide();
    fromView->setParent(nullptr);
    // If this controller isn't shown, the list is empty and the completion still runs on a later
    // turn.
    endAppearanceTransitionsLater(
        shown ? QList<std::shared_ptr<ViewController>> {from, to} : QList<std::shared_ptr<ViewController>> {},
        std::move(completion));
}

// Climbs parents but not presenters, so for a screen inside a presented navigation controller the
// result is that navigation controller, where the presentation links are kept.
ViewController *ViewController::outermost()
{
    ViewController *controller = this;
    while (ViewController *parent = controller->parentViewController())
        controller = parent;
    return controller;
}

const ViewController *ViewController::outermost() const
{
    return const_cast<ViewController *>(this)->outermost();
}

ViewController *ViewController::presentingViewController() const
{
    return outermost()->m_presenting;
}

ViewController *ViewController::presentedViewController() const
{
    return outermost()->m_presented.get();
}

// Shows the controller over the window of this tree's outermost controller. The checks come before
// any state changes, so a refusal leaves both sides as they were, and the completion isn't run.
void ViewController::present(std::shared_ptr<ViewController> controller, bool animated, Completion completion)
{
    ViewController *presenter = outermost();
    if (!controller)
        return;
    if (presenter->m_presented) {
        log(QStringLiteral("Attempt to present %1 on %2, which is already presenting %3")
                .arg(describe(controller.get()), describe(presenter), describe(presenter->m_presented.get())));
        return;
    }
    if (presenter->m_beingPresented || presenter->m_beingDismissed) {
        log(QStringLiteral("Attempt to present %1 on %2 while a presentation is in progress")
                .arg(describe(controller.get()), describe(presenter)));
        return;
    }
    if (controller->m_presenting || controller->parentViewController() || controller.get() == presenter) {
        log(QStringLiteral("Attempt to present %1, which is already shown elsewhere").arg(describe(controller.get())));
        return;
    }
    // isViewLoaded is asked first so that a mere check doesn't load the presenter's view.
    Window *window = presenter->isViewLoaded() ? Window::forWidget(presenter->view()) : nullptr;
    if (!window) {
        log(QStringLiteral("Attempt to present %1 on %2, whose view is not in a window")
                .arg(describe(controller.get()), describe(presenter)));
        return;
    }

    const bool covers = controller->coversPresenter();
    const std::shared_ptr<ViewController> presenterPointer = presenter->shared_from_this();
    // The presenter owns the presented controller, while the link back owns nothing.
    // m_coversPresenter records the choice made now, so dismiss reverses this one even if the
    // style changes meanwhile. m_beingPresented is set before the will calls, so a present or
    // dismiss made inside them is refused.
    presenter->m_presented = controller;
    controller->m_presenting = presenter;
    controller->m_coversPresenter = covers;
    controller->m_beingPresented = true;

    // In a hidden window the views are put in place without appearance calls. A sheet leaves its
    // presenter in view, so the presenter gets none either.
    const bool shown = window->isVisible() && presenter->isShown();
    if (shown && covers)
        presenter->beginAppearanceTransition(false, animated);
    if (shown)
        controller->beginAppearanceTransition(true, animated);
    // The key commands of the presented screen apply now, not those of a field left behind it.
    if (QWidget *focus = QApplication::focusWidget(); focus && presenter->view()->isAncestorOf(focus))
        focus->clearFocus();
    QWidget *container = controller->makePresentationContainer(*window, covers);
    controller->m_presentationContainer = container;
    controller->view()->show();
    container->show();

    QList<std::shared_ptr<ViewController>> ending;
    if (shown && covers)
        ending.append(presenterPointer);
    if (shown)
        ending.append(controller);
    // The captured pointers keep the controllers alive until a fade and the queued turn are over.
    auto finish = [ending, controller, completion = std::move(completion)] {
        endAppearanceTransitionsLater(ending, [controller, completion] {
            // Cleared after the did calls and before the completion: a dismiss from viewDidAppear
            // is still refused, one from the completion works.
            controller->m_beingPresented = false;
            if (completion)
                completion();
        });
    };
    // The did calls come once it has faded in.
    QWidget *fading = animated && Animations::isEnabled() ? controller->presentationFadeView() : nullptr;
    if (fading)
        PopoverView::fade(*fading, true, std::move(finish));
    else
        finish();
}

namespace {

// A button that closes what it is on without keeping anything: Cancel, or a close "×".
bool closesPresentation(const BarButtonItem &item)
{
    if (!item.isEnabled())
        return false;
    if (item.systemItem() == BarButtonItem::SystemItem::Cancel || item.systemItem() == BarButtonItem::SystemItem::Stop)
        return true;
    static const QStringList names {QStringLiteral("Close"), QStringLiteral("Cancel"), QStringLiteral("Dismiss"),
        QStringLiteral("\u00d7"), QStringLiteral("\u2715")};
    // Whole names match, whatever the case and outer spaces: " close " counts, "Close all"
    // doesn't. The accessibility label lets a button with just an icon count too.
    return names.contains(item.title().trimmed(), Qt::CaseInsensitive)
        || names.contains(item.accessibilityLabel().trimmed(), Qt::CaseInsensitive);
}

} // namespace

// Triggers the screen's own closing button instead of calling dismiss, so whatever else the button
// does happens as well. The result is false if no such button is visible.
bool ViewController::closePresentationViaEscape()
{
    ViewController *presented = outermost();
    // Only what is presented on top, and only while it stays: a dismissal now would be refused.
    if (!presented->m_presenting || presented->m_presented || presented->m_beingPresented
        || presented->m_beingDismissed)
        return false;
    ViewController *screen = presented->visibleScreen();
    if (!screen)
        return false;
    NavigationItem &item = screen->navigationItem();
    // Left buttons come before right ones, and the first match decides the result.
    for (const BarButtonItem &button : item.leftBarButtonItems() + item.rightBarButtonItems()) {
        // A button no bar shows (a screen presented without its navigation bar) is none the user could press.
        const QWidget *shown = button.shownWidget();
        if (shown && shown->isVisible() && closesPresentation(button))
            return button.trigger();
    }
    return false;
}

void ViewController::dismiss(bool animated, Completion completion)
{
    ViewController *root = outermost();
    // What the root presents goes first; failing that, the root itself if it is presented. If A
    // presents B and B presents C, dismiss on A removes B and C, while on B or C it removes C
    // alone.
    std::shared_ptr<ViewController> presented = root->m_presented;
    if (!presented && root->m_presenting)
        presented = root->shared_from_this();
    if (!presented)
        return;
    if (!presented->m_presenting)
        return;
    const std::shared_ptr<ViewController> presenter = presented->m_presenting->shared_from_this();
    if (presented->m_beingPresented || presented->m_beingDismissed) {
        log(QStringLiteral("Attempt to dismiss %1 while a presentation is in progress").arg(describe(presented.get())));
        return;
    }
    // Whatever it presents goes with it; only the screen on top is seen to go.
    QList<std::shared_ptr<ViewController>> above;
    // Prepending puts the topmost first: with C and D stacked over B, `above` is [D, C] and `top`
    // is D.
    for (std::shared_ptr<ViewController> next = presented->m_presented; next; next = next->m_presented)
        above.prepend(next);
    const std::shared_ptr<ViewController> top = above.isEmpty() ? presented : above.first();

    presented->m_beingDismissed = true;
    const bool shown = top->isShown();
    if (shown)
        top->beginAppearanceTransition(false, animated);
    // A presenter that stayed visible under a sheet was not told it disappeared, so it isn't told
    // it appears.
    if (presented->m_coversPresenter)
        presenter->beginAppearanceTransition(true, animated);

    QList<std::shared_ptr<ViewController>> ending;
    if (shown)
        ending.append(top);
    if (presented->m_coversPresenter)
        ending.append(presenter);
    QWidget *fading = shown && animated && Animations::isEnabled() ? top->presentationFadeView() : nullptr;
    // The list now runs from the top down to `presented`, [D, C, B] in the example, which is the
    // order of the clean-up. It also keeps them alive when their presenters drop them.
    above.append(presented);
    auto finish = [ending, presenter, above, completion = std::move(completion)] {
        endAppearanceTransitionsLater(ending, [presenter, above, completion] {
            for (const std::shared_ptr<ViewController> &gone : above) {
                // The view leaves the container before the container is deleted, so it survives
                // with its controller and can be presented again.
                if (gone->isViewLoaded()) {
                    gone->view()->hide();
                    gone->view()->setParent(nullptr);
                }
                // Later: the dismissal may come from a click inside the container.
                if (QWidget *container = gone->m_presentationContainer) {
                    container->hide();
                    container->setParent(nullptr);
                    container->deleteLater();
                }
                // Up to here the presenter still holds the controller, so a present from its
                // viewDidAppear is refused. With the links and flags cleared, the completion may
                // present the next screen.
                if (ViewController *from = gone->m_presenting)
                    from->m_presented.reset();
                gone->m_presenting = nullptr;
                gone->m_beingDismissed = false;
            }
            if (completion)
                completion();
        });
    };
    // It fades out before it goes and the did calls come.
    if (fading)
        PopoverView::fade(*fading, false, std::move(finish));
    else
        finish();
}

namespace {
// Serves both as the action's name and as the mark by which setEditing knows an edit button.
const QString kToggleEditingAction = QStringLiteral("toggleEditingViaEditButton");
}

void ViewController::setEditing(bool editing, bool animated)
{
    Q_UNUSED(animated);
    if (editing == m_editing)
        return;
    // Set before the buttons are replaced, because editButtonItem picks Done or Edit from it.
    m_editing = editing;
    // The bars show values: the edit button's copies are replaced by ones with the new title.
    const auto retitled = [this](QList<BarButtonItem> items, bool &found) {
        for (BarButtonItem &item : items) {
            if (item.target() == this && item.action() == kToggleEditingAction) {
                item = editButtonItem();
                found = true;
            }
        }
        return items;
    };
    bool found = false;
    if (m_navigationItem) {
        QList<BarButtonItem> left = retitled(m_navigationItem->leftBarButtonItems(), found);
        // Resetting `found` after each list means a list is set again only if it held the edit
        // button itself; otherwise a match on the left would also reset the right.
        if (std::exchange(found, false))
            m_navigationItem->setLeftBarButtonItems(left, animated);
        QList<BarButtonItem> right = retitled(m_navigationItem->rightBarButtonItems(), found);
        if (std::exchange(found, false))
            m_navigationItem->setRightBarButtonItems(right, animated);
    }
    QList<BarButtonItem> toolbar = retitled(m_toolbarItems, found);
    if (found)
        setToolbarItems(toolbar, animated);
}

BarButtonItem ViewController::editButtonItem()
{
    // The action reads m_editing when it is triggered, so it toggles the state of that moment and
    // not the one the button was made in.
    registerAction(kToggleEditingAction, [this](QObject *) { setEditing(!m_editing, true); });
    BarButtonItem item(m_editing ? BarButtonItem::SystemItem::Done : BarButtonItem::SystemItem::Edit);
    item.setTargetAction(this, kToggleEditingAction);
    return item;
}

void ViewController::setPopoverAnchor(const QRect &rect, QWidget *inView, PopoverArrowDirections arrows)
{
    // The anchor is read when present makes the popover, so set it before; a later change doesn't
    // move an open one.
    m_popoverAnchor = {rect, inView, arrows};
}

void ViewController::setPopoverAnchor(const BarButtonItem &item, PopoverArrowDirections arrows)
{
    // The item's rectangle is taken now and doesn't follow the button if its bar is laid out
    // again.
    m_popoverAnchor = {item.anchorRect(), nullptr, arrows};
}

// On a phone all styles cover the presenter, sheets and popovers included; elsewhere just full
// screen does.
bool ViewController::coversPresenter() const
{
    return platform::Device::interfaceIdiom() == platform::Device::InterfaceIdiom::Phone
        || m_presentationStyle == ModalPresentationStyle::FullScreen;
}

QWidget *ViewController::presentationFadeView()
{
    // Sheets and full screens use another container type, so the cast gives null and they come and
    // go without a fade.
    return qobject_cast<PopoverView *>(m_presentationContainer.data());
}

QWidget *ViewController::makePresentationContainer(Window &window, bool covers)
{
    const QSize preferred = preferredContentSize();
    // A popover that must cover, as on a phone, gets the full-screen container and ignores its
    // anchor.
    if (m_presentationStyle != ModalPresentationStyle::Popover || covers)
        return new PresentationContainer(window.overlayLayer(), view(), m_presentationStyle, preferred, covers);
    auto *popover = new PopoverView(window.overlayLayer(), view(),
        preferred.isValid() && !preferred.isEmpty() ? preferred : PopoverController::kDefaultContentSize);
    popover->setAnchor(m_popoverAnchor.rect, m_popoverAnchor.inView, m_popoverAnchor.arrows);
    popover->onClickOutside([this] {
        // A click during a fade is dropped quietly; dismiss would refuse it and write to the log.
        if (!m_beingPresented && !m_beingDismissed)
            dismiss(true);
    });
    return popover;
}

// Does nothing if the controller is already on the asked side, so repeated calls are harmless. The
// state changes before the will call, and the view is loaded before viewWillAppear. A parent is
// told before its children.
void ViewController::beginAppearanceTransition(bool appearing, bool animated)
{
    if (appearing) {
        if (isShown())
            return;
        m_appearance = Appearance::Appearing;
        m_appearanceAnimated = animated;
        view();
        viewWillAppear(animated);
    } else {
        if (!isShown())
            return;
        m_appearance = Appearance::Disappearing;
        m_appearanceAnimated = animated;
        viewWillDisappear(animated);
    }
    for (ViewController *child : appearanceChildren())
        child->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition()
{
    // Goes by the state at this moment: if a transition was reversed before its end, just the last
    // direction gets its did call, and a second end call finds nothing to do here.
    if (m_appearance == Appearance::Appearing) {
        m_appearance = Appearance::Appeared;
        viewDidAppear(m_appearanceAnimated);
    } else if (m_appearance == Appearance::Disappearing) {
        m_appearance = Appearance::Disappeared;
        viewDidDisappear(m_appearanceAnimated);
    }
    // All children are asked, since which ones are visible may have changed after the will calls;
    // those not in a transition ignore it. The copy lets a did call add or remove children during
    // the loop.
    const QList<std::shared_ptr<ViewController>> children = m_children;
    for (const std::shared_ptr<ViewController> &child : children)
        child->endAppearanceTransition();
}

void ViewController::endAppearanceTransitionsLater(
    const QList<std::shared_ptr<ViewController>> &controllers, Completion completion)
{
    // Runs after the caller has returned, with the captured pointers keeping the controllers
    // alive. The did calls come in list order and then the completion, which runs even for an
    // empty list.
    platform::DispatchQueue::main().async([controllers, completion = std::move(completion)] {
        for (const std::shared_ptr<ViewController> &controller : controllers) {
            if (controller)
                controller->endAppearanceTransition();
        }
        if (completion)
            completion();
    });
}

// The calls nest: a parent's willRotate, then its child's willRotate and didRotate, then the
// parent's didRotate. So didRotate can count on everything inside having finished. willRotate gets
// the new orientation, didRotate the old one.
void ViewController::forwardRotation(Screen::Orientation from, Screen::Orientation to)
{
    willRotate(to);
    const QList<std::shared_ptr<ViewController>> children = m_children;
    for (const std::shared_ptr<ViewController> &child : children)
        child->forwardRotation(from, to);
    // A presented screen is not among the children, so its presenter passes the rotation on.
    if (m_presented)
        m_presented->forwardRotation(from, to);
    didRotate(from);
}

// An event climbs from child to parent, from the root of a presented tree to its presenter, then
// to the window and last to the application.
Responder *ViewController::nextResponder() const
{
    if (ViewController *parent = parentViewController())
        return parent;
    if (ViewController *presenting = m_presenting)
        return presenting;
    if (Window *window = Window::forWidget(m_view))
        return window;
    return &Application::shared();
}

QList<ViewController *> ViewController::appearanceChildren() const
{
    QList<ViewController *> shown;
    for (const std::shared_ptr<ViewController> &child : m_children) {
        // isHidden looks at the child view's own state, not at visibility on screen, because the
        // will calls can come before the container or window is shown. The loaded check keeps this
        // question from creating views.
        if (m_view && child->isViewLoaded() && m_view->isAncestorOf(child->m_view) && !child->m_view->isHidden())
            shown.append(child.get());
    }
    return shown;
}

bool ViewController::eventFilter(QObject *watched, QEvent *event)
{
    // The filter runs before the view's own resizeEvent, so both layout calls come ahead of it,
    // with the new size already set.
    if (watched == m_view && event->type() == QEvent::Resize) {
        viewWillLayoutSubviews();
        viewDidLayoutSubviews();
    }
    // A child whose view its parent shows or hides by itself (add child, add view, did-move) still appears and
    // disappears; in the layer's own transitions the calls have come already and these change nothing.
    const bool shows = event->type() == QEvent::Show, hides = event->type() == QEvent::Hide;
    // Spontaneous events, such as a window being minimised, come from the window system and don't
    // count. A parent that isn't shown tells its children itself when it appears.
    if (watched == m_view && (shows || hides) && !event->spontaneous() && parentViewController()
        && parentViewController()->isShown() && shows != isShown()) {
        // `shows` gives the direction, false for a hide event. The did half waits a turn, so the
        // parent can finish adding the child first.
        beginAppearanceTransition(shows, false);
        endAppearanceTransitionsLater({shared_from_this()});
    }
    return QObject::eventFilter(watched, event);
}

void ViewController::log(const QString &line)
{
    platform::SystemLog::write(line);
}

} // namespace ui
