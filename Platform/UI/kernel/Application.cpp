/*
 * Turns Qt events, termination signals and launch options into delegate calls, notifications and
 * responder chain actions. Focus changes, window state changes seen by the event filter and the
 * byte a signal handler writes to a pipe all meet in handleLifeCycleEvent, which moves m_state
 * through enterState or ends in terminate. Key presses and the mouse's back button take another
 * path: they walk the nextResponder links until a responder can perform the action. Life cycle
 * events count only between launch and termination. The delegate is held weakly, so its calls are
 * skipped once its owner has let it go.
 */
#include "Platform/UI/kernel/Application.h"

#include "Platform/Foundation/System/ApplicationStateNotifications.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Services/System/ApplicationState.h"
#include "Platform/UI/kernel/InputPanelWatcher.h"
#include "Platform/UI/kernel/KeyCommand.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/kernel/Window.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace ui {

namespace {

// Written by the signal handler, read on the main thread: the only safe way out of a handler.
int signalPipe[2] = {-1, -1};

// The pipe does not block, so a full pipe drops the byte; that loses nothing, because the bytes
// already waiting wake the notifier.
void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// A chain that loops through a bad nextResponder must not hang the key filter.
constexpr int maximumChainLength = 256;

// Gives the string that key commands are compared with. Ctrl+C arrives with the text U+0003 but
// key code 0x43, so it yields "c"; a key outside ASCII falls back to its text, and one without
// text yields an empty string, which handleKeyPress does not look up.
QString inputOf(const QKeyEvent &event)
{
    switch (event.key()) {
    case Qt::Key_Escape:
        return KeyCommand::kInputEscape;
    case Qt::Key_Up:
        return KeyCommand::kInputUpArrow;
    case Qt::Key_Down:
        return KeyCommand::kInputDownArrow;
    case Qt::Key_Left:
        return KeyCommand::kInputLeftArrow;
    case Qt::Key_Right:
        return KeyCommand::kInputRightArrow;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("\r");
    case Qt::Key_Tab:
        return QStringLiteral("\t");
    default:
        break;
    }
    // With Ctrl held the event's text is a control character; the key code names the key itself.
    if (event.key() >= Qt::Key_Space && event.key() <= Qt::Key_AsciiTilde)
        return QString(QChar(event.key())).toLower();
    return event.text();
}

} // namespace

const QString Application::DidFinishLaunchingNotification = QStringLiteral("ApplicationDidFinishLaunchingNotification");
const QString Application::DidBecomeActiveNotification = QStringLiteral("ApplicationDidBecomeActiveNotification");
// The library below the UI layer observes these by the names it has.
const QString Application::WillResignActiveNotification = platform::ApplicationStateNotifications::WillResignActive;
const QString Application::DidEnterBackgroundNotification = QStringLiteral("ApplicationDidEnterBackgroundNotification");
const QString Application::WillEnterForegroundNotification
    = platform::ApplicationStateNotifications::WillEnterForeground;
const QString Application::WillTerminateNotification = platform::ApplicationStateNotifications::WillTerminate;
const QString Application::DidReceiveMemoryWarningNotification
    = QStringLiteral("ApplicationDidReceiveMemoryWarningNotification");
const QString Application::OpenURLNotification = QStringLiteral("ApplicationOpenURLNotification");

Application::Application(QObject *parent)
    : QObject(parent)
{
    // A filter on the application object sees the events of all main-thread objects before they
    // do, so no window has to forward its keys or state changes.
    qApp->installEventFilter(this);
    // The state the library sees is this object's, and the notifications it observes are this object's posts.
    platform::ApplicationState::setStateSource([this]() -> std::optional<platform::ApplicationState::State> {
        switch (m_state) {
        case State::Active:
            return platform::ApplicationState::State::Active;
        case State::Inactive:
            return platform::ApplicationState::State::Inactive;
        case State::Background:
            break;
        }
        return platform::ApplicationState::State::Background;
    });
    // The state source captures this object, so it must be cleared when the object goes, or the
    // library would call into freed memory.
    connect(this, &QObject::destroyed, [] { platform::ApplicationState::setStateSource(nullptr); });
    // Only Active and Inactive are passed on. Qt's Hidden and Suspended states are ignored here;
    // the background state comes from minimising a window or from quitting.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            handleLifeCycleEvent(LifeCycleEvent::FocusRegained);
        else if (state == Qt::ApplicationInactive)
            handleLifeCycleEvent(LifeCycleEvent::FocusLost);
    });
}

