// Moving, backing up, restoring and resetting the settings, and the older-extension recovery.

#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSSettingsFileManager.h"

// The completion runs before this returns, with a default-constructed error, and is called
// unchecked, so it must not be empty.
void VLQSSnippetsController::move(bool, const QUrl &, bool, const Completion &then)
{
    then(platform::Error());
}

// Only the failure callback is called, and its error is default-constructed; a caller must go by
// which callback ran, not by the error's contents.
void VLQSSnippetsController::backupToPath(const QString &, const SaveSuccess &, const SaveFailure &failure)
{
    failure(platform::Error());
}

void VLQSSnippetsController::loadFromBackupOrSettingsAt(const QUrl &, bool, const Completion &then)
{
    then(platform::Error());
}

// Saves that name no manager fetch fileMgr() when they start, so one already writing keeps the
// manager it took.
void VLQSSnippetsController::replaceFileManager(const std::shared_ptr<VLQSSettingsFileManager> &manager)
{
    setFileMgr(manager);
}

void VLQSSnippetsController::setAppropriateDelegateFor(const std::shared_ptr<VLQSDropboxController> &) { }

platform::Error VLQSSnippetsController::hardReset()
{
    return {};
}

platform::Error VLQSSnippetsController::deleteDefaultLocationSettings()
{
    return {};
}

bool VLQSSnippetsController::settingsAreInDefaultLocation() const
{
    return true;
}

bool VLQSSnippetsController::settingsAreLegacyFormat() const
{
    return false;
}

// The URL is empty, so test isValid() or isEmpty() before building a path from it.
QUrl VLQSSnippetsController::settingsPath() const
{
    return {};
}

void VLQSSnippetsController::cleanUp(bool, const Completion &then)
{
    then(platform::Error());
}

std::optional<QVariantMap> VLQSSnippetsController::dualFileExtensionSettingsInfo() const
{
    return std::nullopt;
}

void VLQSSnippetsController::replaceWithPre323SettingsThen(const Completion &then)
{
    then(platform::Error());
}
