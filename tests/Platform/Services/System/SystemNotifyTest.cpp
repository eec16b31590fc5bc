/*
 * Checks notifications that carry just a name and travel as D-Bus signals: posting, handling on a
 * chosen queue, cancelling, and behaviour with no bus. Another program, notify_peer, does the
 * posting from outside. The posting side is heard through plain QtDBus in this process, while
 * registering is tested in a child copy of this executable, because Qt fixes the session bus at
 * first use. The parent starts a private bus or picks a dead address, hands it to the child in the
 * environment together with a mode, and judges the child by its exit code and its output.
 */
#include "Platform/Services/System/SystemNotify.h"

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "tests/TestSupport.h"
#include "tests/tools/PrivateSessionBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using platform::DispatchQueue;
using platform::MainQueue;
using platform::SystemNotify;

namespace {

// The raw listener below matches on this path and interface, so both have to equal what the
// posting side puts in its signals. A mismatch shows up as silence, not as an error.
const QString kPath = QStringLiteral("/com/quillspinner/SystemNotify");
const QString kInterface = QStringLiteral("com.quillspinner.SystemNotify");
// Its value chooses the case the child runs; unset or empty makes SystemNotifyChild.Run skip
// itself.
const char *const kChildMode = "QS_SYSTEMNOTIFY_CHILD";

// QDBusConnection::connect finds its receiver's slot by name, hence a QObject with a slot and the
// moc include at the end. Taking the whole QDBusMessage lets the test look at type and signature
// as well as the text.
class Listener : public QObject
{
    Q_OBJECT
public:
    QList<QDBusMessage> received;

public Q_SLOTS:
    void notify(const QDBusMessage &message) { received.append(message); }
};

// Returns as soon as `done` holds, or silently when the time is up, so callers must check the
// outcome themselves. With the default `done` it spends the whole time, which is how a test shows
// that nothing more arrives.
void processEventsFor(
    int milliseconds, const std::function<bool()> &done = [] { return false; })
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired() && !done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Qt keeps the process's session bus from its first use: each case on it runs in a fresh copy of this program
// (the test below named SystemNotifyChild.Run), on the bus at `address`.
qstest::ProcessResult runChild(const QString &mode, const QString &address)
{
    // The exit code is replaced by -1 unless exactly one test passed. That also catches a child
    // that skipped because its mode did not reach it, as gtest then reports 0 passed tests and
    // still exits with 0.
    qstest::ProcessResult result = qstest::runProgram(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=SystemNotifyChild.Run")}, {},
        {QString::fromLatin1(kChildMode) + QLatin1Char('=') + mode,
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + address});
    // A filter that matches nothing also exits with 0.
    if (!result.out.contains("[  PASSED  ] 1 test."))
        result.exitCode = -1;
    return result;
}

// Called inside the child, whose environment already names the private bus, so no address is
// passed here. A failed ASSERT leaves just this function; the caller goes on and fails on its
// counters.
void post(const QStringList &names)
{
    const qstest::ProcessResult posted = qstest::runProgram(qstest::programPath(QStringLiteral("notify_peer")), names);
    ASSERT_TRUE(posted.ok()) << posted.err.constData();
}

// Two handlers share one name on different queues and a third has another name. The counters are
// running totals through three rounds: posts from another process, a post from this one, and a
// post after one handler was cancelled.
void listenInChild()
{
    // Counters a handler might still touch after the case ends.
    static std::atomic<int> serialA, mainA, mainB;
    // Handlers can run off the main thread, so they record a wrong queue here and the verdict is
    // given once, at the end.
    static std::atomic<bool> wrongQueue;
    const DispatchQueue serial = DispatchQueue::serial(QStringLiteral("SystemNotifyTest"));
    // Makes a handler that holds its queue by value and its counter by reference, so the counter
    // has to outlive every registration.
    const auto on = [](DispatchQueue queue, std::atomic<int> &counter) {
        return [queue, &counter] {
            if (!(DispatchQueue::current() == queue))
                wrongQueue = true;
            // Counted last: whoever sees the new count also sees what the queue check stored
            // before it.
            ++counter;
        };
    };
    platform::Error error;
    const std::optional<int> serialToken
        = SystemNotify::registerDispatch(QStringLiteral("com.example.a"), serial, on(serial, serialA), &error);
    ASSERT_TRUE(serialToken) << error.description().toStdString();
    ASSERT_TRUE(SystemNotify::registerDispatch(
        QStringLiteral("com.example.a"), DispatchQueue::main(), on(DispatchQueue::main(), mainA)));
    ASSERT_TRUE(SystemNotify::registerDispatch(
        QStringLiteral("com.example.b"), DispatchQueue::main(), on(DispatchQueue::main(), mainB)));
    // `a` is expected of both handlers for com.example.a, `b` of the one for com.example.b. Both
    // are totals since the start, not increases.
    const auto expect = [&](int a, int b) {
        MainQueue::runUntil([&] { return serialA >= a && mainA >= a && mainB >= b; }, 10000);
        // Longer, so that a second run of any signal would show.
        MainQueue::runUntil([] { return false; }, 300);
        EXPECT_EQ(serialA, a);
        EXPECT_EQ(mainA, a);
        EXPECT_EQ(mainB, b);
    };

    // Another process's signals, a name nobody listens for among them.
    post({QStringLiteral("com.example.a"), QStringLiteral("com.example.a"), QStringLiteral("com.example.b"),
        QStringLiteral("com.example.c")});
    // Two posts of a and one of b; the post of c must move no counter.
    expect(2, 1);
    // This process's own.
    SystemNotify::post(QStringLiteral("com.example.b"));
    // One more b takes its total from 1 to 2, and the totals for a stay at 2.
    expect(2, 2);

    // Cancelling twice, or with a number that was not handed out here, must leave the other
    // registrations working; mainA reaching 3 below shows that.
    SystemNotify::cancel(*serialToken);
    SystemNotify::cancel(*serialToken);
    SystemNotify::cancel(12345);
    post({QStringLiteral("com.example.a")});
    MainQueue::runUntil([] { return mainA >= 3; }, 10000);
    // mainA alone ended the wait above, so the cancelled handler on the serial queue gets this
    // extra time to show itself if it still ran.
    MainQueue::runUntil([] { return false; }, 300);
    EXPECT_EQ(serialA, 2);
    EXPECT_EQ(mainA, 3);
    EXPECT_FALSE(wrongQueue);
}

TEST(SystemNotifyChild, Run)
{
    const QString mode = qEnvironmentVariable(kChildMode);
    // In an ordinary run of the whole program there is no mode, and the child's case has nothing
    // to do.
    if (mode.isEmpty())
        GTEST_SKIP() << "started by the other tests as a second process";
    if (mode == QLatin1String("listen")) {
        listenInChild();
    } else if (mode == QLatin1String("no-bus")) {
        platform::Error error;
        EXPECT_FALSE(SystemNotify::registerDispatch(
            QStringLiteral("com.example.a"), DispatchQueue::main(), [] {}, &error));
        EXPECT_EQ(error.domain(), SystemNotify::ErrorDomain);
        EXPECT_EQ(error.code(), SystemNotify::NoSessionBus);
        // Asking again is no different.
        EXPECT_FALSE(SystemNotify::registerDispatch(QStringLiteral("com.example.a"), DispatchQueue::main(), [] {}));
    } else {
        // A misspelt mode must fail here, or the parent would take an empty run for a pass.
        FAIL() << "unknown mode " << mode.toStdString();
    }
}

TEST(SystemNotify, ListenerOnTheSessionBusHearsEachPostOnceFromAnyThread)
{
    qstest::PrivateSessionBus daemon;
    const QString address = daemon.start();
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon could not be started: install the dbus-daemon package "
                                       "(scripts/install-deps)";
    // A fresh name each time: a connection by an old name may still be closing.
    const QString connectionName = QStringLiteral("SystemNotifyTest ") + address;
    // A named connection of its own leaves Qt's shared session bus untouched in this process.
    QDBusConnection listenerBus = QDBusConnection::connectToBus(address, connectionName);
    ASSERT_TRUE(listenerBus.isConnected()) << qPrintable(listenerBus.lastError().message());
    Listener listener;
    // The empty service name accepts the signal from any sender, since the poster's bus name is
    // not known beforehand.
    ASSERT_TRUE(listenerBus.connect(
        QString(), kPath, kInterface, QStringLiteral("Notify"), &listener, SLOT(notify(QDBusMessage))));
    // A round trip after the match rule, so the bus has it before the other program posts.
    const QDBusMessage ping = listenerBus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    ASSERT_EQ(ping.type(), QDBusMessage::ReplyMessage) << qPrintable(ping.errorMessage());

    // Covers plain ASCII, characters beyond ASCII with one outside the basic plane, and a null
    // string, which has to arrive as a signal too.
    const QStringList names {QStringLiteral("com.example.changed"), QStringLiteral("tëxt \U0001F600"), QString()};
    const qstest::ProcessResult posted = qstest::runProgram(qstest::programPath(QStringLiteral("notify_peer")), names,
        {}, {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + address});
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
    // Both sides are sorted because the test makes no claim about the order of arrival, just that
    // each name came once.
    heard.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(heard, expected);
    QDBusConnection::disconnectFromBus(connectionName);
}

TEST(SystemNotify, WithoutABusLogsOnceAndDoesNothing)
{
    qstest::PrivateSessionBus unstarted;
    // Three posts in one process must give one log line, and the missing bus must not make the
    // program fail.
    const qstest::ProcessResult posted = qstest::runProgram(qstest::programPath(QStringLiteral("notify_peer")),
        {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}, {},
        {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + unstarted.nowhere()});
    EXPECT_TRUE(posted.ok()) << posted.err.constData();
    EXPECT_EQ(posted.err.count("No session bus"), 1) << posted.err.constData();
}

TEST(SystemNotify, HandlersRunOncePerSignalOfTheirNameOnTheirQueueUntilCancelled)
{
    qstest::PrivateSessionBus daemon;
    const QString address = daemon.start();
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon could not be started (scripts/install-deps)";
    const qstest::ProcessResult child = runChild(QStringLiteral("listen"), address);
    EXPECT_TRUE(child.ok()) << child.out.constData() << child.err.constData();
}

TEST(SystemNotify, RegisteringWithoutABusFails)
{
    qstest::PrivateSessionBus unstarted;
    const qstest::ProcessResult child = runChild(QStringLiteral("no-bus"), unstarted.nowhere());
    EXPECT_TRUE(child.ok()) << child.out.constData() << child.err.constData();
}

} // namespace

#include "SystemNotifyTest.moc"
