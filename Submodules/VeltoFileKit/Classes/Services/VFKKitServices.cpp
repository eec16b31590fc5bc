#include "Submodules/VeltoFileKit/Classes/Services/VFKKitServices.h"

#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPService.h"

void VFKRegisterKitServices()
{
    VFKFTPService::registerCompanions();
}
