#include "Common/Storage/VLQSSettingsFileManager.h"

// Placeholder: presenting the settings and reloading after outside changes land next.

void VLQSSettingsFileManager::beginPresentingSettings()
{
    setPresentingSettings(true);
}

void VLQSSettingsFileManager::stopPresentingSettings()
{
    setPresentingSettings(false);
}
