// Activation and the background: the nearby server's grace period, the work another application's request holds
// back, the keyboard's signal, the resign notification and the sync overlay.

#include "tests/qstouch/Classes/Shell/AppDelegateStage.h"

#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/BackgroundTasks.h"
#include "Platform/UI/presentation/ProgressOverlay.h"
#include "tests/TestSupport.h"
#include "tests/tools/PrivateSessionBus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace {

using qstest::AppDelegateStage;
using ui::testing::advanceClock;
using ui::testing::sendLifeCycle;
using Event = ui::Application::LifeCycleEvent;

bool serverListening()
{
    return VLQSBonjourServer::bonjourServer()->isListening();
}

TEST(qsiphoneAppDelegateActivationTest, TheNearbyServerOutlivesAShortTripToTheBackgroundOnly)
{
    // The server stops half a second after the application is minimized, so 0.3 s comes back
    // before the stop and 0.6 s after it.
    for (const double away : {0.3, 0.6}) {
        SCOPED_TRACE(away);
        AppDelegateStage stage;
        // Set before the launch, which reads it and starts the server half a second later: not yet
        // at 0.49 s, but at 0.50 s.
        stage.defaults().setBool(true, QStringLiteral("BonjourSendEnabled"));
        stage.launch();
        advanceClock(0.49);
        EXPECT_FALSE(serverListening());
        advanceClock(0.01);
        ASSERT_TRUE(serverListening());
        EXPECT_TRUE(stage.eventNames().contains(QStringLiteral("bonjourServerOn")));

        sendLifeCycle(Event::Minimized);
        // Kept in a local because the delegate forgets its identifier on return, and the task
        // itself still has to be asked about afterwards.
        const platform::BackgroundTasks::Identifier stopTask = stage.delegate->bgStopBonjourTask();
        ASSERT_TRUE(platform::BackgroundTasks::isRunning(stopTask));
        advanceClock(away);
        EXPECT_EQ(serverListening(), away < 0.5);
        sendLifeCycle(Event::Restored);
        // Coming back ends the task in both rounds, whether the stop was still pending or had
        // already happened.
        EXPECT_FALSE(platform::BackgroundTasks::isRunning(stopTask));
        EXPECT_EQ(stage.delegate->bgStopBonjourTask(), platform::BackgroundTasks::invalidIdentifier);
        if (away < 0.5) {
            // The stop never comes, and nothing restarts.
            advanceClock(2.0);
            // Two seconds is well past both half-second delays, so a stop that was not cancelled,
            // or a needless restart, would have shown by now.
            EXPECT_TRUE(serverListening());
            EXPECT_EQ(stage.eventNames().count(QStringLiteral("bonjourServerOn")), 1);
        } else {
            // After the long trip the server is started anew, with the same half-second delay as
            // at launch.
            advanceClock(0.49);
            EXPECT_FALSE(serverListening());
            advanceClock(0.01);
            EXPECT_TRUE(serverListening());
        }
    }
}

TEST(qsiphoneAppDelegateActivationTest, AnotherApplicationsFillInHoldsTheBackgroundWorkBack)
{
    AppDelegateStage stage;
    stage.defaults().setBool(true, QStringLiteral("BonjourSendEnabled"));
    stage.launch();
    advanceClock(0.5);
    ASSERT_TRUE(serverListening());

    stage.delegate->setPresentingFillin(true);
    stage.delegate->setCurrentFillinUID(QStringLiteral("F1"));
    // Counted before the trip, so that the comparison holds even if other tasks are already
    // running.
    const int tasksBefore = platform::BackgroundTasks::runningTaskCount();
    sendLifeCycle(Event::Minimized);
    EXPECT_EQ(platform::BackgroundTasks::runningTaskCount(), tasksBefore);
    EXPECT_EQ(stage.delegate->bgSettingsWriteTask(), platform::BackgroundTasks::invalidIdentifier);
    EXPECT_EQ(stage.delegate->bgStopBonjourTask(), platform::BackgroundTasks::invalidIdentifier);
    // Twice the delay after which the server would otherwise have stopped.
    advanceClock(1.0);
    EXPECT_TRUE(serverListening());

    // Once the fill-in is gone the next trip saves and stops the server.
    sendLifeCycle(Event::Restored);
    // Clearing the identifier alone is enough: the test leaves the presenting flag set, and the
    // delegate has dropped it by the end of the next trip.
    stage.delegate->setCurrentFillinUID(QString());
    sendLifeCycle(Event::Minimized);
    EXPECT_FALSE(stage.delegate->presentingFillin());
    EXPECT_NE(stage.delegate->bgStopBonjourTask(), platform::BackgroundTasks::invalidIdentifier);
    advanceClock(0.5);
    EXPECT_FALSE(serverListening());
}

