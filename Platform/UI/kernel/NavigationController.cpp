/*
 * Keeps a stack of screens and shows the top one between a navigation bar and a toolbar. Push,
 * pop, popTo and setViewControllers work out the wanted stack and hand it to changeStack, which
 * compares it with the old one and runs the transition. Parent changes and view removal finish in
 * a callback given to endAppearanceTransitionsLater. The widgets exist only after loadView, so the
 * hidden and enabled flags hold settings made earlier until loadView applies them.
 */
#include "Platform/UI/kernel/NavigationController.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/UI/kernel/EdgePanGesture.h"
#include "Platform/UI/kernel/KeyCommand.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/Toolbar.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace ui {

namespace {

const QString goBackAction = QStringLiteral("goBack");

} // namespace

NavigationController::NavigationController(std::shared_ptr<ViewController> root)
{
    registerAction(goBackAction, [this](QObject *) { pop(true); });
    if (root) {
        // The root is adopted directly instead of through changeStack, which calls
        // shared_from_this(): no shared pointer owns this object during construction.
        addChild(root);
        m_stack.append(root);
        root->didMoveToParent(this);
    }
}

void NavigationController::loadView()
{
    auto *view = new QWidget;
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new NavigationBar(view);
    m_stacked = new QStackedWidget(view);
    m_toolbar = new Toolbar(view);
    m_bar->setVisible(!m_barHidden);
    m_toolbar->setVisible(!m_toolbarHidden);
    layout->addWidget(m_bar);
    layout->addWidget(m_stacked, 1);
    layout->addWidget(m_toolbar);
    connect(m_bar, &NavigationBar::backTapped, this, [this] { pop(true); });
    // The drag is judged only when it ends: 99 points to the right does nothing, 100 pops.
    m_interactivePop = new EdgePanGesture([this](GestureRecognizer &gesture) {
        if (gesture.state() == GestureState::Ended && gesture.translation().x() >= kInteractivePopDistance
            && m_stack.size() > 1)
            pop(true);
    });
    m_interactivePop->attach(m_stacked);
    m_interactivePop->setEnabled(m_interactivePopEnabled);
    setView(view);
    // Only the top screen's view goes in here. Screens beneath it are added by changeStack when a
    // pop first uncovers them.
    if (ViewController *top = topViewController()) {
        m_stacked->addWidget(top->view());
        m_stacked->setCurrentWidget(top->view());
    }
    refreshBars();
}

void NavigationController::setInteractivePopEnabled(bool enabled)
{
    m_interactivePopEnabled = enabled;
    if (m_interactivePop)
        m_interactivePop->setEnabled(enabled);
}

void NavigationController::push(std::shared_ptr<ViewController> controller, bool animated)
{
    if (!controller || m_stack.contains(controller) || controller->parentViewController()) {
        platform::SystemLog::write(QStringLiteral("Cannot push a screen that is already in a container"));
        return;
    }
    QList<std::shared_ptr<ViewController>> stack = m_stack;
    stack.append(std::move(controller));
    changeStack(std::move(stack), animated);
}

std::shared_ptr<ViewController> NavigationController::pop(bool animated)
{
    if (m_stack.size() <= 1)
        return nullptr;
    const std::shared_ptr<ViewController> popped = m_stack.last();
    changeStack(m_stack.mid(0, m_stack.size() - 1), animated);
    return popped;
}

QList<std::shared_ptr<ViewController>> NavigationController::popToRoot(bool animated)
{
    return m_stack.isEmpty() ? QList<std::shared_ptr<ViewController>> {} : popTo(m_stack.first().get(), animated);
}

QList<std::shared_ptr<ViewController>> NavigationController::popTo(const ViewController *controller, bool animated)
{
    // With A, B, C on the stack, popping to A finds index 0, returns B and C and keeps mid(0, 1),
    // which is A. The top screen, or one not on the stack, changes nothing and gives an empty
    // list.
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_stack.size(); ++i) {
        if (m_stack.at(i).get() == controller)
            index = i;
    }
    if (index < 0 || index == m_stack.size() - 1)
        return {};
    const QList<std::shared_ptr<ViewController>> popped = m_stack.mid(index + 1);
    changeStack(m_stack.mid(0, index + 1), animated);
    return popped;
}

void NavigationController::setViewControllers(const QList<std::shared_ptr<ViewController>> &controllers, bool animated)
{
    // Drops nulls and repeats, keeping the first place of each: A, B, A becomes A, B, with B on
    // top.
    QList<std::shared_ptr<ViewController>> stack;
    for (const std::shared_ptr<ViewController> &controller : controllers) {
        if (controller && !stack.contains(controller))
            stack.append(controller);
    }
    changeStack(std::move(stack), animated);
}

