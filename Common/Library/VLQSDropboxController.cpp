#include "Common/Library/VLQSDropboxController.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSDropboxStoring.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsErrorCodes.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/Concurrency/BlockOperation.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/ProcessState.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/Dropbox/DropboxSession.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <chrono>

namespace {

struct Shared
{
    std::mutex mutex;
    std::shared_ptr<VLQSDropboxController> controller;
    bool stopped = false;
    VLQSDropboxController::ClientFactory factory;
};

Shared &shared()
{
    static Shared state;
    return state;
}

std::shared_ptr<VLQSDropboxController> currentController()
{
    Shared &state = shared();
    std::lock_guard lock(state.mutex);
    return state.controller;
}

// Seconds since 2001-01-01, as the failure record keeps them.
double referenceSeconds()
{
    return double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0 - 978307200.0;
}

bool isTransient(const platform::Error &error)
{
    if (error.domain() != platform::DropboxRestClient::kURLErrorDomain)
        return false;
    return error.code() == -1009 || error.code() == -1004 || error.code() == -1005;
}

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

VLQSDropboxControllerDelegate::~VLQSDropboxControllerDelegate() = default;

QUrl VLQSDropboxControllerDelegate::dropboxURL() const
{
    return {};
}

void VLQSDropboxControllerDelegate::downloaded(const QStringList &, const QStringList &) { }

// --- making, sharing and stopping

VLQSDropboxController::VLQSDropboxController()
    : m_storage(VLQSMakeDropboxStorage(this))
{
    m_opQueue.setName(QStringLiteral("com.quillspinner.dropbox"));
    m_opQueue.setMaxConcurrentOperationCount(1);
}

VLQSDropboxController::~VLQSDropboxController()
{
    if (m_periodicDownloadTimer)
        m_periodicDownloadTimer.cancel();
    // Cancelled work ends on its own; nothing here waits for it, since its last steps may need the main queue.
    m_opQueue.cancelAllOperations();
}

namespace {

// With the shared state's mutex held.
VLQSDropboxController::ClientFactory factoryOf(const Shared &state)
{
    if (state.factory)
        return state.factory;
    return []() -> std::shared_ptr<platform::DropboxRestClient> {
        const std::shared_ptr<platform::DropboxSession> session = platform::DropboxSession::sharedSession();
        if (!session || !session->isLinked())
            return nullptr;
        return std::make_shared<platform::DropboxRestClient>(session, session->userId());
    };
}

} // namespace

void VLQSDropboxController::setClientFactoryForTesting(ClientFactory factory)
{
    Shared &state = shared();
    std::lock_guard lock(state.mutex);
    state.factory = std::move(factory);
}

std::shared_ptr<VLQSDropboxController> VLQSDropboxController::sharedDropboxController()
{
    static const bool resettable = [] {
        platform::ProcessState::addResetPoint([] {
            resetActivitiesForTesting();
            setClientFactoryForTesting(nullptr);
        });
        return true;
    }();
    Q_UNUSED(resettable);
    Shared &state = shared();
    std::unique_lock lock(state.mutex);
    if (state.controller)
        return state.controller;
    auto controller = std::make_shared<VLQSDropboxController>();
    // Complete before anyone else can see it.
    controller->initialize(factoryOf(state));
    state.controller = controller;
    state.stopped = false;
    return controller;
}

void VLQSDropboxController::initialize(const ClientFactory &factory)
{
    m_clientFactory = factory;
    m_restClient = factory();
    // Its requests are made and answered on the main thread, wherever the controller was first asked for.
    if (m_restClient && QCoreApplication::instance()
        && QThread::currentThread() != QCoreApplication::instance()->thread())
        m_restClient->moveToThread(QCoreApplication::instance()->thread());
    QString path;
    if (!m_storage->isDropboxSync(&path))
        return;
    setSettingsPath(path);
    const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
    platform::DispatchQueue::main().async([weak] {
        if (const auto self = weak.lock())
            self->startPeriodicTimer();
    });
}

void VLQSDropboxController::setShared(std::shared_ptr<VLQSDropboxController> controller)
{
    Shared &state = shared();
    std::unique_lock lock(state.mutex);
    std::swap(state.controller, controller);
    lock.unlock();
    // The old one goes outside the lock.
    if (controller)
        controller->stopPeriodicTimer();
}

void VLQSDropboxController::startPeriodicTimer()
{
    // Stopped (or replaced) before the main queue came to this.
    if (currentController().get() != this)
        return;
    std::lock_guard lock(m_mutex);
    if (m_periodicDownloadTimer)
        return;
    m_periodicDownloadTimer = platform::TimerSource::create(platform::DispatchQueue::main());
    const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
    const platform::TimerSource timer = m_periodicDownloadTimer;
    // The drivers that run sync end to end shorten the period; nothing else sets it.
    bool overridden = false;
    const double period = qEnvironmentVariable("QUILLSPINNER_SYNC_PERIOD").toDouble(&overridden);
    const auto interval
        = std::chrono::milliseconds(qint64((overridden && period > 0 ? period : kPeriodicInterval) * 1000));
    m_periodicDownloadTimer.setEventHandler([weak, timer, interval] {
        if (const auto self = weak.lock()) {
            // Repeats: armed again before the check, so a slow check does not move the next one.
            timer.schedule(interval, std::chrono::milliseconds(100));
            timer.start();
            self->periodicDownload();
        }
    });
    m_periodicDownloadTimer.schedule(interval, std::chrono::milliseconds(100));
    m_periodicDownloadTimer.start();
}

void VLQSDropboxController::stopPeriodicTimer()
{
    platform::TimerSource timer;
    {
        std::lock_guard lock(m_mutex);
        timer = std::exchange(m_periodicDownloadTimer, platform::TimerSource());
    }
    if (timer)
        timer.cancel();
}

bool VLQSDropboxController::hasPeriodicTimer() const
{
    std::lock_guard lock(m_mutex);
    return m_periodicDownloadTimer.isValid();
}

void VLQSDropboxController::suspendDropboxActivities(bool suspend)
{
    const auto controller = currentController();
    if (!controller)
        return;
    if (suspend) {
        ++controller->m_suspendTimer;
        return;
    }
    qint64 count = controller->m_suspendTimer.load();
    while (count > 0 && !controller->m_suspendTimer.compare_exchange_weak(count, count - 1)) { }
    if (count <= 0)
        platform::SystemLog::write(QStringLiteral("Un-balanced call to suspendDropboxActivities: NO"));
}

int VLQSDropboxController::suspensionCount()
{
    const auto controller = currentController();
    return controller ? int(controller->m_suspendTimer.load()) : 0;
}

void VLQSDropboxController::stopDropboxActivities()
{
    std::shared_ptr<VLQSDropboxController> controller;
    {
        Shared &state = shared();
        std::lock_guard lock(state.mutex);
        controller = std::exchange(state.controller, nullptr);
        state.stopped = true;
    }
    if (!controller)
        return;
    controller->cancelOperations();
    controller->stopPeriodicTimer();
}

void VLQSDropboxController::stopAllDropbox()
{
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(QStringLiteral("dropboxLastDownloaded"));
    defaults.removeObjectForKey(QStringLiteral("dropboxLastUploaded"));
    defaults.removeObjectForKey(QStringLiteral("dropboxLastLocalModDate"));
    defaults.removeObjectForKey(QStringLiteral("dropboxLastRevision"));
    stopDropboxActivities();
}

void VLQSDropboxController::unlinkFromDropbox()
{
    if (const auto session = platform::DropboxSession::sharedSession())
        session->unlink();
    stopAllDropbox();
}

bool VLQSDropboxController::dropboxActivitiesStopped()
{
    Shared &state = shared();
    std::lock_guard lock(state.mutex);
    return state.stopped && !state.controller;
}

void VLQSDropboxController::resetActivitiesForTesting()
{
    std::shared_ptr<VLQSDropboxController> controller;
    {
        Shared &state = shared();
        std::lock_guard lock(state.mutex);
        controller = std::exchange(state.controller, nullptr);
        state.stopped = false;
    }
    if (controller) {
        controller->cancelOperations();
        controller->stopPeriodicTimer();
    }
}

// --- fields

void VLQSDropboxController::setDelegate(const std::weak_ptr<VLQSDropboxControllerDelegate> &delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

std::shared_ptr<VLQSDropboxControllerDelegate> VLQSDropboxController::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

void VLQSDropboxController::setNeedsMerge(bool needsMerge)
{
    m_needsMerge = needsMerge;
}

QString VLQSDropboxController::settingsPath() const
{
    std::lock_guard lock(m_mutex);
    return m_settingsPath;
}

void VLQSDropboxController::setSettingsPath(const QString &path)
{
    std::lock_guard lock(m_mutex);
    m_settingsPath = path;
}

std::optional<platform::DropboxMetadata> VLQSDropboxController::metadata() const
{
    std::lock_guard lock(m_mutex);
    return m_metadata;
}

void VLQSDropboxController::setMetadata(const std::optional<platform::DropboxMetadata> &metadata)
{
    std::lock_guard lock(m_mutex);
    m_metadata = metadata;
}

double VLQSDropboxController::recentFailureTimestamp() const
{
    std::lock_guard lock(m_mutex);
    return m_recentFailureTimestamp;
}

platform::Error VLQSDropboxController::recentFailureError() const
{
    std::lock_guard lock(m_mutex);
    return m_recentFailureError;
}

void VLQSDropboxController::setErrorHandler(ErrorBlock handler)
{
    std::lock_guard lock(m_mutex);
    m_errorHandler = std::move(handler);
}

VLQSDropboxController::ErrorBlock VLQSDropboxController::errorHandler() const
{
    std::lock_guard lock(m_mutex);
    return m_errorHandler;
}

std::shared_ptr<VLQSDropboxDeleteOperation> VLQSDropboxController::deleteOp() const
{
    std::lock_guard lock(m_mutex);
    return m_deleteOp;
}

std::shared_ptr<VLQSDropboxPackageUpdateOperation> VLQSDropboxController::updateOp() const
{
    std::lock_guard lock(m_mutex);
    return m_updateOp;
}

// --- checks

void VLQSDropboxController::downloadSettingsIfNotSuspended()
{
    if (m_suspendTimer.load() == 0)
        periodicDownload();
}

void VLQSDropboxController::periodicDownload()
{
    bool linked = false;
    bool factoryForTesting = false;
    {
        Shared &state = shared();
        std::lock_guard lock(state.mutex);
        factoryForTesting = bool(state.factory);
    }
    const std::shared_ptr<platform::DropboxSession> session = platform::DropboxSession::sharedSession();
    linked = factoryForTesting || (session && session->isLinked());
    if (!linked) {
        if (!session) {
            VLQSLogChatty(QStringLiteral("periodic Dropbox check without a Dropbox account object"));
            return;
        }
        // Unlinked elsewhere: the lost-link handler stops syncing and tells the user.
        session->authorizationFailed();
        stopAllDropbox();
        return;
    }
    if (m_suspendTimer.load() > 0) {
        VLQSLogChatty(QStringLiteral("periodic Dropbox check is suspended"));
        return;
    }
    if (hasDownloadQueued() || hasUploadQueued()) {
        VLQSLog(QStringLiteral("periodic: Dropbox settings upload or download is active. Skip."));
        return;
    }
    const auto target = delegate();
    if (!target) {
        programmingError("periodicDownload", QStringLiteral("How can we download periodically without a delegate?"));
        return;
    }
    VLQSLog(QStringLiteral("periodic download"));
    if (!m_storage->delegateIsPackageManager()) {
        compatibilityPeriodicDownload();
        return;
    }
    std::lock_guard lock(m_mutex);
    const std::shared_ptr<VLQSDropboxDownloadOperation> final = downloadPackageSettings();
    if (!final)
        return;
    const auto update = createUpdateOpForDelegate(m_delegate);
    update->addDependency(final);
    m_updateOp = update;
    m_opQueue.addOperation(update);
    queueFailedDeleteRetries(update);
}

// --- the settings files, through the storage

const VLQSDropboxStoring &VLQSSharedDropboxStorage()
{
    static const std::unique_ptr<VLQSDropboxStoring> storage = VLQSMakeDropboxStorage(nullptr);
    return *storage;
}

std::shared_ptr<VLQSSettingsDropboxPackageManager> VLQSDropboxController::fileMgrForDropboxUpload()
{
    return VLQSSharedDropboxStorage().fileMgrForDropboxUpload();
}

platform::Error VLQSDropboxController::moveTempFileMgrToNormal(
    const std::shared_ptr<VLQSSettingsDropboxPackageManager> &manager)
{
    return VLQSSharedDropboxStorage().moveTempFileMgrToNormal(manager);
}

void VLQSDropboxController::setPackageManagerDelegate(const std::shared_ptr<VLQSSettingsDropboxPackageManager> &manager)
{
    std::lock_guard lock(m_mutex);
    m_delegate = m_storage->delegateFor(manager);
}

// --- programming errors and answers

void VLQSDropboxController::programmingError(const char *method, const QString &message, const char *file)
{
    const QString name = QFileInfo(QString::fromUtf8(file)).fileName();
    platform::SystemLog::write(
        QStringLiteral("Programming error in %1 (%2): %3").arg(QLatin1String(method), name, message));
}

bool VLQSDropboxController::isNotFound(const platform::Error &error)
{
    return error.domain() == platform::DropboxRestClient::kErrorDomain && error.code() == 404;
}

// --- waiting behind queued work

bool VLQSDropboxController::waitBehindPendingWork(std::function<void(VLQSDropboxController &)> call)
{
    std::lock_guard lock(m_mutex);
    if (!hasDownloadQueued() && !hasUploadQueued())
        return false;
    std::shared_ptr<platform::Operation> after;
    if (hasUploadQueued() && m_uploadSettingsOperation)
        after = m_uploadSettingsOperation;
    else if (hasDownloadQueued() && m_downloadSettingsOperation)
        after = m_downloadSettingsOperation;
    if (!after && m_opQueue.operationCount() == 0) {
        // Flags left set by work that is gone would make the call wait on itself for ever.
        m_hasDownloadQueued = false;
        m_hasUploadQueued = false;
        return false;
    }
    const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
    const auto repeat = platform::BlockOperation::blockOperationWithBlock([weak, call] {
        if (const auto self = weak.lock())
            call(*self);
    });
    if (after) {
        repeat->addDependency(after);
    } else {
        for (const auto &queued : m_opQueue.operations())
            repeat->addDependency(queued);
    }
    m_opQueue.addOperation(repeat);
    return true;
}

// --- cancelling and the failure policy

void VLQSDropboxController::cancelOperations()
{
    VLQSLog(QStringLiteral("Cancel Dropbox operations"));
    std::lock_guard lock(m_mutex);
    m_opQueue.cancelAllOperations();
    m_uploadSettingsOperation.reset();
    m_hasUploadQueued = false;
    m_downloadSettingsOperation.reset();
    m_hasDownloadQueued = false;
    m_createFolderOperation.reset();
    m_metadataOperation.reset();
}

void VLQSDropboxController::clearErrorState()
{
    std::lock_guard lock(m_mutex);
    m_recentFailureError = {};
}

void VLQSDropboxController::abortOperationsWithError(const platform::Error &error)
{
    cancelOperations();
    const bool fatal = m_storage->isFatalSyncError(error);
    const bool transient = isTransient(error);
    ErrorBlock handler;
    bool stop = false;
    {
        std::lock_guard lock(m_mutex);
        handler = m_errorHandler;
        if (!handler) {
            const double now = referenceSeconds();
            stop = fatal
                || (!m_recentFailureError.isNull() && !transient
                    && (!m_haveSucceeded.load() || now - m_recentFailureTimestamp <= kFailureWindow));
            if (!stop) {
                m_recentFailureError = error;
                m_recentFailureTimestamp = now;
            }
        }
    }
    if (handler) {
        handler(error);
        return;
    }
    if (stop)
        stopSyncingAfterFailure(error);
    else
        VLQSLog(
            QStringLiteral("Dropbox failure recorded, trying again at the next check: %1").arg(error.description()));
}

void VLQSDropboxController::stopSyncingAfterFailure(const platform::Error &error)
{
    stopPeriodicTimer();
    platform::SystemLog::write(QStringLiteral("Stopping Dropbox sync after: %1").arg(error.description()));
    VLQSApplicationServices::stopSyncingThen(
        {{QStringLiteral("retain_Dropbox_link"), true}}, [error](const platform::Error &stopError) {
            platform::DispatchQueue::main().async([error, stopError] {
                const QString message = stopError.isNull() ? error.description() : stopError.description();
                VLQSApplicationServices::reportFailure(QStringLiteral("Dropbox_failed"),
                    VLQSLocalizedString(QStringLiteral("Dropbox Sync Stopped")), message);
            });
        });
}

// --- package sync: the check

std::shared_ptr<VLQSDropboxDownloadOperation> VLQSDropboxController::downloadPackageSettings()
{
    std::lock_guard lock(m_mutex);
    if (hasDownloadQueued()) {
        programmingError("downloadPackageSettings",
            QStringLiteral("Shouldn't call downloadSettings when download is already queued."));
        return nullptr;
    }
    if (m_settingsPath.isEmpty())
        programmingError("downloadPackageSettings", QStringLiteral("Must have settings path!"));
    const auto target = m_delegate.lock();
    if (!target || target->dropboxURL().isEmpty())
        programmingError(
            "downloadPackageSettings", QStringLiteral("trying to download with no local path (probably no delegate)"));

    const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
    auto final = std::make_shared<VLQSDropboxDownloadOperation>();
    final->setOperation(kDropboxOpPackageFinalDownload);
    final->setDelegate(std::weak_ptr<VLQSDropboxDownloadOperationDelegate>(weak.lock()));
    final->setRestClient(m_restClient);
    // Deletes not yet done on Dropbox: the check must not bring those files back.
    QStringList pending;
    for (const QString &path : failedDeletes()) {
        if (path.section(QLatin1Char('/'), 0, -2).compare(m_settingsPath, Qt::CaseInsensitive) == 0)
            pending.append(path.section(QLatin1Char('/'), -1));
    }
    final->setPackageFilesDeletedLocally(pending);

    auto meta = std::make_shared<VLQSDropboxMetadataOperation>();
    meta->setOperation(kDropboxOpPackageMetadata);
    meta->setDelegate(std::weak_ptr<VLQSDropboxMetadataOperationDelegate>(weak.lock()));
    meta->setRestClient(m_restClient);
    meta->setRemotePath(m_settingsPath);
    if (m_metadata && !m_metadata->hash.isEmpty())
        meta->setRemoteHash(m_metadata->hash);
    final->addDependency(meta);
    m_metadataOperation = meta;
    m_downloadSettingsOperation = final;
    m_hasDownloadQueued = true;
    m_opQueue.addOperation(meta);
    m_opQueue.addOperation(final);
    return final;
}

std::shared_ptr<VLQSDropboxPackageUpdateOperation> VLQSDropboxController::createUpdateOpForDelegate(
    const std::weak_ptr<VLQSDropboxControllerDelegate> &delegate)
{
    return VLQSDropboxPackageUpdateOperation::packageUpdateBlockOperationWithBlock(
        [delegate](const std::shared_ptr<VLQSDropboxPackageUpdateOperation> &operation) {
            const QStringList added = operation->fileNamesAdded();
            const QStringList removed = operation->fileNamesRemoved();
            if (!added.isEmpty() || !removed.isEmpty()) {
                if (const auto target = delegate.lock())
                    target->downloaded(added, removed);
            }
            operation->markFinished();
        });
}

std::optional<platform::DropboxMetadata> VLQSDropboxController::subFileMetadataFrom(
    const std::optional<platform::DropboxMetadata> &listing, const QString &name)
{
    if (!listing)
        return std::nullopt;
    for (const platform::DropboxMetadata &entry : listing->contents) {
        if (entry.filename != name)
            continue;
        if (entry.isDeleted) {
            VLQSLog(QStringLiteral("Searched for metadata of deleted file: %1").arg(name));
            continue;
        }
        return entry;
    }
    return std::nullopt;
}

platform::Error VLQSDropboxController::queueIndividualDownloadOpsWithMetadata(
    const platform::DropboxMetadata &listing, const QStringList &localDeletions, QStringList *uploadCandidates)
{
    std::lock_guard lock(m_mutex);
    const auto target = m_delegate.lock();
    const QUrl mirror = target ? target->dropboxURL() : QUrl();
    if (mirror.isEmpty()) {
        programmingError("queueIndividualDownloadOpsWithMetadata", QStringLiteral("No delegate? No path?"));
        return {};
    }
    if (!m_downloadSettingsOperation) {
        programmingError(
            "queueIndividualDownloadOpsWithMetadata", QStringLiteral("Should already have download queued"));
        return {};
    }
    bool missing = false;
    platform::Error error = m_storage->checkMirror(mirror, &missing);
    if (!error.isNull())
        return error;
    // Sets: a package of a thousand files is looked up a thousand times.
    QStringList localOrder;
    QSet<QString> localNames;
    if (!missing) {
        localOrder = m_storage->expectedFileNames(mirror);
        localNames = QSet<QString>(localOrder.begin(), localOrder.end());
    }
    QSet<QString> listed;

    const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
    const QString mirrorPath = mirror.toLocalFile();
    QStringList downloaded;
    std::shared_ptr<VLQSDropboxDownloadOperation> previous;
    for (const platform::DropboxMetadata &entry : listing.contents) {
        if (entry.isDeleted || entry.isDirectory)
            continue;
        const QString name = entry.filename;
        listed.insert(name);
        // Names come from Dropbox: only the package's own files go into the mirror.
        if (!m_storage->isPackageFileName(name)) {
            VLQSLog(QStringLiteral("Skipping unexpected file in the Dropbox package: \"%1\"").arg(name));
            continue;
        }
        bool fetch = false;
        if (localNames.isEmpty() || !localNames.contains(name)) {
            fetch = !localDeletions.contains(name);
        } else if (name.startsWith(QLatin1String("statistics"))) {
            const auto known = subFileMetadataFrom(m_metadata, name);
            fetch = !known || known->rev != entry.rev;
        }
        if (!fetch)
            continue;
        const QString localPath = joinPath(mirrorPath, name);
        const QString remotePath = joinPath(m_settingsPath, name);
        if (downloaded.isEmpty()) {
            m_downloadSettingsOperation->setLocalPath(localPath);
            m_downloadSettingsOperation->setRemotePath(remotePath);
        } else {
            auto download = std::make_shared<VLQSDropboxDownloadOperation>();
            download->setOperation(kDropboxOpPackageFileDownload);
            download->setDelegate(std::weak_ptr<VLQSDropboxDownloadOperationDelegate>(weak.lock()));
            download->setRestClient(m_restClient);
            download->setLocalPath(localPath);
            download->setRemotePath(remotePath);
            if (previous)
                download->addDependency(previous);
            m_downloadSettingsOperation->addDependency(download);
            m_opQueue.addOperation(download);
            previous = download;
        }
        downloaded.append(name);
    }
    if (downloaded.isEmpty()) {
        m_downloadSettingsOperation->cancel();
        m_downloadSettingsOperation.reset();
        m_hasDownloadQueued = false;
    }
    if (m_updateOp && !downloaded.isEmpty())
        m_updateOp->setFileNamesAdded(downloaded);
    if (uploadCandidates) {
        uploadCandidates->clear();
        for (const QString &name : std::as_const(localOrder)) {
            if (!listed.contains(name))
                uploadCandidates->append(name);
        }
    }
    return {};
}

void VLQSDropboxController::packageListingArrived(const platform::DropboxMetadata &listing)
{
    std::unique_lock lock(m_mutex);
    if (!listing.isDirectory || listing.isDeleted) {
        const platform::Error error = m_storage->settingsError(
            listing.isDirectory ? VLQSSCErrorDropboxDeleted : VLQSSCErrorDropboxNotPackage, m_settingsPath);
        lock.unlock();
        abortOperationsWithError(error);
        return;
    }
    const QStringList localDeletions
        = m_downloadSettingsOperation ? m_downloadSettingsOperation->packageFilesDeletedLocally() : QStringList();
    QStringList candidates;
    const platform::Error error = queueIndividualDownloadOpsWithMetadata(listing, localDeletions, &candidates);
    if (!error.isNull()) {
        lock.unlock();
        abortOperationsWithError(error);
        return;
    }
    const auto upload = m_uploadSettingsOperation;
    QStringList names = upload ? upload->packageFilesAddedLocally() : QStringList();
    if (hasUploadQueued() && upload && (!names.isEmpty() || !candidates.isEmpty())) {
        if (names.isEmpty()) {
            names = candidates;
            upload->setPackageFilesAddedLocally(names);
        }
        const auto dependencies = upload->dependencies();
        queueIndividualUploadOpsForFiles(names, listing, dependencies.empty() ? nullptr : dependencies.front());
    } else {
        if (hasUploadQueued() && upload) {
            // Nothing to send: the final upload has no file and would never be given one.
            upload->cancel();
            m_uploadSettingsOperation.reset();
            m_hasUploadQueued = false;
        }
        if (!candidates.isEmpty() && !m_metadata) {
            // Files whose upload was cut short earlier.
            const auto saved = std::exchange(m_uploadSettingsOperation, nullptr);
            queueIndividualUploadOpsForFiles(candidates, listing, m_downloadSettingsOperation);
            m_uploadSettingsOperation = saved;
        }
    }
    m_metadata = listing;
    m_metadataOperation.reset();
}

// --- package sync: uploads

std::shared_ptr<VLQSDropboxUploadOperation> VLQSDropboxController::makeUploadOperation(qint32 code)
{
    auto upload = std::make_shared<VLQSDropboxUploadOperation>();
    upload->setOperation(code);
    upload->setDelegate(std::weak_ptr<VLQSDropboxUploadOperationDelegate>(shared_from_this()));
    // The factory kept from the start: the shared state's lock is never taken under this controller's.
    if (m_restClient)
        upload->setClientFactory(m_clientFactory);
    return upload;
}

std::shared_ptr<VLQSDropboxDeleteOperation> VLQSDropboxController::makeDeleteOperation(const QString &remotePath)
{
    auto remove = std::make_shared<VLQSDropboxDeleteOperation>();
    remove->setOperation(kDropboxOpDelete);
    remove->setDelegate(std::weak_ptr<VLQSDropboxDeleteOperationDelegate>(shared_from_this()));
    remove->setRestClient(m_restClient);
    remove->setRemotePath(remotePath);
    return remove;
}

void VLQSDropboxController::queueFinalPackageUpload(
    const std::shared_ptr<platform::Operation> &dependOn, const QStringList &names)
{
    std::lock_guard lock(m_mutex);
    auto upload = makeUploadOperation(kDropboxOpPackageFileNew);
    upload->setReplacing(true);
    upload->setPackageFilesAddedLocally(names);
    if (dependOn)
        upload->addDependency(dependOn);
    m_uploadSettingsOperation = upload;
    m_hasUploadQueued = true;
    m_opQueue.addOperation(upload);
}

void VLQSDropboxController::queueIndividualUploadOpsForFiles(const QStringList &names,
    const std::optional<platform::DropboxMetadata> &listing, const std::shared_ptr<platform::Operation> &dependOn)
{
    std::lock_guard lock(m_mutex);
    const auto target = m_delegate.lock();
    const QUrl mirror = target ? target->dropboxURL() : QUrl();
    if (mirror.isEmpty()) {
        programmingError("queueIndividualUploadOpsForFiles", QStringLiteral("No delegate? No local path?"));
        return;
    }
    const auto final = m_uploadSettingsOperation;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        const auto existing = subFileMetadataFrom(listing, name);
        const bool useFinal = i == 0 && final;
        const auto upload = useFinal
            ? final
            : makeUploadOperation(existing ? kDropboxOpPackageFileReplace : kDropboxOpPackageFileNew);
        upload->setOperation(existing ? kDropboxOpPackageFileReplace : kDropboxOpPackageFileNew);
        upload->setLocalPath(joinPath(mirror.toLocalFile(), name));
        upload->setRemotePath(joinPath(m_settingsPath, name));
        upload->setBasedOnRev(existing ? existing->rev : QString());
        upload->setReplacing(true);
        if (useFinal)
            continue;
        if (dependOn)
            upload->addDependency(dependOn);
        if (final)
            final->addDependency(upload);
        m_opQueue.addOperation(upload);
    }
}

void VLQSDropboxController::uploadPackageSettingsUpdate(
    const std::shared_ptr<platform::Operation> &update, const QStringList &added, const QStringList &removed)
{
    if (waitBehindPendingWork([update, added, removed](VLQSDropboxController &self) {
            self.uploadPackageSettingsUpdate(update, added, removed);
        }))
        return;
    std::lock_guard lock(m_mutex);
    if (!m_storage->delegateIsPackageManager()) {
        // No package sync (yet): the mirror is kept all the same.
        if (update)
            m_opQueue.addOperation(update);
        return;
    }
    // The deletes are remembered until done, so that no check brings the files back meanwhile.
    for (const QString &name : removed)
        setFailedDelete(joinPath(m_settingsPath, name), true);
    const auto final = downloadPackageSettings();
    if (!final)
        return;
    if (update) {
        m_opQueue.addOperation(update);
        final->addDependency(update);
    }
    QStringList deletions = final->packageFilesDeletedLocally();
    for (const QString &name : removed) {
        if (!deletions.contains(name))
            deletions.append(name);
    }
    final->setPackageFilesDeletedLocally(deletions);
    const auto updateOperation = createUpdateOpForDelegate(m_delegate);
    updateOperation->addDependency(final);
    m_updateOp = updateOperation;
    m_opQueue.addOperation(updateOperation);
    std::shared_ptr<platform::Operation> previous = updateOperation;
    if (!added.isEmpty()) {
        queueFinalPackageUpload(updateOperation, added);
        previous = m_uploadSettingsOperation;
    }
    for (const QString &name : removed) {
        const auto remove = makeDeleteOperation(joinPath(m_settingsPath, name));
        remove->addDependency(previous);
        m_opQueue.addOperation(remove);
        m_deleteOp = remove;
        previous = remove;
    }
    // Deletes of earlier saves that did not get through.
    queueFailedDeleteRetries(previous);
}

// --- failed deletes

QStringList VLQSDropboxController::failedDeletes() const
{
    QStringList paths;
    for (const QVariant &path : platform::UserDefaults::standardUserDefaults().arrayForKey(kFailedDeletesKey))
        paths.append(path.toString());
    return paths;
}

void VLQSDropboxController::setFailedDelete(const QString &remotePath, bool failed)
{
    std::lock_guard lock(m_mutex);
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    QStringList paths = failedDeletes();
    const bool known = paths.contains(remotePath, Qt::CaseInsensitive);
    if (failed == known)
        return;
    if (failed)
        paths.append(remotePath);
    else
        paths.removeIf(
            [&remotePath](const QString &path) { return path.compare(remotePath, Qt::CaseInsensitive) == 0; });
    if (paths.isEmpty())
        defaults.removeObjectForKey(kFailedDeletesKey);
    else
        defaults.setObject(paths, kFailedDeletesKey);
}

void VLQSDropboxController::queueFailedDeleteRetries(const std::shared_ptr<platform::Operation> &dependOn)
{
    std::lock_guard lock(m_mutex);
    QStringList queued;
    for (const auto &operation : m_opQueue.operations()) {
        if (const auto remove = std::dynamic_pointer_cast<VLQSDropboxDeleteOperation>(operation))
            queued.append(remove->remotePath());
    }
    std::shared_ptr<platform::Operation> previous = dependOn;
    for (const QString &path : failedDeletes()) {
        if (queued.contains(path, Qt::CaseInsensitive)
            || path.section(QLatin1Char('/'), 0, -2).compare(m_settingsPath, Qt::CaseInsensitive) != 0)
            continue;
        const auto remove = makeDeleteOperation(path);
        if (previous)
            remove->addDependency(previous);
        m_opQueue.addOperation(remove);
        previous = remove;
    }
}

// --- the existence check and switching packages

void VLQSDropboxController::checkIfSettingsPackageExistsIn(const QString &folder, ExistsCallback callback)
{
    std::lock_guard lock(m_mutex);
    std::shared_ptr<platform::Operation> after = m_uploadSettingsOperation;
    if (!after)
        after = m_downloadSettingsOperation;
    if ((hasDownloadQueued() || hasUploadQueued()) && after) {
        const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
        const auto repeat = platform::BlockOperation::blockOperationWithBlock([weak, folder, callback] {
            if (const auto self = weak.lock())
                self->checkIfSettingsPackageExistsIn(folder, callback);
        });
        repeat->addDependency(after);
        m_opQueue.addOperation(repeat);
        return;
    }
    const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
    auto meta = std::make_shared<VLQSDropboxMetadataOperation>();
    meta->setOperation(kDropboxOpPackageExistsCheck);
    meta->setDelegate(std::weak_ptr<VLQSDropboxMetadataOperationDelegate>(shared_from_this()));
    meta->setRestClient(m_restClient);
    meta->setRemotePath(joinPath(folder, kPackageName));
    m_checkExistsCallback = callback;
    m_opQueue.addOperation(meta);
    const auto clear = platform::BlockOperation::blockOperationWithBlock([weak] {
        if (const auto self = weak.lock()) {
            std::lock_guard lock(self->m_mutex);
            self->m_errorHandler = nullptr;
            self->m_checkExistsCallback = nullptr;
        }
    });
    clear->addDependency(meta);
    m_opQueue.addOperation(clear);
    m_errorHandler = [weak](const platform::Error &error) {
        const auto self = weak.lock();
        if (!self)
            return;
        ExistsCallback pending;
        {
            std::lock_guard lock(self->m_mutex);
            pending = std::exchange(self->m_checkExistsCallback, nullptr);
            self->m_errorHandler = nullptr;
        }
        if (pending)
            pending(error, {});
    };
}

void VLQSDropboxController::downloadPackageSettingsAndSyncFrom(const QString &path, ErrorBlock then)
{
    if (settingsPath() == path && m_storage->delegateIsPackageManager()) {
        VLQSLog(QStringLiteral("Re-selecting current Dropbox Settings?"));
        platform::UserDefaults::standardUserDefaults().setObject(path, QStringLiteral("DropboxRemotePath"));
        if (then)
            then({});
        return;
    }
    if (waitBehindPendingWork(
            [path, then](VLQSDropboxController &self) { self.downloadPackageSettingsAndSyncFrom(path, then); })) {
        std::lock_guard lock(m_mutex);
        if (!m_errorHandler)
            m_errorHandler = [weak = weak_from_this(), then](const platform::Error &error) {
                if (const auto self = weak.lock())
                    self->setErrorHandler(nullptr);
                if (then)
                    then(error);
            };
        return;
    }

    std::lock_guard lock(m_mutex);
    const std::function<void(bool)> endStep = beginSetUpStep();
    const auto restore = [endStep] { endStep(true); };
    const auto release = [endStep] { endStep(false); };
    const std::shared_ptr<VLQSSettingsDropboxPackageManager> manager = m_storage->fileMgrForDropboxUpload();
    setPackageManagerDelegate(manager);
    m_settingsPath = path;
    m_metadata.reset();
    const auto final = downloadPackageSettings();

    const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
    const auto switchOver = platform::BlockOperation::blockOperationWithBlock(
        [weak, manager, path, then, restore, release] {
            const auto self = weak.lock();
            if (!self)
                return;
            self->setErrorHandler(nullptr);
            self->m_storage->finishPackageSwitch(manager, path, [restore, release, then](const platform::Error &error) {
                if (!error.isNull())
                    restore();
                release();
                if (then)
                    then(error);
            });
        });
    if (final)
        switchOver->addDependency(final);
    m_opQueue.addOperation(switchOver);
    m_errorHandler = [weak, restore, release, then](const platform::Error &error) {
        restore();
        release();
        if (const auto self = weak.lock())
            self->setErrorHandler(nullptr);
        if (then)
            then(error);
    };
}

void VLQSDropboxController::initialUploadPackageTo(const QString &folder,
    const std::optional<platform::DropboxMetadata> &replacing,
    const std::shared_ptr<VLQSSettingsDropboxPackageManager> &manager, ErrorBlock then)
{
    if (waitBehindPendingWork([folder, replacing, manager, then](VLQSDropboxController &self) {
            self.initialUploadPackageTo(folder, replacing, manager, then);
        }))
        return;

    std::lock_guard lock(m_mutex);
    const std::function<void(bool)> endStep = beginSetUpStep();
    const auto restore = [endStep] { endStep(true); };
    const auto release = [endStep] { endStep(false); };
    setPackageManagerDelegate(manager);
    m_settingsPath = joinPath(folder, kPackageName);
    m_metadata = replacing;

    const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
    std::shared_ptr<platform::Operation> createFolder;
    if (!replacing) {
        auto create = std::make_shared<VLQSDropboxCreateFolderOperation>();
        create->setOperation(kDropboxOpCreateFolder);
        create->setDelegate(std::weak_ptr<VLQSDropboxCreateFolderOperationDelegate>(shared_from_this()));
        create->setRestClient(m_restClient);
        create->setRemotePath(m_settingsPath);
        m_createFolderOperation = create;
        m_opQueue.addOperation(create);
        createFolder = create;
    }
    const auto target = m_delegate.lock();
    const QStringList names = target ? m_storage->expectedFileNames(target->dropboxURL()) : QStringList();
    std::shared_ptr<platform::Operation> finalUpload;
    if (!names.isEmpty()) {
        queueFinalPackageUpload(createFolder, names);
        finalUpload = m_uploadSettingsOperation;
        queueIndividualUploadOpsForFiles(names, replacing, createFolder);
    }
    m_deleteOp.reset();
    if (replacing) {
        for (const platform::DropboxMetadata &entry : replacing->contents) {
            if (entry.isDirectory || entry.isDeleted || names.contains(entry.filename))
                continue;
            const auto remove = makeDeleteOperation(joinPath(m_settingsPath, entry.filename));
            if (finalUpload)
                remove->addDependency(finalUpload);
            else if (createFolder)
                remove->addDependency(createFolder);
            m_opQueue.addOperation(remove);
            m_deleteOp = remove;
        }
    }

    const QString newPath = m_settingsPath;
    const auto complete = platform::BlockOperation::blockOperationWithBlock(
        [weak, manager, newPath, then, restore, release] {
            const platform::Error error = moveTempFileMgrToNormal(manager);
            if (error.isNull()) {
                platform::UserDefaults::standardUserDefaults().setObject(newPath, QStringLiteral("DropboxRemotePath"));
                VLQSSharedDropboxStorage().installPackageManager(manager);
            } else {
                restore();
            }
            if (then)
                then(error);
            if (const auto self = weak.lock())
                self->setErrorHandler(nullptr);
            release();
        });
    if (m_deleteOp)
        complete->addDependency(m_deleteOp);
    if (finalUpload)
        complete->addDependency(finalUpload);
    if (createFolder)
        complete->addDependency(createFolder);
    m_opQueue.addOperation(complete);
    m_errorHandler = [weak, restore, release, then](const platform::Error &error) {
        restore();
        release();
        if (then)
            then(error);
        if (const auto self = weak.lock())
            self->setErrorHandler(nullptr);
    };
}

std::function<void(bool)> VLQSDropboxController::beginSetUpStep()
{
    std::lock_guard lock(m_mutex);
    const std::weak_ptr<VLQSDropboxController> weak = weak_from_this();
    ++m_suspendTimer;
    // Ends the step once: with true the remembered delegate, path and listing come back first; the pause goes.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    return [weak, ended, oldDelegate = m_delegate, oldPath = m_settingsPath, oldMetadata = m_metadata](bool restore) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (restore) {
            std::lock_guard lock(self->m_mutex);
            self->m_delegate = oldDelegate;
            self->m_settingsPath = oldPath;
            self->m_metadata = oldMetadata;
        }
        if (!ended->exchange(true)) {
            qint64 count = self->m_suspendTimer.load();
            while (count > 0 && !self->m_suspendTimer.compare_exchange_weak(count, count - 1)) { }
        }
    };
}

