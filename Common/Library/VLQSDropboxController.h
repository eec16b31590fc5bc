#pragma once

#include "Common/Library/VLQSDropboxCreateFolderOperation.h"
#include "Common/Library/VLQSDropboxDeleteOperation.h"
#include "Common/Library/VLQSDropboxDownloadOperation.h"
#include "Common/Library/VLQSDropboxMetadataOperation.h"
#include "Common/Library/VLQSDropboxOperationCodes.h"
#include "Common/Library/VLQSDropboxPackageUpdateOperation.h"
#include "Common/Library/VLQSDropboxUploadOperation.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/Foundation/System/Error.h"
#include "Platform/Foundation/Time/TimerSource.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {
class Operation;
} // namespace platform

class VLQSDropboxStoring;
class VLQSSettingsDropboxPackageManager;
class VLQSSnippetsController;

// What the Dropbox sync controller calls back: the store for the single settings file, the package mirror for a
// synced package. Every operation is optional; the defaults answer nothing and do nothing.
class VLQSDropboxControllerDelegate
{
public:
    virtual ~VLQSDropboxControllerDelegate();

    // The local copy that downloads go to; empty when this delegate keeps none.
    virtual QUrl dropboxURL() const;
    // Package sync: entries the controller downloaded into the local mirror, and entries removed on Dropbox.
    virtual void downloaded(const QStringList &downloaded, const QStringList &removed);
    // Single-file sync: success, the local settings date to record (invalid for none), and whether the controller
    // drops the upload it queued behind the download (the delegate saves and uploads by itself).
    using MergeCompletion = std::function<void(bool success, const QDateTime &localModDate, bool dropUpload)>;
    // Single-file sync: the file downloaded to dropboxURL() takes the device settings' place, merged with the
    // device's changes when `needsMerge` or a local change asks for it. Called in a barrier on the store's access
    // queue; `then` runs once on every path. The default answers a failure.
    virtual void dropboxSettingsNeedMerge(bool needsMerge, MergeCompletion then);
};

