/*
 * Fetches one Dropbox file to a local path, with the request base class running the check, issue
 * and cancel steps. A download that cannot be made reports from preconditionsHold() itself, on the
 * thread that called start(), and the base then finishes it without a request. The client's
 * answers pass through answered() on the main thread before they reach the delegate with the
 * operation code.
 */
#include "Common/Library/VLQSDropboxDownloadOperation.h"

#include "Common/Library/VLQSDropboxOperationCodes.h"
#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/System/SystemLog.h"

bool VLQSDropboxDownloadOperation::preconditionsHold()
{
    VLQSLog(QStringLiteral("op: %1 remotePath: %2").arg(operation()).arg(m_remotePath));
    if (restClient() && !m_remotePath.isEmpty() && !m_localPath.isEmpty()) {
        VLQSLog(QStringLiteral("localPath: %1").arg(m_localPath));
        return true;
    }
    const auto delegate = m_delegate.lock();
    // Code 13 with an empty remote path, for example, counts as success; without a client the same
    // code falls through to the failure below.
    if (restClient() && operation() == kDropboxOpPackageFinalDownload) {
        // Nothing to fetch: the package check is complete.
        if (delegate && !isCancelled())
            delegate->restClientLoadedFile(restClient().get(), {}, {}, operation());
        return false;
    }
    // When it is the client that is absent, the client pointer in this report is null.
    platform::SystemLog::write(QStringLiteral("pointless download op (%1)?").arg(operation()));
    // A silent end would leave the download counted as queued for ever.
    if (delegate && !isCancelled())
        delegate->restClientLoadFileFailedWithError(restClient().get(),
            platform::Error(platform::DropboxRestClient::kURLErrorDomain, -1000,
                QStringLiteral("The download has no Dropbox path, local path or client")),
            operation());
    return false;
}

void VLQSDropboxDownloadOperation::issueRequest(platform::DropboxRestClient &client)
{
    client.loadFile(m_remotePath, m_localPath);
}

void VLQSDropboxDownloadOperation::cancelRequest(platform::DropboxRestClient &client)
{
    platform::SystemLog::write(QStringLiteral("Cancelling in-progress download op."));
    client.cancelFileLoad(m_remotePath);
}

void VLQSDropboxDownloadOperation::restClientLoadedFile(
    platform::DropboxRestClient &client, const QString &destPath, const platform::DropboxMetadata &metadata)
{
    // The delegate is looked up inside the report, so the operation still finishes when the
    // delegate is gone.
    answered([&] {
        if (const auto delegate = m_delegate.lock())
            delegate->restClientLoadedFile(&client, destPath, metadata, operation());
    });
}

void VLQSDropboxDownloadOperation::restClientLoadFileFailedWithError(
    platform::DropboxRestClient &client, const platform::Error &error)
{
    answered([&] {
        if (const auto delegate = m_delegate.lock())
            delegate->restClientLoadFileFailedWithError(&client, error, operation());
    });
}
