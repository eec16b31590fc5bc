/*
 * Downloads one file of the WebDAV server: writeImportedFile supplies the path to fill, and its
 * result decides what is reported.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVImportOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Network/WebDavClient.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVService.h"

#include <QEventLoop>

void VFKWebDAVImportOperation::main()
{
    runTransfer([this] {
        platform::WebDavClient client(VFKWebDAVService::usernameFromDefaults(), VFKWebDAVService::password());
        const QUrl url = VFKWebDAVService::fileURL(fileObject()->remotePath());
        const bool ok = writeImportedFile([&](const QString &path) {
            // The transfer answers on this thread's event loop.
            QEventLoop loop;
            bool fetched = false;
            client.download(url, path, [&](const platform::WebDavClient::Transfer &transfer) {
                fetched = transfer.error.isEmpty();
                if (!fetched)
                    platform::SystemLog::write(QStringLiteral("WebDAV download failed: %1").arg(transfer.error));
                loop.quit();
            });
            // Turns the asynchronous answer into a return value. The wait also keeps `loop` and
            // `fetched`, which the callback captures by reference, alive until it has run.
            loop.exec();
            return fetched;
        });
        reportCompletion(ok);
    });
}
