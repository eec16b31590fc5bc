#pragma once

// Registers the companion classes of the kit's own services.
void VFKRegisterKitServices();
