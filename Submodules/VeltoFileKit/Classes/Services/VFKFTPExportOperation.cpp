/*
 * Uploads the file object's local file to the parent of its remote path, so "/docs/a.txt" selects
 * the folder "/docs", and reports the result once the upload call has returned, with a log line on
 * failure.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPExportOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPService.h"

void VFKFTPExportOperation::main()
{
    runTransfer([this] {
        const platform::FtpClient::Server server
            = VFKFTPService::server(VFKDeletingLastPathComponent(fileObject()->remotePath()));
        const QString name = fileObject()->fileName();
        QString error;
        const bool ok = platform::FtpClient::upload(server, fileObject()->filePathURL().toLocalFile(), name, &error);
        if (!ok)
            platform::SystemLog::write(QStringLiteral("FTP upload of %1 failed: %2").arg(name, error));
        reportCompletion(ok);
    });
}
