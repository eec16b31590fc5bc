// Moving, backing up, restoring and resetting the settings: forwarded to the store's relocator.

#include "Common/Library/VLQSSnippetsController.h"

#include "Common/Library/VLQSSnippetsRelocating.h"

// The relocator's header declares its own callback aliases instead of borrowing the store's, so
// changing a callback's signature means changing it in both places or these calls stop compiling.
void VLQSSnippetsController::move(bool keep, const QUrl &destination, bool makeLegacy, const Completion &then)
{
    m_relocator->move(keep, destination, makeLegacy, then);
}

// Success and failure are separate callbacks because they carry different things: the modification
// date of what was written, or the error.
void VLQSSnippetsController::backupToPath(const QString &path, const SaveSuccess &success, const SaveFailure &failure)
{
    m_relocator->backupToPath(path, success, failure);
}

void VLQSSnippetsController::loadFromBackupOrSettingsAt(const QUrl &url, bool fileIsNewSettings, const Completion &then)
{
    m_relocator->loadFromBackupOrSettingsAt(url, fileIsNewSettings, then);
}

void VLQSSnippetsController::restoreSettingsFrom(const QUrl &url, const Completion &then)
{
    m_relocator->restoreSettingsFrom(url, then);
}

void VLQSSnippetsController::markEverythingDirtyAndArmSave()
{
    m_relocator->markEverythingDirtyAndArmSave();
}

// The manager is shared, so the caller's pointer stays valid after the call whichever manager the
// store ends up using.
void VLQSSnippetsController::replaceFileManager(const std::shared_ptr<VLQSSettingsFileManager> &manager)
{
    m_relocator->replaceFileManager(manager);
}

void VLQSSnippetsController::setAppropriateDelegateFor(const std::shared_ptr<VLQSDropboxController> &controller)
{
    m_relocator->setAppropriateDelegateFor(controller);
}

// The outcome is the return value, not a completion as in move or cleanUp, so the caller has it as
// soon as the call ends. The pointer is an extra output beside the error.
platform::Error VLQSSnippetsController::hardReset(QUrl *setAside)
{
    return m_relocator->hardReset(setAside);
}

platform::Error VLQSSnippetsController::deleteDefaultLocationSettings()
{
    return m_relocator->deleteDefaultLocationSettings();
}

bool VLQSSnippetsController::settingsAreInDefaultLocation() const
{
    return m_relocator->settingsAreInDefaultLocation();
}

bool VLQSSnippetsController::settingsAreLegacyFormat() const
{
    return m_relocator->settingsAreLegacyFormat();
}

QUrl VLQSSnippetsController::settingsPath() const
{
    return m_relocator->settingsPath();
}

// The discard choice goes to the relocator as it is; nothing here asks for confirmation or saves
// first.
void VLQSSnippetsController::cleanUp(bool discard, const Completion &then)
{
    m_relocator->cleanUp(discard, then);
}

// An empty optional and an empty map are different answers, so test the optional before reading
// the map.
std::optional<QVariantMap> VLQSSnippetsController::dualFileExtensionSettingsInfo() const
{
    return m_relocator->dualFileExtensionSettingsInfo();
}

void VLQSSnippetsController::replaceWithPre323SettingsThen(const Completion &then)
{
    m_relocator->replaceWithPre323SettingsThen(then);
}
