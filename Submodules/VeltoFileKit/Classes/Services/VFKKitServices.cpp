#include "Submodules/VeltoFileKit/Classes/Services/VFKKitServices.h"

void VFKRegisterKitServices() { }
