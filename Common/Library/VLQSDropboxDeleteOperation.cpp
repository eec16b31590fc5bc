/*
 * Sends one delete request through the Dropbox client and reports the answer to the delegate,
 * again through answered(). The stored path is used twice, once for the request and once for the
 * success report.
 */
#include "Common/Library/VLQSDropboxDeleteOperation.h"

#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/System/SystemLog.h"

void VLQSDropboxDeleteOperation::issueRequest(platform::DropboxRestClient &client)
{
    // The check comes first so that the message is not built when logging is off.
    if (VLQSLogEnabled())
        VLQSLog(QStringLiteral("delete path on Dropbox: %1").arg(m_remotePath));
    client.deletePath(m_remotePath);
}

void VLQSDropboxDeleteOperation::cancelRequest(platform::DropboxRestClient &client)
{
    platform::SystemLog::write(QStringLiteral("Cancelling in-progress delete op."));
    // Its answer would otherwise reach whichever operation holds the client next.
    client.cancelAllRequests();
}

// The path sent by the client is ignored. If the operation was set to "/a/B.txt", the delegate
// gets exactly that string, whatever spelling the client reports.
void VLQSDropboxDeleteOperation::restClientDeletedPath(platform::DropboxRestClient &client, const QString &)
{
    answered([&] {
        if (const auto delegate = m_delegate.lock())
            delegate->restClientDeletedPath(&client, m_remotePath, operation());
    });
}

void VLQSDropboxDeleteOperation::restClientDeletePathFailedWithError(
    platform::DropboxRestClient &client, const platform::Error &error)
{
    answered([&] {
        if (const auto delegate = m_delegate.lock())
            delegate->restClientDeletePathFailedWithError(&client, error, operation());
    });
}
