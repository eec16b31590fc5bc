/*
 * Reports the network status from a forced value or from a monitor that the network module
 * creates. Both live in one State, made at first use and kept until the program ends.
 */
#include "Platform/Services/Network/NetworkReachability.h"

#include "Platform/Foundation/System/ModuleLoader.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <memory>

namespace platform {

namespace {

struct State
{
    std::optional<NetworkReachability::Status> forced;
    bool tried = false;
    std::unique_ptr<NetworkReachability::Monitor> monitor;
};

State &state()
{
    static State instance;
    return instance;
}

} // namespace

NetworkReachability::Status NetworkReachability::currentReachabilityStatus()
{
    State &s = state();
    // Asked first, so a forced status never loads the module.
    if (s.forced)
        return *s.forced;
    if (!s.tried) {
        // Set before the attempt, so a failed load is neither repeated nor logged again.
        s.tried = true;
        QString reasons;
        const auto entry = reinterpret_cast<QsNetworkReachabilityEntryPoint>(loadModuleEntryPoint(
            QStringLiteral("platform_services_network"), QS_NETWORK_REACHABILITY_ENTRY_POINT, &reasons));
        if (entry)
            s.monitor.reset(entry());
        else
            SystemLog::write(QStringLiteral("The network status cannot be read: %1").arg(reasons));
    }
    // A null monitor covers both a module that did not load and an entry point that returned
    // nothing.
    return s.monitor ? s.monitor->currentStatus() : Status::NotReachable;
}

QString NetworkReachability::statusName(Status status)
{
    switch (status) {
    case Status::ReachableViaWiFi:
        return QStringLiteral("wifi");
    case Status::ReachableViaOther:
        return QStringLiteral("other");
    case Status::NotReachable:
        break;
    }
    // Also catches a value outside the enumeration.
    return QStringLiteral("none");
}

void NetworkReachability::setStatusForTesting(std::optional<Status> status)
{
    state().forced = status;
}

} // namespace platform
