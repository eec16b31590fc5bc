/*
 * Uploads a file on a detached thread while the store's file semaphore is held. start() takes the
 * semaphore; runUpload() makes the client and turns an event loop, in which the client's answers
 * arrive on the same thread. m_answered lets only the first answer through and tells runUpload()
 * whether it must deal with a timeout, a cancel or an absent client itself. The semaphore is given
 * back before the delegate is called, and runUpload() then drops the client and finishes.
 */
#include "Common/Library/VLQSDropboxUploadOperation.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSDropboxStoring.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsErrorCodes.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <thread>

VLQSDropboxUploadOperation::~VLQSDropboxUploadOperation()
{
    // The upload thread holds a reference until runUpload() returns, so a flag still set here
    // means some way out did not give the semaphore back.
    if (m_holdsFileSemaphore.load())
        QS_ASSERTION_FAILURE(QStringLiteral("Upload operation still has settings lock at dealloc"));
}

QString VLQSDropboxUploadOperation::localPath() const
{
    std::lock_guard lock(m_mutex);
    return m_localPath;
}

void VLQSDropboxUploadOperation::setLocalPath(const QString &path)
{
    std::lock_guard lock(m_mutex);
    m_localPath = path;
}

QString VLQSDropboxUploadOperation::remotePath() const
{
    std::lock_guard lock(m_mutex);
    return m_remotePath;
}

// Not to be changed once the upload runs: runUpload() works on its own copy, but
// restClientUploadedFile() reads the path again to judge the landed name.
void VLQSDropboxUploadOperation::setRemotePath(const QString &path)
{
    std::lock_guard lock(m_mutex);
    m_remotePath = path;
}

QString VLQSDropboxUploadOperation::basedOnRev() const
{
    std::lock_guard lock(m_mutex);
    return m_basedOnRev;
}

void VLQSDropboxUploadOperation::setBasedOnRev(const QString &rev)
{
    std::lock_guard lock(m_mutex);
    m_basedOnRev = rev;
}

QStringList VLQSDropboxUploadOperation::packageFilesAddedLocally() const
{
    std::lock_guard lock(m_mutex);
    return m_addedLocally;
}

void VLQSDropboxUploadOperation::setPackageFilesAddedLocally(const QStringList &names)
{
    std::lock_guard lock(m_mutex);
    m_addedLocally = names;
}

QDateTime VLQSDropboxUploadOperation::fileModDateUploaded() const
{
    std::lock_guard lock(m_mutex);
    return m_fileModDateUploaded;
}

void VLQSDropboxUploadOperation::start()
{
    if (isCancelled()) {
        finish();
        return;
    }
    m_isExecuting = true;
    didChangeState(State::Executing);
    if (!m_clientFactory) {
        finish();
        return;
    }
    // On the file queue, behind every settings write already queued there.
    const std::shared_ptr<VLQSSnippetsController> store = VLQSSnippetsController::snippetsController();
    // The wait happens inside the queued block, so start() returns only once the semaphore is
    // taken, however long another holder keeps it.
    store->fileQ().sync([&store] { store->fileSem().wait(); });
    m_holdsFileSemaphore = true;
    const auto self = std::static_pointer_cast<VLQSDropboxUploadOperation>(shared_from_this());
    std::thread([self] { self->runUpload(); }).detach();
}

void VLQSDropboxUploadOperation::giveBackFileSemaphore()
{
    // The exchange lets one caller signal; a second call finds false and leaves the count alone,
    // where a second signal would let two holders in.
    if (m_holdsFileSemaphore.exchange(false))
        VLQSSnippetsController::snippetsController()->fileSem().signal();
}

