#include "Common/Library/DeviceIsPad.h"

#include "Platform/Foundation/Device.h"

bool DeviceIsPad()
{
    return platform::Device::interfaceIdiom() == platform::Device::InterfaceIdiom::Tablet;
}
