/*
 * Sends one create-folder request through the Dropbox client and turns the client's answer into a
 * delegate call. The path is read when the request is issued, so it has to be set before then.
 * Success and failure both go through answered(), which receives the delegate call as a lambda.
 */
#include "Common/Library/VLQSDropboxCreateFolderOperation.h"

#include "Platform/Foundation/System/SystemLog.h"

void VLQSDropboxCreateFolderOperation::issueRequest(platform::DropboxRestClient &client)
{
    platform::SystemLog::write(QStringLiteral("create folder on Dropbox: %1").arg(m_remotePath));
    client.createFolder(m_remotePath);
}

void VLQSDropboxCreateFolderOperation::cancelRequest(platform::DropboxRestClient &client)
{
    platform::SystemLog::write(QStringLiteral("Cancelling in-progress createFolder op."));
    // Its answer would otherwise reach whichever operation holds the client next.
    client.cancelAllRequests();
}

void VLQSDropboxCreateFolderOperation::restClientCreatedFolder(
    platform::DropboxRestClient &client, const platform::DropboxMetadata &folder)
{
    // The lambda borrows client and folder by reference, so it is valid only until this method
    // returns.
    answered([&] {
        if (const auto delegate = m_delegate.lock())
            delegate->restClientCreatedFolder(&client, folder, operation());
    });
}

void VLQSDropboxCreateFolderOperation::restClientCreateFolderFailedWithError(
    platform::DropboxRestClient &client, const platform::Error &error)
{
    answered([&] {
        // lock() keeps the delegate alive for the length of the call; if it has already gone, the
        // error is not passed on.
        if (const auto delegate = m_delegate.lock())
            delegate->restClientCreateFolderFailedWithError(&client, error, operation());
    });
}
