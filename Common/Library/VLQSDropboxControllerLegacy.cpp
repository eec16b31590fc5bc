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
