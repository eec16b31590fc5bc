#include "Platform/Services/System/SystemNotify.h"

#include "tests/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kPath = QStringLiteral("/com/quillspinner/SystemNotify");
const QString kInterface = QStringLiteral("com.quillspinner.SystemNotify");

class Listener : public QObject
{
    Q_OBJECT
public:
    QList<QDBusMessage> received;

public Q_SLOTS:
    void notify(const QDBusMessage &message) { received.append(message); }
};

// A session bus of the test's own, so that nothing else on the machine sends or hears these signals.
class PrivateBus
{
public:
    // Empty when the daemon could not be started.
    QString start()
    {
        if (!m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"}))
            return {};
        const std::optional<QByteArray> line = m_daemon.readLine(10000);
        return line ? QString::fromUtf8(*line).trimmed() : QString();
    }

private:
    qstest::Program m_daemon;
};

void processEventsFor(
    int milliseconds, const std::function<bool()> &done = [] { return false; })
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired() && !done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(SystemNotify, ListenerOnTheSessionBusHearsEachPostOnceFromAnyThread)
{
    PrivateBus daemon;
    const QString address = daemon.start();
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon could not be started: install the dbus-daemon package "
                                       "(scripts/install-deps)";
    // A fresh name each time: a connection by an old name may still be closing.
    const QString connectionName = QStringLiteral("SystemNotifyTest ") + address;
    QDBusConnection listenerBus = QDBusConnection::connectToBus(address, connectionName);
    ASSERT_TRUE(listenerBus.isConnected()) << qPrintable(listenerBus.lastError().message());
    Listener listener;
    ASSERT_TRUE(listenerBus.connect(
        QString(), kPath, kInterface, QStringLiteral("Notify"), &listener, SLOT(notify(QDBusMessage))));
    // A round trip after the match rule, so the bus has it before the other program posts.
    const QDBusMessage ping = listenerBus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    ASSERT_EQ(ping.type(), QDBusMessage::ReplyMessage) << qPrintable(ping.errorMessage());

    const QStringList names {QStringLiteral("com.example.changed"), QStringLiteral("tëxt \U0001F600"), QString()};
    const qstest::ProcessResult posted = qstest::runProgram(
        QStringLiteral(QS_NOTIFY_PEER), names, {}, {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + address});
    ASSERT_TRUE(posted.ok()) << posted.err.constData();

    processEventsFor(10000, [&] { return listener.received.size() >= names.size(); });
    // Longer, so that a second copy of any signal would arrive too.
    processEventsFor(300);
    QStringList heard;
    for (const QDBusMessage &message : listener.received) {
        EXPECT_EQ(message.type(), QDBusMessage::SignalMessage);
        EXPECT_EQ(message.signature(), QStringLiteral("s"));
        heard.append(message.arguments().value(0).toString());
    }
    heard.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(heard, expected);
    QDBusConnection::disconnectFromBus(connectionName);
}

TEST(SystemNotify, WithoutABusLogsOnceAndDoesNothing)
{
    QTemporaryDir nowhere;
    ASSERT_TRUE(nowhere.isValid());
    const qstest::ProcessResult posted = qstest::runProgram(QStringLiteral(QS_NOTIFY_PEER),
        {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}, {},
        {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + nowhere.filePath(QStringLiteral("bus"))});
    EXPECT_TRUE(posted.ok()) << posted.err.constData();
    EXPECT_EQ(posted.err.count("No session bus"), 1) << posted.err.constData();
}

} // namespace

#include "SystemNotifyTest.moc"
