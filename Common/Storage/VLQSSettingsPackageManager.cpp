#include "Common/Storage/VLQSSettingsPackageManager.h"

// Placeholder: the package format's hooks land next.

VLQSSettingsPackageManager::VLQSSettingsPackageManager() = default;

QString VLQSSettingsPackageManager::deviceID()
{
    return {};
}

QString VLQSSettingsPackageManager::hostNameByStrippingHostFrom(const QString &)
{
    return {};
}

bool VLQSSettingsPackageManager::fileNameIsExpected(const QString &, bool *)
{
    return false;
}

VLQSSettingsFileManager::ModDates VLQSSettingsPackageManager::modDatesFromSubItemsOfURL(const QUrl &)
{
    return {};
}

VLQSSettingsFileManager::ModDates VLQSSettingsPackageManager::modDatesFromWrapper(
    const platform::FileWrapper &, const QStringList &, platform::Error *)
{
    return {};
}

platform::Error VLQSSettingsPackageManager::actuallyWriteDataReturningActions(const QVariantMap &, const QUrl &,
    VLQSSettingsFileManager *, const std::optional<QVariantMap> &, ModDates *, QVariantMap *)
{
    return {};
}

platform::Error VLQSSettingsPackageManager::actuallyWriteData(const QVariantMap &blobs, const QUrl &url,
    VLQSSettingsFileManager *manager, const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates) const
{
    return actuallyWriteDataReturningActions(blobs, url, manager, partialWriteInfo, dates, nullptr);
}

std::optional<VLQSSettingsFileManager::ModDates> VLQSSettingsPackageManager::modDatesFromURL(const QUrl &url)
{
    return modDatesFromSubItemsOfURL(url);
}

bool VLQSSettingsPackageManager::recordModDatesFrom(const platform::FileWrapper &, platform::Error *)
{
    return false;
}

void VLQSSettingsPackageManager::coordinatedReadDataThen(const ReadCompletion &) { }

qint64 VLQSSettingsPackageManager::settingsSize()
{
    return 0;
}
