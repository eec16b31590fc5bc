/*
 * Lists one folder of the storage device in the background and reports the result on the main
 * queue. A refresh queues setupFetchRequest(), which asks the session that VFKTransporterService
 * shares, repeats the question while the device is busy, then fills and sorts the directory items.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKTransporterDataSource.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKTransporterService.h"

using namespace std::chrono_literals;

// The block holds a strong pointer, so the data source outlives a listing still in the queue.
// Without an owning service, a serial queue of its own does the work.
void VFKTransporterDataSource::refreshDataSourceIsExpectedToBeRoot(bool)
{
    const auto self = std::static_pointer_cast<VFKTransporterDataSource>(shared_from_this());
    if (const auto owner = service())
        owner->metadataQueue().addOperationWithBlock([self] { self->setupFetchRequest(); });
    else
        platform::DispatchQueue::serial(QStringLiteral("VFKTransporterDataSource")).async([self] {
            self->setupFetchRequest();
        });
}

// Blocks its thread while it waits, so it must not run on the main thread. Without a session there
// are no entries, and the update is reported as failed.
void VFKTransporterDataSource::setupFetchRequest()
{
    const std::shared_ptr<platform::StorageDeviceSession> session = VFKTransporterService::transporterSession();
    clearDirectoryItems();
    const QString folderPath = remoteFileObject() ? remoteFileObject()->remotePath() : QString();
    std::optional<QList<platform::StorageDeviceSession::Entry>> entries;
    std::optional<platform::StorageDeviceSession::Error> error;
    if (session) {
        entries = session->listDirectory(folderPath, &error);
        // At most ten retries follow the first request, each after 11 s, so a device that stays
        // busy fails after 110 s of waiting. Another error code ends the loop at once.
        for (int retries = 0; error && isTransientError(error->code) && retries < kMaximumRetries; ++retries) {
            VFKTransporterService::waitOnClock(10s);
            VFKTransporterService::waitOnClock(1s);
            // Cleared so that an old error cannot make a successful retry look failed.
            error.reset();
            entries = session->listDirectory(folderPath, &error);
        }
    }
    const auto self = std::static_pointer_cast<VFKTransporterDataSource>(shared_from_this());
    if (!entries || error) {
        if (error)
            platform::SystemLog::write(
                QStringLiteral("Transporter listing failed (%1): %2").arg(error->code).arg(error->message));
        platform::DispatchQueue::main().async([self] { self->reportFailedUpdate(); });
        return;
    }
    // Hidden names are dropped silently, unusable ones with a log line. Shared entries count as
    // folders, so they can be opened.
    for (const platform::StorageDeviceSession::Entry &entry : *entries) {
        if (entry.name.startsWith(QLatin1Char('.')))
            continue;
        if (!VFKFileObject::isSafeLocalName(entry.name)) {
            platform::SystemLog::write(
                QStringLiteral("Skipping Transporter entry with an unusable name: %1").arg(entry.name));
            continue;
        }
        addDirectoryItem(VFKFileObject::initWithRemotePath(
            VFKAppendingPathComponent(folderPath, entry.name), entry.folder || entry.shared));
    }
    sortDirectoryItems();
    platform::DispatchQueue::main().async([self] { self->reportDidRefresh(); });
}
