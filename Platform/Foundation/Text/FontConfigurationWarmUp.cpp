/*
 * Starts FcInit on its own thread; destroying a joinable std::thread would terminate, hence the
 * join.
 */
#include "Platform/Foundation/Text/FontConfigurationWarmUp.h"

#include <fontconfig/fontconfig.h>

namespace platform {

FontConfigurationWarmUp::FontConfigurationWarmUp()
    : m_thread([] { FcInit(); })
{ }

FontConfigurationWarmUp::~FontConfigurationWarmUp()
{
    m_thread.join();
}

} // namespace platform
