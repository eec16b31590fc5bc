// The network module's reachability monitor, on the system's network information as Qt reads it.

#include "Platform/Foundation/System/ModuleEntry.h"
#include "Platform/Services/Network/NetworkReachability.h"

#include <QNetworkInformation>

namespace {

using platform::NetworkReachability;

class QtNetworkReachability final : public NetworkReachability::Monitor
{
public:
    QtNetworkReachability()
    {
        if (!QNetworkInformation::instance())
            QNetworkInformation::loadDefaultBackend();
    }

    NetworkReachability::Status currentStatus() override
    {
        const QNetworkInformation *information = QNetworkInformation::instance();
        // No backend: the system cannot tell, and a desktop is most likely on a local link.
        if (!information)
            return NetworkReachability::Status::ReachableViaWiFi;
        if (information->reachability() == QNetworkInformation::Reachability::Disconnected)
            return NetworkReachability::Status::NotReachable;
        switch (information->transportMedium()) {
        case QNetworkInformation::TransportMedium::Cellular:
        case QNetworkInformation::TransportMedium::Bluetooth:
            return NetworkReachability::Status::ReachableViaOther;
        default:
            return NetworkReachability::Status::ReachableViaWiFi;
        }
    }
};

} // namespace

QS_MODULE_ENTRY_POINT NetworkReachability::Monitor *qsNetworkReachabilityCreate()
{
    return new QtNetworkReachability;
}
