/*
 * Asks Dropbox for the metadata of a path and passes on one of three answers: loaded, unchanged or
 * failed. The base class calls issueRequest() on the main thread, and each answer returns through
 * answered(), which drops repeated ones, skips the report after a cancel and finishes the
 * operation. An empty path takes the same failure route as an error from the client.
 */
#include "Common/Library/VLQSDropboxMetadataOperation.h"

#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/System/SystemLog.h"

bool VLQSDropboxMetadataOperation::preconditionsHold()
{
    VLQSLog(QStringLiteral("remotePath for metadata: %1, hash: %2")
                .arg(m_remotePath, m_remoteHash.isEmpty() ? QStringLiteral("nil") : m_remoteHash));
    return restClient() != nullptr;
}

void VLQSDropboxMetadataOperation::issueRequest(platform::DropboxRestClient &client)
{
    if (m_remotePath.isEmpty()) {
        // requestStep() has marked the request as under way before this call, so answered()
        // accepts the failure, reports it and finishes. The same call from preconditionsHold()
        // would be dropped there.
        restClientLoadMetadataFailedWithError(client,
            platform::Error(platform::DropboxRestClient::kURLErrorDomain, -1000, QStringLiteral("remotePath is nil")));
        return;
    }
    client.loadMetadata(m_remotePath, m_remoteHash);
}

void VLQSDropboxMetadataOperation::cancelRequest(platform::DropboxRestClient &client)
{
    platform::SystemLog::write(QStringLiteral("Cancelling in-progress metadata op."));
    // Its answer would otherwise reach whichever operation holds the client next.
    client.cancelAllRequests();
}

void VLQSDropboxMetadataOperation::restClientLoadedMetadata(
    platform::DropboxRestClient &client, const platform::DropboxMetadata &metadata)
{
    answered([&] {
        if (const auto delegate = m_delegate.lock())
            delegate->restClientLoadedMetadata(&client, metadata, operation());
    });
}

void VLQSDropboxMetadataOperation::restClientMetadataUnchangedAtPath(
    platform::DropboxRestClient &client, const QString &path)
{
    answered([&] {
        if (const auto delegate = m_delegate.lock())
            delegate->restClientMetadataUnchangedAtPath(&client, path, operation());
    });
}

void VLQSDropboxMetadataOperation::restClientLoadMetadataFailedWithError(
    platform::DropboxRestClient &client, const platform::Error &error)
{
    answered([&] {
        if (const auto delegate = m_delegate.lock())
            delegate->restClientLoadMetadataFailedWithError(&client, error, operation());
    });
}
