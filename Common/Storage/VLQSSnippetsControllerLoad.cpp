/*
 * Answers load requests with error 19 before the call returns, leaving the store untouched, and
 * brings the sort order and the settings-derived properties up to date.
 */
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsFileManager.h"

// Placeholder: loading lands next.

void VLQSSnippetsController::loadSettingsThen(const Completion &then)
{
    then(snippetsError(19, {{QStringLiteral("desc"), QStringLiteral("Reading.")}}));
}

void VLQSSnippetsController::loadFromWrappers(const QVariantMap &, const QDateTime &, const Completion &then)
{
    then(snippetsError(19, {{QStringLiteral("desc"), QStringLiteral("Reading.")}}));
}

void VLQSSnippetsController::partialLoadFromWrappers(const QVariantMap &, const QDateTime &, const Completion &then)
{
    // An empty completion is allowed here, whereas the two loads above call theirs unchecked and
    // need one.
    if (then)
        then(snippetsError(19, {{QStringLiteral("desc"), QStringLiteral("Reading.")}}));
}

void VLQSSnippetsController::tasksAfterReadingSettings()
{
    updateSortOrder();
    updatePropertiesWithSettings();
}
