#include "Platform/Services/System/SystemNotify.h"

#include "Platform/Foundation/System/SystemLog.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include <mutex>

namespace platform {

namespace {

// A bus that does not answer must not hold the caller (maybe the main thread) for D-Bus's default 25 seconds.
constexpr int kDeliveryTimeoutMs = 2000;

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
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/quillspinner/SystemNotify"),
        QStringLiteral("com.quillspinner.SystemNotify"), QStringLiteral("Notify"));
    signal << name;
    if (!bus.send(signal)) {
        SystemLog::write(QStringLiteral("Notify %1 was not sent: %2").arg(name, bus.lastError().message()));
        return;
    }
    // Qt sends from its own thread later, and drops what is still queued when the process ends: a round trip to the
    // bus, which answers in order, makes sure the bus has the signal when post returns.
    const QDBusMessage reply = bus.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
        QDBus::Block, kDeliveryTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        SystemLog::write(QStringLiteral("Notify %1 may not have reached the bus: %2").arg(name, reply.errorMessage()));
}

} // namespace platform
