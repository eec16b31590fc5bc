// The application's life cycle on a desktop, in this process and in a program ended by signal, close or Ctrl+Q.

#include "Platform/UI/kernel/Application.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Window.h"
#include "tests/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using Event = ui::Application::LifeCycleEvent;

// Turns each delegate call into a string, so a whole life cycle can be compared as one ordered
// list. The flag is what didFinishLaunching returns, and that answer decides whether the launch
// URL goes on to openURL.
class RecordingDelegate : public ui::ApplicationDelegate
{
public:
    explicit RecordingDelegate(bool openLaunchURL)
        : m_openLaunchURL(openLaunchURL)
    { }
    bool didFinishLaunching(const ui::LaunchOptions &options) override
    {
        // With no URL the entry keeps its trailing space, "didFinishLaunching ", and the expected
        // lists have to spell it that way.
        calls << QStringLiteral("didFinishLaunching %1").arg(options.url.toString());
        return m_openLaunchURL;
    }
    bool openURL(const QUrl &url, const QString &, const QVariant &) override
    {
        calls << QStringLiteral("openURL %1").arg(url.toString());
        return true;
    }
    void didBecomeActive() override { calls << QStringLiteral("didBecomeActive"); }
    void willResignActive() override { calls << QStringLiteral("willResignActive"); }
    void didEnterBackground() override { calls << QStringLiteral("didEnterBackground"); }
    void willEnterForeground() override { calls << QStringLiteral("willEnterForeground"); }
    void willTerminate() override { calls << QStringLiteral("willTerminate"); }
    void didReceiveMemoryWarning() override { calls << QStringLiteral("didReceiveMemoryWarning"); }

    QStringList calls;

private:
    bool m_openLaunchURL;
};

// The application's notification names, as posted, without their common prefix and suffix.
class PostedNames
{
public:
    PostedNames()
    {
        // The empty name subscribes to all notifications, so the handler filters by prefix itself.
        // It captures this, which is why the destructor has to remove the observer before the list
        // goes away.
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            QString(), [this](const platform::Notification &notification) {
                // "Application" has 11 letters and "Notification" 12, so
                // "ApplicationDidBecomeActiveNotification" becomes "DidBecomeActive". The prefix
                // test comes first because the cut would mangle other names.
                if (notification.name.startsWith(QLatin1String("Application")))
                    names << notification.name.mid(11).chopped(12);
            });
    }
    ~PostedNames() { platform::NotificationCenter::defaultCenter().removeObserver(m_token); }
    QStringList names;

private:
    platform::NotificationCenter::Token m_token;
};

TEST(ApplicationTest, LaunchOpensTheCommandLineURLOnlyWhenTheDelegateAgrees)
{
    const QUrl url(QStringLiteral("qstouch-xc://x-callback-url/expand?abbr=sig"));
    struct Case
    {
        bool agrees;
        QUrl url;
        QStringList calls;
    };
    // The URL is opened between didFinishLaunching and didBecomeActive, and it takes both a URL
    // and a delegate that returns true. Without either, the launch still ends in the active state.
    const Case cases[] = {
        {true, url, {"didFinishLaunching " + url.toString(), "openURL " + url.toString(), "didBecomeActive"}},
        {false, url, {"didFinishLaunching " + url.toString(), "didBecomeActive"}},
        {true, QUrl(), {"didFinishLaunching ", "didBecomeActive"}},
    };
    for (const Case &test : cases) {
        // Built anew for each case, because the application object is shared and each case
        // launches it once.
        ui::testing::Session session;
        const auto delegate = std::make_shared<RecordingDelegate>(test.agrees);
        ui::Application::shared().setDelegate(delegate);
        ui::Application::shared().launch(ui::LaunchOptions {test.url, QString(), {}});
        EXPECT_EQ(delegate->calls, test.calls);
        EXPECT_EQ(ui::Application::shared().state(), ui::Application::State::Active);
    }
}

TEST(ApplicationTest, DesktopEventsMapOntoTheLifeCycleAndArePosted)
{
    ui::testing::Session session;
    const auto delegate = std::make_shared<RecordingDelegate>(true);
    ui::Application::shared().setDelegate(delegate);
    // Has to exist before launch, or the notifications of the launch itself would be missing from
    // the final comparison.
    PostedNames posted;
    ui::Application::shared().launch({});
    struct Step
    {
        Event event;
        QStringList calls;
        ui::Application::State state;
    };
    using State = ui::Application::State;
    // The steps build on each other, so their order matters. Minimizing an active application
    // first resigns it, while Quit from Inactive goes straight to the background without a second
    // willResignActive. After Quit the application is terminated, and even Restored has no effect.
    const Step steps[] = {
        {Event::FocusLost, {"willResignActive"}, State::Inactive},
        {Event::FocusLost, {}, State::Inactive},
        {Event::FocusRegained, {"didBecomeActive"}, State::Active},
        {Event::Minimized, {"willResignActive", "didEnterBackground"}, State::Background},
        // Focus while minimised changes nothing until the window is restored.
        {Event::FocusRegained, {}, State::Background},
        {Event::Restored, {"willEnterForeground", "didBecomeActive"}, State::Active},
        {Event::MemoryWarning, {"didReceiveMemoryWarning"}, State::Active},
        {Event::FocusLost, {"willResignActive"}, State::Inactive},
        {Event::Quit, {"didEnterBackground", "willTerminate"}, State::Background},
        {Event::Restored, {}, State::Background},
    };
    // Seeded with the two launch calls, which happen before the loop and are cleared from the
    // delegate by its first step.
    QStringList all = {"didFinishLaunching ", "didBecomeActive"};
    for (const Step &step : steps) {
        SCOPED_TRACE(testing::Message() << "event " << int(step.event));
        delegate->calls.clear();
        ui::testing::sendLifeCycle(step.event);
        EXPECT_EQ(delegate->calls, step.calls);
        EXPECT_EQ(ui::Application::shared().state(), step.state);
        all += step.calls;
    }
    EXPECT_TRUE(ui::Application::shared().isTerminated());
    // Each call is posted too, in the same order.
    QStringList names;
    // Converts a call into the form PostedNames keeps: cut at the first space to drop the URL,
    // then raise the first letter, so "didFinishLaunching " becomes "DidFinishLaunching".
    for (QString call : all)
        names << call.section(QLatin1Char(' '), 0, 0).mid(0, 1).toUpper() + call.section(QLatin1Char(' '), 0, 0).mid(1);
    EXPECT_EQ(posted.names, names);
}

