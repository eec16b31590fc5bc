// The custom keyboard's signal and the running application: each showing of the keyboard is answered with one
// "disable", and the registration for it is made once.

#include "tests/qstouch/Classes/Shell/AppDelegateStage.h"

#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Services/System/ApplicationState.h"
#include "Platform/Services/System/UrlOpener.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/TestSupport.h"
#include "tests/tools/DesktopSession.h"
#include "tests/tools/SystemNotifyListener.h"

#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using Event = ui::Application::LifeCycleEvent;

// Joins the two halves of each test pair: the parent hands it to runTestOnBus and the child puts
// it to useBusOfTest. A child test that gets no for an answer skips itself, so a plain run of the
// whole binary does not execute the child bodies on their own.
constexpr const char *kChildMode = "QS_SHELL_KEYBOARD_CHILD";
const QString kViewWillAppear = QStringLiteral("com.veltoworks.qstouch.keyboard.viewWillAppear");

TEST(qsiphoneAppDelegateKeyboardTest, EachShowingOfTheKeyboardMakesTheRunningApplicationPostOneDisable)
{
    // An empty string means the child test passed; otherwise the text becomes the failure message
    // of this test.
    const QString failure = qstest::runTestOnBus(
        QStringLiteral("qsiphoneAppDelegateKeyboardSignalChild.Running"), QString::fromLatin1(kChildMode));
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
}

TEST(qsiphoneAppDelegateKeyboardSignalChild, Running)
{
    if (!qstest::useBusOfTest(kChildMode))
        GTEST_SKIP() << "run by EachShowingOfTheKeyboardMakesTheRunningApplicationPostOneDisable";
    // Listening starts before the program does, so no post of its launch can be missed. Both names
    // are watched, so a stray "enableExpansion" would spoil the final comparison as well.
    qstest::SystemNotifyListener listener(
        {VLQSSnippetsController::kKeyboardEnableExpansion, VLQSSnippetsController::kKeyboardDisableExpansion});
    ASSERT_TRUE(listener.listening());
    // Its own runtime folder, so that no other instance takes over.
    qstest::DesktopSession desktop;
    qstest::Program instance;
    ASSERT_TRUE(instance.start(qstest::programPath(QStringLiteral("qstouch")), {},
        {QStringLiteral("QT_QPA_PLATFORM=offscreen"),
            QStringLiteral("LSAN_OPTIONS=suppressions=")
                + qstest::sourcePath(QStringLiteral("tests/lsan-desktop.supp"))},
        false));
    // It answers on its socket once launched, and it registers for the keyboard as it launches.
    bool running = false;
    // At most 600 tries with 100 ms between them, so about a minute plus the time the calls take.
    // The first answer ends the loop.
    for (int i = 0; i < 600 && !running; ++i) {
        running = platform::UrlOpener::activate(QStringLiteral("qstouch"));
        if (!running)
            QThread::msleep(100);
    }
    ASSERT_TRUE(running) << "qstouch did not start";

    // The showings go out one at a time, each after the answer to the last, so the count must read
    // 1, 2, 3 and a missing answer fails at its own showing.
    for (int shown = 1; shown <= 3; ++shown) {
        const qstest::ProcessResult sent = qstest::runProgram(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--type=signal"),
                QStringLiteral("/com/quillspinner/SystemNotify"),
                QStringLiteral("com.quillspinner.SystemNotify.Notify"), QStringLiteral("string:") + kViewWillAppear});
        ASSERT_TRUE(sent.ok()) << sent.err.constData();
        // The wait ends at "at least" but the check wants equality: two answers heard at the first
        // showing would end the wait and then fail as 2 against 1.
        platform::MainQueue::runUntil([&] { return listener.heard().size() >= shown; }, 20000);
        ASSERT_EQ(listener.heard().size(), shown);
    }
    // Longer, so that a second answer to any signal would show.
    platform::MainQueue::runUntil([] { return false; }, 300);
    EXPECT_EQ(listener.takeUntilMarker(), QStringList(3, QStringLiteral("disableExpansion")));

    // The program has to end with status 0 on SIGTERM. Under LeakSanitizer a leak outside the
    // suppression file given at the start would change that status too.
    ASSERT_TRUE(instance.sendSignal(SIGTERM));
    EXPECT_EQ(instance.wait(), 0);
}

