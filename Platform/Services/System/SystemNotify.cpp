#include "Platform/Services/System/SystemNotify.h"

#include "Platform/Foundation/System/SystemLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

namespace platform {

namespace {

const QString kPath = QStringLiteral("/com/quillspinner/SystemNotify");
const QString kInterface = QStringLiteral("com.quillspinner.SystemNotify");
const QString kSignal = QStringLiteral("Notify");

// A bus that does not answer must not hold the caller (maybe the main thread) for D-Bus's default 25 seconds.
constexpr int kDeliveryTimeoutMs = 2000;

// Answers whether the bus has handled everything this connection sent before: the bus answers in order.
QDBusMessage pingBus(const QDBusConnection &bus)
{
    return bus.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
        QDBus::Block, kDeliveryTimeoutMs);
}

struct Registration
{
    QString name;
    DispatchQueue queue;
    std::function<void()> handler;
    // Cleared by cancel, so that a run already queued does nothing.
    std::shared_ptr<std::atomic<bool>> live;
};

// One match rule for every name: the registrations sort the signals out.
class Listener : public QObject
{
    Q_OBJECT
public:
    std::mutex mutex;
    QHash<int, Registration> registrations;
    int lastToken = 0;
    bool hooked = false;

public Q_SLOTS:
    void notify(const QString &name)
    {
        std::lock_guard lock(mutex);
        for (const Registration &registration : std::as_const(registrations)) {
            if (registration.name != name)
                continue;
            registration.queue.async([live = registration.live, handler = registration.handler] {
                if (*live)
                    handler();
            });
        }
    }
};

Listener &listener()
{
    // Lives as long as the process, on the application thread where Qt D-Bus delivers its signals.
    static Listener *const instance = [] {
        auto *created = new Listener;
        if (QCoreApplication *application = QCoreApplication::instance())
            created->moveToThread(application->thread());
        return created;
    }();
    return *instance;
}

} // namespace

void SystemNotify::post(const QString &name)
{
    // Qt keeps one session connection per process, made on first use and shared by all threads; a failed one stays
    // failed, so a missing bus costs one attempt.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        static std::once_flag logged;
        std::call_once(logged, [&bus] {
            SystemLog::write(QStringLiteral("No session bus, system-wide notifications are not sent: %1")
                                 .arg(bus.lastError().message()));
        });
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kSignal);
    signal << name;
    if (!bus.send(signal)) {
        SystemLog::write(QStringLiteral("Notify %1 was not sent: %2").arg(name, bus.lastError().message()));
        return;
    }
    // Qt sends from its own thread later, and drops what is still queued when the process ends: a round trip to the
    // bus makes sure the bus has the signal when post returns.
    const QDBusMessage reply = pingBus(bus);
    if (reply.type() != QDBusMessage::ReplyMessage)
        SystemLog::write(QStringLiteral("Notify %1 may not have reached the bus: %2").arg(name, reply.errorMessage()));
}

std::optional<int> SystemNotify::registerDispatch(
    const QString &name, DispatchQueue queue, std::function<void()> handler, Error *error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Error::set(error,
            Error(ErrorDomain, NoSessionBus,
                QStringLiteral("No session bus to listen on: %1").arg(bus.lastError().message())));
        return std::nullopt;
    }
    Listener &hub = listener();
    std::lock_guard lock(hub.mutex);
    if (!hub.hooked) {
        if (!bus.connect(QString(), kPath, kInterface, kSignal, QStringLiteral("s"), &hub, SLOT(notify(QString)))) {
            Error::set(error,
                Error(ErrorDomain, ListenFailed,
                    QStringLiteral("Cannot listen for %1: %2").arg(name, bus.lastError().message())));
            return std::nullopt;
        }
        // The bus takes the match rule before answering, so a signal posted once this returns is heard.
        const QDBusMessage reply = pingBus(bus);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            bus.disconnect(QString(), kPath, kInterface, kSignal, QStringLiteral("s"), &hub, SLOT(notify(QString)));
            Error::set(error,
                Error(ErrorDomain, ListenFailed,
                    QStringLiteral("Cannot listen for %1: %2").arg(name, reply.errorMessage())));
            return std::nullopt;
        }
        hub.hooked = true;
    }
    const int token = ++hub.lastToken;
    hub.registrations.insert(
        token, Registration {name, std::move(queue), std::move(handler), std::make_shared<std::atomic<bool>>(true)});
    return token;
}

void SystemNotify::cancel(int token)
{
    Listener &hub = listener();
    std::lock_guard lock(hub.mutex);
    const auto found = hub.registrations.constFind(token);
    if (found == hub.registrations.cend())
        return;
    *found->live = false;
    hub.registrations.erase(found);
}

} // namespace platform

#include "SystemNotify.moc"
