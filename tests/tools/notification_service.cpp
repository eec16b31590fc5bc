/*
 * Plays the desktop's notification daemon, so that a test can watch a client's calls and act as
 * the user. Calls arrive over D-Bus at the slots of one QObject, which log them to stdout; text on
 * stdin goes the other way, parsed into that object's signals, which the bus exports. Both
 * directions share one event loop, and the end of stdin stops it.
 */
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

// A desktop notification service for tests, on the session bus in DBUS_SESSION_BUS_ADDRESS. It prints "ready" once
// it owns its name, then one JSON line per call it takes, and emits the signals its standard input asks for:
//   invoke <id> <action key>      ActionInvoked
//   closed <id> <reason>          NotificationClosed
// Arguments: the capabilities it reports, comma-separated (default "actions,body").
namespace {

void printLine(const QJsonObject &object)
{
    // Compact JSON escapes newlines inside strings, so an object cannot spread over several lines.
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}

class Service : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList capabilities;

public Q_SLOTS:
    QStringList GetCapabilities()
    {
        printLine({{"method", "GetCapabilities"}});
        return capabilities;
    }

    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        // Ids count up from 1. The replaced id is only logged: a call that replaces notification 1
        // still gets a new id, such as 2.
        const uint id = ++m_lastId;
        printLine({{"method", "Notify"}, {"id", qint64(id)}, {"app_name", appName}, {"replaces_id", qint64(replacesId)},
            {"app_icon", appIcon}, {"summary", summary}, {"body", body},
            {"actions", QJsonArray::fromStringList(actions)}, {"hints", QJsonObject::fromVariantMap(hints)},
            {"expire_timeout", expireTimeout}});
        return id;
    }

    void CloseNotification(uint id)
    {
        printLine({{"method", "CloseNotification"}, {"id", qint64(id)}});
        Q_EMIT NotificationClosed(id, 3);
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);

public:
    void command(const QByteArray &line)
    {
        // The split is at each single space and a command needs exactly three words: "invoke 1
        // default" emits, while an action key holding a space makes four and goes to stderr. An id
        // that is not a number becomes 0.
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 3 && words[0] == "invoke")
            Q_EMIT ActionInvoked(words[1].toUInt(), QString::fromUtf8(words[2]));
        else if (words.size() == 3 && words[0] == "closed")
            Q_EMIT NotificationClosed(words[1].toUInt(), words[2].toUInt());
        else
            std::fprintf(stderr, "unknown command: %s\n", line.constData());
    }

private:
    uint m_lastId = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Service service;
    service.capabilities = app.arguments().value(1, QStringLiteral("actions,body")).split(u',', Qt::SkipEmptyParts);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name is claimed, so a client that sees the name finds
    // the object already there.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "cannot serve notifications: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // The test let go of it.
            app.quit();
            return;
        }
        pending.append(buffer, n);
        // One read can hold several lines or end inside one: "invoke 1 de" waits in pending until
        // a later read brings "fault" and the newline.
        for (qsizetype newline; (newline = pending.indexOf('\n')) >= 0;) {
            service.command(pending.left(newline));
            pending.remove(0, newline + 1);
        }
    });
    return app.exec();
}

#include "notification_service.moc"
