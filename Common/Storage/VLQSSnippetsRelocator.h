#pragma once

#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsRelocating.h"

// Moving, backing up, restoring and resetting the store's settings, and the older-extension recovery: which file
// manager the store holds, and the library put back when a load from another file fails. Holds no state of its own;
// the file manager stays the store's, which the loads and saves share.
class VLQSSnippetsRelocator final : public VLQSSnippetsRelocating
{
public:
    // Made in the store's constructor: keeps references only.
    explicit VLQSSnippetsRelocator(VLQSSnippetsController &store);

    void move(bool keep, const QUrl &destination, bool makeLegacy, const Completion &then) override;
    void backupToPath(const QString &path, const SaveSuccess &success, const SaveFailure &failure) override;
    void loadFromBackupOrSettingsAt(const QUrl &url, bool fileIsNewSettings, const Completion &then) override;
    void restoreSettingsFrom(const QUrl &url, const Completion &then) override;
    void markEverythingDirtyAndArmSave() override;
    void replaceFileManager(const std::shared_ptr<VLQSSettingsFileManager> &manager) override;
    void setAppropriateDelegateFor(const std::shared_ptr<VLQSDropboxController> &controller) override;
    platform::Error hardReset(QUrl *setAside) override;
    platform::Error deleteDefaultLocationSettings() override;
    bool settingsAreInDefaultLocation() const override;
    bool settingsAreLegacyFormat() const override;
    QUrl settingsPath() const override;
    void cleanUp(bool discard, const Completion &then) override;
    std::optional<QVariantMap> dualFileExtensionSettingsInfo() const override;
    void replaceWithPre323SettingsThen(const Completion &then) override;
    void quiesceFileManager(int timeoutMs) override;

private:
    VLQSSnippetsController &m_store;
    VLQSSettingsTransactions &m_transactions;
    VLQSSaveScheduler &m_saveScheduler;
};
