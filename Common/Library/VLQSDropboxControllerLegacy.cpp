// The single settings file synced whole (sync method "legacy"): where it lives on Dropbox, the check of its date,
// the download handed to the store for its merge, the upload after each save, and the set-up's three ways.

#include "Common/Library/VLQSAsyncBlockOperationWithID.h"
#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSDropboxStoring.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsErrorCodes.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/BlockOperation.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Date of the revision this device last downloaded or uploaded. unchangedSinceRecorded compares it
// with what Dropbox reports to decide whether the queued download is still needed.
// recordDropboxDate writes it together with the upload date and the revision.
const QString kLastDownloaded = QStringLiteral("dropboxLastDownloaded");
const QString kLastUploaded = QStringLiteral("dropboxLastUploaded");
const QString kLastLocalModDate = QStringLiteral("dropboxLastLocalModDate");
// Dropbox dates have whole seconds: two versions of one second differ only by revision.
const QString kLastRevision = QStringLiteral("dropboxLastRevision");
const QString kPointerPath = QStringLiteral("/.com.veltoworks.quillspinner.settings");
const QString kDefaultSettingsPath = QStringLiteral("/Quillspinner/Settings.quillspinner");
// Appended to the base folder from the pointer file: a base of "/Work" gives
// "/Work/Quillspinner/Settings.quillspinner". With no base and no path known yet,
// kDefaultSettingsPath is used as it stands.
const QString kSettingsInFolder = QStringLiteral("/Quillspinner/Settings.quillspinner");
// The pointer file is a small property list; anything larger is not one.
constexpr qint64 kMaxPointerBytes = 64 * 1024;

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

QString pointerLocalPath()
{
    return platform::HomeDirectory::filePath(QStringLiteral("tmp/.com.veltoworks.quillspinner.settings"));
}

// The base folder the pointer file names, or empty. The file comes from Dropbox: read with a cap, and only a
// string taken from it.
QString readPointerBase()
{
    QFile file(pointerLocalPath());
    // The size is tested before anything is read, and the read below has the same cap, so a large
    // download is not pulled into memory. An empty result makes pointerArrived keep the path it
    // has or take the default one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPointerBytes)
        return {};
    platform::Error error;
    const QVariant value = platform::PropertyList::read(file.read(kMaxPointerBytes), &error);
    file.close();
    // The file goes as soon as its bytes are in memory, before the result is judged, so a later
    // call can't read this answer again after a download that brought nothing.
    QFile::remove(pointerLocalPath());
    if (!error.isNull() || value.typeId() != QMetaType::QVariantMap) {
        VLQSLog(QStringLiteral("Dropbox pointer file does not read: %1").arg(error.description()));
        return {};
    }
    const QVariant path = value.toMap().value(QStringLiteral("path"));
    if (path.typeId() != QMetaType::QString)
        return {};
    // Puts the path into the form that kSettingsInFolder can follow: no slash at the end, one at
    // the start. " Work/Sync// " becomes "/Work/Sync". A lone "/" is chopped to nothing and stays
    // empty, which counts as no base at all.
    QString base = path.toString().trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!base.isEmpty() && !base.startsWith(QLatin1Char('/')))
        base.prepend(QLatin1Char('/'));
    return base;
}

} // namespace

// A delegate that doesn't override this still has to answer, because the update operation finishes
// only when `then` runs. The failure leaves the dates unrecorded, so the file isn't taken for one
// the device already has.
void VLQSDropboxControllerDelegate::dropboxSettingsNeedMerge(bool, MergeCompletion then)
{
    if (then)
        then(false, {}, false);
}

// --- where things are

QString VLQSDropboxController::settingsFileURLFor(const std::shared_ptr<VLQSDropboxControllerDelegate> &delegate)
{
    return storeFor(delegate)->settingsURL().toLocalFile();
}

// When the delegate is itself a store, that one is used, so the upload's source file and the
// access queue of the merge belong to the same settings. Any other delegate, or none, gets the
// process's store.
std::shared_ptr<VLQSSnippetsController> VLQSDropboxController::storeFor(
    const std::shared_ptr<VLQSDropboxControllerDelegate> &delegate)
{
    std::shared_ptr<VLQSSnippetsController> store = std::dynamic_pointer_cast<VLQSSnippetsController>(delegate);
    if (!store)
        store = VLQSSnippetsController::snippetsController();
    return store;
}