// --- the transfers' reports

void VLQSDropboxController::restClientLoadedFile(
    platform::DropboxRestClient *, const QString &, const platform::DropboxMetadata &metadata, qint32 operation)
{
    if (operation == kDropboxOpPackageFinalDownload) {
        VLQSLog(QStringLiteral("got final package file"));
        std::lock_guard lock(m_mutex);
        m_downloadSettingsOperation.reset();
        m_hasDownloadQueued = false;
    } else if (operation != kDropboxOpPackageFileDownload) {
        compatibilityLoadedFile(metadata, operation);
        return;
    }
    m_haveSucceeded = true;
    clearErrorState();
}

void VLQSDropboxController::restClientLoadFileFailedWithError(
    platform::DropboxRestClient *, const platform::Error &error, qint32 operation)
{
    VLQSLog(QStringLiteral("loadFileFailedWithError: %1").arg(error.description()));
    if (operation == kDropboxOpPointerDownload) {
        compatibilityLoadFileFailed(error, operation);
        return;
    }
    VLQSLog(QStringLiteral("failed to get settings: %1").arg(error.description()));
    {
        std::lock_guard lock(m_mutex);
        m_downloadSettingsOperation.reset();
        m_hasDownloadQueued = false;
    }
    abortOperationsWithError(error);
}

