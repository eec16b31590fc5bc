// The custom keyboard's switch as an SDK host on a plain Qt application sees it: the class operation, the store's
// observation of the application's state and the signals on the session bus.

#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/System/ApplicationStateNotifications.h"
#include "Platform/Services/System/ApplicationState.h"
#include "Platform/Services/System/SystemNotify.h"
#include "Platform/UI/Application.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/TestSupport.h"
#include "tests/tools/PrivateSessionBus.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

using platform::MainQueue;

constexpr const char *kChildMode = "QS_SDK_KEYBOARD_CHILD";
const QString kMarker = QStringLiteral("com.example.marker");

// Every keyboard signal on the bus, this process's own included, in order.
class KeyboardListener
{
public:
    KeyboardListener()
    {
        for (const QString &name : {VLQSSnippetsController::kKeyboardEnableExpansion,
                 VLQSSnippetsController::kKeyboardDisableExpansion, kMarker}) {
            const QString shortName = name.section(QLatin1Char('.'), -1);
            tokens << platform::SystemNotify::registerDispatch(
                name, platform::DispatchQueue::main(), [this, shortName] { heard << shortName; });
        }
    }
    ~KeyboardListener()
    {
        for (const std::optional<int> &token : tokens) {
            if (token)
                platform::SystemNotify::cancel(*token);
        }
    }
    bool listening() const
    {
        return std::all_of(tokens.begin(), tokens.end(), [](auto &t) { return t.has_value(); });
    }

    // Everything heard up to a marker of this process's own, which the bus delivers after all earlier signals.
    QStringList takeUntilMarker()
    {
        platform::SystemNotify::post(kMarker);
        MainQueue::runUntil([this] { return heard.contains(QStringLiteral("marker")); }, 10000);
        QStringList taken = std::exchange(heard, {});
        taken.removeAll(QStringLiteral("marker"));
        return taken;
    }

    QList<std::optional<int>> tokens;
    QStringList heard;
};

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
    qstest::PrivateSessionBus daemon;
    const QString address = daemon.start();
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon could not be started (scripts/install-deps)";
    const qstest::ProcessResult child = qstest::runProgram(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=VLQSDelegateControllerKeyboardChild.Run")}, {},
        {QString::fromLatin1(kChildMode) + QStringLiteral("=1"),
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + address});
    EXPECT_TRUE(child.ok() && child.out.contains("[  PASSED  ] 1 test."))
        << child.out.constData() << child.err.constData();
}

TEST(VLQSDelegateControllerKeyboardChild, Run)
{
    if (qEnvironmentVariableIsEmpty(kChildMode))
        GTEST_SKIP() << "run by KeepsTheKeyboardQuietExactlyWhileAPlainHostIsInFront";
    KeyboardListener listener;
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
