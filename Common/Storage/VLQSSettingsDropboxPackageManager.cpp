#include "Common/Storage/VLQSSettingsDropboxPackageManager.h"

VLQSSettingsDropboxPackageManager::VLQSSettingsDropboxPackageManager() = default;

VLQSSettingsDropboxPackageManager::~VLQSSettingsDropboxPackageManager() = default;

QUrl VLQSSettingsDropboxPackageManager::localCopyURL() const
{
    QMutexLocker lock(&m_localCopyMutex);
    return m_localCopyURL;
}

void VLQSSettingsDropboxPackageManager::overrideLocalCopyLocationOrNil(const QUrl &url)
{
    QMutexLocker lock(&m_localCopyMutex);
    m_localCopyURL = url;
}

QUrl VLQSSettingsDropboxPackageManager::localDropboxCopyURL()
{
    return {};
}

platform::Error VLQSSettingsDropboxPackageManager::actuallyWriteData(const QVariantMap &blobs, const QUrl &url,
    VLQSSettingsFileManager *manager, const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates) const
{
    return VLQSSettingsPackageManager::actuallyWriteData(blobs, url, manager, partialWriteInfo, dates);
}

platform::Error VLQSSettingsDropboxPackageManager::writeDropboxAdded(
    const QList<std::shared_ptr<platform::FileWrapper>> &, const QStringList &, const QUrl &, ModDates *)
{
    return {};
}

platform::Error VLQSSettingsDropboxPackageManager::setDefaultLocation(bool)
{
    return {};
}

platform::Error VLQSSettingsDropboxPackageManager::moveSettingsTo(const QUrl &destination, bool copy)
{
    return VLQSSettingsPackageManager::moveSettingsTo(destination, copy);
}

QUrl VLQSSettingsDropboxPackageManager::dropboxURL() const
{
    const QUrl local = localCopyURL();
    return local.isEmpty() ? localDropboxCopyURL() : local;
}

void VLQSSettingsDropboxPackageManager::downloaded(const QStringList &, const QStringList &) { }
