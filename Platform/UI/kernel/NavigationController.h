#pragma once

#include "Platform/UI/kernel/ViewController.h"

#include <QList>

#include <memory>

class QStackedWidget;

namespace ui {

class EdgePanGesture;
class NavigationBar;
class NavigationController;
class Toolbar;

class NavigationControllerDelegate
{
public:
    virtual ~NavigationControllerDelegate() = default;
    // Inside the push or pop call, after the appearance will calls.
    virtual void willShow(NavigationController &navigation, ViewController &controller, bool animated)
    {
        Q_UNUSED(navigation);
        Q_UNUSED(controller);
        Q_UNUSED(animated);
    }
    // On the later turn, after the appearance did calls.
    virtual void didShow(NavigationController &navigation, ViewController &controller, bool animated)
    {
        Q_UNUSED(navigation);
        Q_UNUSED(controller);
        Q_UNUSED(animated);
    }
};

// A stack of screens under a NavigationBar, over a Toolbar (hidden until asked for). The top screen's navigation
// item fills the bar and its toolbar items the toolbar; the back button, Alt+Left and the mouse's back button pop.
// Every change of the stack is one transition (see ViewController): the old top disappears, the new one appears;
// screens that leave get willMoveToParent(nullptr) at once and didMoveToParent(nullptr) on the later turn, screens
// that come get willMoveToParent(this) at once and didMoveToParent(this) on the later turn.
class NavigationController : public ViewController
{
    Q_OBJECT

public:
    explicit NavigationController(std::shared_ptr<ViewController> root = {});

    void push(std::shared_ptr<ViewController> controller, bool animated);
    // The screen popped; none when only the root is left.
    virtual std::shared_ptr<ViewController> pop(bool animated);
    QList<std::shared_ptr<ViewController>> popToRoot(bool animated);
    // Pops down to `controller`, which must be on the stack; the screens popped.
    QList<std::shared_ptr<ViewController>> popTo(const ViewController *controller, bool animated);
    void setViewControllers(const QList<std::shared_ptr<ViewController>> &controllers, bool animated);
    QList<std::shared_ptr<ViewController>> viewControllers() const { return m_stack; }
    ViewController *topViewController() const { return m_stack.isEmpty() ? nullptr : m_stack.last().get(); }
    // The top screen, or what it presents.
    ViewController *visibleViewController() const;

    NavigationBar *navigationBar();
    bool isNavigationBarHidden() const { return m_barHidden; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    Toolbar *toolbar();
    bool isToolbarHidden() const { return m_toolbarHidden; }
    void setToolbarHidden(bool hidden, bool animated = false);

    // A drag from the window's left edge over the screens, rightwards at least kInteractivePopDistance, pops (as
    // animated); on by default. Off, such a drag does nothing here.
    static constexpr double kInteractivePopDistance = 100.0;
    bool isInteractivePopEnabled() const { return m_interactivePopEnabled; }
    void setInteractivePopEnabled(bool enabled);

    void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate) { m_delegate = std::move(delegate); }

    // Shows the top screen's navigation item and toolbar items again.
    void refreshBars();

    ViewController *visibleScreen() override;
    QList<KeyCommand> keyCommands() const override;
    bool canPerformAction(const QString &name, QObject *sender) const override;
    void loadView() override;

protected:
    QList<ViewController *> appearanceChildren() const override;

private:
    void changeStack(QList<std::shared_ptr<ViewController>> stack, bool animated);

    QList<std::shared_ptr<ViewController>> m_stack;
    std::weak_ptr<NavigationControllerDelegate> m_delegate;
    NavigationBar *m_bar = nullptr;
    QStackedWidget *m_stacked = nullptr;
    Toolbar *m_toolbar = nullptr;
    bool m_barHidden = false;
    bool m_toolbarHidden = true;
    EdgePanGesture *m_interactivePop = nullptr;
    bool m_interactivePopEnabled = true;
};

} // namespace ui
