/*
 * Asks a Dropbox client for the metadata of the file object's remote path and turns the entries
 * into directory items. A refresh only starts the request; one of the delegate methods ends it
 * later with a report. The client is owned here but calls back through a plain pointer, so the
 * delegate is set along with the client and cleared on destruction.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxDataSource.h"

#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxService.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"

#include <QJsonDocument>

VFKDropboxDataSource::VFKDropboxDataSource() = default;

VFKDropboxDataSource::~VFKDropboxDataSource()
{
    if (m_dropbox)
        m_dropbox->setDelegate(nullptr);
}

platform::DropboxRestClient &VFKDropboxDataSource::dropbox()
{
    if (!m_dropbox)
        setDropbox(std::make_unique<platform::DropboxRestClient>(
            platform::DropboxSession::sharedSession(), VFKDropboxService::currentUserID()));
    return *m_dropbox;
}

void VFKDropboxDataSource::setDropbox(std::unique_ptr<platform::DropboxRestClient> client)
{
    m_dropbox = std::move(client);
    if (m_dropbox)
        m_dropbox->setDelegate(this);
}

// Without a shared session the update fails at once, before dropbox() could make a client from
// none.
void VFKDropboxDataSource::refreshDataSourceIsExpectedToBeRoot(bool)
{
    if (!platform::DropboxSession::sharedSession()) {
        reportFailedUpdate();
        return;
    }
    dropbox().loadMetadata(remoteFileObject()->remotePath());
}

void VFKDropboxDataSource::restClientLoadedMetadata(
    platform::DropboxRestClient &, const platform::DropboxMetadata &metadata)
{
    // A full listing replaces the last one, so the old items go first. An unchanged answer leaves
    // them and only reports, which still ends the refresh.
    clearDirectoryItems();
    for (const platform::DropboxMetadata &entry : metadata.contents)
        addDirectoryItem(VFKFileObject::initWithRemotePath(entry.path, entry.isDirectory));
    reportDidRefresh();
}

void VFKDropboxDataSource::restClientMetadataUnchangedAtPath(platform::DropboxRestClient &, const QString &)
{
    reportDidRefresh();
}

void VFKDropboxDataSource::restClientLoadMetadataFailedWithError(
    platform::DropboxRestClient &, const platform::Error &error)
{
    KRLog(QStringLiteral("Metadata load failed with error %1")
              .arg(QString::fromUtf8(QJsonDocument::fromVariant(error.userInfo()).toJson(QJsonDocument::Compact))));
    reportFailedUpdate(error);
}