// The instance is a child of qApp and dies with it. The QPointer then turns null, so a later
// QApplication in the same process gets a fresh instance instead of a dangling one.
Application &Application::shared()
{
    static QPointer<Application> shared;
    Q_ASSERT(qApp);
    if (!shared)
        shared = new Application(qApp);
    return *shared;
}

void Application::setDelegate(std::weak_ptr<ApplicationDelegate> delegate)
{
    m_delegate = std::move(delegate);
}

int Application::run(const LaunchOptions &launchOptions)
{
    // A closed window quits through terminate(), so the delegate hears of it first.
    QApplication::setQuitOnLastWindowClosed(false);
    // Installed before the launch, so a signal that arrives while the delegate is launching waits
    // in the pipe until events are processed.
    installSignalHandlers();
    InputPanelWatcher::start();
    m_running = true;
    launch(launchOptions);
    // QCoreApplication::exit has no effect before exec starts, so a quit during the launch must
    // skip the event loop or the process would stay in it.
    const int status = m_terminated ? 0 : QCoreApplication::exec();
    m_running = false;
    // The loop can also end through a plain QCoreApplication::quit. The delegate still gets its
    // closing calls then, and with m_running already false terminate does not ask for another
    // exit.
    if (!m_terminated)
        terminate();
    // The last notifications are still queued on the main queue.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return status;
}

void Application::launch(const LaunchOptions &launchOptions)
{
    if (m_launched)
        return;
    // Set before the delegate runs, so a nested launch returns at once and life cycle events
    // raised during didFinishLaunching are handled.
    m_launched = true;
    m_state = State::Inactive;
    const auto delegate = m_delegate.lock();
    const bool openURL = delegate ? delegate->didFinishLaunching(launchOptions) : true;
    post(DidFinishLaunchingNotification);
    if (openURL && launchOptions.url.isValid())
        receiveURL(launchOptions.url, launchOptions.sourceApplication);
    // The state is Inactive here, not Background, so this brings didBecomeActive without
    // willEnterForeground.
    enterState(State::Active);
}

// Filters events against the current state, so repeated or late reports do no harm: a FocusLost
// that follows Minimized finds Background and changes nothing.
void Application::handleLifeCycleEvent(LifeCycleEvent event)
{
    if (!m_launched || m_terminated)
        return;
    switch (event) {
    case LifeCycleEvent::FocusLost:
        if (m_state == State::Active)
            enterState(State::Inactive);
        break;
    case LifeCycleEvent::FocusRegained:
        // A minimised window that takes focus is restored first, which says so itself.
        if (m_state == State::Inactive)
            enterState(State::Active);
        break;
    case LifeCycleEvent::Minimized:
        enterState(State::Background);
        break;
    case LifeCycleEvent::Restored:
        if (m_state == State::Background)
            enterState(State::Active);
        break;
    case LifeCycleEvent::Quit:
        terminate();
        break;
    case LifeCycleEvent::MemoryWarning:
        if (const auto delegate = m_delegate.lock())
            delegate->didReceiveMemoryWarning();
        post(DidReceiveMemoryWarningNotification);
        break;
    }
}

// Walks through the states in between, so no call of the sequence is skipped. Active to Background
// first enters Inactive (willResignActive), then Background (didEnterBackground); Background to
// Active passes Inactive (willEnterForeground), then Active (didBecomeActive). Entering the
// current state calls nothing.
void Application::enterState(State state)
{
    const auto delegate = m_delegate.lock();
    switch (state) {
    case State::Active:
        if (m_state == State::Background) {
            // Changed before the call, so a delegate that reads state() in willEnterForeground
            // finds Inactive, no longer Background.
            m_state = State::Inactive;
            if (delegate)
                delegate->willEnterForeground();
            post(WillEnterForegroundNotification);
        }
        if (m_state != State::Active) {
            m_state = State::Active;
            if (delegate)
                delegate->didBecomeActive();
            post(DidBecomeActiveNotification);
        }
        break;
    case State::Inactive:
        if (m_state == State::Active) {
            if (delegate)
                delegate->willResignActive();
            post(WillResignActiveNotification);
        } else if (m_state == State::Background) {
            if (delegate)
                delegate->willEnterForeground();
            post(WillEnterForegroundNotification);
        }
        // Assigned after the calls above, so willResignActive still sees Active.
        m_state = State::Inactive;
        break;
    case State::Background:
        if (m_state == State::Active)
            enterState(State::Inactive);
        if (m_state != State::Background) {
            m_state = State::Background;
            if (delegate)
                delegate->didEnterBackground();
            post(DidEnterBackgroundNotification);
        }
        break;
    }
}

