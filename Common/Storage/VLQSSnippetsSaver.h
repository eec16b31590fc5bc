#pragma once

#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsSaving.h"

#include <atomic>
#include <mutex>

// The store's saving: live saves into the settings files and one-time writes elsewhere, the clean marks a save
// earns, the files written on leaving (the keyboard's single file, the group-list proxy), the shared copy for
// applications that embed the SDK, and where those files live. Reaches the store's transactions and save scheduler
// as its friend; the store lives as long as the process, and so does its saver.
class VLQSSnippetsSaver final : public VLQSSnippetsSaving
{
public:
    // `store` may be null for a saver that only answers what needs no library (see VLQSMakeSnippetsSaver).
    explicit VLQSSnippetsSaver(VLQSSnippetsController *store);

    void saveToOptionalFilePath(const QString &path, const std::shared_ptr<VLQSSettingsFileManager> &manager,
        const SaveSuccess &success, const SaveFailure &failure) override;
    void saveNowIfTimedSaveOutstandingThen(const Completion &then) override;
    void setSettingsWriter(SettingsWriter writer) override { m_settingsWriter.set(std::move(writer)); }

    void saveBeforeExiting(platform::BackgroundTasks::Identifier *task, const Completion &saved) override;
    void writeSettingsForKeyboard(platform::BackgroundTasks::Identifier *task) override;
    bool saveGroupsProxy() override;
    void buildGroupNamesAndUIDs(QStringList *names, QStringList *uids) const override;
    std::optional<QStringList> groupsProxyAndUIDs(QStringList *uids) const override;
    void beginMonitoringSettingsFile() override;
    void stopMonitoringSettingsFile() override;
    QDateTime copySettingsLastModified() const override;
    QDateTime lastTransDateFromSettingsFile() const override;
    QDateTime updateLastTransDateFromSettingsFile() override;
    bool snippetsAreSharedOptionalModDate(QDateTime *date) const override;

    QVariantMap dataBlobsForSettings(platform::Error *error, std::optional<QVariantMap> *partialWriteInfo) override;
    bool groupInfoIsEqualToGroupInfo(const QVariantList &first, const QVariantList &second) const override;
    QVariantMap v4BlobForSettings(platform::Error *error, bool shared) override;
    std::optional<QVariantMap> v4StatisticsFrom(std::optional<QVariantMap> &statistics) const override;
    QVariantMap sharedBasicSettings() const override;

    bool sharingEnabled() const override;
    void writeSettingsToPasteboard(const QString &text, const std::optional<QDateTime> &modDateIfKnown) override;
    bool writeSettingsToFile(const QString &text, const std::optional<QDateTime> &modDateIfKnown) override;
    bool markSettingsAsUpdated(const std::optional<QDateTime> &date) override;
    std::optional<QByteArray> sharedSettingsData(platform::Error *error) override;

    QUrl settingsURL() const override;
    QUrl groupsProxyURL() const override;
    QUrl dropboxURL() const override;

private:
    // Turns the provisional clean marks of a successful live save into the transaction number its files carry.
    void commitCleanMarks(const std::optional<QVariantMap> &partialWriteInfo, qint64 used);
    void reportUnsavedChanges(VLQSSettingsFileManager &writer, const platform::Error &error, bool readOnly) const;
    void beginBackgroundTask(platform::BackgroundTasks::Identifier *task);
    void endBackgroundTask(platform::BackgroundTasks::Identifier *task);

    VLQSSnippetsController *const m_store;
    platform::LockedValue<SettingsWriter> m_settingsWriter;
    // The expiry handler (main queue) and the writers' handlers (file queue) may both try to end the task: whichever
    // comes first ends it and clears the slot, in one step.
    std::mutex m_backgroundTaskGuard;
    // Set while the save before quitting runs for a caller that reports its failure: the process is ending, and one
    // notice of the unsaved change is enough.
    std::atomic<bool> m_callerReportsSaveFailure {false};
};