void NavigationController::changeStack(QList<std::shared_ptr<ViewController>> stack, bool animated)
{
    // Going from A, B to A, C, B leaves, C comes and A is in neither list, so it gets no parent
    // calls. The tops are noted before m_stack is replaced, as the later steps compare them.
    const std::shared_ptr<ViewController> oldTop = m_stack.isEmpty() ? nullptr : m_stack.last();
    const std::shared_ptr<ViewController> newTop = stack.isEmpty() ? nullptr : stack.last();
    QList<std::shared_ptr<ViewController>> leaving;
    QList<std::shared_ptr<ViewController>> coming;
    for (const std::shared_ptr<ViewController> &controller : std::as_const(m_stack)) {
        if (!stack.contains(controller))
            leaving.append(controller);
    }
    for (const std::shared_ptr<ViewController> &controller : std::as_const(stack)) {
        if (!m_stack.contains(controller))
            coming.append(controller);
    }
    // The moving flags are raised before the parent and appearance calls, so a screen can read
    // them inside those callbacks.
    for (const std::shared_ptr<ViewController> &controller : std::as_const(leaving)) {
        controller->setMovingFromParent(true);
        controller->willMoveToParent(nullptr);
    }
    for (const std::shared_ptr<ViewController> &controller : std::as_const(coming)) {
        controller->setMovingToParent(true);
        addChild(controller);
    }
    m_stack = std::move(stack);

    // A change beneath an unchanged top gives no appearance calls, and neither does one made while
    // this controller is not shown.
    const bool shown = isShown() && oldTop != newTop;
    if (shown && oldTop)
        oldTop->beginAppearanceTransition(false, animated);
    if (shown && newTop)
        newTop->beginAppearanceTransition(true, animated);
    // A view joins the stacked widget the first time its screen is on top and after that is only
    // made current. With an empty new stack the old view stays until the callback takes it out.
    if (m_stacked && newTop) {
        if (m_stacked->indexOf(newTop->view()) < 0)
            m_stacked->addWidget(newTop->view());
        m_stacked->setCurrentWidget(newTop->view());
    }
    refreshBars();
    const auto delegate = m_delegate.lock();
    if (delegate && newTop && oldTop != newTop)
        delegate->willShow(*this, *newTop, animated);

    QList<std::shared_ptr<ViewController>> ending;
    if (shown)
        ending = {oldTop, newTop};
    // The callback holds this controller and the leaving screens by shared pointer, so they live
    // until it has run even if the caller drops them.
    const auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
    endAppearanceTransitionsLater(ending, [self, leaving, coming, newTop, oldTop, animated] {
        for (const std::shared_ptr<ViewController> &controller : leaving) {
            // A later change may have put the screen back before this turn; its view and parent
            // must then stay.
            if (self->m_stack.contains(controller))
                continue;
            if (controller->isViewLoaded() && self->m_stacked && self->m_stacked->indexOf(controller->view()) >= 0) {
                // removeWidget leaves the stacked widget as the view's parent, so the parent is
                // cleared by hand; otherwise the view would be deleted together with the stacked
                // widget.
                self->m_stacked->removeWidget(controller->view());
                controller->view()->hide();
                controller->view()->setParent(nullptr);
            }
            controller->removeFromParent();
            controller->setMovingFromParent(false);
        }
        for (const std::shared_ptr<ViewController> &controller : coming) {
            controller->didMoveToParent(self.get());
            controller->setMovingToParent(false);
        }
        if (const auto delegate = self->m_delegate.lock(); delegate && newTop && oldTop != newTop)
            delegate->didShow(*self, *newTop, animated);
    });
}

ViewController *NavigationController::visibleViewController() const
{
    ViewController *top = topViewController();
    if (!top)
        return nullptr;
    ViewController *presented = top->presentedViewController();
    return presented ? presented : top;
}

NavigationBar *NavigationController::navigationBar()
{
    view();
    return m_bar;
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated)
{
    Q_UNUSED(animated);
    m_barHidden = hidden;
    if (m_bar)
        m_bar->setVisible(!hidden);
}

Toolbar *NavigationController::toolbar()
{
    view();
    return m_toolbar;
}

void NavigationController::setToolbarHidden(bool hidden, bool animated)
{
    Q_UNUSED(animated);
    m_toolbarHidden = hidden;
    if (m_toolbar)
        m_toolbar->setVisible(!hidden);
}

void NavigationController::refreshBars()
{
    // loadView makes both bars before calling this, so testing m_bar covers m_toolbar too.
    if (!m_bar)
        return;
    ViewController *top = topViewController();
    // Set only with a screen to go back to. The previous screen's own back item wins, then its
    // title, then Back.
    std::optional<QString> backTitle;
    if (m_stack.size() > 1) {
        NavigationItem &previous = m_stack.at(m_stack.size() - 2)->navigationItem();
        backTitle = previous.backBarButtonItem() ? previous.backBarButtonItem()->title()
            : previous.title().isEmpty()         ? QStringLiteral("Back")
                                                 : previous.title();
    }
    m_bar->showItem(top ? &top->navigationItem() : nullptr, backTitle);
    m_toolbar->setItems(top ? top->toolbarItems() : QList<BarButtonItem> {});
}

ViewController *NavigationController::visibleScreen()
{
    ViewController *top = topViewController();
    return top ? top->visibleScreen() : this;
}

QList<KeyCommand> NavigationController::keyCommands() const
{
    return {KeyCommand(KeyCommand::kInputLeftArrow, Qt::AltModifier, goBackAction, QStringLiteral("Back"))};
}

bool NavigationController::canPerformAction(const QString &name, QObject *sender) const
{
    // goBack stays registered for good, so with one screen or none it is withheld here.
    if (name == goBackAction && m_stack.size() <= 1)
        return false;
    return ViewController::canPerformAction(name, sender);
}

QList<ViewController *> NavigationController::appearanceChildren() const
{
    // Screens beneath the top are out of view, so they take no part in this controller's own
    // appearing.
    ViewController *top = topViewController();
    return top ? QList<ViewController *> {top} : QList<ViewController *> {};
}

} // namespace ui