// Ends the application once; a later call returns at once. Without a launch the delegate hears
// nothing. From Background, as with a minimised window, only willTerminate is sent, because
// enterState has nothing left to do.
void Application::terminate()
{
    if (m_terminated)
        return;
    m_terminating = true;
    if (m_launched) {
        enterState(State::Background);
        if (const auto delegate = m_delegate.lock())
            delegate->willTerminate();
        post(WillTerminateNotification);
    }
    // Set only after the closing calls: during them isTerminating() is true and isTerminated()
    // still false.
    m_terminated = true;
    if (m_running)
        QCoreApplication::exit(0);
}

// Answers false without a delegate or when it declines the URL. The notification is posted and the
// key window raised in either case.
bool Application::receiveURL(const QUrl &url, const QString &sourceApplication)
{
    const auto delegate = m_delegate.lock();
    const bool opened = delegate && delegate->openURL(url, sourceApplication, QVariant());
    post(OpenURLNotification, {{QStringLiteral("url"), url}});
    if (Window *window = keyWindow())
        window->makeKeyAndVisible();
    return opened;
}

// An active window of another class, such as a plain Qt dialog, does not count; the last window
// made key answers then, or null once that one is deleted.
Window *Application::keyWindow() const
{
    if (auto *active = qobject_cast<Window *>(QApplication::activeWindow()))
        return active;
    return m_keyWindow;
}

void Application::setKeyWindow(Window *window)
{
    m_keyWindow = window;
}

// Falls back from the focus widget's responder to the key window's top screen, then the window,
// then the application itself, so the result is never null and an action can still reach the
// delegate.
Responder *Application::firstResponder() const
{
    if (QWidget *focus = QApplication::focusWidget()) {
        if (Responder *responder = Responder::forWidget(focus))
            return responder;
    }
    if (Window *window = keyWindow()) {
        if (ViewController *screen = window->topScreen())
            return screen;
        return window;
    }
    return const_cast<Application *>(this);
}

// Only the first responder that can perform the action is asked. If its performAction answers
// false, the search does not go on to the next one.
bool Application::sendAction(const QString &name, QObject *sender, Responder *from)
{
    Responder *target = targetForAction(name, sender, from);
    return target && target->performAction(name, sender);
}

Responder *Application::targetForAction(const QString &name, QObject *sender, Responder *from) const
{
    int length = 0;
    for (Responder *responder = from ? from : firstResponder(); responder && length < maximumChainLength;
         responder = responder->nextResponder(), ++length) {
        if (responder->canPerformAction(name, sender))
            return responder;
    }
    return nullptr;
}