// Queues the download of the pointer file and returns it, so that operations lacking a remote path
// can depend on it. Callers already hold m_mutex, which works because it is recursive. The
// dependency on `after` is set before queueing, since a queued operation may start at once.
std::shared_ptr<VLQSDropboxDownloadOperation> VLQSDropboxController::queuePointerDownload(
    const std::shared_ptr<platform::Operation> &after)
{
    std::lock_guard lock(m_mutex);
    QDir().mkpath(QFileInfo(pointerLocalPath()).path());
    auto pointer = std::make_shared<VLQSDropboxDownloadOperation>();
    pointer->setOperation(kDropboxOpPointerDownload);
    pointer->setDelegate(std::weak_ptr<VLQSDropboxDownloadOperationDelegate>(shared_from_this()));
    pointer->setRestClient(m_restClient);
    pointer->setRemotePath(kPointerPath);
    pointer->setLocalPath(pointerLocalPath());
    if (after)
        pointer->addDependency(after);
    m_opQueue.addOperation(pointer);
    return pointer;
}

// Settles the path for the single file. A new base replaces the known path; an empty one keeps it,
// or falls back to the default if there is none. After this m_settingsPath is never empty, which
// firstUpload and storeLastModified count on.
void VLQSDropboxController::pointerArrived(const QString &basePath)
{
    std::lock_guard lock(m_mutex);
    if (!basePath.isEmpty())
        m_settingsPath = basePath + kSettingsInFolder;
    if (m_settingsPath.isEmpty())
        m_settingsPath = kDefaultSettingsPath;
    VLQSLog(QStringLiteral("settings path: %1").arg(m_settingsPath));
    // The operations queued before the path was known take it now, before they start.
    if (m_metadataOperation)
        m_metadataOperation->setRemotePath(m_settingsPath);
    if (m_downloadSettingsOperation)
        m_downloadSettingsOperation->setRemotePath(m_settingsPath);
    if (m_uploadSettingsOperation)
        m_uploadSettingsOperation->setRemotePath(m_settingsPath);
    // The section drops the last part of the path: "/Quillspinner/Settings.quillspinner" gives the
    // folder "/Quillspinner".
    if (m_createFolderOperation)
        m_createFolderOperation->setRemotePath(m_settingsPath.section(QLatin1Char('/'), 0, -2));
}

// --- the existence check

void VLQSDropboxController::checkIfSettingsFileExists()
{
    std::lock_guard lock(m_mutex);
    m_settingsExistsDone = false;
    m_settingsFileExists = false;
    m_settingsExistsError = {};
    // The check runs behind a queued upload, or else a queued download, so that its answer
    // reflects what that transfer leaves on Dropbox.
    std::shared_ptr<platform::Operation> after = m_uploadSettingsOperation;
    if (!after)
        after = m_downloadSettingsOperation;
    const auto pointer = queuePointerDownload(after);
    auto meta = std::make_shared<VLQSDropboxMetadataOperation>();
    meta->setOperation(kDropboxOpExistsCheck);
    meta->setDelegate(std::weak_ptr<VLQSDropboxMetadataOperationDelegate>(shared_from_this()));
    meta->setRestClient(m_restClient);
    meta->addDependency(pointer);
    // The check has no remote path yet; pointerArrived sets it through this member. The lock is
    // held from before the pointer download is queued, so a quick pointer report waits in
    // pointerArrived until the member is set.
    m_metadataOperation = meta;
    m_opQueue.addOperation(meta);
}

void VLQSDropboxController::endExistenceCheck(bool exists, const platform::Error &error)
{
    std::lock_guard lock(m_mutex);
    m_settingsExistsError = error;
    m_settingsFileExists = exists;
    // Set last: a caller polling settingsExistsDone must find the error and the existence flag of
    // this check already in place when it sees true.
    m_settingsExistsDone = true;
}

bool VLQSDropboxController::settingsExistsDone() const
{
    return m_settingsExistsDone.load();
}

bool VLQSDropboxController::settingsFileExists() const
{
    return m_settingsFileExists.load();
}

platform::Error VLQSDropboxController::settingsExistsError() const
{
    std::lock_guard lock(m_mutex);
    return m_settingsExistsError;
}

// --- the check of the file on Dropbox