void VLQSDropboxUploadOperation::runUpload()
{
    QThread::currentThread()->setObjectName(QStringLiteral("DropboxUploadOperation"));
    // Linux allows 15 characters in a thread name: this one has 13, while the 22 of the object
    // name would be refused.
    pthread_setname_np(pthread_self(), "DropboxUpload");
    VLQSApplicationServices::enableNetworkActivity();
    VLQSLog(QStringLiteral(" - - - - upload thread start"));

    const QDateTime deadline = platform::Clock::now().addMSecs(qint64(kUploadTimeout * 1000));
    const QString local = localPath();
    const QString remote = remotePath();
    const QString rev = basedOnRev();
    {
        const QFileInfo info(local);
        std::lock_guard lock(m_mutex);
        if (info.exists()) {
            // Read before the request goes out, so the date reported on success is that of the
            // file as it was then. A file that is not found gets the present time, and the upload
            // is still tried.
            m_fileModDateUploaded = info.fileTime(QFileDevice::FileModificationTime).toUTC();
        } else {
            m_fileModDateUploaded = platform::Clock::now();
            platform::SystemLog::write(QStringLiteral("Failed to fetch modDate of uploading settings file? %1")
                                           .arg(QStringLiteral("no file at %1").arg(local)));
        }
    }
    if (!replacing() && rev.isEmpty())
        QS_ASSERTION_FAILURE(QStringLiteral("No base Dropbox rev supplied for updating upload"));

    {
        QEventLoop loop;
        m_client = m_clientFactory();
        if (m_client) {
            // Set before uploadFile(), so that the answer finds its receiver. For the remote path
            // /Apps/a.txt the name sent is a.txt and the folder /Apps; for /a.txt the folder is
            // empty.
            m_client->setDelegate(this);
            // Under the name it has on Dropbox: the single settings file's local name may differ from it.
            m_client->uploadFile(
                remote.section(QLatin1Char('/'), -1), remote.section(QLatin1Char('/'), 0, -2), rev, local);
        }
        const auto done = [this, &deadline] {
            return m_answered.load() || isCancelled() || !m_client || platform::Clock::now() >= deadline;
        };
        QTimer slice;
        slice.setInterval(kSliceMilliseconds);
        QObject::connect(&slice, &QTimer::timeout, &loop, [&loop, &done] {
            if (done())
                loop.quit();
        });
        // Asked once before the loop, so that an absent client or an earlier cancel skips exec().
        // After that the timer asks every 50 ms, which is how a cancel from another thread is
        // noticed without waking the loop.
        if (!done()) {
            slice.start();
            loop.exec();
        }
    }
    VLQSLog(QStringLiteral(" - - - - upload thread completing"));

    if (!m_answered.load()) {
        // Stays null for a cancelled upload, which therefore ends without a report.
        platform::Error timeout;
        if (isCancelled()) {
            platform::SystemLog::write(QStringLiteral("Cancelled upload thread"));
        } else {
            platform::SystemLog::write(QStringLiteral("Timed out waiting for settings to upload to Dropbox"));
            timeout = platform::Error(platform::DropboxRestClient::kURLErrorDomain, -1001,
                m_client ? QStringLiteral("The upload to Dropbox timed out")
                         : QStringLiteral("No Dropbox account to upload with"));
        }
        if (m_client && m_client->delegate() == this) {
            m_client->cancelFileUpload(remote);
            m_client->setDelegate(nullptr);
        }
        giveBackFileSemaphore();
        // A silent end would leave the upload counted as queued, and checks would stall behind it.
        if (!timeout.isNull()) {
            if (const auto delegate = m_delegate.lock())
                delegate->restClientUploadFileFailedWithError(m_client.get(), timeout, m_operation);
        }
    }
    // An answered upload still has this operation as the client's delegate, since the answer
    // handlers leave it set; the branch above has cleared it for the others.
    if (m_client && m_client->delegate() == this)
        m_client->setDelegate(nullptr);
    // The client's network objects belong to this thread.
    m_client.reset();
    VLQSApplicationServices::disableNetworkActivity();
    finish();
}

platform::Error VLQSDropboxUploadOperation::nameChangedError(const QString &landedName)
{
    return VLQSSharedDropboxStorage().settingsError(VLQSSCErrorDropboxNameChanged, landedName);
}

void VLQSDropboxUploadOperation::restClientUploadedFile(platform::DropboxRestClient &client, const QString &destPath,
    const QString &srcPath, const platform::DropboxMetadata &metadata)
{
    if (m_answered.exchange(true))
        return;
    // Given back even after a cancel, and before the delegate runs, so that the delegate can take
    // the semaphore without waiting on its own thread.
    giveBackFileSemaphore();
    if (isCancelled())
        return;
    const auto delegate = m_delegate.lock();
    if (!delegate)
        return;
    // An upload meant for /Apps/a.txt that landed at /Apps/a (1).txt compares "a (1).txt" with
    // "a.txt" and is reported as failed.
    const QString landed = destPath.section(QLatin1Char('/'), -1);
    // Dropbox kept the upload under another name (a conflicting copy): that file is not the settings.
    if (landed != remotePath().section(QLatin1Char('/'), -1)) {
        delegate->restClientUploadFileFailedWithError(
            &client, VLQSDropboxUploadOperation::nameChangedError(landed), m_operation);
        return;
    }
    delegate->restClientUploadedFile(&client, destPath, srcPath, metadata, m_operation, fileModDateUploaded());
}

void VLQSDropboxUploadOperation::restClientUploadFileFailedWithError(
    platform::DropboxRestClient &client, const platform::Error &error)
{
    // An answer after the first is ignored, so the semaphore and the report are dealt with once.
    if (m_answered.exchange(true))
        return;
    giveBackFileSemaphore();
    if (isCancelled())
        return;
    if (const auto delegate = m_delegate.lock())
        delegate->restClientUploadFileFailedWithError(&client, error, m_operation);
}

void VLQSDropboxUploadOperation::cancel()
{
    if (isExecuting())
        platform::SystemLog::write(QStringLiteral("Cancelling in-progress upload op."));
    // The upload thread sees the mark within a slice, leaves the client and finishes.
    platform::Operation::cancel();
}

void VLQSDropboxUploadOperation::finish()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_isFinished.load())
            return;
        m_isExecuting = false;
        m_isFinished = true;
    }
    // Announced after m_mutex is released, because it also guards the paths: an observer that
    // reads localPath() would otherwise deadlock.
    didChangeState(State::Executing);
    didChangeState(State::Finished);
}