TEST(qsiphoneAppDelegateKeyboardTest, InTheApplicationTheKeyboardFollowsItsLifeCycle)
{
    const QString failure = qstest::runTestOnBus(
        QStringLiteral("qsiphoneAppDelegateKeyboardSignalChild.InTheApplication"), QString::fromLatin1(kChildMode));
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
}

TEST(qsiphoneAppDelegateKeyboardSignalChild, InTheApplication)
{
    if (!qstest::useBusOfTest(kChildMode))
        GTEST_SKIP() << "run by InTheApplicationTheKeyboardFollowsItsLifeCycle";
    qstest::SystemNotifyListener listener(
        {VLQSSnippetsController::kKeyboardEnableExpansion, VLQSSnippetsController::kKeyboardDisableExpansion});
    ASSERT_TRUE(listener.listening());
    qstest::AppDelegateStage stage;
    stage.launch();
    // Qt's own state changes as well: the application object's posts are the only ones.
    platform::ApplicationState::startWatching();
    // While the application is in front, the call posts at once.
    VLQSDelegateController::setCustomKeyboardExpansionEnabled(false);
    EXPECT_EQ(listener.takeUntilMarker(), QStringList {QStringLiteral("disableExpansion")});
    // Going to the background gives expansion back to the keyboard, and returning posts the
    // disabled choice again without a new call.
    ui::testing::sendLifeCycle(Event::Minimized);
    ui::testing::sendLifeCycle(Event::Restored);
    EXPECT_EQ(listener.takeUntilMarker(),
        (QStringList {QStringLiteral("enableExpansion"), QStringLiteral("disableExpansion")}));
    // From the background the call is refused.
    ui::testing::sendLifeCycle(Event::Minimized);
    // Taking this post empties the list, so anything found after the refused call could only come
    // from that call.
    EXPECT_EQ(listener.takeUntilMarker(), QStringList {QStringLiteral("enableExpansion")});
    qstest::startCapturingLog();
    VLQSDelegateController::setCustomKeyboardExpansionEnabled(true);
    qstest::stopCapturingLog();
    // The refusal leaves one log line and no post.
    EXPECT_EQ(qstest::takeLogLines().size(), 1);
    EXPECT_EQ(listener.takeUntilMarker(), QStringList());
    // The refused call leaves the registration as it was.
    EXPECT_TRUE(VLQSSnippetsController::snippetsController()->hasSDKCustomKeyboardObservers());
}

TEST(qsiphoneAppDelegateKeyboardTest, AFailedRegistrationIsLoggedOnceAndNotRetried)
{
    // This bus is never started here; the child gets what nowhere() returns in place of a running
    // one.
    qstest::PrivateSessionBus unstarted;
    const QString failure = qstest::runTestOnBus(QStringLiteral("qsiphoneAppDelegateKeyboardSignalChild.WithoutABus"),
        QString::fromLatin1(kChildMode), unstarted.nowhere());
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
}

TEST(qsiphoneAppDelegateKeyboardSignalChild, WithoutABus)
{
    if (!qstest::useBusOfTest(kChildMode))
        GTEST_SKIP() << "run by AFailedRegistrationIsLoggedOnceAndNotRetried";
    // Capturing spans the launch and the end of the stage, so a second message from either would
    // be counted.
    qstest::startCapturingLog();
    {
        qstest::AppDelegateStage stage;
        stage.launch();
        // Two rounds through focus loss and the background give a retry several chances to happen;
        // each retry would fail again and raise the count above one.
        for (int i = 0; i < 2; ++i) {
            ui::testing::sendLifeCycle(Event::FocusLost);
            ui::testing::sendLifeCycle(Event::FocusRegained);
            ui::testing::sendLifeCycle(Event::Minimized);
            ui::testing::sendLifeCycle(Event::Restored);
        }
        EXPECT_FALSE(stage.delegate->keyboardNotificationRegistered());
    }
    qstest::stopCapturingLog();
    // Counts only lines equal to this text, so other log output does not disturb the result.
    EXPECT_EQ(
        qstest::takeLogLines().count(QStringLiteral("notify_register_dispatch() not returning NOTIFY_STATUS_OK")), 1);
}

} // namespace
