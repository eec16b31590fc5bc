/*
 * Declares an operation that deletes one path on Dropbox, and the delegate interface that hears of
 * success or failure. A client and a non-empty path are both needed for the precondition to hold.
 * On failure the delegate gets the error and the operation() number but no path.
 */
#pragma once

#include "Common/Library/VLQSDropboxRequestOperation.h"

class VLQSDropboxDeleteOperationDelegate
{
public:
    virtual ~VLQSDropboxDeleteOperationDelegate() = default;
    // `path` is the operation's own remote path.
    virtual void restClientDeletedPath(platform::DropboxRestClient *client, const QString &path, qint32 operation) = 0;
    virtual void restClientDeletePathFailedWithError(
        platform::DropboxRestClient *client, const platform::Error &error, qint32 operation)
        = 0;
};

// Deletes one Dropbox file or folder.
class VLQSDropboxDeleteOperation : public VLQSDropboxRequestOperation
{
public:
    VLQSDropboxDeleteOperation() = default;

    void setDelegate(std::weak_ptr<VLQSDropboxDeleteOperationDelegate> delegate) { m_delegate = std::move(delegate); }
    QString remotePath() const { return m_remotePath; }
    // Leave the path unchanged while a request is running: the success report reads it again, so a
    // new value would be reported as the deleted one.
    void setRemotePath(const QString &path) { m_remotePath = path; }

    void restClientDeletedPath(platform::DropboxRestClient &client, const QString &path) override;
    void restClientDeletePathFailedWithError(platform::DropboxRestClient &client, const platform::Error &e) override;

protected:
    // An empty path makes this false even when a client is set.
    bool preconditionsHold() override { return restClient() && !m_remotePath.isEmpty(); }
    void issueRequest(platform::DropboxRestClient &client) override;
    void cancelRequest(platform::DropboxRestClient &client) override;

private:
    // Does not own the delegate; once that is destroyed, results are dropped without a call.
    std::weak_ptr<VLQSDropboxDeleteOperationDelegate> m_delegate;
    QString m_remotePath;
};
