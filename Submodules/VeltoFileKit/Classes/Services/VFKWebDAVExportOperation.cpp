/*
 * Uploads one document to the WebDAV server with a client made from the stored credentials, and
 * reports success when the transfer comes back with an empty error text.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVExportOperation.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Network/WebDavClient.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVService.h"

VFKWebDAVExportOperation::VFKWebDAVExportOperation() = default;

VFKWebDAVExportOperation::~VFKWebDAVExportOperation() = default;

void VFKWebDAVExportOperation::main()
{
    runTransfer([this] {
        m_client = std::make_unique<platform::WebDavClient>(
            VFKWebDAVService::usernameFromDefaults(), VFKWebDAVService::password());
        // The client is a member and not a local of this lambda, so it still exists when the
        // answer comes after the lambda has returned.
        m_client->upload(VFKWebDAVService::fileURL(fileObject()->remotePath()),
            fileObject()->filePathURL().toLocalFile(), [this](const platform::WebDavClient::Transfer &transfer) {
                if (!transfer.error.isEmpty())
                    platform::SystemLog::write(QStringLiteral("WebDAV upload failed: %1").arg(transfer.error));
                reportCompletion(transfer.error.isEmpty());
            });
    });
    // The client goes on the thread it was made on.
    m_client.reset();
}