std::shared_ptr<VLQSDropboxDownloadOperation> VLQSDropboxController::downloadSettings()
{
    // Queues two operations: a check of the file's metadata and a download that waits for it. The
    // download is queued without knowing whether it is needed; compatibilityLoadedMetadata cancels
    // it when the file is the one already recorded. At most one such pair is queued, guarded by
    // m_hasDownloadQueued.
    std::lock_guard lock(m_mutex);
    if (hasDownloadQueued()) {
        programmingError(
            "downloadSettings", QStringLiteral("Shouldn't call downloadSettings when download is already queued."));
        return nullptr;
    }
    const auto target = m_delegate.lock();
    QString localPath = target ? target->dropboxURL().toLocalFile() : QString();
    if (localPath.isEmpty())
        localPath = platform::HomeDirectory::filePath(QStringLiteral("Documents/Settings from Dropbox.quillspinner"));
    QDir().mkpath(QFileInfo(localPath).path());

    const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
    auto download = std::make_shared<VLQSDropboxDownloadOperation>();
    download->setOperation(kDropboxOpFileDownload);
    download->setDelegate(std::weak_ptr<VLQSDropboxDownloadOperationDelegate>(weak.lock()));
    download->setRestClient(m_restClient);
    download->setLocalPath(localPath);
    auto meta = std::make_shared<VLQSDropboxMetadataOperation>();
    meta->setOperation(kDropboxOpFileMetadata);
    meta->setDelegate(std::weak_ptr<VLQSDropboxMetadataOperationDelegate>(weak.lock()));
    meta->setRestClient(m_restClient);
    if (!m_settingsPath.isEmpty()) {
        download->setRemotePath(m_settingsPath);
        meta->setRemotePath(m_settingsPath);
        // The hash is sent only when the metadata in memory describes the version recorded as
        // downloaded. If the dates differ, the device may not hold that version, and the request
        // goes out without a hash.
        if (m_metadata && !m_metadata->hash.isEmpty()
            && defaults().dateForKey(kLastDownloaded) == m_metadata->lastModifiedDate)
            meta->setRemoteHash(m_metadata->hash);
    } else {
        // With the path unknown, both operations are left without one. The check waits for the
        // pointer file and the download waits for the check, so pointerArrived can fill in both
        // paths before either starts.
        meta->addDependency(queuePointerDownload(nullptr));
    }
    download->addDependency(meta);
    m_metadataOperation = meta;
    m_downloadSettingsOperation = download;
    m_hasDownloadQueued = true;
    m_opQueue.addOperation(meta);
    m_opQueue.addOperation(download);
    return download;
}

void VLQSDropboxController::compatibilityPeriodicDownload()
{
    downloadSettings();
}

// Tells whether Dropbox still has the version this device recorded. Same date with revisions "a1"
// recorded and "a2" reported is a change; same date with no recorded revision counts as unchanged,
// on the date alone. A missing date on either side counts as changed, which leads to a download.
bool VLQSDropboxController::unchangedSinceRecorded(const platform::DropboxMetadata &metadata) const
{
    const QDateTime recorded = defaults().dateForKey(kLastDownloaded);
    if (!recorded.isValid() || !metadata.lastModifiedDate.isValid() || recorded != metadata.lastModifiedDate)
        return false;
    const QString revision = defaults().stringForKey(kLastRevision);
    return revision.isEmpty() || revision == metadata.rev;
}

// An upload also sets the downloaded date: otherwise the next check would see a new date and fetch
// the device's own file. A missing revision removes the stored one, because an old revision beside
// a new date would make the same file look changed.
void VLQSDropboxController::recordDropboxDate(const platform::DropboxMetadata &metadata, bool uploaded)
{
    defaults().setObject(metadata.lastModifiedDate, kLastDownloaded);
    if (uploaded)
        defaults().setObject(metadata.lastModifiedDate, kLastUploaded);
    if (metadata.rev.isEmpty())
        defaults().removeObjectForKey(kLastRevision);
    else
        defaults().setObject(metadata.rev, kLastRevision);
}

