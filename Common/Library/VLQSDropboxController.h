#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace platform {
class Operation;
} // namespace platform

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

// The Dropbox sync controller as the library calls it. Until sync is built the shared controller transfers
// nothing: it runs the mirror updates it is handed, one at a time and in order; tests install one that records
// the calls.
class VLQSDropboxController
{
public:
    VLQSDropboxController();
    virtual ~VLQSDropboxController();

    // Made on first use.
    static std::shared_ptr<VLQSDropboxController> sharedDropboxController();
    // Replaces the shared controller; null goes back to the one that transfers nothing.
    static void setShared(std::shared_ptr<VLQSDropboxController> controller);

    // Not owned.
    virtual void setDelegate(const std::weak_ptr<VLQSDropboxControllerDelegate> &delegate);
    // The next download of the single settings file merges when set.
    virtual void setNeedsMerge(bool needsMerge);
    virtual void downloadSettingsIfNotSuspended();
    // Brings the local mirror in step with a local write (`update`), then uploads the added entries and deletes the
    // removed ones on Dropbox, each step after the one before.
    virtual void uploadPackageSettingsUpdate(
        const std::shared_ptr<platform::Operation> &update, const QStringList &added, const QStringList &removed);
    // Cancels every queued operation.
    virtual void abortOperationsWithError(const platform::Error &error);

    // YES adds one suspension of the periodic downloads, NO removes one (an unmatched NO is logged); nothing while
    // no controller exists.
    static void suspendDropboxActivities(bool suspend);
    static int suspensionCount();
    // Stops sync activity and its timer, for good in this process.
    static void stopDropboxActivities();
    static bool dropboxActivitiesStopped();
    // For tests: no suspension, not stopped.
    static void resetActivitiesForTesting();
    virtual bool hasDownloadQueued() const { return false; }
    virtual bool hasUploadQueued() const { return false; }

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
    // The set-up's three ways: the device's file as the first copy, the Dropbox copy downloaded, the Dropbox copy
    // replaced. `progress` (may be null) is made to wait for the transfers queued.
    virtual void firstUpload();
    virtual void firstDownload(const std::shared_ptr<platform::Operation> &progress);
    virtual void replaceSettings(const std::shared_ptr<platform::Operation> &progress);

private:
    struct Queue;
    std::unique_ptr<Queue> m_queue;
};
