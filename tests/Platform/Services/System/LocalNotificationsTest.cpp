/*
 * Runs LocalNotifications against a recording notification service on a D-Bus bus of its own, so
 * both ends of each call can be checked. A case usually starts the service, presents through the
 * fixture's client, and reads the recorded Notify call for the id the service gave. It then plays
 * the user with invoke or closed and collects what the activation handler received. Answers and
 * signals are awaited by running the main queue, so a check for something that must not happen has
 * to wait out a fixed time. Captured log lines are shared by the whole process and are drained
 * after each case.
 */
#include "Platform/Services/System/LocalNotifications.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/tools/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QJsonArray>
#include <QThread>

#include <gtest/gtest.h>

using platform::LocalNotification;
using platform::LocalNotifications;
using platform::MainQueue;

namespace {

// A private bus, the recording service on it unless a case leaves it out, and our notifications on a connection of
// their own (the process's session bus stays untouched).
class LocalNotificationsTest : public ::testing::Test
{
protected:
    // A fatal failure here skips the test body, but TearDown still runs, then with no
    // notifications object and an empty connection name.
    void SetUp() override
    {
        m_address = m_bus.start();
        ASSERT_FALSE(m_address.isEmpty()) << "dbus-daemon could not be started (scripts/install-deps)";
        qstest::startCapturingLog();
    }

    void TearDown() override
    {
        // The handler set in notifications() writes to m_activated, which is declared after
        // m_notifications and would be destroyed before it. Resetting here ends the handler while
        // its targets still exist.
        m_notifications.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
        qstest::stopCapturingLog();
        qstest::takeLogLines();
    }

    // The capabilities are a comma-separated list. The default leaves out body-markup, so bodies
    // are expected to arrive unescaped.
    bool startService(const QString &capabilities = QStringLiteral("actions,body"))
    {
        return m_service.start(m_address, capabilities);
    }

    LocalNotifications &notifications()
    {
        // Made on first use, so a case can start the service before the client exists, or never
        // start it. Later calls answer the same object, which keeps its badge and the
        // notifications it has shown.
        if (!m_notifications) {
            // A fresh name each time: a connection by an old name may still be closing.
            m_connectionName = QStringLiteral("LocalNotificationsTest ") + m_address;
            m_notifications
                = std::make_unique<LocalNotifications>(QDBusConnection::connectToBus(m_address, m_connectionName));
            m_notifications->setActivationHandler([this](const LocalNotification &notification) {
                m_activatedOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
                m_activated.append(notification.userInfo);
            });
        }
        return *m_notifications;
    }

    // Shows the notification and answers the service's id for it.
    qint64 present(const LocalNotification &notification)
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. Without a recorded call the id is -1.
        EXPECT_TRUE(notifications().presentNow(notification));
        const std::optional<QJsonObject> call = m_service.nextCall(QStringLiteral("Notify"));
        EXPECT_TRUE(call);
        return call ? call->value(QStringLiteral("id")).toInteger() : -1;
    }

    // Waits for the activations expected, then a little longer so that an extra one would show.
    QList<QVariantMap> activations(qsizetype expected)
    {
        // With 0 expected the first wait is over at once and only the second remains, whose
        // condition is never true and so runs its full time. The exchange empties the list, so the
        // next call counts from zero.
        MainQueue::runUntil([&] { return m_activated.size() >= expected; }, 10000);
        MainQueue::runUntil([] { return false; }, 200);
        return std::exchange(m_activated, {});
    }

    // Declared first and so destroyed last, after the service and the client that use it.
    qstest::PrivateSessionBus m_bus;
    QString m_address;
    QString m_connectionName;
    qstest::RecordingNotificationService m_service;
    std::unique_ptr<LocalNotifications> m_notifications;
    QList<QVariantMap> m_activated;
    // Overwritten at each activation, so it speaks for the latest one.
    bool m_activatedOnMainThread = false;
};

const QVariantMap kReport {{QStringLiteral("reason"), QStringLiteral("Dropbox_failed")},
    {QStringLiteral("errortitle"), QStringLiteral("Dropbox Sync Stopped")},
    {QStringLiteral("errormsg"), QStringLiteral("The folder is gone.")}};

TEST_F(LocalNotificationsTest, ShowsTheNotificationAndItsDefaultActionHandsBackTheUserInfo)
{
    ASSERT_TRUE(startService());
    const LocalNotification notification {
        QStringLiteral("Dropbox Sync Stopped"), QStringLiteral("Sync stopped"), 1, kReport};
    ASSERT_TRUE(notifications().presentNow(notification));
    const std::optional<QJsonObject> call = m_service.nextCall(QStringLiteral("Notify"));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->value(QStringLiteral("summary")).toString(), QStringLiteral("Dropbox Sync Stopped"));
    EXPECT_EQ(call->value(QStringLiteral("body")).toString(), QStringLiteral("Sync stopped"));
    EXPECT_EQ(call->value(QStringLiteral("app_name")).toString(), QStringLiteral("Quillspinner"));
    // The key "default" is the one a service invokes when the notification itself is clicked;
    // without it a click would report nothing.
    EXPECT_TRUE(call->value(QStringLiteral("actions")).toArray().contains(QStringLiteral("default")));
    EXPECT_EQ(notifications().badgeNumber(), 1);
    const qint64 id = call->value(QStringLiteral("id")).toInteger();

    // Another button, another program's notification: not ours to open.
    m_service.invoke(id, QStringLiteral("other"));
    m_service.invoke(id + 100, QStringLiteral("default"));
    m_service.invoke(id, QStringLiteral("default"));
    // Of the three invocations only the last matches in both id and action, so exactly one user
    // info may come back, equal to the whole map.
    EXPECT_EQ(activations(1), QList<QVariantMap> {kReport});
    EXPECT_TRUE(m_activatedOnMainThread);

    // Dismissed by the user: its id means nothing any more.
    m_service.closed(id);
    // Gives the closed signal time to be handled before the action that must be ignored.
    MainQueue::runUntil([] { return false; }, 200);
    m_service.invoke(id, QStringLiteral("default"));
    EXPECT_TRUE(activations(0).isEmpty());
}

