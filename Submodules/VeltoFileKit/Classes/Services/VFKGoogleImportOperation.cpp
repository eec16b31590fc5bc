/*
 * Fetches one Drive file to a local path and reports the outcome through reportCompletion().
 * main() takes the Drive record from the file object, picks an address and a local name, then
 * hands both to a client that uses the service's authorisation. A missing address, a missing
 * Google service or a refused name ends the operation before a client is made.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleImportOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Google/GoogleDriveClient.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleService.h"

#include <QJsonDocument>

VFKGoogleImportOperation::VFKGoogleImportOperation() = default;

VFKGoogleImportOperation::~VFKGoogleImportOperation() = default;

void VFKGoogleImportOperation::main()
{
    runTransfer([this] {
        // A remote data object of another type gives a default-constructed record here, and
        // without an address that ends in the refusal below.
        const platform::GoogleDriveFile record = fileObject()->remoteDataObject().value<platform::GoogleDriveFile>();
        QUrl address(record.downloadUrl);
        QString name = record.title;
        // The direct address wins; the PDF export is used only without one, and then "Budget" is
        // saved as "Budget.pdf".
        if (address.isEmpty() && record.exportLinks.contains(QStringLiteral("application/pdf"))) {
            address = QUrl(record.exportLinks.value(QStringLiteral("application/pdf")));
            name += QStringLiteral(".pdf");
        }
        const auto service = std::dynamic_pointer_cast<VFKGoogleService>(this->service());
        if (address.isEmpty() || !service) {
            platform::SystemLog::write(QStringLiteral("Cannot find path to download - %1")
                                           .arg(record.identifier + QLatin1Char(' ') + record.title));
            reportCompletion(false);
            return;
        }
        // One local path component; "", "." and ".." are refused.
        name = VFKGoogleService::localNameForTitle(name);
        const QUrl local = VFKFileObject::localImportURLWithFilename(name);
        if (local.isEmpty()) {
            platform::SystemLog::write(QStringLiteral("Cannot import a file named \"%1\"").arg(record.title));
            reportCompletion(false);
            return;
        }
        // Set before the transfer starts, so that the path is in place by the time completion is
        // reported.
        fileObject()->setFilePathURL(local);
        // A negative size counts as unknown. With 1000 bytes expected, 250 received report 0.25;
        // the total the client passes is ignored.
        const qint64 expected = std::max<qint64>(record.fileSize, 0);
        platform::SystemLog::write(QStringLiteral("Downloading \"%1\"").arg(record.title));
        m_client = std::make_unique<platform::GoogleDriveClient>(service->driveService());
        m_client->download(
            address, local.toLocalFile(),
            // An export's size is unknown until it has come: its progress stays 0 meanwhile.
            [this, expected](
                qint64 done, qint64) { reportProgress(expected > 0 ? double(done) / double(expected) : 0.0); },
            [this](const platform::Error &error) {
                if (!error.isNull())
                    platform::SystemLog::write(
                        QStringLiteral("Google Drive download failed: %1").arg(error.description()));
                reportCompletion(error.isNull());
            });
    });
    // The client goes on the thread it was made on.
    m_client.reset();
}
