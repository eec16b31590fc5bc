/*
 * Splits the remote path into folder and name, "/docs/a.txt" giving "/docs" and "a.txt", and
 * downloads to the path that writeImportedFile passes to the block; the block's result goes back
 * through that helper before completion is reported.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPImportOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPService.h"

void VFKFTPImportOperation::main()
{
    runTransfer([this] {
        const QString remotePath = fileObject()->remotePath();
        const platform::FtpClient::Server server = VFKFTPService::server(VFKDeletingLastPathComponent(remotePath));
        const QString name = VFKLastPathComponent(remotePath);
        QString error;
        const bool ok = writeImportedFile(
            [&](const QString &path) { return platform::FtpClient::download(server, name, path, &error); });
        if (!ok)
            platform::SystemLog::write(QStringLiteral("FTP download of %1 failed: %2").arg(name, error));
        reportCompletion(ok);
    });
}
