#pragma once

#include "Platform/UI/kernel/ApplicationDelegate.h"
#include "Platform/UI/kernel/Responder.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class QKeyEvent;
class QSocketNotifier;

namespace ui {

class Window;

// The application object: its life cycle on a desktop, the key window, the first responder and the
// application-wide key command filter. Made on first use after QApplication; main thread only.
//
// Life cycle as the desktop gives it:
//   launch                      didFinishLaunching, openURL (only with a URL and when the launch answered true),
//                               didBecomeActive
//   focus lost                  willResignActive
//   focus regained              didBecomeActive
//   minimised                   (willResignActive,) didEnterBackground
//   restored                    willEnterForeground, didBecomeActive
//   close, Ctrl+Q, SIGTERM,     (willResignActive, didEnterBackground,) willTerminate, then the event loop ends
//   SIGINT                      with status 0
// Each call is also posted on platform::NotificationCenter under the names below, after the delegate ran.
class Application : public QObject, public Responder
{
    Q_OBJECT

public:
    enum class State { Active, Inactive, Background };
    // What the desktop reports; tests send the same through ui::testing::sendLifeCycle.
    enum class LifeCycleEvent { FocusLost, FocusRegained, Minimized, Restored, Quit, MemoryWarning };

    static const QString DidFinishLaunchingNotification;
    static const QString DidBecomeActiveNotification;
    static const QString WillResignActiveNotification;
    static const QString DidEnterBackgroundNotification;
    static const QString WillEnterForegroundNotification;
    static const QString WillTerminateNotification;
    static const QString DidReceiveMemoryWarningNotification;
    // The URL under "url" in the user info.
    static const QString OpenURLNotification;

    static Application &shared();

    void setDelegate(std::weak_ptr<ApplicationDelegate> delegate);
    std::shared_ptr<ApplicationDelegate> delegate() const { return m_delegate.lock(); }

    // Launches (launchOptions.url from the command line, if any), runs the event loop until the application
    // terminates, and answers the exit status. SIGTERM and SIGINT terminate it as a quit does.
    int run(const LaunchOptions &launchOptions = {});
    // The launch's calls without the event loop (run() makes them; tests call this directly).
    void launch(const LaunchOptions &launchOptions);
    bool isTerminated() const { return m_terminated; }
    // From the start of the quit on: the background and terminate calls of a quit see it set.
    bool isTerminating() const { return m_terminating; }
    // Whether run() is running the event loop.
    bool isRunning() const { return m_running; }

    State state() const { return m_state; }
    void handleLifeCycleEvent(LifeCycleEvent event);
    // A URL from a second launch: the delegate's openURL, and the key window is raised.
    bool receiveURL(const QUrl &url, const QString &sourceApplication = QString());

    // The window that has focus, else the last one made key.
    Window *keyWindow() const;
    void setKeyWindow(Window *window);
    // Where the responder chain starts: the focus widget's responder (itself, a responder ancestor or its view
    // controller); without a focus widget, the key window's top screen.
    Responder *firstResponder() const;
    // Runs the action with the first responder along the chain that can perform it, starting at `from` (the
    // first responder when null). False when none could.
    bool sendAction(const QString &name, QObject *sender, Responder *from = nullptr);
    // The responder sendAction would run the action with; none when no responder along the chain can perform it.
    Responder *targetForAction(const QString &name, QObject *sender, Responder *from = nullptr) const;
    // How many key commands ran an action so far (tests read the difference).
    quint64 performedKeyCommands() const { return m_performedKeyCommands; }

    int applicationIconBadgeNumber() const { return m_badgeNumber; }
    // The desktop has no badge to show; the number is kept for those who read it back.
    void setApplicationIconBadgeNumber(int number) { m_badgeNumber = number; }
    bool isNetworkActivityIndicatorVisible() const { return m_networkActivity; }
    // Shown as the busy cursor while set.
    void setNetworkActivityIndicatorVisible(bool visible);

    Responder *nextResponder() const override;

    // Back to a fresh start between tests: no delegate, active, not terminated.
    void resetForTesting();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit Application(QObject *parent);

    void enterState(State state);
    void terminate();
    bool handleKeyPress(QWidget *receiver, QKeyEvent *event);
    void post(const QString &name, const QVariantMap &userInfo = {});
    void installSignalHandlers();

    std::weak_ptr<ApplicationDelegate> m_delegate;
    QPointer<Window> m_keyWindow;
    State m_state = State::Inactive;
    bool m_launched = false;
    bool m_terminated = false;
    bool m_terminating = false;
    bool m_running = false;
    int m_badgeNumber = 0;
    bool m_networkActivity = false;
    quint64 m_performedKeyCommands = 0;
    QSocketNotifier *m_signalNotifier = nullptr;
};

} // namespace ui
