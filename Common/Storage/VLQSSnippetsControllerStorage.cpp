// The store's operations that hand the library to the settings-file formats; members of VLQSSnippetsController,
// defined here so that Common/Library needs nothing from Common/Storage.

#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSV4SettingsWriter.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/SystemLog.h"

QVariantMap VLQSSnippetsController::dataBlobsForSettings(
    platform::Error *error, std::optional<QVariantMap> *partialWriteInfo)
{
    return VLQSSettingsPackageFormat::dataBlobsForSettings(*this, error, partialWriteInfo);
}

bool VLQSSnippetsController::groupInfoIsEqualToGroupInfo(const QVariantList &first, const QVariantList &second)
{
    return VLQSSettingsPackageFormat::groupInfoIsEqualToGroupInfo(first, second);
}

QVariantMap VLQSSnippetsController::v4BlobForSettings(platform::Error *error, bool shared)
{
    return VLQSV4SettingsWriter::v4BlobForSettings(*this, error, shared);
}

std::optional<QVariantMap> VLQSSnippetsController::v4StatisticsFrom(std::optional<QVariantMap> &statistics)
{
    return VLQSV4SettingsWriter::v4StatisticsFrom(statistics);
}

QVariantMap VLQSSnippetsController::sharedBasicSettings() const
{
    return VLQSV4SettingsWriter::sharedBasicSettings(settings());
}

namespace {

// The settings folder, set up for the store's group first when no group was chosen yet.
QString settingsFolder(const QString &appGroupID)
{
    if (!VLQSSettingsFileManager::appGroupInited())
        VLQSSettingsFileManager::initContainerURLWithAppGroupID(appGroupID);
    return VLQSSettingsFileManager::containerURL(nullptr).toLocalFile();
}

} // namespace

QUrl VLQSSnippetsController::settingsURL() const
{
    const QString group = appGroupID();
    const bool keyboard
        = group == kVLQSDefaultAppGroupID || group == QLatin1String("group.com.veltoworks.beta.qstouch");
    const QUrl url = QUrl::fromLocalFile(settingsFolder(group) + QLatin1Char('/')
        + (keyboard ? QStringLiteral("Keyboard.quillspinner") : kVLQSLegacyFileName));
    platform::SystemLog::write(QStringLiteral("settings URL: %1").arg(url.toString()));
    return url;
}

QUrl VLQSSnippetsController::groupsProxyURL() const
{
    return QUrl::fromLocalFile(settingsFolder(appGroupID()) + QStringLiteral("/Groups.proxy"));
}

QUrl VLQSSnippetsController::dropboxURL() const
{
    return QUrl::fromLocalFile(
        platform::HomeDirectory::filePath(QStringLiteral("Documents/Settings from Dropbox.quillspinner")));
}