TEST(qsiphoneAppDelegateActivationTest, ResigningIsAnnouncedWithTheDelegate)
{
    AppDelegateStage stage;
    stage.launch();
    QVariantList objects;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        VLQSAppResigningNotification, [&](const platform::Notification &n) { objects << n.object; });
    sendLifeCycle(Event::FocusLost);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(objects.size(), 1);
    // The notification carries the delegate as a plain pointer, so the addresses are compared as
    // void pointers.
    EXPECT_EQ(objects.constFirst().value<void *>(), static_cast<void *>(stage.delegate.get()));
}

TEST(qsiphoneAppDelegateActivationTest, TheSyncOverlayIsTextOnlyAndStaysItsMinimumTime)
{
    AppDelegateStage stage;
    stage.launch();
    // The library reaches it through its services.
    VLQSApplicationServices::showProgress(QStringLiteral("Updating Sync"), 2.5);
    ui::testing::pumpMainQueue();
    ui::ProgressOverlay *overlay = stage.delegate->progressOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->mode(), ui::ProgressOverlay::Mode::TextOnly);
    EXPECT_EQ(overlay->label(), QStringLiteral("Updating Sync"));
    EXPECT_TRUE(overlay->isShowing());
    // The overlay may be deleted once it is hidden. The guarded pointer then turns null, where the
    // raw one would dangle.
    const QPointer<ui::ProgressOverlay> shown(overlay);
    advanceClock(1.0);
    // Asked to hide after 1.0 s of the 2.5 s minimum, so the overlay has to wait out the rest.
    VLQSApplicationServices::hideProgress();
    ui::testing::pumpMainQueue();
    advanceClock(1.4);
    // 1.0 s + 1.4 s = 2.4 s, still within the minimum.
    EXPECT_TRUE(shown && shown->isShowing());
    advanceClock(0.2);
    // At 2.6 s the minimum is over. Both a deleted overlay and one that is merely hidden count as
    // gone.
    EXPECT_TRUE(!shown || !shown->isShowing());
    EXPECT_EQ(stage.delegate->progressOverlay(), nullptr);
}

// Qt keeps the process's session bus from its first use: the keyboard's signal is tested in a fresh copy of this
// program (the test named qsiphoneAppDelegateKeyboardChild.Run) on a bus of its own.
constexpr const char *kChildMode = "QS_KEYBOARD_CHILD";

TEST(qsiphoneAppDelegateActivationTest, AnotherProcesssKeyboardSignalSwitchesExpansionOffOncePerSignal)
{
    qstest::PrivateSessionBus daemon;
    const QString address = daemon.start();
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon could not be started (scripts/install-deps)";
    // Runs this same binary with a filter for the one child test. The first variable lets that
    // test run, and the second points it at the private bus.
    const qstest::ProcessResult child = qstest::runProgram(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=qsiphoneAppDelegateKeyboardChild.Run")}, {},
        {QString::fromLatin1(kChildMode) + QStringLiteral("=1"),
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + address});
    // The exit code isn't enough, because a skipped test ends with success too; the output must
    // say that one test passed.
    EXPECT_TRUE(child.ok() && child.out.contains("[  PASSED  ] 1 test."))
        << child.out.constData() << child.err.constData();
}

TEST(qsiphoneAppDelegateKeyboardChild, Run)
{
    // In an ordinary run of the whole program this test has no bus of its own, so it steps aside.
    if (qEnvironmentVariableIsEmpty(kChildMode))
        GTEST_SKIP() << "run by AnotherProcesssKeyboardSignalSwitchesExpansionOffOncePerSignal";
    AppDelegateStage stage;
    stage.launch();
    ASSERT_TRUE(stage.delegate->keyboardNotificationRegistered());
    // A second activation registers nothing more.
    sendLifeCycle(Event::FocusLost);
    sendLifeCycle(Event::FocusRegained);
    const QString name = QStringLiteral("com.veltoworks.qstouch.keyboard.viewWillAppear");
    // The same signal twice with a foreign one in between: two calls are expected, and a third
    // would mean that the other name was taken as well.
    const qstest::ProcessResult posted = qstest::runProgram(qstest::programPath(QStringLiteral("notify_peer")),
        {name, QStringLiteral("com.veltoworks.qstouch.keyboard.other"), name});
    ASSERT_TRUE(posted.ok()) << posted.err.constData();
    // Pumps until `done` holds or the time is up, and doesn't report which; the comparison at the
    // end decides.
    const auto pumpFor = [](int milliseconds, const std::function<bool()> &done) {
        QDeadlineTimer deadline(milliseconds);
        while (!deadline.hasExpired() && !done())
            ui::testing::pumpMainQueue();
    };
    pumpFor(10000, [] { return VLQSDelegateController::customKeyboardExpansionCalls().size() >= 2; });
    // Longer, so that a second run for any signal would show.
    pumpFor(300, [] { return false; });
    // One call with false for each matching signal. A second registration by the repeated
    // activation would have doubled them.
    EXPECT_EQ(VLQSDelegateController::customKeyboardExpansionCalls(), (QList<bool> {false, false}));
}

} // namespace
