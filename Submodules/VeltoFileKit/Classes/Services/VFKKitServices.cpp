/*
 * Fills the VFKCompanions registry with the kit's services and their companion classes. Services
 * are stored as factories under their class names, so registering creates none of them. The
 * browser and transfer classes of a service are added by its own registerCompanions(), which keeps
 * their names beside the code that uses them.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKKitServices.h"

#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKOpenInService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKTransporterService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKiCloudDriveService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesService.h"

// Must run before a service or companion is looked up by name. A new service needs a
// registerService() call here and, if it has data sources or operations, its registerCompanions()
// too.
void VFKRegisterKitServices()
{
    VFKCompanions::registerService(
        QStringLiteral("VFKDropboxService"), [] { return std::make_shared<VFKDropboxService>(); });
    VFKCompanions::registerService(QStringLiteral("VFKFTPService"), [] { return std::make_shared<VFKFTPService>(); });
    VFKCompanions::registerService(
        QStringLiteral("VFKWebDAVService"), [] { return std::make_shared<VFKWebDAVService>(); });
    VFKCompanions::registerService(
        QStringLiteral("VFKiTunesService"), [] { return std::make_shared<VFKiTunesService>(); });
    VFKDropboxService::registerCompanions();
    VFKCompanions::registerService(
        QStringLiteral("VFKiCloudDriveService"), [] { return std::make_shared<VFKiCloudDriveService>(); });
    // Has no registerCompanions() call below: it neither browses nor imports, and it exports
    // within the service object itself.
    VFKCompanions::registerService(
        QStringLiteral("VFKOpenInService"), [] { return std::make_shared<VFKOpenInService>(); });
    // Not in the share menu's list: the device's library is not available on this system.
    VFKCompanions::registerService(
        QStringLiteral("VFKTransporterService"), [] { return std::make_shared<VFKTransporterService>(); });
    VFKCompanions::registerService(
        QStringLiteral("VFKEvernoteService"), [] { return std::make_shared<VFKEvernoteService>(); });
    VFKEvernoteService::registerCompanions();
    VFKFTPService::registerCompanions();
    // Only the companions are added here. The service itself is registered by
    // setClientIDClientSecret(), because it cannot be made without the host's client.
    VFKGoogleService::registerCompanions();
    VFKWebDAVService::registerCompanions();
    VFKiTunesService::registerCompanions();
    VFKTransporterService::registerCompanions();
    VFKAlfrescoService::registerCompanions();
}
