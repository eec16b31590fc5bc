#pragma once

#include "Common/Library/VLQSSnippetsLoading.h"

#include <atomic>

class VLQSSettingsFileManager;

// The store's loading: the first load of the settings (the starter library, a single settings file converted to a
// package, or the located settings), installing what a file manager read, the reload after another process changed
// the settings, the single settings file synced whole through Dropbox with the merge of the device's changes
// (VLQSSnippetsLoaderMerge.cpp), and groups added from files, downloads and property lists
// (VLQSSnippetsLoaderAddGroup.cpp). Holds the load's error and the Dropbox state the load and the merge share; the
// library itself stays the store's.
class VLQSSnippetsLoader final : public VLQSSnippetsLoading
{
public:
    explicit VLQSSnippetsLoader(VLQSSnippetsController &store);

    void loadSettingsThen(const Completion &then) override;
    void loadFromWrappers(const QVariantMap &wrappers, const QDateTime &indexModDate, const Completion &then) override;
    void partialLoadFromWrappers(
        const QVariantMap &wrappers, const QDateTime &indexModDate, const Completion &then, bool lockHeld) override;
    void tasksAfterReadingSettings() override;
    platform::Error loadError() const override { return m_loadError.get(); }
    void setLoadError(const platform::Error &error) override { m_loadError.set(error); }
    bool updatingFromDropboxDownload() const override { return m_updatingFromDropboxDownload; }
    void setUpdatingFromDropboxDownload(bool updating) override { m_updatingFromDropboxDownload = updating; }
    std::shared_ptr<VLQSDropboxController> dropboxController() const override { return m_dropboxController.get(); }
    void setDropboxController(const std::shared_ptr<VLQSDropboxController> &controller) override
    {
        m_dropboxController.set(controller);
    }

    void notifyDropboxNewSettings(const QDateTime &modificationDate, bool wasMergeSave) override;
    void dropboxSettingsNeedMerge(bool needsMerge, MergeCompletion then) override;
    bool merge(const QVariantMap &device) override;

    GroupPtr addGroupFromDownload(const QUrl &source, const QString &path, const GroupPtr &replace) override;
    GroupPtr addGroupFromFile(
        const QString &path, bool localCopy, const GroupPtr &replace, const QString &name) override;
    GroupPtr addGroupFromDownloadData(
        const QByteArray &data, const QUrl &url, const QString &name, bool localCopy) override;
    QString addGroupFromPlist(const QVariantMap &plist) override;

private:
    using GroupList = VLQSSnippetsController::GroupList;
    using SnippetPtr = VLQSSnippetsController::SnippetPtr;

    // The load's branches and steps.
    platform::Error loadDefaultSettingsThen(const Completion &then);
    platform::Error convertSingleFileThen(
        const std::shared_ptr<VLQSSettingsFileManager> &single, const Completion &then);
    void readSettingsThen(const std::shared_ptr<VLQSSettingsFileManager> &manager, const Completion &then);
    void writeNewPackageThen(const std::shared_ptr<VLQSSettingsFileManager> &manager, const Completion &then);
    void startDropboxAfterLoad();
    // The answer to the reload of a downloaded single settings file; on the access queue holding the lock.
    struct DropboxReplacement;
    using ReplacementAnswer
        = void (VLQSSnippetsLoader::*)(const std::shared_ptr<DropboxReplacement> &, const platform::Error &);
    void dropboxReloadAnswered(const std::shared_ptr<DropboxReplacement> &replacement, const platform::Error &loaded);
    void dropboxRestoreAnswered(const std::shared_ptr<DropboxReplacement> &replacement, const platform::Error &loaded);
    // Loads the settings and hands the answer to `answered` on the access queue.
    void reloadOnAccessQ(const std::shared_ptr<DropboxReplacement> &replacement, ReplacementAnswer answered);

    VLQSSnippetsController &m_store;
    VLQSSnippetsModel &m_model;
    VLQSSettingsTransactions &m_transactions;
    VLQSSaveScheduler &m_saveScheduler;
    platform::LockedValue<platform::Error> m_loadError;
    std::atomic<bool> m_updatingFromDropboxDownload {false};
    platform::LockedValue<std::shared_ptr<VLQSDropboxController>> m_dropboxController;
};