// The two flags don't cover the whole cycle: compatibilityLoadedFile clears the download flag
// before the store has taken the file. The running update closes that gap, so a save made during a
// merge counts as made during sync work.
bool VLQSDropboxController::compatibilityBusy() const
{
    if (hasDownloadQueued() || hasUploadQueued())
        return true;
    std::lock_guard lock(m_mutex);
    const auto update = m_compatibilityUpdate.lock();
    return update && !update->isFinished() && !update->isCancelled();
}

// --- uploads

void VLQSDropboxController::uploadSettings()
{
    std::lock_guard lock(m_mutex);
    if (compatibilityBusy()) {
        const bool uploading = hasUploadQueued();
        VLQSLog(QStringLiteral("uploadSettings: already have %1 queued.")
                    .arg(uploading ? QStringLiteral("upload") : QStringLiteral("download")));
        // The save is sent once the queued work is done; one waiting upload carries every save made meanwhile.
        const auto waiting = m_uploadBehind.lock();
        // Several saves made while work is queued share one waiting block. The upload reads the
        // settings file when it runs later, so that one upload is enough for them.
        if (waiting && !waiting->isCancelled() && !waiting->isFinished())
            return;
        std::shared_ptr<platform::Operation> after;
        // Picks the work that ends last. A queued upload already depends on the download or update
        // before it, so it comes first, then the download, then the update.
        if (uploading)
            after = m_uploadSettingsOperation;
        if (!after && hasDownloadQueued())
            after = m_downloadSettingsOperation;
        if (!after)
            after = m_compatibilityUpdate.lock();
        const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
        const auto behind = platform::BlockOperation::blockOperationWithBlock([weak] {
            const auto self = weak.lock();
            if (!self)
                return;
            {
                // Running now: work still queued makes it wait again behind that.
                std::lock_guard lock(self->m_mutex);
                // Without this reset, uploadSettings below would find this very block, still
                // unfinished, as the waiting one whenever other work is queued. It would return at
                // once and the save would not be sent.
                self->m_uploadBehind.reset();
            }
            self->uploadSettings();
        });
        if (after)
            behind->addDependency(after);
        m_uploadBehind = behind;
        m_opQueue.addOperation(behind);
        return;
    }
    // A save checks Dropbox before it uploads. If the file there has changed, it is downloaded and
    // handed to the store first, and the upload waits for that, so changes from another device are
    // not simply overwritten.
    const auto download = downloadSettings();
    if (!download)
        return;
    queueUploadOperation(kDropboxOpFileUpload, download);
}

// Queues the device's settings file for upload and makes it the current upload, which later
// reports find through m_uploadSettingsOperation. The revision set here is only the one known now;
// metadata, download and upload reports replace it with newer ones before the upload starts.
void VLQSDropboxController::queueUploadOperation(qint32 code, const std::shared_ptr<platform::Operation> &dependsOn)
{
    std::lock_guard lock(m_mutex);
    auto upload = makeUploadOperation(code);
    upload->setReplacing(code == kDropboxOpFileReplace);
    if (m_metadata && !m_metadata->rev.isEmpty())
        upload->setBasedOnRev(m_metadata->rev);
    else if (code == kDropboxOpFileReplace)
        VLQSLog(QStringLiteral("Why no metadata while updating existing file?"));
    upload->setLocalPath(settingsFileURLFor(m_delegate.lock()));
    // A pointer download is added only when no download is queued, since downloadSettings queues
    // its own when the path is unknown. In the other branch the path set may still be empty;
    // pointerArrived then supplies it.
    if (m_settingsPath.isEmpty() && !hasDownloadQueued())
        upload->addDependency(queuePointerDownload(nullptr));
    else
        upload->setRemotePath(m_settingsPath);
    if (dependsOn)
        upload->addDependency(dependsOn);
    m_uploadSettingsOperation = upload;
    m_hasUploadQueued = true;
    m_opQueue.addOperation(upload);
}

// An invalid date means there is nothing to record and leaves the stored date as it was.
void VLQSDropboxController::mergedSettingsSavedWithLocalModDate(const QDateTime &localModDate)
{
    if (localModDate.isValid())
        defaults().setObject(localModDate, kLastLocalModDate);
}

// --- the set-up's ways

void VLQSDropboxController::startTimerSoon()
{
    // On the main queue, outside this controller's lock: the timer asks who the shared controller is.
    const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
    platform::DispatchQueue::main().async([weak] {
        if (const auto self = weak.lock())
            self->startPeriodicTimer();
    });
}

