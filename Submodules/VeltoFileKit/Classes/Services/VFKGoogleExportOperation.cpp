/*
 * Uploads a local file to Drive, either as a new file or over one of the same title. The target
 * folder's record, left on the file object by the listing, gives the parent and the known titles
 * with their identifiers. main() builds the new file's record from the local name, looks for a
 * match, and hands both to the client, whose callbacks pass on progress and the result.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleExportOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Google/GoogleDriveClient.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleService.h"

#include <QMimeDatabase>

VFKGoogleExportOperation::VFKGoogleExportOperation() = default;

VFKGoogleExportOperation::~VFKGoogleExportOperation() = default;

void VFKGoogleExportOperation::main()
{
    runTransfer([this] {
        const QString path = fileObject()->filePathURL().toLocalFile();
        const auto service = std::dynamic_pointer_cast<VFKGoogleService>(this->service());
        // Both are needed: the path is what gets sent, and the service holds the authorization.
        if (path.isEmpty() || !service) {
            reportCompletion(false);
            return;
        }
        // Judged by the name alone, without opening the file; the first candidate is taken.
        const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(VFKLastPathComponent(path));
        QString mimeType = types.isEmpty() ? QString() : types.first().name();
        if (mimeType.isEmpty()) {
            platform::SystemLog::write(QStringLiteral("ERROR - need MIME type for file %1").arg(path));
            // An unknown extension is logged but does not stop the upload.
            mimeType = QStringLiteral("binary/octet-stream");
        }
        // A file imported from a title with "/" in it goes back under that title.
        const QString name = VFKLastPathComponent(path);
        platform::GoogleDriveFile record;
        record.title = VFKGoogleService::titleForLocalName(name);
        record.mimeType = mimeType;
        // Stays empty when no listed title matches.
        QString existing;
        const QVariant folderObject = fileObject()->remoteDataObject();
        if (folderObject.userType() == qMetaTypeId<platform::GoogleDriveFile>()) {
            const platform::GoogleDriveFile folder = folderObject.value<platform::GoogleDriveFile>();
            // Without an identifier the record names no parent.
            if (!folder.identifier.isEmpty())
                record.parents = {folder.identifier};
            // Each entry is the identifier and the title as one component (identifiers hold no "/").
            for (const QString &child : folder.ownerNames) {
                const qsizetype slash = child.indexOf(QLatin1Char('/'));
                // The entry "abc/Plan.txt" splits into "abc" and "Plan.txt". Both sides are
                // compared in their local form, and with duplicate titles the first entry listed
                // wins.
                if (slash > 0 && child.mid(slash + 1) == VFKGoogleService::localNameForTitle(record.title)) {
                    existing = child.left(slash);
                    break;
                }
            }
        }
        m_client = std::make_unique<platform::GoogleDriveClient>(service->driveService());
        // Progress is a fraction, 25 of 100 bytes giving 0.25; a total that is zero or negative
        // reports 0.0 and avoids the division.
        m_client->upload(
            record, existing, path,
            [this](qint64 done, qint64 total) { reportProgress(total > 0 ? double(done) / double(total) : 0.0); },
            [this](const platform::GoogleDriveFile &, const platform::Error &error) {
                if (!error.isNull())
                    platform::SystemLog::write(
                        QStringLiteral("Upload To Google Served error: %1").arg(error.description()));
                reportCompletion(error.isNull());
            });
    });
    // Released only after runTransfer has returned, since the client's callbacks belong to the
    // transfer.
    m_client.reset();
}
