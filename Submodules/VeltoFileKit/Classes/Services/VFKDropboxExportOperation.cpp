/*
 * Uploads the local file to the file object's remote path. The work is handed to runTransfer, and
 * the client's delegate methods turn its progress, success or failure into the operation's
 * reports. The revision has its own mutex, so another thread can set it, but only a value set
 * before the upload starts counts.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxExportOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Dropbox/DropboxSession.h"

VFKDropboxExportOperation::VFKDropboxExportOperation() = default;

VFKDropboxExportOperation::~VFKDropboxExportOperation() = default;

QString VFKDropboxExportOperation::revision() const
{
    const std::lock_guard lock(m_revisionMutex);
    return m_revision;
}

void VFKDropboxExportOperation::setRevision(const QString &revision)
{
    const std::lock_guard lock(m_revisionMutex);
    m_revision = revision;
}

void VFKDropboxExportOperation::main()
{
    runTransfer([this] {
        const QString localPath = fileObject()->filePathURL().toLocalFile();
        const QString remotePath = fileObject()->remotePath();
        const auto session = platform::DropboxSession::sharedSession();
        if (remotePath.isEmpty() || localPath.isEmpty() || !session) {
            platform::SystemLog::write(QStringLiteral("Error setting up export operation!"));
            // The flow moves on only through the completion: without it its overlay would stay.
            reportCompletion(false);
            return;
        }
        // Held in a member because the answers come through the delegate after this lambda may
        // have returned; it is let go once runTransfer is done.
        m_dropboxClient = std::make_unique<platform::DropboxRestClient>(session, m_userID);
        m_dropboxClient->setDelegate(this);
        // The client takes name and folder apart: "/Docs/Report.pdf" goes up as "Report.pdf" into
        // "/Docs".
        m_dropboxClient->uploadFile(
            VFKLastPathComponent(remotePath), VFKDeletingLastPathComponent(remotePath), revision(), localPath);
    });
    m_dropboxClient.reset();
}

void VFKDropboxExportOperation::restClientUploadedFile(
    platform::DropboxRestClient &, const QString &, const QString &, const platform::DropboxMetadata &metadata)
{
    // Set before the report, so that whoever handles the completion finds the uploaded file's
    // metadata on the file object.
    fileObject()->setRemoteDataObject(QVariant::fromValue(metadata));
    reportCompletion(true);
}

void VFKDropboxExportOperation::restClientUploadProgress(
    platform::DropboxRestClient &, double progress, const QString &)
{
    reportProgress(progress);
}

void VFKDropboxExportOperation::restClientUploadFileFailedWithError(
    platform::DropboxRestClient &, const platform::Error &)
{
    reportCompletion(false);
}