// Puts the device's file on Dropbox where none was found: the folder is created first and the
// upload waits for it. Normally checkIfSettingsFileExists has already settled the path. If not,
// the folder creation waits for the pointer file, whose arrival gives both operations their paths.
void VLQSDropboxController::firstUpload()
{
    std::lock_guard lock(m_mutex);
    std::shared_ptr<VLQSDropboxDownloadOperation> pointer;
    if (m_settingsPath.isEmpty()) {
        programmingError("firstUpload",
            QStringLiteral("Needed to call settingFileExists before firstUpload to determine settingsPath"));
        pointer = queuePointerDownload(nullptr);
    }
    auto create = std::make_shared<VLQSDropboxCreateFolderOperation>();
    create->setOperation(kDropboxOpCreateFolder);
    create->setDelegate(std::weak_ptr<VLQSDropboxCreateFolderOperationDelegate>(shared_from_this()));
    create->setRestClient(m_restClient);
    if (pointer)
        create->addDependency(pointer);
    else
        create->setRemotePath(m_settingsPath.section(QLatin1Char('/'), 0, -2));
    m_createFolderOperation = create;
    m_opQueue.addOperation(create);

    auto upload = makeUploadOperation(kDropboxOpFileReplace);
    upload->setReplacing(true);
    if (m_metadata && !m_metadata->rev.isEmpty())
        upload->setBasedOnRev(m_metadata->rev);
    upload->setLocalPath(settingsFileURLFor(m_delegate.lock()));
    upload->setRemotePath(m_settingsPath);
    upload->addDependency(create);
    m_uploadSettingsOperation = upload;
    m_hasUploadQueued = true;
    m_opQueue.addOperation(upload);
    startTimerSoon();
}

// The dependency is set before `progress` is queued, since it could otherwise run before the
// download has ended.
void VLQSDropboxController::firstDownload(const std::shared_ptr<platform::Operation> &progress)
{
    const auto download = downloadSettings();
    if (progress) {
        if (download)
            progress->addDependency(download);
        m_opQueue.addOperation(progress);
    }
    startTimerSoon();
}

// No download goes first, unlike uploadSettings: the device's file takes the place of the Dropbox
// copy without a merge. The lock is taken again to read the upload just queued, which `progress`
// then waits for.
void VLQSDropboxController::replaceSettings(const std::shared_ptr<platform::Operation> &progress)
{
    queueUploadOperation(kDropboxOpFileReplace, nullptr);
    if (progress) {
        std::lock_guard lock(m_mutex);
        if (m_uploadSettingsOperation)
            progress->addDependency(m_uploadSettingsOperation);
        m_opQueue.addOperation(progress);
    }
    startTimerSoon();
}

// --- the update: the store takes the downloaded file

void VLQSDropboxController::updateSettingsWithDelegate(
    const std::optional<platform::DropboxMetadata> &metadata, const std::shared_ptr<VLQSDropboxUploadOperation> &upload)
{
    // Hands the downloaded file over in steps that end later: save an outstanding edit, enter the
    // store's access queue, let the delegate merge, record the answer. The operation stays
    // unfinished until the last step, which holds the waiting upload back until the settings file
    // is settled.
    const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
    const std::weak_ptr<VLQSDropboxUploadOperation> waiting = upload;
    const auto update = VLQSAsyncBlockOperationWithID::asyncBlockOperationWithBlockAndID(
        [weak, metadata, waiting](const std::shared_ptr<VLQSAsyncBlockOperationWithID> &operation) {
            const auto self = weak.lock();
            const auto target = self ? self->delegate() : nullptr;
            if (!target) {
                // With the controller or delegate gone nobody will answer, so the operation ends
                // here. Left unfinished, it would block the upload that depends on it.
                operation->markFinished();
                return;
            }
            const bool needsMerge = self->needsMerge();
            const auto handOver = [weak, target, metadata, waiting, operation, needsMerge] {
                storeFor(target)->exclusiveAsync([weak, target, metadata, waiting, operation, needsMerge] {
                    target->dropboxSettingsNeedMerge(needsMerge,
                        [weak, metadata, waiting, operation](
                            bool success, const QDateTime &date, bool mergeSaveFollows) {
                            // The answer is handled before the operation finishes: updateAnswered
                            // may cancel the waiting upload, and finishing first could let that
                            // upload start.
                            if (const auto self = weak.lock())
                                self->updateAnswered(metadata, waiting, success, date, mergeSaveFollows);
                            operation->markFinished();
                        });
                });
            };
            // The merge reads the device's file: an edit still waiting for its save would be lost with the model
            // the download replaces.
            if (const auto store = std::dynamic_pointer_cast<VLQSSnippetsController>(target))
                store->saveNowIfTimedSaveOutstandingThen([handOver](const platform::Error &) { handOver(); });
            else
                handOver();
        },
        QStringLiteral("Dropbox_Update"));
    // The upload gets its dependency before the update is queued, and both happen under the lock,
    // so compatibilityBusy sees the update as soon as it can run.
    std::lock_guard lock(m_mutex);
    if (upload)
        upload->addDependency(update);
    m_compatibilityUpdate = update;
    m_opQueue.addOperation(update);
}

