/*
 * Lists a folder with a blocking FTP call on a background queue and turns the reply into directory
 * items. The refresh only queues list(), which fills and sorts the items there and then posts the
 * outcome to the main queue. Items are complete before the success report is sent.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPDataSource.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPService.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"

void VFKFTPDataSource::refreshDataSourceIsExpectedToBeRoot(bool)
{
    // The queued block owns a reference, so the data source lives until its listing has run.
    const auto self = std::static_pointer_cast<VFKFTPDataSource>(shared_from_this());
    // The client blocks until the server answers.
    if (const auto owner = service())
        owner->metadataQueue().addOperationWithBlock([self] { self->list(); });
    else
        platform::DispatchQueue::serial(QStringLiteral("VFKFTPDataSource")).async([self] { self->list(); });
}

void VFKFTPDataSource::list()
{
    const QString folderPath = remoteFileObject()->remotePath();
    const platform::FtpClient::Server server = VFKFTPService::server(folderPath);
    QString error;
    const std::optional<QList<platform::FtpClient::Entry>> entries = platform::FtpClient::list(server, &error);
    // Cleared before the result is looked at, so a failed listing leaves no items from an earlier
    // one.
    clearDirectoryItems();
    const auto self = std::static_pointer_cast<VFKFTPDataSource>(shared_from_this());
    if (!entries) {
        KRLogging::log(__LINE__, __FILE__, "refreshDataSourceIsExpectedToBeRoot",
            QStringLiteral("Error listing FTP directory: %1").arg(server.url));
        platform::SystemLog::write(QStringLiteral("FTP listing failed: %1").arg(error));
        platform::DispatchQueue::main().async([self] { self->reportFailedUpdate(); });
        return;
    }
    for (const platform::FtpClient::Entry &entry : *entries) {
        // Entries that are neither folders nor regular files are left out.
        if (entry.type != platform::FtpClient::Directory && entry.type != platform::FtpClient::RegularFile)
            continue;
        // The name becomes a path component below, so one unusable name drops that entry and the
        // rest are still listed.
        if (!VFKFileObject::isSafeLocalName(entry.name)) {
            platform::SystemLog::write(QStringLiteral("Skipping FTP entry with an unusable name: %1").arg(entry.name));
            continue;
        }
        // With folder "/docs", an entry "a.txt" gets the remote path "/docs/a.txt".
        addDirectoryItem(VFKFileObject::initWithRemotePath(
            VFKAppendingPathComponent(folderPath, entry.name), entry.type == platform::FtpClient::Directory));
    }
    sortDirectoryItems();
    platform::DispatchQueue::main().async([self] { self->reportDidRefresh(); });
}
