#include "Common/Storage/VLQSSettingsFileManager.h"

#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"

// Placeholder: finding the settings folder and the settings, and the location bookmark, land next.

platform::Error VLQSSettingsFileManager::removeBookmark()
{
    return {};
}

platform::Error VLQSSettingsFileManager::makeBookmarkTo(const QUrl &)
{
    return {};
}

QUrl VLQSSettingsFileManager::legacySettingsURL() const
{
    return {};
}

void VLQSSettingsFileManager::initContainerURLWithAppGroupID(const QString &) { }

bool VLQSSettingsFileManager::appGroupInited()
{
    return true;
}

QUrl VLQSSettingsFileManager::containerURL(platform::Error *)
{
    return {};
}

bool VLQSSettingsFileManager::charsNotInUIDs(QChar)
{
    return false;
}

QStringList VLQSSettingsFileManager::bookmarkResourceKeys()
{
    return {};
}

platform::Error VLQSSettingsFileManager::checkSettingsFileAt(const QUrl &, bool, bool *, QUrl *)
{
    return {};
}

VLQSSettingsFileManager::Ptr VLQSSettingsFileManager::locateSettings(bool *, bool *, QString *, platform::Error *)
{
    return nullptr;
}

std::shared_ptr<VLQSSettingsPackageManager> VLQSSettingsFileManager::defaultFileManagerWithError(platform::Error *)
{
    return nullptr;
}

std::shared_ptr<VLQSSettingsLegacyManager> VLQSSettingsFileManager::defaultLegacyManagerWithError(platform::Error *)
{
    return nullptr;
}

platform::Error VLQSSettingsFileManager::classRemoveBookmark()
{
    return {};
}

platform::Error VLQSSettingsFileManager::wipeSettings()
{
    return {};
}
