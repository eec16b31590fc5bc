#include "Submodules/VeltoFileKit/Classes/Services/VFKKitServices.h"

#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesService.h"

void VFKRegisterKitServices()
{
    VFKFTPService::registerCompanions();
    VFKWebDAVService::registerCompanions();
    VFKiTunesService::registerCompanions();
}
