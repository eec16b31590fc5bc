/*
 * Downloads a Dropbox file to local disk and then asks for its metadata, each step started by the
 * answer to the one before. main() makes the client inside runTransfer() and starts the download;
 * the delegate callbacks carry the work on from there. Success is reported only when the metadata
 * has been stored in the file object, while a failure at either step is logged and reported at
 * once.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxImportOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Dropbox/DropboxSession.h"

#include <QJsonDocument>

namespace {

QString userInfoText(const platform::Error &error)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(error.userInfo()).toJson(QJsonDocument::Compact));
}

} // namespace

VFKDropboxImportOperation::VFKDropboxImportOperation() = default;

VFKDropboxImportOperation::~VFKDropboxImportOperation() = default;

void VFKDropboxImportOperation::main()
{
    runTransfer([this] {
        const auto session = platform::DropboxSession::sharedSession();
        // A path already set on the file object wins; the import location serves only when there
        // is none.
        const QUrl destination
            = fileObject()->filePathURL().isEmpty() ? fileObject()->localImportURL() : fileObject()->filePathURL();
        // No session, or a name that cannot be a local file's: nothing to download into.
        if (!session || destination.isEmpty()) {
            platform::SystemLog::write(
                QStringLiteral("File Download failed: no place to download %1 to").arg(fileObject()->remotePath()));
            // No request has been started, so no callback will come to report the end of this
            // transfer.
            reportCompletion(false);
            return;
        }
        m_dropboxClient = std::make_unique<platform::DropboxRestClient>(session, m_userID);
        m_dropboxClient->setDelegate(this);
        m_dropboxClient->loadFile(fileObject()->remotePath(), destination.toLocalFile());
    });
    // The client goes on the thread it was made on.
    m_dropboxClient.reset();
}

void VFKDropboxImportOperation::restClientLoadedFile(
    platform::DropboxRestClient &client, const QString &, const platform::DropboxMetadata &)
{
    // Completion is not reported yet: if the metadata request fails, the import fails although the
    // file has arrived.
    client.loadMetadata(fileObject()->remotePath());
}

void VFKDropboxImportOperation::restClientLoadProgress(platform::DropboxRestClient &, double progress, const QString &)
{
    reportProgress(progress);
}

void VFKDropboxImportOperation::restClientLoadFileFailedWithError(
    platform::DropboxRestClient &, const platform::Error &error)
{
    platform::SystemLog::write(QStringLiteral("File Download failed with error %1").arg(userInfoText(error)));
    reportCompletion(false);
}

void VFKDropboxImportOperation::restClientLoadedMetadata(
    platform::DropboxRestClient &, const platform::DropboxMetadata &metadata)
{
    // Stored before completion is reported, so that code reacting to the success finds the
    // metadata in place.
    fileObject()->setRemoteDataObject(QVariant::fromValue(metadata));
    reportCompletion(true);
}

void VFKDropboxImportOperation::restClientLoadMetadataFailedWithError(
    platform::DropboxRestClient &, const platform::Error &error)
{
    platform::SystemLog::write(QStringLiteral("File Metadata load failed with error %1").arg(userInfoText(error)));
    reportCompletion(false);
}