void VLQSDropboxController::restClientLoadedMetadata(
    platform::DropboxRestClient *, const platform::DropboxMetadata &metadata, qint32 operation)
{
    if (operation == kDropboxOpPackageMetadata) {
        packageListingArrived(metadata);
        return;
    }
    if (operation == kDropboxOpPackageExistsCheck) {
        ExistsCallback callback;
        {
            std::lock_guard lock(m_mutex);
            callback = std::exchange(m_checkExistsCallback, nullptr);
        }
        if (callback)
            callback({}, metadata);
        return;
    }
    compatibilityLoadedMetadata(metadata, operation);
}

void VLQSDropboxController::restClientMetadataUnchangedAtPath(
    platform::DropboxRestClient *, const QString &, qint32 operation)
{
    if (operation != kDropboxOpPackageMetadata) {
        compatibilityMetadataUnchanged(operation);
        return;
    }
    std::lock_guard lock(m_mutex);
    if (hasDownloadQueued()) {
        if (m_downloadSettingsOperation)
            m_downloadSettingsOperation->cancel();
        m_downloadSettingsOperation.reset();
        m_hasDownloadQueued = false;
    }
    const auto upload = m_uploadSettingsOperation;
    if (hasUploadQueued() && upload) {
        const QStringList names = upload->packageFilesAddedLocally();
        if (names.isEmpty()) {
            upload->cancel();
            m_uploadSettingsOperation.reset();
            m_hasUploadQueued = false;
        } else {
            const auto dependencies = upload->dependencies();
            queueIndividualUploadOpsForFiles(names, m_metadata, dependencies.empty() ? nullptr : dependencies.front());
        }
    }
    m_metadataOperation.reset();
}

