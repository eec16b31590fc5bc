/*
 * Copies files to and from the storage device. The import and export operations check their
 * session and paths, then pass a blocking library call to runDeviceTransfer(). That runs it on a
 * worker thread while the operation's own thread polls the shared State for progress and the end.
 * Abort flag, progress and result pass between the two threads only through State's atomics.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKTransporterOperations.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKFileUtilities.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKTransporterService.h"

#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kProgressInterval = 200ms;

} // namespace

void VFKTransporterOperation::runDeviceTransfer(Transfer transfer)
{
    setDone(false);
    // The worker captures this shared pointer and not the operation, so the state stays valid even
    // if the worker outlives the operation.
    const std::shared_ptr<State> state = m_state;
    state->abort = false;
    state->progress = 0;
    state->finished = false;
    std::thread worker([state, transfer = std::move(transfer)] {
        // The result is written before the finished flag, so whoever sees the flag set also reads
        // the right result.
        state->succeeded = transfer(state->abort, state->progress);
        state->finished = true;
    });
    std::chrono::milliseconds waited {0};
    // Each round waits 200 ms, then reports, so 37 percent goes out as 0.37. With a limit of 1 s
    // the loop would stop after five rounds.
    do {
        VFKTransporterService::waitOnClock(kProgressInterval);
        waited += kProgressInterval;
        reportProgress(state->progress.load() / 100.0);
    } while (!state->finished.load() && waited < transferWaitLimit());
    // Read again after the loop, so a transfer that ended in the last interval still counts.
    if (state->finished.load()) {
        worker.join();
        reportCompletion(state->succeeded.load());
        return;
    }
    // The library holds the state until it returns.
    state->abort = true;
    // Joining would block until the library returns, and destroying a joinable thread would
    // terminate the program.
    worker.detach();
    platform::SystemLog::write(
        QStringLiteral("Transfer of %1 did not end in time").arg(fileObject() ? fileObject()->fileName() : QString()));
    reportCompletion(false);
}

void VFKTransporterImportOperation::main()
{
    const std::shared_ptr<platform::StorageDeviceSession> session = VFKTransporterService::transporterSession();
    const QString remotePath = fileObject() ? fileObject()->remotePath() : QString();
    // Empty for a name that could leave the import folder.
    const QUrl target = fileObject() ? fileObject()->localImportURL() : QUrl();
    if (!session || remotePath.isEmpty() || target.isEmpty()) {
        reportCompletion(false);
        return;
    }
    // Session and paths are captured by value, because a detached worker may still use them after
    // main() has returned.
    runDeviceTransfer([session, remotePath, target](const std::atomic<bool> &abort, std::atomic<double> &progress) {
        // Into a new file beside the import location, which then replaces it: a failed download leaves no half file.
        return VFKFileUtilities::writeFileReplacing(target.toLocalFile(),
            [&](const QString &path) { return session->downloadFile(remotePath, path, abort, progress); });
    });
}

void VFKTransporterExportOperation::main()
{
    const std::shared_ptr<platform::StorageDeviceSession> session = VFKTransporterService::transporterSession();
    const QString localPath = fileObject() && fileObject()->filePathURL().isLocalFile()
        ? fileObject()->filePathURL().toLocalFile()
        : QString();
    const QString remotePath = fileObject() ? fileObject()->remotePath() : QString();
    // Serves only as a check that the remote path has a folder part; the upload itself takes the
    // full path.
    const QString folder = remotePath.isEmpty() ? QString() : VFKDeletingLastPathComponent(remotePath);
    if (localPath.isEmpty() || folder.isEmpty() || !session) {
        platform::SystemLog::write(QStringLiteral("Error setting up export operation!"));
        reportCompletion(false);
        return;
    }
    runDeviceTransfer([session, localPath, remotePath](const std::atomic<bool> &abort, std::atomic<double> &progress) {
        return session->uploadFile(localPath, remotePath, abort, progress);
    });
}