TEST(ApplicationTest, CtrlQQuitsThroughTheBackground)
{
    ui::testing::Session session;
    const auto delegate = std::make_shared<RecordingDelegate>(true);
    ui::Application::shared().setDelegate(delegate);
    ui::Application::shared().launch({});
    delegate->calls.clear();
    QTest::keyClick(&session.window(), Qt::Key_Q, Qt::ControlModifier);
    // Quitting while active adds willResignActive in front of the two calls that a quit from
    // Inactive makes.
    EXPECT_EQ(delegate->calls, (QStringList {"willResignActive", "didEnterBackground", "willTerminate"}));
}

TEST(ApplicationTest, BadgeAndNetworkActivityAreKept)
{
    ui::testing::Session session;
    ui::Application &application = ui::Application::shared();
    application.setApplicationIconBadgeNumber(3);
    EXPECT_EQ(application.applicationIconBadgeNumber(), 3);
    application.setNetworkActivityIndicatorVisible(true);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
    // Qt keeps override cursors on a stack. Showing the indicator twice must therefore push one
    // cursor, or the single hide below would leave a busy cursor behind.
    application.setNetworkActivityIndicatorVisible(true);
    application.setNetworkActivityIndicatorVisible(false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Ends a real child process in four ways and expects the same calls, the same notifications and a
// zero exit status from each. The child prints a line per event, and the test sorts those lines
// into calls and posts.
TEST(ApplicationTest, SignalsCloseAndCtrlQEndTheProgramWithStatusZero)
{
    const QString url = QStringLiteral("qstouch-xc://x-callback-url/expand?abbr=sig");
    struct Case
    {
        const char *mode;
        int signal;
    };
    // The mode tells the child how it will end. A signal of 0 means that the test sends nothing
    // and the child's mode brings about the end.
    const Case cases[] = {{"signal", SIGTERM}, {"signal", SIGINT}, {"close", 0}, {"ctrl-q", 0}};
    for (const Case &test : cases) {
        SCOPED_TRACE(testing::Message() << test.mode << " " << test.signal);
        qstest::Program program;
        ASSERT_TRUE(program.start(qstest::programPath(QStringLiteral("lifecycle_peer")),
            {QString::fromLatin1(test.mode), url}, {QStringLiteral("QT_QPA_PLATFORM=offscreen")}));
        // Both waits below fill this one list, so the comparison covers the run from launch to
        // termination.
        QList<QByteArray> lines;
        // SIGTERM and SIGINT kill a process that has no handler for them yet, so the signal must
        // not go out before the child says it is running.
        ASSERT_TRUE(program.waitForLine("running", 60000, &lines));
        if (test.signal) {
            ASSERT_TRUE(program.sendSignal(test.signal));
        }
        // The printed line shows that the child got as far as its own exit report; the wait after
        // it checks the status the system saw. On failure the collected lines are shown.
        ASSERT_TRUE(program.waitForLine("exit 0", 60000, &lines)) << QByteArrayList(lines).join('\n').toStdString();
        EXPECT_EQ(program.wait(), 0);
        QList<QByteArray> calls;
        QList<QByteArray> posts;
        for (const QByteArray &line : std::as_const(lines)) {
            // The prefix "posted " is 7 characters long. What is neither a post nor one of the two
            // marker lines counts as a delegate call, so any stray output from the child fails the
            // comparison.
            if (line.startsWith("posted "))
                posts.append(line.mid(7));
            else if (line != "running" && line != "exit 0")
                calls.append(line);
        }
        EXPECT_EQ(calls,
            (QList<QByteArray> {"didFinishLaunching " + url.toUtf8(), "openURL " + url.toUtf8(), "didBecomeActive",
                "willResignActive", "didEnterBackground", "willTerminate"}));
        // These names are compared in full, prefix and suffix included. Calls and posts are each
        // checked for order, but not how the two interleave.
        EXPECT_EQ(posts,
            (QList<QByteArray> {"ApplicationDidFinishLaunchingNotification", "ApplicationOpenURLNotification",
                "ApplicationDidBecomeActiveNotification", "ApplicationWillResignActiveNotification",
                "ApplicationDidEnterBackgroundNotification", "ApplicationWillTerminateNotification"}));
    }
}

} // namespace