void VLQSDropboxController::restClientLoadMetadataFailedWithError(
    platform::DropboxRestClient *, const platform::Error &error, qint32 operation)
{
    VLQSLog(QStringLiteral("get metadata failed, op: %1").arg(operation));
    if (operation == kDropboxOpPackageExistsCheck) {
        ExistsCallback callback;
        {
            std::lock_guard lock(m_mutex);
            callback = std::exchange(m_checkExistsCallback, nullptr);
        }
        if (callback)
            callback(error, {});
        return;
    }
    if (operation != kDropboxOpPackageMetadata && operation != kDropboxOpFileMetadata) {
        compatibilityMetadataFailed(error, operation);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // The next check lists the folder whole.
        m_metadata.reset();
        m_metadataOperation.reset();
    }
    abortOperationsWithError(error);
}

void VLQSDropboxController::restClientUploadedFile(platform::DropboxRestClient *, const QString &destPath,
    const QString &srcPath, const platform::DropboxMetadata &metadata, qint32 operation, const QDateTime &localModDate)
{
    if (operation != kDropboxOpPackageFileReplace && operation != kDropboxOpPackageFileNew) {
        compatibilityUploaded(destPath, metadata, operation, localModDate);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // Cleared here, on the upload's thread, before the upload ends: work waiting on it finds nothing queued.
        if (m_uploadSettingsOperation && m_uploadSettingsOperation->localPath() == srcPath) {
            m_uploadSettingsOperation.reset();
            m_hasUploadQueued = false;
        }
    }
    m_haveSucceeded = true;
    clearErrorState();
}

