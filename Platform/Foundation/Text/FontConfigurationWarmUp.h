#pragma once

#include <thread>

namespace platform {

// Loads the font configuration on a worker thread while the program builds its first window: parsing it takes a
// few milliseconds that would otherwise fall on the main thread at the first text it measures. Whoever needs the
// configuration first waits for it or loads it alongside; either way one configuration wins. Joins at destruction.
class FontConfigurationWarmUp
{
public:
    FontConfigurationWarmUp();
    ~FontConfigurationWarmUp();
    FontConfigurationWarmUp(const FontConfigurationWarmUp &) = delete;
    FontConfigurationWarmUp &operator=(const FontConfigurationWarmUp &) = delete;

private:
    std::thread m_thread;
};

} // namespace platform
