/*
 * Loads the sockets module on demand and hands out the factory it provides. The outcome, good or
 * bad, is kept per module name under one mutex, so a test's override only changes which name is
 * looked up and leaves earlier results in place.
 */
#include "Platform/Services/Network/ByteStream.h"

#include "Platform/Foundation/System/ModuleLoader.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QHash>
#include <QMutex>

#include <utility>

namespace platform {

namespace {

struct SocketModuleState
{
    QMutex mutex;
    QString module = QStringLiteral("platform_services_sockets");
    // Each module is tried once: one that is missing stays missing for the life of the process.
    QHash<QString, QPair<SocketFactory *, QString>> tried;
};

SocketModuleState &socketModuleState()
{
    static SocketModuleState state;
    return state;
}

} // namespace

SocketFactory *socketFactory(QString *failure)
{
    SocketModuleState &state = socketModuleState();
    // Held through the load, so threads that ask together cause a single attempt.
    const QMutexLocker locker(&state.mutex);
    auto found = state.tried.find(state.module);
    if (found == state.tried.end()) {
        QString reasons;
        const auto entry = reinterpret_cast<QsSocketFactoryEntryPoint>(
            loadModuleEntryPoint(state.module, QS_SOCKET_FACTORY_ENTRY_POINT, &reasons));
        SocketFactory *factory = entry ? entry() : nullptr;
        // Covers both a module without the entry point and an entry point that answers null. Later
        // calls get the stored text without logging again.
        if (!factory) {
            reasons
                = QStringLiteral("Nearby exchange unavailable: the sockets module cannot be loaded: %1").arg(reasons);
            SystemLog::write(reasons);
        }
        found = state.tried.insert(state.module, {factory, reasons});
    }
    if (failure)
        *failure = found->second;
    return found->first;
}

ScopedSocketModuleForTesting::ScopedSocketModuleForTesting(const QString &module)
{
    const QMutexLocker locker(&socketModuleState().mutex);
    // Scopes may nest, but must end in reverse order, as each puts back the name it found.
    m_saved = std::exchange(socketModuleState().module, module);
}

ScopedSocketModuleForTesting::~ScopedSocketModuleForTesting()
{
    const QMutexLocker locker(&socketModuleState().mutex);
    socketModuleState().module = m_saved;
}

} // namespace platform
