#pragma once

#include "Platform/UI/kernel/Responder.h"
#include "Platform/UI/kernel/Screen.h"
#include "Platform/UI/presentation/PopoverArrowDirection.h"
#include "Platform/UI/views/BarButtonItem.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

namespace ui {

class NavigationController;
class NavigationItem;
class SplitViewController;
class Window;

// A screen: a QObject with a lazily made root widget, which it alone deletes (containers and windows reparent it
// but never delete it). Made with std::make_shared; containers and presenters hold their controllers.
//
// Order, as callers rely on it:
// - Each transition (push, pop, present, dismiss, a child swap) gives each screen it shows or hides one will/did
//   pair: the will calls inside the call, the old screen's before the new one's; the did calls, in the same order,
//   and then the completion, on a later main-queue turn.
// - Containers forward appearance calls to the children whose views they show.
// - addChild calls willMoveToParent(parent) but not didMoveToParent; removeFromParent calls
//   didMoveToParent(nullptr) but not willMoveToParent. Callers complete the order themselves.
// - A presentation while the presenter already presents, or while a presentation or dismissal is under way, is
//   refused with a line in the system log.
class ViewController : public QObject, public Responder, public std::enable_shared_from_this<ViewController>
{
    Q_OBJECT

public:
    enum class ModalPresentationStyle { FullScreen, FormSheet, PageSheet, Popover };
    enum class ModalTransitionStyle { CoverVertical, CrossDissolve };
    using Completion = std::function<void()>;

    ViewController();
    ~ViewController() override;

    // The root widget, made by loadView() on first use.
    QWidget *view();
    bool isViewLoaded() const { return m_view != nullptr; }
    // The controller whose root widget this is.
    static ViewController *forView(const QWidget *view);
    // Unparents every controller's root widget inside `widget` (outermost ones), so that deleting `widget` leaves
    // them to their controllers.
    static void detachControllerViews(QWidget *widget);

    QString title() const { return m_title; }
    // Also the navigation item's title.
    void setTitle(const QString &title);
    NavigationItem &navigationItem();
    QList<BarButtonItem> toolbarItems() const { return m_toolbarItems; }
    void setToolbarItems(const QList<BarButtonItem> &items, bool animated = false);
    // Virtual for screens that compute it from their content.
    virtual QSize preferredContentSize() const { return m_preferredContentSize; }
    void setPreferredContentSize(const QSize &size) { m_preferredContentSize = size; }

    // Containment.
    ViewController *parentViewController() const { return m_parent; }
    QList<std::shared_ptr<ViewController>> childViewControllers() const { return m_children; }
    NavigationController *navigationController() const;
    SplitViewController *splitViewController() const;
    // Takes the child from any other parent first.
    void addChild(std::shared_ptr<ViewController> child);
    void removeFromParent();
    // Swaps one child's view for another's in the same place, with their appearance calls; both must be children.
    void transition(const std::shared_ptr<ViewController> &from, const std::shared_ptr<ViewController> &to,
        bool animated, Completion completion = {});

    // Presentation, in the window's overlay layer. A child presents through its outermost parent.
    void present(std::shared_ptr<ViewController> controller, bool animated, Completion completion = {});
    // Dismisses what this controller (or its outermost parent) presents, else this controller itself.
    void dismiss(bool animated, Completion completion = {});
    ViewController *presentingViewController() const;
    ViewController *presentedViewController() const;
    ModalPresentationStyle modalPresentationStyle() const { return m_presentationStyle; }
    void setModalPresentationStyle(ModalPresentationStyle style) { m_presentationStyle = style; }
    // Where a popover presentation (and an action sheet on tablets) points: `rect` in `inView`'s coordinates, or in
    // the window's when `inView` is null. Without one the panel centres in the window.
    struct PopoverAnchor
    {
        QRect rect;
        QPointer<QWidget> inView;
        PopoverArrowDirections arrows = PopoverArrowDirection::Any;
    };
    const PopoverAnchor &popoverAnchor() const { return m_popoverAnchor; }
    void setPopoverAnchor(
        const QRect &rect, QWidget *inView, PopoverArrowDirections arrows = PopoverArrowDirection::Any);
    // At the item's button, where its bar shows it now.
    void setPopoverAnchor(const BarButtonItem &item, PopoverArrowDirections arrows = PopoverArrowDirection::Any);
    // Escape that no key command took, in the presentation on top (a sheet, full screen or a popover): taps its
    // close or Cancel button on its bar (a Cancel or Stop item, or one titled or labelled Close, Cancel or Dismiss), as
    // a desktop user expects. False when this controller is in no such presentation, it shows no such enabled button,
    // or it is coming or going.
    bool closePresentationViaEscape();
    ModalTransitionStyle modalTransitionStyle() const { return m_transitionStyle; }
    void setModalTransitionStyle(ModalTransitionStyle style) { m_transitionStyle = style; }

