/*
 * Shows a Google Drive folder as directory items through a chain of asynchronous requests. The
 * refresh leads from the folder's own record to its children and then to the full file list, and a
 * failure at one step ends the chain with a report. Each file's record travels on its item, from
 * where the import filter and a later folderID() read it. The file list also leaves a record on
 * the folder itself, which an export uses to find files already there. The drive service has to be
 * set before the first refresh.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleDataSource.h"

#include "Platform/Foundation/Files/TypeIdentifier.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Google/GoogleAuthorization.h"
#include "Platform/Services/Google/GoogleDriveClient.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleService.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"

namespace {

// Files of these types pass the import filter whatever types the host accepts.
const QStringList &googleDocMimeTypes()
{
    static const QStringList types {QStringLiteral("application/vnd.google-apps.document"),
        QStringLiteral("application/vnd.google-apps.drawing"),
        QStringLiteral("application/vnd.google-apps.presentation"),
        QStringLiteral("application/vnd.google-apps.spreadsheet")};
    return types;
}

// Escaping also covers "/", so the title "a/b" becomes the single component "a%2Fb". The result is
// pure ASCII, which makes the Latin-1 conversion lossless.
QString remotePathForTitle(const QString &title)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(title));
}

} // namespace

VFKGoogleDataSource::VFKGoogleDataSource() = default;

VFKGoogleDataSource::~VFKGoogleDataSource() = default;

// For the request callbacks: an answer that arrives after the data source is gone finds nothing to
// lock and is dropped.
std::weak_ptr<VFKGoogleDataSource> VFKGoogleDataSource::weakSelf()
{
    return std::static_pointer_cast<VFKGoogleDataSource>(shared_from_this());
}

// Made at first use with the drive service set at that moment, then kept for later requests.
platform::GoogleDriveClient &VFKGoogleDataSource::client()
{
    if (!m_client)
        m_client = std::make_unique<platform::GoogleDriveClient>(m_driveService);
    return *m_client;
}

// Passes the authorization on to a data source made from this one; one of another class is left as
// it is.
void VFKGoogleDataSource::configureNewDataSource(VFKDataSource &dataSource)
{
    if (auto *google = dynamic_cast<VFKGoogleDataSource *>(&dataSource))
        google->setDriveService(m_driveService);
}

bool VFKGoogleDataSource::itemIsImportableAtIndex(int index) const
{
    const auto item = fileObjectAtIndex(index);
    const QString mimeType = item ? item->remoteDataObject().value<platform::GoogleDriveFile>().mimeType : QString();
    // Without a list of accepted types, everything can be imported.
    if (googleDocMimeTypes().contains(mimeType) || !hasUTIArray())
        return true;
    // Lower case lets "Plan.PDF" match a type whose preferred extension is "pdf".
    const QString extension = VFKPathExtension(itemTitleAtIndex(index)).toLower();
    const QString typeOfMime = platform::TypeIdentifier::preferredIdentifierForMimeType(mimeType);
    return std::any_of(utiArray().begin(), utiArray().end(), [&](const QString &type) {
        // Either the MIME type or the extension is enough. An empty MIME type is kept out of the
        // first test, so only the extension decides then.
        return (!mimeType.isEmpty() && type == typeOfMime)
            || platform::TypeIdentifier::preferredExtensionForIdentifier(type) == extension;
    });
}

bool VFKGoogleDataSource::currentFolderIsExportable() const
{
    // The shared list is a query result and not a folder that could be a file's parent.
    return folderID() != VFKGoogleService::kGoogleDriveSharedFolderKey;
}

QString VFKGoogleDataSource::folderID() const
{
    const QVariant object = remoteFileObject() ? remoteFileObject()->remoteDataObject() : QVariant();
    // The exact type is required as well, because canConvert alone would also accept a value that
    // is merely convertible.
    if (object.canConvert<platform::GoogleDriveFile>()
        && object.userType() == qMetaTypeId<platform::GoogleDriveFile>()) {
        const QString identifier = object.value<platform::GoogleDriveFile>().identifier;
        return identifier.isEmpty() ? VFKGoogleService::kGoogleDriveRootFolderKey : identifier;
    }
    if (object.userType() == QMetaType::QString)
        return object.toString();
    return VFKGoogleService::kGoogleDriveRootFolderKey;
}

QVariant VFKGoogleDataSource::serializedDataObject() const
{
    // The three-argument arg() fills all places in one pass. Chained calls would go wrong on an
    // escaped path such as "a%2Fb", whose "%2" would be taken for the next place.
    return QStringLiteral("%1%2%3").arg(
        remoteFileObject()->remotePath(), VFKGoogleService::kDataObjectDelimiter, folderID());
}

void VFKGoogleDataSource::refreshDataSourceIsExpectedToBeRoot(bool)
{
    // Cleared before any check, so a refresh that fails leaves the list empty.
    clearDirectoryItems();
    if (!m_driveService) {
        platform::SystemLog::write(QStringLiteral("WARNING - No Google Drive service configured"));
        reportFailedUpdate();
        return;
    }
    // "Shared With Me" is no file the service knows: the checks would only fail, so it is listed at once.
    if (folderID() == VFKGoogleService::kGoogleDriveSharedFolderKey)
        performFilesListQueryForFolderID(folderID());
    else
        performFolderExistenceCheckForFolderID(folderID());
}

void VFKGoogleDataSource::performFolderExistenceCheckForFolderID(const QString &folderID)
{
    client().getFile(
        folderID, [weak = weakSelf(), folderID](const platform::GoogleDriveFile &file, const platform::Error &error) {
            const auto self = weak.lock();
            if (!self)
                return;
            // An answer without an identifier counts as a failure even when no error came with it.
            if (!error.isNull() || file.identifier.isEmpty())
                self->reportFailedUpdate(error);
            else if (file.trashed)
                self->reportFailedUpdate();
            else
                self->performFolderChildrenCheckForFolderID(folderID);
        });
}

void VFKGoogleDataSource::performFolderChildrenCheckForFolderID(const QString &folderID)
{
    // Only identifiers come back here; they decide whether the larger file query is needed.
    client().listChildren(folderID, QStringLiteral("trashed=false"),
        [weak = weakSelf(), folderID](const QStringList &children, const platform::Error &error) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (!error.isNull())
                self->reportFailedUpdate(error);
            else if (children.isEmpty())
                self->reportDidRefresh();
            else
                self->performFilesListQueryForFolderID(folderID);
        });
}

void VFKGoogleDataSource::performFilesListQueryForFolderID(const QString &folderID)
{
    // The shared list has no parent to name, so it is selected by a flag; a folder "abc" gives
    // "'abc' in parents and trashed=false".
    const QString q = folderID == VFKGoogleService::kGoogleDriveSharedFolderKey
        ? QStringLiteral("sharedWithMe and trashed=false")
        : QStringLiteral("'%1' in parents and trashed=false").arg(folderID);
    client().listFiles(q,
        QStringLiteral("nextPageToken, items(id, mimeType, title, downloadUrl, fileSize, exportLinks)"),
        [weak = weakSelf(), folderID](const QList<platform::GoogleDriveFile> &files, const platform::Error &error) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (!error.isNull()) {
                self->reportFailedUpdate(error);
                return;
            }
            // This record stands for the folder: its identifier becomes the parent of an upload,
            // and ownerNames carries "identifier/local title" entries for its files.
            platform::GoogleDriveFile folder;
            folder.identifier = folderID;
            for (const platform::GoogleDriveFile &file : files) {
                auto item = VFKFileObject::initWithRemotePath(
                    remotePathForTitle(file.title), file.mimeType == VFKGoogleService::kGoogleDriveFolderMimeType);
                // The whole record is kept, so opening a folder item later yields its Drive
                // identifier and not its title.
                item->setRemoteDataObject(QVariant::fromValue(file));
                self->addDirectoryItem(item);
                // One component per title, so that a title holding "/" cannot pass for another.
                folder.ownerNames << VFKAppendingPathComponent(
                    file.identifier, VFKGoogleService::localNameForTitle(file.title));
            }
            // The export into this folder finds a file of its title in this list.
            self->remoteFileObject()->setRemoteDataObject(QVariant::fromValue(folder));
            self->sortDirectoryItems();
            if (folderID == VFKGoogleService::kGoogleDriveRootFolderKey) {
                auto shared = VFKFileObject::initWithRemotePath(
                    VFKLocalizedString(QStringLiteral("VFKGoogleDriveShared"), QStringLiteral("Shared With Me")), true);
                platform::GoogleDriveFile sharedRecord;
                sharedRecord.identifier = VFKGoogleService::kGoogleDriveSharedFolderKey;
                shared->setRemoteDataObject(QVariant::fromValue(sharedRecord));
                // Inserted after the sort, which could otherwise move it down among the titles.
                self->insertDirectoryItem(shared, 0);
            }
            self->reportDidRefresh();
        });
}