void Application::setNetworkActivityIndicatorVisible(bool visible)
{
    // Qt stacks override cursors, so each set needs exactly one restore. Returning on an unchanged
    // value keeps the two paired.
    if (visible == m_networkActivity)
        return;
    m_networkActivity = visible;
    if (visible)
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

// The temporary shared pointer is released on return, so the result is valid only while the
// delegate's owner keeps it alive.
Responder *Application::nextResponder() const
{
    return m_delegate.lock().get();
}

void Application::resetForTesting()
{
    m_delegate.reset();
    m_keyWindow = nullptr;
    m_state = State::Inactive;
    m_launched = false;
    m_terminated = false;
    m_terminating = false;
    m_badgeNumber = 0;
    // Goes through the setter rather than the field, so a busy cursor still on the stack is
    // removed.
    setNetworkActivityIndicatorVisible(false);
}

bool Application::eventFilter(QObject *watched, QEvent *event)
{
    // Events reach the window first and then each widget on the way up; act once, where Qt delivers first.
    if (event->type() == QEvent::KeyPress) {
        auto *widget = qobject_cast<QWidget *>(watched);
        QWidget *focus = QApplication::focusWidget();
        // Without a focus widget the top-level widget stands in, so application-wide commands keep
        // working.
        if (widget && (widget == focus || (!focus && widget->isWindow())))
            return handleKeyPress(widget, static_cast<QKeyEvent *>(event));
    } else if (event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        // Only the innermost widget under the pointer acts, as the same press may travel on to its
        // parents. The event is consumed only if goBack was performed.
        if (widget && mouse->button() == Qt::BackButton
            && QApplication::widgetAt(mouse->globalPosition().toPoint()) == widget)
            return sendAction(QStringLiteral("goBack"), widget, Responder::forWidget(widget));
    } else if (event->type() == QEvent::WindowStateChange) {
        if (auto *window = qobject_cast<Window *>(watched)) {
            const auto *change = static_cast<QWindowStateChangeEvent *>(event);
            // A minimised window that becomes visible has WindowMinimized in its old state. Going
            // from normal to maximised has it in neither, so no life cycle event follows.
            if (window->isMinimized())
                handleLifeCycleEvent(LifeCycleEvent::Minimized);
            else if (change->oldState() & Qt::WindowMinimized)
                handleLifeCycleEvent(LifeCycleEvent::Restored);
        }
    }
    return QObject::eventFilter(watched, event);
}

// Answers true when the key was used, which stops Qt from delivering it. The order is key
// commands, then Escape closing a presentation, then Ctrl+Q, so a screen's own command for Escape
// or Ctrl+Q wins.
bool Application::handleKeyPress(QWidget *receiver, QKeyEvent *event)
{
    Q_UNUSED(receiver);
    const QString input = inputOf(*event);
    // Keypad keys carry an extra modifier; without removing it, keypad Enter would not match a
    // command for "\r" with no modifiers. The remaining modifiers must match exactly.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (!input.isEmpty()) {
        Responder *first = firstResponder();
        int length = 0;
        for (Responder *responder = first; responder && length < maximumChainLength;
             responder = responder->nextResponder(), ++length) {
            for (const KeyCommand &command : responder->keyCommands()) {
                if (command.modifiers() != modifiers || command.input().compare(input, Qt::CaseInsensitive) != 0)
                    continue;
                // The action starts at the first responder, not at the one that declared the
                // command, so a nearer responder can take it. If none performs it, the search goes
                // on with further commands.
                if (sendAction(command.action(), nullptr, first)) {
                    ++m_performedKeyCommands;
                    return true;
                }
            }
        }
        // Escape that no screen took closes the presentation the first responder is in, as its close or Cancel
        // button does.
        if (input == KeyCommand::kInputEscape && modifiers == Qt::NoModifier) {
            length = 0;
            for (Responder *responder = first; responder && length < maximumChainLength;
                 responder = responder->nextResponder(), ++length) {
                auto *controller = dynamic_cast<ViewController *>(responder);
                if (!controller)
                    continue;
                // The nearest view controller decides: when it declines, those further up the
                // chain are not asked.
                if (!controller->closePresentationViaEscape())
                    break;
                ++m_performedKeyCommands;
                return true;
            }
        }
    }
    if (event->key() == Qt::Key_Q && modifiers == Qt::ControlModifier) {
        terminate();
        return true;
    }
    return false;
}

void Application::post(const QString &name, const QVariantMap &userInfo)
{
    platform::NotificationCenter::defaultCenter().postNotification(name, QVariant(), userInfo);
}

// Runs once per instance. If no pipe can be made, the signals keep the handling they had.
void Application::installSignalHandlers()
{
    if (m_signalNotifier)
        return;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Empties the pipe, or the notifier would fire again for the bytes left. Several signals
        // in a row thus become one Quit.
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) { }
        handleLifeCycleEvent(LifeCycleEvent::Quit);
    });
    // The handlers come last, when the pipe is open and watched, so a signal cannot write to an
    // unset descriptor.
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace ui
