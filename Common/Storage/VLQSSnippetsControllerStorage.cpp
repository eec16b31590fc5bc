// The store's operations that hand the library to the settings-file formats; members of VLQSSnippetsController,
// defined here so that Common/Library needs nothing from Common/Storage.

#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSV4SettingsWriter.h"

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
