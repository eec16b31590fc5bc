/*
 * Sends notifications to the desktop service with asynchronous bus calls, so presenting one waits
 * for no answer. The first presentNow() asks what the service supports and queues the
 * notification; the answer sets the body format and sends the queue, and later notifications go
 * out directly. A successful reply brings the service's id, under which the notification is kept
 * in `shown` until it is closed or cancelled. The service's signals are matched against those ids,
 * and an activation hands the kept notification to the handler on the main queue.
 */
#include "Platform/Services/System/LocalNotifications.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QObject>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kApplicationName = QStringLiteral("Quillspinner");
const QString kDefaultAction = QStringLiteral("default");

QDBusMessage serviceCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

// Parent and context of the pending calls: deleting it drops them, and their lambdas no longer
// run.
class LocalNotificationsPrivate : public QObject
{
    Q_OBJECT
public:
    explicit LocalNotificationsPrivate(const QDBusConnection &connection)
        : bus(connection)
    {
        if (!bus.isConnected())
            return;
        // The signatures must match the slots: "us" is an unsigned id and a string, "uu" two
        // unsigned numbers.
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), QStringLiteral("us"), this,
            SLOT(actionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), QStringLiteral("uu"), this,
            SLOT(notificationClosed(uint, uint)));
    }

    // Let go of the signals here, while this object is whole: left to ~QObject, the bus thread would look at an
    // object half destroyed.
    ~LocalNotificationsPrivate() override
    {
        if (!bus.isConnected())
            return;
        bus.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), QStringLiteral("us"), this,
            SLOT(actionInvoked(uint, QString)));
        bus.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), QStringLiteral("uu"), this,
            SLOT(notificationClosed(uint, uint)));
    }

    void askCapabilities()
    {
        if (askedCapabilities)
            return;
        askedCapabilities = true;
        auto *watcher
            = new QDBusPendingCallWatcher(bus.asyncCall(serviceCall(QStringLiteral("GetCapabilities"))), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<QStringList> reply = *call;
            // Without an answer nothing can be shown; the notifications then log why.
            bodyMarkup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
            knowCapabilities = true;
            // The queue is emptied before sending, and knowCapabilities is already true, so a
            // notification presented from now on skips it.
            for (const LocalNotification &notification : std::exchange(waiting, {}))
                send(notification);
        });
    }

    void send(const LocalNotification &notification)
    {
        QDBusMessage call = serviceCall(QStringLiteral("Notify"));
        // A service that reads markup in the body would take a plain "<" or "&" for it.
        const QString body = bodyMarkup ? notification.body.toHtmlEscaped() : notification.body;
        // The argument order is the one Notify prescribes. An id of 0 replaces no earlier
        // notification, actions come as pairs of key and label, and -1 leaves the display time to
        // the service.
        call << kApplicationName << uint(0) << QString()
             << (notification.title.isEmpty() ? kApplicationName : notification.title) << body
             << QStringList {kDefaultAction, QStringLiteral("Open")}
             << QVariantMap {{QStringLiteral("desktop-entry"), QStringLiteral("quillspinner")}} << -1;
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notification, sentIn = generation](QDBusPendingCallWatcher *pending) {
                pending->deleteLater();
                const QDBusPendingReply<uint> reply = *pending;
                if (reply.isError()) {
                    SystemLog::write(QStringLiteral("Notification \"%1\" was not shown: %2")
                                         .arg(notification.body, reply.error().message()));
                    return;
                }
                // Sent in generation 0, then cancelAll() raised it to 1: the reply's id is closed
                // at once and never enters `shown`.
                if (sentIn != generation) {
                    close(reply.value());
                    return;
                }
                shown.insert(reply.value(), notification);
            });
    }

    void close(uint id)
    {
        QDBusMessage call = serviceCall(QStringLiteral("CloseNotification"));
        call << id;
        // Only to log a refusal; nothing waits for it.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [id](QDBusPendingCallWatcher *pending) {
            pending->deleteLater();
            if (pending->isError())
                SystemLog::write(
                    QStringLiteral("Notification %1 was not closed: %2").arg(id).arg(pending->error().message()));
        });
    }

public Q_SLOTS:
    void actionInvoked(uint id, const QString &action)
    {
        // Signals may also arrive for other programs' notifications; an id not in `shown` is not
        // acted on.
        const auto found = shown.constFind(id);
        if (action != kDefaultAction || found == shown.cend() || !activationHandler)
            return;
        // Handler and notification are copied, since NotificationClosed may remove the entry, or
        // the handler may be replaced, before the main queue gets to it.
        DispatchQueue::main().async([handler = activationHandler, notification = *found] { handler(notification); });
    }

    void notificationClosed(uint id, uint /*reason*/) { shown.remove(id); }

public:
    QDBusConnection bus;
    LocalNotifications::ActivationHandler activationHandler;
    int badgeNumber = 0;
    bool askedCapabilities = false;
    bool knowCapabilities = false;
    bool bodyMarkup = false;
    // Asked for before the service's capabilities were known.
    QList<LocalNotification> waiting;
    // Shown and not closed yet, by the service's id.
    QHash<uint, LocalNotification> shown;
    // Raised by cancelAll, so that a notification the service had not answered for yet is closed once it does.
    quint64 generation = 0;
};

LocalNotifications &LocalNotifications::shared()
{
    // Never destroyed: the bus connection must not go after the application object.
    static LocalNotifications *const instance = new LocalNotifications(QDBusConnection::sessionBus());
    return *instance;
}

LocalNotifications::LocalNotifications(const QDBusConnection &bus)
    : d(std::make_unique<LocalNotificationsPrivate>(bus))
{ }

LocalNotifications::~LocalNotifications() = default;

// True means handed over or queued, not shown: a later failure only reaches the log.
bool LocalNotifications::presentNow(const LocalNotification &notification, Error *error)
{
    if (!d->bus.isConnected()) {
        const QString description = QStringLiteral("No session bus, notification \"%1\" was not shown: %2")
                                        .arg(notification.body, d->bus.lastError().message());
        SystemLog::write(description);
        Error::set(error, Error(ErrorDomain, NoSessionBus, description));
        return false;
    }
    // Set at once, before the service has answered; 0 and negative numbers leave the badge alone.
    if (notification.badgeNumber > 0)
        d->badgeNumber = notification.badgeNumber;
    if (d->knowCapabilities) {
        d->send(notification);
    } else {
        // Only the first call asks; later ones join the queue until the answer comes.
        d->waiting.append(notification);
        d->askCapabilities();
    }
    return true;
}

// Covers three stages: still queued, sent without a reply yet, and shown.
void LocalNotifications::cancelAll()
{
    d->waiting.clear();
    ++d->generation;
    for (const uint id : d->shown.keys())
        d->close(id);
    // Not left to NotificationClosed: an action arriving after this no longer finds its
    // notification. The signals that follow remove nothing.
    d->shown.clear();
}

int LocalNotifications::badgeNumber() const
{
    return d->badgeNumber;
}

// Taken as it is, so 0 clears the badge here, unlike in presentNow().
void LocalNotifications::setBadgeNumber(int number)
{
    d->badgeNumber = number;
}

// An activation already on the main queue keeps the handler it was queued with. With an empty
// handler, actions are ignored.
void LocalNotifications::setActivationHandler(ActivationHandler handler)
{
    d->activationHandler = std::move(handler);
}

} // namespace platform

#include "LocalNotifications.moc"