void VLQSDropboxController::updateAnswered(const std::optional<platform::DropboxMetadata> &metadata,
    const std::weak_ptr<VLQSDropboxUploadOperation> &upload, bool success, const QDateTime &localModDate,
    bool mergeSaveFollows)
{
    if (localModDate.isValid())
        defaults().setObject(localModDate, kLastLocalModDate);
    if (mergeSaveFollows) {
        // The merged settings are saved, and that save uploads.
        if (const auto waiting = upload.lock()) {
            // This upload would send the file a second time, next to the one from the save. The
            // members are cleared only if they still refer to it, so an upload queued in the
            // meantime is kept. A save arriving before the update finishes still finds sync busy
            // and waits behind it.
            waiting->cancel();
            std::lock_guard lock(m_mutex);
            if (m_uploadSettingsOperation == waiting) {
                m_uploadSettingsOperation.reset();
                m_hasUploadQueued = false;
            }
        }
    }
    if (!success) {
        // Not taken: the next check downloads the file again, and what the device had is merged then.
        const platform::Error error = m_storage->settingsError(VLQSSCErrorReadFailed, settingsPath());
        platform::SystemLog::write(
            QStringLiteral("Dropbox settings not taken, kept for the next check: %1").arg(error.description()));
        abortOperationsWithError(error);
        return;
    }
    if (metadata && metadata->lastModifiedDate.isValid()) {
        VLQSLog(QStringLiteral("Direct setting Dropbox last downloaded date"));
        recordDropboxDate(*metadata, false);
    } else {
        const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
        platform::DispatchQueue::main().async([weak] {
            if (const auto self = weak.lock())
                self->storeLastModified(kDropboxOpStoreDownloadDate);
        });
    }
    // Cleared only on success. After a failure the flag stays set, so the next attempt still
    // merges instead of replacing the device's settings.
    m_needsMerge = false;
    // A download counts once the store has taken it.
    m_haveSucceeded = true;
    clearErrorState();
}

// `code` comes back with the report and selects there which dates are recorded. Before the path is
// known there is nothing to ask about, and the call does nothing.
void VLQSDropboxController::storeLastModified(qint32 code)
{
    std::lock_guard lock(m_mutex);
    if (m_settingsPath.isEmpty())
        return;
    auto meta = std::make_shared<VLQSDropboxMetadataOperation>();
    meta->setOperation(code);
    meta->setDelegate(std::weak_ptr<VLQSDropboxMetadataOperationDelegate>(shared_from_this()));
    meta->setRestClient(m_restClient);
    meta->setRemotePath(m_settingsPath);
    m_metadataOperation = meta;
    m_opQueue.addOperation(meta);
}

// --- the reports

void VLQSDropboxController::compatibilityLoadedFile(const platform::DropboxMetadata &metadata, qint32 operation)
{
    if (operation == kDropboxOpPointerDownload) {
        pointerArrived(readPointerBase());
        return;
    }
    if (operation != kDropboxOpFileDownload) {
        VLQSLog(QStringLiteral("Dropbox download report of op %1 not expected").arg(operation));
        return;
    }
    VLQSLog(QStringLiteral("got settings"));
    std::shared_ptr<VLQSDropboxUploadOperation> upload;
    std::optional<platform::DropboxMetadata> known;
    {
        std::lock_guard lock(m_mutex);
        // A report without a revision leaves the metadata from the preceding check in place, and
        // that is passed to the update instead. If the check saw revision "5" and the download
        // brought "6", both the stored metadata and the waiting upload move on to "6".
        if (!metadata.rev.isEmpty())
            m_metadata = metadata;
        known = m_metadata;
        m_downloadSettingsOperation.reset();
        m_hasDownloadQueued = false;
        if (hasUploadQueued())
            upload = m_uploadSettingsOperation;
        // The upload replaces the revision just downloaded.
        if (upload && m_metadata && !m_metadata->rev.isEmpty())
            upload->setBasedOnRev(m_metadata->rev);
    }
    m_settingsExistsDone = true;
    updateSettingsWithDelegate(metadata.rev.isEmpty() ? known : std::optional(metadata), upload);
}