// Keeps the settings in step with their copy on Dropbox: a package synced file by file with a local mirror, or the
// single settings file. One controller at a time; its transfers run one after another on its queue, ordered by
// dependencies only; a 60 s timer checks Dropbox while sync is on and nothing holds it paused. Failures go to
// abortOperationsWithError, which retries at the next check or stops sync. Tests install recording controllers
// with setShared.
class VLQSDropboxController : public std::enable_shared_from_this<VLQSDropboxController>,
                              public VLQSDropboxDownloadOperationDelegate,
                              public VLQSDropboxMetadataOperationDelegate,
                              public VLQSDropboxUploadOperationDelegate,
                              public VLQSDropboxCreateFolderOperationDelegate,
                              public VLQSDropboxDeleteOperationDelegate
{
public:
    using ErrorBlock = std::function<void(const platform::Error &error)>;
    using ExistsCallback = std::function<void(const platform::Error &error, const platform::DropboxMetadata &metadata)>;
    using ClientFactory = std::function<std::shared_ptr<platform::DropboxRestClient>()>;

    static constexpr double kPeriodicInterval = 60.0;
    static constexpr double kFailureWindow = 90.0;
    static inline const QString kPackageName = QStringLiteral("Settings.quillspinnersettings");
    // Package files whose delete on Dropbox failed, retried at each check (a list of Dropbox paths).
    static inline const QString kFailedDeletesKey = QStringLiteral("DropboxFailedDeletes");

    VLQSDropboxController();
    virtual ~VLQSDropboxController();

    // Made on first use.
    static std::shared_ptr<VLQSDropboxController> sharedDropboxController();
    // Replaces the shared controller (tests' recording ones); null drops it, so the next use makes a new one.
    static void setShared(std::shared_ptr<VLQSDropboxController> controller);
    // What makes the REST clients: by default one on the shared account, none while there is no account.
    static void setClientFactoryForTesting(ClientFactory factory);

    // Not owned.
    virtual void setDelegate(const std::weak_ptr<VLQSDropboxControllerDelegate> &delegate);
    std::shared_ptr<VLQSDropboxControllerDelegate> delegate() const;
    // The next download of the single settings file merges when set.
    virtual void setNeedsMerge(bool needsMerge);
    bool needsMerge() const { return m_needsMerge.load(); }
    // One periodic check now, unless paused.
    virtual void downloadSettingsIfNotSuspended();
    void periodicDownload();
    // Brings the local mirror in step with a local write (`update`), then uploads the added entries and deletes the
    // removed ones on Dropbox, each step after the one before.
    virtual void uploadPackageSettingsUpdate(
        const std::shared_ptr<platform::Operation> &update, const QStringList &added, const QStringList &removed);
    // The failure policy: cancels every queued operation, then records the failure or stops sync.
    virtual void abortOperationsWithError(const platform::Error &error);
    void clearErrorState();
    void cancelOperations();

    // YES adds one pause of the periodic checks, NO removes one (an unmatched NO is logged); nothing while no
    // controller exists.
    static void suspendDropboxActivities(bool suspend);
    static int suspensionCount();
    // Cancels the work, ends the timer and drops the controller; the next use makes a fresh one.
    static void stopDropboxActivities();
    // Also forgets the dates of the single-file sync.
    static void stopAllDropbox();
    static void unlinkFromDropbox();
    // True after a stop while no controller has been made since.
    static bool dropboxActivitiesStopped();
    // For tests: no controller, not stopped, default clients.
    static void resetActivitiesForTesting();

    virtual bool hasDownloadQueued() const { return m_hasDownloadQueued.load(); }
    virtual bool hasUploadQueued() const { return m_hasUploadQueued.load(); }
    bool haveSucceeded() const { return m_haveSucceeded.load(); }
    qint64 suspendTimer() const { return m_suspendTimer.load(); }
    bool hasPeriodicTimer() const;
    QString settingsPath() const;
    void setSettingsPath(const QString &path);
    std::optional<platform::DropboxMetadata> metadata() const;
    void setMetadata(const std::optional<platform::DropboxMetadata> &metadata);
    double recentFailureTimestamp() const;
    platform::Error recentFailureError() const;
    void setErrorHandler(ErrorBlock handler);
    ErrorBlock errorHandler() const;
    std::shared_ptr<VLQSDropboxDeleteOperation> deleteOp() const;
    std::shared_ptr<VLQSDropboxPackageUpdateOperation> updateOp() const;
    std::shared_ptr<platform::DropboxRestClient> restClient() const { return m_restClient; }

    // Package sync: downloads.
    std::shared_ptr<VLQSDropboxDownloadOperation> downloadPackageSettings();
    std::shared_ptr<VLQSDropboxPackageUpdateOperation> createUpdateOpForDelegate(
        const std::weak_ptr<VLQSDropboxControllerDelegate> &delegate);
    platform::Error queueIndividualDownloadOpsWithMetadata(
        const platform::DropboxMetadata &listing, const QStringList &localDeletions, QStringList *uploadCandidates);
    // The live entry of that name in a package listing, if any.
    static std::optional<platform::DropboxMetadata> subFileMetadataFrom(
        const std::optional<platform::DropboxMetadata> &listing, const QString &name);
    void checkIfSettingsPackageExistsIn(const QString &folder, ExistsCallback callback);
    void downloadPackageSettingsAndSyncFrom(const QString &path, ErrorBlock then);

    // Package sync: uploads.
    void queueIndividualUploadOpsForFiles(const QStringList &names,
        const std::optional<platform::DropboxMetadata> &listing, const std::shared_ptr<platform::Operation> &dependOn);
    void initialUploadPackageTo(const QString &folder, const std::optional<platform::DropboxMetadata> &replacing,
        const std::shared_ptr<VLQSSettingsDropboxPackageManager> &manager, ErrorBlock then);
    // A package manager whose mirror is the temporary one beside the normal mirror.
    static std::shared_ptr<VLQSSettingsDropboxPackageManager> fileMgrForDropboxUpload();
    static platform::Error moveTempFileMgrToNormal(const std::shared_ptr<VLQSSettingsDropboxPackageManager> &manager);

    // The transfers' reports.
    void restClientLoadedFile(platform::DropboxRestClient *client, const QString &localPath,
        const platform::DropboxMetadata &metadata, qint32 operation) override;
    void restClientLoadFileFailedWithError(
        platform::DropboxRestClient *client, const platform::Error &error, qint32 operation) override;
    void restClientLoadedMetadata(
        platform::DropboxRestClient *client, const platform::DropboxMetadata &metadata, qint32 operation) override;
    void restClientMetadataUnchangedAtPath(
        platform::DropboxRestClient *client, const QString &path, qint32 operation) override;
    void restClientLoadMetadataFailedWithError(
        platform::DropboxRestClient *client, const platform::Error &error, qint32 operation) override;
    void restClientUploadedFile(platform::DropboxRestClient *client, const QString &destPath, const QString &srcPath,
        const platform::DropboxMetadata &metadata, qint32 operation, const QDateTime &localModDate) override;
    void restClientUploadFileFailedWithError(
        platform::DropboxRestClient *client, const platform::Error &error, qint32 operation) override;
    void restClientCreatedFolder(
        platform::DropboxRestClient *client, const platform::DropboxMetadata &folder, qint32 operation) override;
    void restClientCreateFolderFailedWithError(
        platform::DropboxRestClient *client, const platform::Error &error, qint32 operation) override;
    void restClientDeletedPath(platform::DropboxRestClient *client, const QString &path, qint32 operation) override;
    void restClientDeletePathFailedWithError(
        platform::DropboxRestClient *client, const platform::Error &error, qint32 operation) override;

    // For tests: the queue's operations, and waiting until none is left.
    platform::OperationQueue &opQueue() { return m_opQueue; }

protected:
    // What the first use does once the controller is shared: sync's path, and the timer while sync is on.
    void initialize(const ClientFactory &factory);
    // Where the shared reports hand the single settings file's transfers over.
    void compatibilityPeriodicDownload();
    void compatibilityLoadedFile(const platform::DropboxMetadata &metadata, qint32 operation);
    void compatibilityLoadFileFailed(const platform::Error &error, qint32 operation);
    void compatibilityLoadedMetadata(const platform::DropboxMetadata &metadata, qint32 operation);
    void compatibilityMetadataUnchanged(qint32 operation);
    void compatibilityMetadataFailed(const platform::Error &error, qint32 operation);
    void compatibilityUploaded(const QString &destPath, const platform::DropboxMetadata &metadata, qint32 operation,
        const QDateTime &localModDate);
    void compatibilityUploadFailed(qint32 operation);

public:
    // Compatibility sync
    // The single settings file, whole, after a save.
    virtual void uploadSettings();
    // After a save of merged settings: the local date the merge left, recorded as "dropboxLastLocalModDate".
    virtual void mergedSettingsSavedWithLocalModDate(const QDateTime &localModDate);
    // Whether Compatibility settings exist on Dropbox: started by checkIfSettingsFileExists, answered by
    // settingsFileExists once settingsExistsDone.
    virtual void checkIfSettingsFileExists();
    virtual bool settingsExistsDone() const;
    virtual bool settingsFileExists() const;
    // Why the last check could not tell (null when it could): nothing was uploaded, and the set-up stops.
    virtual platform::Error settingsExistsError() const;
    // The set-up's three ways: the device's file as the first copy, the Dropbox copy downloaded, the Dropbox copy
    // replaced. `progress` (may be null) is made to wait for the transfers queued.
    virtual void firstUpload();
    virtual void firstDownload(const std::shared_ptr<platform::Operation> &progress);
    virtual void replaceSettings(const std::shared_ptr<platform::Operation> &progress);
    // A check of the file's date on Dropbox, downloading it when it changed; null while a download is queued.
    std::shared_ptr<VLQSDropboxDownloadOperation> downloadSettings();
    // An upload of the settings file (code 8, or 9 to replace what is there), after `dependsOn` when given.
    void queueUploadOperation(qint32 code, const std::shared_ptr<platform::Operation> &dependsOn);
    // The downloaded file handed to the delegate, on the store's access queue; `upload` waits for it.
    void updateSettingsWithDelegate(const std::optional<platform::DropboxMetadata> &metadata,
        const std::shared_ptr<VLQSDropboxUploadOperation> &upload);
    // Asks Dropbox for the file's date: code 5 records it as downloaded, 6 as uploaded too.
    void storeLastModified(qint32 code);

private:
    // Logged, never fatal; the log names the source file of the call.
    static void programmingError(const char *method, const QString &message, const char *file = __builtin_FILE());
    // Dropbox has nothing at the path asked about.
    static bool isNotFound(const platform::Error &error);
    void setPackageManagerDelegate(const std::shared_ptr<VLQSSettingsDropboxPackageManager> &manager);

    // Runs `call` now when nothing is queued, else once the queued work is done.
    bool waitBehindPendingWork(std::function<void(VLQSDropboxController &)> call);
    void queueFinalPackageUpload(const std::shared_ptr<platform::Operation> &dependOn, const QStringList &names);
    std::shared_ptr<VLQSDropboxUploadOperation> makeUploadOperation(qint32 code);
    std::shared_ptr<VLQSDropboxDeleteOperation> makeDeleteOperation(const QString &remotePath);
    // A set-up step (a package switch, a first upload) takes a pause and stands in for sync's delegate, path and
    // listing; the answer ends it.
    std::function<void(bool restore)> beginSetUpStep();
    void startPeriodicTimer();
    void stopPeriodicTimer();
    void stopSyncingAfterFailure(const platform::Error &error);
    // The single settings file: its Dropbox path from the pointer file, the dates recorded, the update's answer.
    std::shared_ptr<VLQSDropboxDownloadOperation> queuePointerDownload(
        const std::shared_ptr<platform::Operation> &after);
    void pointerArrived(const QString &basePath);
    bool compatibilityBusy() const;
    bool unchangedSinceRecorded(const platform::DropboxMetadata &metadata) const;
    void recordDropboxDate(const platform::DropboxMetadata &metadata, bool uploaded);
    void updateAnswered(const std::optional<platform::DropboxMetadata> &metadata,
        const std::weak_ptr<VLQSDropboxUploadOperation> &upload, bool success, const QDateTime &localModDate,
        bool mergeSaveFollows);
    void endExistenceCheck(bool exists, const platform::Error &error);
    void startTimerSoon();
    static QString settingsFileURLFor(const std::shared_ptr<VLQSDropboxControllerDelegate> &delegate);
    // The store the delegate is, else the process's store.
    static std::shared_ptr<VLQSSnippetsController> storeFor(
        const std::shared_ptr<VLQSDropboxControllerDelegate> &delegate);
    void packageListingArrived(const platform::DropboxMetadata &listing);
    // Failed deletes, kept across launches until done or gone.
    QStringList failedDeletes() const;
    void setFailedDelete(const QString &remotePath, bool failed);
    void queueFailedDeleteRetries(const std::shared_ptr<platform::Operation> &dependOn);

    // What sync needs of the settings files (VLQSDropboxStorage).
    const std::unique_ptr<VLQSDropboxStoring> m_storage;
    mutable std::recursive_mutex m_mutex;
    ClientFactory m_clientFactory;
    std::shared_ptr<platform::DropboxRestClient> m_restClient;
    platform::OperationQueue m_opQueue;
    std::shared_ptr<VLQSDropboxMetadataOperation> m_metadataOperation;
    std::shared_ptr<VLQSDropboxDownloadOperation> m_downloadSettingsOperation;
    std::atomic<bool> m_hasDownloadQueued {false};
    std::shared_ptr<VLQSDropboxUploadOperation> m_uploadSettingsOperation;
    std::atomic<bool> m_hasUploadQueued {false};
    std::shared_ptr<VLQSDropboxCreateFolderOperation> m_createFolderOperation;
    platform::TimerSource m_periodicDownloadTimer;
    std::atomic<qint64> m_suspendTimer {0};
    std::atomic<bool> m_needsMerge {false};
    std::atomic<bool> m_haveSucceeded {false};
    std::weak_ptr<VLQSDropboxControllerDelegate> m_delegate;
    QString m_settingsPath;
    std::optional<platform::DropboxMetadata> m_metadata;
    double m_recentFailureTimestamp = 0;
    platform::Error m_recentFailureError;
    ErrorBlock m_errorHandler;
    ExistsCallback m_checkExistsCallback;
    std::shared_ptr<VLQSDropboxDeleteOperation> m_deleteOp;
    std::shared_ptr<VLQSDropboxPackageUpdateOperation> m_updateOp;
    std::atomic<bool> m_settingsExistsDone {false};
    std::atomic<bool> m_settingsFileExists {false};
    platform::Error m_settingsExistsError;
    // The single file's update while it runs, and the upload a save asked for while work was queued.
    std::weak_ptr<platform::Operation> m_compatibilityUpdate;
    std::weak_ptr<platform::Operation> m_uploadBehind;
};
