/*
 * Asks Device on each call, so a later setInterfaceIdiom shows at once.
 */
#include "Platform/Foundation/System/DeviceIsPad.h"

#include "Platform/Foundation/System/Device.h"

bool DeviceIsPad()
{
    return platform::Device::interfaceIdiom() == platform::Device::InterfaceIdiom::Tablet;
}