void VLQSDropboxController::compatibilityLoadFileFailed(const platform::Error &error, qint32)
{
    // The pointer file's; the settings file's own failures go the way of every download's.
    if (isNotFound(error)) {
        // No pointer file: the default place.
        pointerArrived({});
        return;
    }
    // Guessing the default place here could find no file there and upload beside the user's copy.
    std::unique_lock lock(m_mutex);
    // The existence check waiting for this pointer file has no path to ask about, so it is
    // cancelled and answered here with the error. Otherwise settingsExistsDone would stay false
    // and a caller polling it would go on waiting.
    if (m_metadataOperation && m_metadataOperation->operation() == kDropboxOpExistsCheck) {
        m_metadataOperation->cancel();
        m_metadataOperation.reset();
        lock.unlock();
        VLQSLog(QStringLiteral("Dropbox pointer file could not be read: %1").arg(error.description()));
        endExistenceCheck(false, error);
        return;
    }
    lock.unlock();
    abortOperationsWithError(error);
}

void VLQSDropboxController::compatibilityLoadedMetadata(const platform::DropboxMetadata &metadata, qint32 operation)
{
    switch (operation) {
    case kDropboxOpExistsCheck: {
        {
            std::lock_guard lock(m_mutex);
            m_metadata = metadata;
            m_metadataOperation.reset();
        }
        // A deleted file can still be answered with metadata, so the flag decides, not the fact
        // that an answer came.
        endExistenceCheck(!metadata.isDeleted, {});
        return;
    }
    case kDropboxOpStoreDownloadDate:
    case kDropboxOpStoreUploadDate: {
        if (!metadata.lastModifiedDate.isValid()) {
            VLQSLog(QStringLiteral("Dropbox gave no date for the settings file"));
            return;
        }
        const bool uploaded = operation == kDropboxOpStoreUploadDate;
        VLQSLog(uploaded ? QStringLiteral("Setting Dropbox last uploaded date (and last downloaded too)")
                         : QStringLiteral("Setting Dropbox last downloaded date"));
        recordDropboxDate(metadata, uploaded);
        std::lock_guard lock(m_mutex);
        m_metadata = metadata;
        m_metadataOperation.reset();
        return;
    }
    case kDropboxOpFileMetadata:
        break;
    default:
        VLQSLog(QStringLiteral("Dropbox metadata report of op %1 not expected").arg(operation));
        return;
    }

    std::unique_lock lock(m_mutex);
    m_metadata = metadata;
    m_metadataOperation.reset();
    if (metadata.isDeleted || metadata.isDirectory) {
        const platform::Error error = m_storage->settingsError(
            metadata.isDeleted ? VLQSSCErrorDropboxDeleted : VLQSSCErrorFolderNotFile, m_settingsPath);
        lock.unlock();
        abortOperationsWithError(error);
        return;
    }
    // The waiting upload gets the revision before the decision below, because when the download is
    // dropped no later download report will set it.
    const std::shared_ptr<VLQSDropboxUploadOperation> upload = hasUploadQueued() ? m_uploadSettingsOperation : nullptr;
    if (upload && !metadata.rev.isEmpty())
        upload->setBasedOnRev(metadata.rev);
    // The file has changed: returning leaves the queued download in place, and it runs once this
    // check ends.
    if (!unchangedSinceRecorded(metadata))
        return;
    // Unchanged since the last download or upload.
    const auto download = std::exchange(m_downloadSettingsOperation, nullptr);
    if (needsMerge()) {
        VLQSLog(QStringLiteral("Need to merge with the settings we already downloaded"));
        // Queued before the download goes, so that the upload never runs ahead of it.
        updateSettingsWithDelegate(metadata, upload);
    }
    if (download)
        download->cancel();
    m_hasDownloadQueued = false;
}

