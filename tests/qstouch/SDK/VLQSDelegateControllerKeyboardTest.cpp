// The custom keyboard's switch as an SDK host on a plain Qt application sees it: the class operation, the store's
// observation of the application's state and the signals on the session bus.

#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/System/ApplicationStateNotifications.h"
#include "Platform/Services/System/ApplicationState.h"
#include "Platform/Services/System/SystemNotify.h"
#include "Platform/UI/kernel/Application.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/TestSupport.h"
#include "tests/tools/SystemNotifyListener.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

using platform::MainQueue;

constexpr const char *kChildMode = "QS_SDK_KEYBOARD_CHILD";
void changeState(Qt::ApplicationState state)
{
    Q_EMIT static_cast<QGuiApplication *>(QCoreApplication::instance())->applicationStateChanged(state);
    // The notifications reach their observers on the main queue.
    MainQueue::runUntil([] { return false; }, 50);
}

TEST(VLQSDelegateControllerKeyboardTest, TheApplicationObjectsNotificationsAreTheOnesTheLibraryObserves)
{
    EXPECT_EQ(
        ui::Application::WillEnterForegroundNotification, platform::ApplicationStateNotifications::WillEnterForeground);
    EXPECT_EQ(ui::Application::WillResignActiveNotification, platform::ApplicationStateNotifications::WillResignActive);
    EXPECT_EQ(ui::Application::WillTerminateNotification, platform::ApplicationStateNotifications::WillTerminate);
}

// Qt keeps the process's session bus from its first use, and ui::Application, once made, keeps the state: the
// switch runs in a fresh copy of this program (the test named VLQSDelegateControllerKeyboardChild.Run) on a bus of
// its own.
TEST(VLQSDelegateControllerKeyboardTest, KeepsTheKeyboardQuietExactlyWhileAPlainHostIsInFront)
{
    const QString failure = qstest::runTestOnBus(
        QStringLiteral("VLQSDelegateControllerKeyboardChild.Run"), QString::fromLatin1(kChildMode));
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
}

TEST(VLQSDelegateControllerKeyboardChild, Run)
{
    if (!qstest::useBusOfTest(kChildMode))
        GTEST_SKIP() << "run by KeepsTheKeyboardQuietExactlyWhileAPlainHostIsInFront";
    qstest::SystemNotifyListener listener(
        {VLQSSnippetsController::kKeyboardEnableExpansion, VLQSSnippetsController::kKeyboardDisableExpansion});
    ASSERT_TRUE(listener.listening());
    const auto store = VLQSSnippetsController::snippetsController();
    platform::ApplicationState::startWatching();
    changeState(Qt::ApplicationActive);
    ASSERT_TRUE(platform::ApplicationState::isActive());
    const QStringList enable {QStringLiteral("enableExpansion")};
    const QStringList disable {QStringLiteral("disableExpansion")};

    // YES alone observes nothing.
    VLQSDelegateController::setCustomKeyboardExpansionEnabled(true);
    EXPECT_FALSE(store->hasSDKCustomKeyboardObservers());
    EXPECT_EQ(listener.takeUntilMarker(), enable);

    // Two NO calls observe once: one trip away and back posts one pair.
    VLQSDelegateController::setCustomKeyboardExpansionEnabled(false);
    VLQSDelegateController::setCustomKeyboardExpansionEnabled(false);
    EXPECT_TRUE(store->hasSDKCustomKeyboardObservers());
    EXPECT_EQ(listener.takeUntilMarker(), disable + disable);
    changeState(Qt::ApplicationHidden);
    EXPECT_EQ(listener.takeUntilMarker(), enable);
    changeState(Qt::ApplicationActive);
    EXPECT_EQ(listener.takeUntilMarker(), disable);
    // Losing focus resigns too; regaining it enters no foreground.
    changeState(Qt::ApplicationInactive);
    changeState(Qt::ApplicationActive);
    EXPECT_EQ(listener.takeUntilMarker(), enable);

    // YES stops the observation.
    VLQSDelegateController::setCustomKeyboardExpansionEnabled(true);
    EXPECT_FALSE(store->hasSDKCustomKeyboardObservers());
    changeState(Qt::ApplicationHidden);
    EXPECT_EQ(listener.takeUntilMarker(), enable);

    // From the background: logged, nothing observed or posted.
    qstest::startCapturingLog();
    VLQSDelegateController::setCustomKeyboardExpansionEnabled(false);
    qstest::stopCapturingLog();
    EXPECT_EQ(qstest::takeLogLines(),
        QStringList {QStringLiteral(
            "[VLQSDelegateController setCustomKeyboardExpansionEnabled:] only functions from an active app")});
    EXPECT_FALSE(store->hasSDKCustomKeyboardObservers());
    changeState(Qt::ApplicationActive);
    EXPECT_EQ(listener.takeUntilMarker(), QStringList());
    EXPECT_EQ(VLQSDelegateController::customKeyboardExpansionCalls(), (QList<bool> {true, false, false, true, false}));
}

} // namespace
