#include "Common/Library/VLQSDropboxController.h"

#include "Common/Library/VLQSLogging.h"

// The single settings file's transfers come with the sync engine; until then the store's calls are only noted.

void VLQSDropboxControllerDelegate::dropboxSettingsNeedMerge(bool, MergeCompletion then)
{
    if (then)
        then(false, {}, false);
}

void VLQSDropboxController::uploadSettings()
{
    VLQSLog(QStringLiteral("uploadSettings: no single-file transfer yet"));
}

void VLQSDropboxController::mergedSettingsSavedWithLocalModDate(const QDateTime &localModDate)
{
    VLQSLog(QStringLiteral("mergedSettingsSavedWithLocalModDate: %1").arg(localModDate.toString(Qt::ISODateWithMs)));
}

void VLQSDropboxController::checkIfSettingsFileExists()
{
    VLQSLog(QStringLiteral("checkIfSettingsFileExists: no single-file transfer yet"));
}

// Until transfers exist the check never finishes, so a set-up times out instead of converting the settings.
bool VLQSDropboxController::settingsExistsDone() const
{
    return false;
}

bool VLQSDropboxController::settingsFileExists() const
{
    return false;
}

void VLQSDropboxController::firstUpload()
{
    VLQSLog(QStringLiteral("firstUpload: no single-file transfer yet"));
}

void VLQSDropboxController::firstDownload(const std::shared_ptr<platform::Operation> &)
{
    VLQSLog(QStringLiteral("firstDownload: no single-file transfer yet"));
}

void VLQSDropboxController::replaceSettings(const std::shared_ptr<platform::Operation> &)
{
    VLQSLog(QStringLiteral("replaceSettings: no single-file transfer yet"));
}
