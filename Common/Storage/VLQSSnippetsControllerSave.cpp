#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsFileManager.h"

// Placeholder: saving and leaving land next.

void VLQSSnippetsController::saveToOptionalFilePath(
    const QString &, const std::shared_ptr<VLQSSettingsFileManager> &, const SaveSuccess &, const SaveFailure &failure)
{
    if (failure)
        failure(snippetsError(19, {{QStringLiteral("desc"), QStringLiteral("Writing.")}}));
}

void VLQSSnippetsController::saveBeforeExiting(platform::BackgroundTasks::Identifier *task)
{
    if (task)
        platform::BackgroundTasks::endTask(*task);
}

void VLQSSnippetsController::writeSettingsForKeyboard(platform::BackgroundTasks::Identifier *task)
{
    if (task)
        platform::BackgroundTasks::endTask(*task);
}

bool VLQSSnippetsController::saveGroupsProxy()
{
    return false;
}

void VLQSSnippetsController::buildGroupNamesAndUIDs(QStringList *, QStringList *) const { }

std::optional<QStringList> VLQSSnippetsController::groupsProxyAndUIDs(QStringList *) const
{
    return std::nullopt;
}

void VLQSSnippetsController::beginMonitoringSettingsFile() { }

void VLQSSnippetsController::stopMonitoringSettingsFile() { }

void VLQSSnippetsController::saveNowIfTimedSaveOutstandingThen(const Completion &then)
{
    if (then)
        then({});
}

QDateTime VLQSSnippetsController::copySettingsLastModified() const
{
    return {};
}

QDateTime VLQSSnippetsController::lastTransDateFromSettingsFile() const
{
    return {};
}

QDateTime VLQSSnippetsController::updateLastTransDateFromSettingsFile()
{
    return {};
}

bool VLQSSnippetsController::snippetsAreSharedOptionalModDate(QDateTime *date)
{
    if (date)
        *date = {};
    return false;
}
