#pragma once

#include "Common/Library/VLQSSnippetsController.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class VLQSSettingsFileManager;

// What the store asks of its saver (VLQSSnippetsSaver, beside the formats in Common/Storage). The store forwards its
// saving, leaving and sharing operations here; this library cannot include the storage code, so it knows the saver
// by this interface and the factories below only. The operations are the store's: see VLQSSnippetsController.h.
class VLQSSnippetsSaving
{
public:
    using Completion = VLQSSnippetsController::Completion;
    using SaveSuccess = VLQSSnippetsController::SaveSuccess;
    using SaveFailure = VLQSSnippetsController::SaveFailure;
    // For tests: takes what a live save built in place of the file manager's write.
    using SettingsWriter = std::function<void(
        const QVariantMap &blobs, const std::optional<QVariantMap> &partialWriteInfo, const platform::Error &error)>;

    virtual ~VLQSSnippetsSaving() = default;

    // Saving.
    virtual void saveToOptionalFilePath(const QString &path, const std::shared_ptr<VLQSSettingsFileManager> &manager,
        const SaveSuccess &success, const SaveFailure &failure)
        = 0;
    virtual void saveNowIfTimedSaveOutstandingThen(const Completion &then) = 0;
    virtual void setSettingsWriter(SettingsWriter writer) = 0;

    // Leaving.
    virtual void saveBeforeExiting(platform::BackgroundTasks::Identifier *task, const Completion &saved) = 0;
    virtual void writeSettingsForKeyboard(platform::BackgroundTasks::Identifier *task) = 0;
    virtual bool saveGroupsProxy() = 0;
    virtual void buildGroupNamesAndUIDs(QStringList *names, QStringList *uids) const = 0;
    virtual std::optional<QStringList> groupsProxyAndUIDs(QStringList *uids) const = 0;
    virtual void beginMonitoringSettingsFile() = 0;
    virtual void stopMonitoringSettingsFile() = 0;
    virtual QDateTime copySettingsLastModified() const = 0;
    virtual QDateTime lastTransDateFromSettingsFile() const = 0;
    virtual QDateTime updateLastTransDateFromSettingsFile() = 0;
    virtual bool snippetsAreSharedOptionalModDate(QDateTime *date) const = 0;

    // The library as settings files.
    virtual QVariantMap dataBlobsForSettings(platform::Error *error, std::optional<QVariantMap> *partialWriteInfo) = 0;
    virtual bool groupInfoIsEqualToGroupInfo(const QVariantList &first, const QVariantList &second) const = 0;
    virtual QVariantMap v4BlobForSettings(platform::Error *error, bool shared) = 0;
    virtual std::optional<QVariantMap> v4StatisticsFrom(std::optional<QVariantMap> &statistics) const = 0;
    virtual QVariantMap sharedBasicSettings() const = 0;

    // The shared copy for applications that embed the SDK.
    virtual bool sharingEnabled() const = 0;
    virtual void writeSettingsToPasteboard(const QString &text, const std::optional<QDateTime> &modDateIfKnown) = 0;
    virtual bool writeSettingsToFile(const QString &text, const std::optional<QDateTime> &modDateIfKnown) = 0;
    virtual bool markSettingsAsUpdated(const std::optional<QDateTime> &date) = 0;
    virtual std::optional<QByteArray> sharedSettingsData(platform::Error *error) = 0;

    // Where the store's files live.
    virtual QUrl settingsURL() const = 0;
    virtual QUrl groupsProxyURL() const = 0;
    virtual QUrl dropboxURL() const = 0;
};

// The saver of `store`; defined in Common/Storage/VLQSSnippetsSaver.cpp.
std::unique_ptr<VLQSSnippetsSaving> VLQSMakeSnippetsSaver(VLQSSnippetsController &store);
// One without a store, for the store's static operations (the sharing switch, the comparisons and conversions that
// need no library), which must not be asked to save.
std::unique_ptr<VLQSSnippetsSaving> VLQSMakeSnippetsSaver();