TEST_F(LocalNotificationsTest, TitleAndBodyAsTheServiceReadsThem)
{
    struct Case
    {
        // The first case has an empty title, which is replaced by the application's name, and a
        // body passed on as it is. The second service announces body-markup, so the angle brackets
        // and the ampersand must be escaped to be shown as typed.
        QString capabilities;
        QString title, body;
        QString summary, shownBody;
    } cases[] = {
        {"actions,body", "", "a <b> & c", "Quillspinner", "a <b> & c"},
        {"actions,body,body-markup", "Copy Error", "a <b> & c", "Copy Error", "a &lt;b&gt; &amp; c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capabilities.toStdString());
        qstest::PrivateSessionBus bus;
        const QString address = bus.start();
        qstest::RecordingNotificationService service;
        ASSERT_TRUE(service.start(address, c.capabilities));
        const QString name = QStringLiteral("markup ") + address;
        // Ours goes before its connection does, as in the fixture: closing the connection first would have the bus
        // thread drop the unanswered calls while this thread destroys their receiver.
        {
            LocalNotifications ours(QDBusConnection::connectToBus(address, name));
            ASSERT_TRUE(ours.presentNow({c.title, c.body, 0, {}}));
            const std::optional<QJsonObject> call = service.nextCall(QStringLiteral("Notify"));
            ASSERT_TRUE(call);
            EXPECT_EQ(call->value(QStringLiteral("summary")).toString(), c.summary);
            EXPECT_EQ(call->value(QStringLiteral("body")).toString(), c.shownBody);
            EXPECT_EQ(ours.badgeNumber(), 0);
        }
        QDBusConnection::disconnectFromBus(name);
    }
}

TEST_F(LocalNotificationsTest, CancelAllClosesShownAndUnansweredNotifications)
{
    ASSERT_TRUE(startService());
    const qint64 shown = present({QStringLiteral("One"), QStringLiteral("first"), 1, kReport});
    // Its activation shows the service's answer has been taken.
    m_service.invoke(shown, QStringLiteral("default"));
    ASSERT_EQ(activations(1).size(), 1);

    // Not answered yet when cancelled.
    ASSERT_TRUE(notifications().presentNow({QStringLiteral("Two"), QStringLiteral("second"), 2, kReport}));
    // Closing needs the id that the answer to Notify brings, so the close for the second
    // notification can go out only once that answer has come.
    notifications().cancelAll();
    const std::optional<QJsonObject> second = m_service.nextCall(QStringLiteral("Notify"));
    ASSERT_TRUE(second);
    const qint64 unanswered = second->value(QStringLiteral("id")).toInteger();
    QList<qint64> closed;
    for (int i = 0; i < 2; ++i) {
        const std::optional<QJsonObject> call = m_service.nextCall(QStringLiteral("CloseNotification"));
        ASSERT_TRUE(call);
        closed.append(call->value(QStringLiteral("id")).toInteger());
    }
    // The two closes may arrive in either order. The expected list relies on the service giving
    // the later notification the larger id.
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (QList<qint64> {shown, unanswered}));
    // A third close would mean that one notification was closed twice.
    EXPECT_FALSE(m_service.nextCall(QStringLiteral("CloseNotification"), 300));

    m_service.invoke(shown, QStringLiteral("default"));
    m_service.invoke(unanswered, QStringLiteral("default"));
    EXPECT_TRUE(activations(0).isEmpty());
    // The badge is the application's to clear.
    EXPECT_EQ(notifications().badgeNumber(), 2);
    notifications().setBadgeNumber(0);
    EXPECT_EQ(notifications().badgeNumber(), 0);
}

TEST_F(LocalNotificationsTest, WithoutAServiceNothingIsShownAndTheFailureLogged)
{
    // True although nobody answers: the call is sent without waiting, and its failure comes back
    // later, to be seen only in the log.
    EXPECT_TRUE(notifications().presentNow({QStringLiteral("Copy Error"), QStringLiteral("lost"), 1, kReport}));
    QStringList lines;
    MainQueue::runUntil(
        [&] {
            // Taking the lines empties the capture, so they are gathered across the repeated calls
            // of this condition.
            lines += qstest::takeLogLines();
            return !lines.isEmpty();
        },
        10000);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("was not shown"))) << lines[0].toStdString();
    notifications().cancelAll();
}

TEST_F(LocalNotificationsTest, WithoutABusPresentingFailsAndIsLogged)
{
    const QString name = QStringLiteral("no bus ") + m_address;
    {
        // The connection fails here, so presentNow can tell at once: it returns false, fills in
        // the error and leaves the badge at 0 although the notification asked for 1.
        LocalNotifications ours(QDBusConnection::connectToBus(m_bus.nowhere(), name));
        platform::Error error;
        EXPECT_FALSE(ours.presentNow({QStringLiteral("Copy Error"), QStringLiteral("lost"), 1, kReport}, &error));
        EXPECT_EQ(error.domain(), LocalNotifications::ErrorDomain);
        EXPECT_EQ(error.code(), LocalNotifications::NoSessionBus);
        EXPECT_EQ(ours.badgeNumber(), 0);
        ours.cancelAll();
    }
    QDBusConnection::disconnectFromBus(name);
    // Presenting and cancelling together log a single line.
    EXPECT_EQ(qstest::takeLogLines().size(), 1);
}

} // namespace
