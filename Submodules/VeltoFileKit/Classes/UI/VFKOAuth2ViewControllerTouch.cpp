/*
 * Points the base sign-in screen at the kit's bundle through one override.
 */
#include "Submodules/VeltoFileKit/Classes/UI/VFKOAuth2ViewControllerTouch.h"

#include "Submodules/VeltoFileKit/Classes/VFKResources.h"

std::shared_ptr<platform::Bundle> VFKOAuth2ViewControllerTouch::authNibBundle() const
{
    return VFKBundle();
}
