#pragma once

#include <QString>

#include <optional>

namespace platform {

// How the device reaches the network now, as the system's network information tells it. Any local link (Wi-Fi or
// wired) counts as Wi-Fi, as desktop users expect, and so does a system that cannot tell. The monitor sits in the
// network module, loaded at the first question; without the module the answer is "not reachable". Main thread.
class NetworkReachability
{
public:
    enum class Status { NotReachable, ReachableViaWiFi, ReachableViaOther };

    // The module's side: answers the current status.
    class Monitor
    {
    public:
        virtual ~Monitor() = default;
        virtual Status currentStatus() = 0;
    };

    static Status currentReachabilityStatus();
    static bool isReachableViaWiFi() { return currentReachabilityStatus() == Status::ReachableViaWiFi; }
    static QString statusName(Status status);

    // Tests: every answer is `status` from now on; none gives the module's again.
    static void setStatusForTesting(std::optional<Status> status);
};

} // namespace platform

using QsNetworkReachabilityEntryPoint = platform::NetworkReachability::Monitor *(*)();
#define QS_NETWORK_REACHABILITY_ENTRY_POINT "qsNetworkReachabilityCreate"
