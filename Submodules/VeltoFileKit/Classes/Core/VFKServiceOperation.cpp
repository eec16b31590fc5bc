/*
 * Makes an asynchronous transfer look synchronous to the thread that runs it. runTransfer() starts
 * the work and spins a local event loop until reportCompletion() marks the operation done or the
 * wait limit passes. The outcome may be reported from another thread, so the loop pointer is
 * guarded by a mutex, and the first report wins.
 */
#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKFileUtilities.h"

#include <QEventLoop>
#include <QTimer>

namespace {

// Shared by all operations and atomic, as threads may read it while a test changes it. The start
// value of 300,000 ms is five minutes.
std::atomic<long long> &waitLimitMs()
{
    static std::atomic<long long> limit {300'000};
    return limit;
}

} // namespace

void VFKServiceOperation::initWithFile(
    std::shared_ptr<VFKFileObject> file, CompletionBlock completion, ProgressBlock progress)
{
    m_fileObject = std::move(file);
    m_completion = std::move(completion);
    m_progress = std::move(progress);
}

std::chrono::milliseconds VFKServiceOperation::transferWaitLimit()
{
    return std::chrono::milliseconds(waitLimitMs().load());
}

void VFKServiceOperation::setTransferWaitLimitForTesting(std::chrono::milliseconds limit)
{
    waitLimitMs() = limit.count();
}

void VFKServiceOperation::setDone(bool done)
{
    m_done = done;
    if (!done)
        return;
    std::lock_guard lock(m_loopMutex);
    // Queued, because the loop may belong to another thread and a direct quit() before exec()
    // would be lost. The lock keeps the loop from being destroyed between the check and the post.
    if (m_loop)
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
}

void VFKServiceOperation::runTransfer(const std::function<void()> &startTransfer)
{
    // Must precede startTransfer(), which may report at once; a later reset would erase that
    // result.
    setDone(false);
    QEventLoop loop;
    {
        std::lock_guard lock(m_loopMutex);
        m_loop = &loop;
    }
    startTransfer();
    if (!done()) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(transferWaitLimit());
        // A quit without a result re-enters the loop while time remains; once the single-shot
        // timer fires it is inactive and the wait ends.
        while (!done() && limit.isActive())
            loop.exec();
    }
    {
        // Cleared before the local loop is destroyed, so a late setDone() finds null.
        std::lock_guard lock(m_loopMutex);
        m_loop = nullptr;
    }
    if (!done()) {
        platform::SystemLog::write(QStringLiteral("Transfer of %1 did not end in time")
                                       .arg(m_fileObject ? m_fileObject->fileName() : QString()));
        reportCompletion(false);
    }
}

void VFKServiceOperation::reportCompletion(bool success)
{
    // exchange() returns the old value: false on the first report, true afterwards, so a success
    // arriving after a timeout is not passed on. The callback finishes before this report wakes
    // runTransfer().
    if (!m_reported.exchange(true) && m_completion)
        m_completion(success, m_fileObject);
    setDone(true);
}

void VFKServiceOperation::reportProgress(double progress)
{
    if (m_progress && !m_reported.load())
        m_progress(m_fileObject, progress);
}

// Without a target, fetch is never called. The result is only returned; reporting it is left to
// the caller.
bool VFKServiceOperation::writeImportedFile(const std::function<bool(const QString &path)> &fetch)
{
    const QUrl target = m_fileObject ? m_fileObject->localImportURL() : QUrl();
    if (target.isEmpty())
        return false;
    return VFKFileUtilities::writeFileReplacing(target.toLocalFile(), fetch);
}
