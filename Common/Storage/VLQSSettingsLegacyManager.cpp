#include "Common/Storage/VLQSSettingsLegacyManager.h"

// Placeholder: the single file's hooks land next.

VLQSSettingsLegacyManager::VLQSSettingsLegacyManager()
{
    setLegacy(true);
}

QUrl VLQSSettingsLegacyManager::classDefaultSettingsURL()
{
    return {};
}

std::optional<VLQSSettingsFileManager::ModDates> VLQSSettingsLegacyManager::indexModDateDictFromWrapper(
    const platform::FileWrapper &)
{
    return std::nullopt;
}

QDateTime VLQSSettingsLegacyManager::modDateFromURL(const QUrl &)
{
    return {};
}

std::optional<VLQSSettingsFileManager::ModDates> VLQSSettingsLegacyManager::classModDatesFromURL(const QUrl &)
{
    return std::nullopt;
}

platform::Error VLQSSettingsLegacyManager::actuallyWriteData(
    const QVariantMap &, const QUrl &, VLQSSettingsFileManager *, const std::optional<QVariantMap> &, ModDates *) const
{
    return {};
}

void VLQSSettingsLegacyManager::coordinatedReadDataThen(const ReadCompletion &) { }

std::optional<VLQSSettingsFileManager::ModDates> VLQSSettingsLegacyManager::modDatesFromURL(const QUrl &url)
{
    return classModDatesFromURL(url);
}

platform::Error VLQSSettingsLegacyManager::removeBookmark()
{
    setTheBookmarkWrapperURL({});
    return {};
}

platform::Error VLQSSettingsLegacyManager::makeBookmarkTo(const QUrl &)
{
    return {};
}

platform::Error VLQSSettingsLegacyManager::moveSettingsTo(const QUrl &, bool)
{
    return {};
}

qint64 VLQSSettingsLegacyManager::settingsSize()
{
    return 0;
}

QUrl VLQSSettingsLegacyManager::defaultSettingsURL() const
{
    return classDefaultSettingsURL();
}
