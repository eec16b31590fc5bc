/*
 * Declares an operation that creates one folder on Dropbox, and the interface through which its
 * outcome is reported. The operation overrides the request hooks and the client callbacks of its
 * base class, and passes either result to the delegate together with the operation() number. The
 * owner sets path and delegate before the request is issued.
 */
#pragma once

#include "Common/Library/VLQSDropboxRequestOperation.h"

class VLQSDropboxCreateFolderOperationDelegate
{
public:
    virtual ~VLQSDropboxCreateFolderOperationDelegate() = default;
    virtual void restClientCreatedFolder(
        platform::DropboxRestClient *client, const platform::DropboxMetadata &folder, qint32 operation)
        = 0;
    virtual void restClientCreateFolderFailedWithError(
        platform::DropboxRestClient *client, const platform::Error &error, qint32 operation)
        = 0;
};

// Creates one Dropbox folder.
class VLQSDropboxCreateFolderOperation : public VLQSDropboxRequestOperation
{
public:
    VLQSDropboxCreateFolderOperation() = default;

    void setDelegate(std::weak_ptr<VLQSDropboxCreateFolderOperationDelegate> delegate)
    {
        m_delegate = std::move(delegate);
    }
    QString remotePath() const { return m_remotePath; }
    void setRemotePath(const QString &path) { m_remotePath = path; }

    void restClientCreatedFolder(platform::DropboxRestClient &client, const platform::DropboxMetadata &m) override;
    void restClientCreateFolderFailedWithError(platform::DropboxRestClient &client, const platform::Error &e) override;

protected:
    // Only a client is required here; the path plays no part in the check.
    bool preconditionsHold() override { return restClient() != nullptr; }
    void issueRequest(platform::DropboxRestClient &client) override;
    void cancelRequest(platform::DropboxRestClient &client) override;

private:
    // Weak, so the operation does not keep its delegate alive; whoever sets it must hold the
    // owning pointer.
    std::weak_ptr<VLQSDropboxCreateFolderOperationDelegate> m_delegate;
    QString m_remotePath;
};