    // Editing. Subclasses that edit (a table's rows) extend setEditing and call this one.
    bool isEditing() const { return m_editing; }
    virtual void setEditing(bool editing, bool animated);
    // An item titled Edit, or Done while editing, whose tap calls setEditing(!isEditing(), true). The navigation
    // item and toolbar items holding it show the new title after each change of editing.
    BarButtonItem editButtonItem();

    bool isBeingPresented() const { return m_beingPresented; }
    bool isBeingDismissed() const { return m_beingDismissed; }
    bool isMovingToParent() const { return m_movingToParent; }
    bool isMovingFromParent() const { return m_movingFromParent; }
    void setMovingToParent(bool moving) { m_movingToParent = moving; }
    void setMovingFromParent(bool moving) { m_movingFromParent = moving; }

    // Appearance, for containers and callers that manage children's views themselves; each is forwarded to the
    // children shown. A begin that changes nothing (appearing while shown) is ignored, so a screen never gets two
    // will calls for one transition.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    bool isAppearing() const { return m_appearance == Appearance::Appearing; }
    bool isShown() const { return m_appearance == Appearance::Appeared || m_appearance == Appearance::Appearing; }
    // Ends the given controllers' transitions on the next turn, in order, then runs the completion.
    static void endAppearanceTransitionsLater(
        const QList<std::shared_ptr<ViewController>> &controllers, Completion completion = {});

    // The screen this controller shows: itself, or what its container shows on top.
    virtual ViewController *visibleScreen() { return this; }
    void forwardRotation(Screen::Orientation from, Screen::Orientation to);

    Responder *nextResponder() const override;

    // What subclasses override. Called by the layer; public so that containers can call them on their children.
    virtual void loadView();
    virtual void viewDidLoad() { }
    virtual void viewWillAppear(bool animated) { Q_UNUSED(animated); }
    virtual void viewDidAppear(bool animated) { Q_UNUSED(animated); }
    virtual void viewWillDisappear(bool animated) { Q_UNUSED(animated); }
    virtual void viewDidDisappear(bool animated) { Q_UNUSED(animated); }
    virtual void viewWillLayoutSubviews() { }
    virtual void viewDidLayoutSubviews() { }
    virtual void willMoveToParent(ViewController *parent) { Q_UNUSED(parent); }
    virtual void didMoveToParent(ViewController *parent) { Q_UNUSED(parent); }
    virtual void willRotate(Screen::Orientation to) { Q_UNUSED(to); }
    virtual void didRotate(Screen::Orientation from) { Q_UNUSED(from); }
    virtual void didReceiveMemoryWarning() { }

protected:
    // Whether this controller, presented, hides its presenter (which then disappears): full screen, and every
    // style on phones.
    virtual bool coversPresenter() const;
    // Makes what holds this controller's view while presented: a sheet in the window's overlay layer or, for the
    // popover style on tablets, an anchored panel whose outside click dismisses. It takes the view as a child and is
    // deleted after the view is let go.
    virtual QWidget *makePresentationContainer(Window &window, bool covers);
    // What fades in and out when the presentation is animated: the popover panel; none for sheets, which stay.
    virtual QWidget *presentationFadeView();
    QWidget *presentationContainer() const { return m_presentationContainer; }
    // For loadView(): the root widget (owned from now on).
    void setView(QWidget *view);
    // The children appearance calls go to: by default those whose views show inside this one's.
    virtual QList<ViewController *> appearanceChildren() const;
    QWidget *responderWidget() const override { return m_view; }
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

    ViewController *outermost();
    const ViewController *outermost() const;
    static void log(const QString &line);

    QPointer<QWidget> m_view;
    QString m_title;
    NavigationItem *m_navigationItem = nullptr;
    QList<BarButtonItem> m_toolbarItems;
    QSize m_preferredContentSize;

    QPointer<ViewController> m_parent;
    QList<std::shared_ptr<ViewController>> m_children;

    QPointer<ViewController> m_presenting;
    std::shared_ptr<ViewController> m_presented;
    QPointer<QWidget> m_presentationContainer;
    bool m_coversPresenter = false;
    PopoverAnchor m_popoverAnchor;
    ModalPresentationStyle m_presentationStyle = ModalPresentationStyle::FullScreen;
    ModalTransitionStyle m_transitionStyle = ModalTransitionStyle::CoverVertical;

    bool m_editing = false;
    Appearance m_appearance = Appearance::Disappeared;
    bool m_appearanceAnimated = false;
    bool m_beingPresented = false;
    bool m_beingDismissed = false;
    bool m_movingToParent = false;
    bool m_movingFromParent = false;
};

} // namespace ui