void VLQSDropboxController::compatibilityMetadataUnchanged(qint32 operation)
{
    // Only a folder listing has a hash to compare: the queued download runs as after a changed answer.
    VLQSLog(QStringLiteral("Dropbox says the settings file is unchanged (op %1)").arg(operation));
    std::lock_guard lock(m_mutex);
    m_metadataOperation.reset();
}

void VLQSDropboxController::compatibilityMetadataFailed(const platform::Error &error, qint32 operation)
{
    if (operation == kDropboxOpExistsCheck) {
        {
            std::lock_guard lock(m_mutex);
            // Old metadata must go before firstUpload, which would otherwise base its upload on
            // the revision of a file that is no longer there.
            m_metadata.reset();
            m_metadataOperation.reset();
        }
        if (isNotFound(error)) {
            // The check is answered before the upload is queued, so a caller learns that nothing
            // exists without waiting for the transfer. The pointer report has settled the path by
            // now, so firstUpload finds it set.
            endExistenceCheck(false, {});
            firstUpload();
        } else {
            // Not knowing is not absence: nothing is uploaded over a copy that may be there.
            platform::SystemLog::write(
                QStringLiteral("Could not tell whether settings exist on Dropbox: %1").arg(error.description()));
            endExistenceCheck(false, error);
        }
        return;
    }
    // The dates (codes 5 and 6): the next update or upload records them again.
    VLQSLog(QStringLiteral("Failed to get the date of the settings on Dropbox: %1").arg(error.description()));
    std::lock_guard lock(m_mutex);
    m_metadataOperation.reset();
}

void VLQSDropboxController::compatibilityUploaded(
    const QString &destPath, const platform::DropboxMetadata &metadata, qint32 operation, const QDateTime &localModDate)
{
    if (operation != kDropboxOpFileUpload && operation != kDropboxOpFileReplace) {
        VLQSLog(QStringLiteral("Dropbox upload report of op %1 not expected").arg(operation));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // Another upload of the file still waiting (the set-up's after the check's own) replaces this revision.
        bool another = false;
        // Looks for a settings upload that hasn't started. The one reporting now is still
        // executing and is skipped. If revision "7" was just written while a replacing upload
        // waits, that one is based on "7" and the queued flag stays set for it.
        for (const auto &queued : m_opQueue.operations()) {
            const auto later = std::dynamic_pointer_cast<VLQSDropboxUploadOperation>(queued);
            if (!later || later->isExecuting() || later->isFinished() || later->isCancelled()
                || (later->operation() != kDropboxOpFileUpload && later->operation() != kDropboxOpFileReplace))
                continue;
            another = true;
            if (!metadata.rev.isEmpty())
                later->setBasedOnRev(metadata.rev);
        }
        // Cleared before the upload ends: work waiting on it finds nothing queued.
        if (!another) {
            m_uploadSettingsOperation.reset();
            m_hasUploadQueued = false;
        }
    }
    m_settingsExistsDone = true;
    m_haveSucceeded = true;
    clearErrorState();
    if (localModDate.isValid())
        defaults().setObject(localModDate, kLastLocalModDate);
    // When the upload's answer carries a date, it is recorded directly. Without one, Dropbox is
    // asked for it from the main queue, and the report of that request records the same values.
    if (metadata.lastModifiedDate.isValid()) {
        VLQSLog(QStringLiteral("Directly setting Dropbox last uploaded date (and last downloaded too)"));
        recordDropboxDate(metadata, true);
        setMetadata(metadata);
    } else {
        const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
        platform::DispatchQueue::main().async([weak] {
            if (const auto self = weak.lock())
                self->storeLastModified(kDropboxOpStoreUploadDate);
        });
    }
    VLQSLog(QStringLiteral("sent settings: %1").arg(destPath));
}

// A failed upload also ends the wait of a caller polling settingsExistsDone. Whether the file
// exists is left as last determined, since the failure says nothing about it.
void VLQSDropboxController::compatibilityUploadFailed(qint32 operation)
{
    if (operation == kDropboxOpFileUpload || operation == kDropboxOpFileReplace)
        m_settingsExistsDone = true;
}