void VLQSDropboxController::restClientUploadFileFailedWithError(
    platform::DropboxRestClient *, const platform::Error &error, qint32 operation)
{
    {
        std::lock_guard lock(m_mutex);
        m_hasUploadQueued = false;
        m_uploadSettingsOperation.reset();
        // Without the old listing the next check finds the files Dropbox lacks and sends them.
        m_metadata.reset();
    }
    compatibilityUploadFailed(operation);
    VLQSLog(QStringLiteral("send settings failed (%1)").arg(error.description()));
    abortOperationsWithError(error);
}

void VLQSDropboxController::restClientCreatedFolder(
    platform::DropboxRestClient *, const platform::DropboxMetadata &, qint32)
{
    VLQSLog(QStringLiteral("created new folder on Dropbox for first upload"));
    std::lock_guard lock(m_mutex);
    m_createFolderOperation.reset();
}

void VLQSDropboxController::restClientCreateFolderFailedWithError(
    platform::DropboxRestClient *, const platform::Error &error, qint32)
{
    if (error.domain() == platform::DropboxRestClient::kErrorDomain && error.code() == 403) {
        VLQSLog(QStringLiteral("Folder already exists"));
        return;
    }
    VLQSLog(QStringLiteral("attempt to create new Dropbox folder failed"));
    abortOperationsWithError(error);
}

void VLQSDropboxController::restClientDeletedPath(platform::DropboxRestClient *, const QString &path, qint32)
{
    setFailedDelete(path, false);
    std::lock_guard lock(m_mutex);
    if (m_deleteOp && m_deleteOp->remotePath() == path)
        m_deleteOp.reset();
}

void VLQSDropboxController::restClientDeletePathFailedWithError(
    platform::DropboxRestClient *, const platform::Error &error, qint32)
{
    // Which delete failed: the one running now, since one runs at a time.
    QString path;
    for (const auto &operation : m_opQueue.operations()) {
        const auto remove = std::dynamic_pointer_cast<VLQSDropboxDeleteOperation>(operation);
        if (remove && remove->isExecuting()) {
            path = remove->remotePath();
            break;
        }
    }
    if (isNotFound(error)) {
        if (!path.isEmpty())
            setFailedDelete(path, false);
        return;
    }
    platform::SystemLog::write(QStringLiteral("Dropbox delete failed: %1").arg(error.description()));
    // Kept, and tried again at the next check.
    if (!path.isEmpty())
        setFailedDelete(path, true);
}
