/*
 * Declares a metadata request and the delegate that hears its outcome. The creator sets the
 * client, path, hash, code and delegate before the operation is queued; the base class then drives
 * the protected steps, and the client's answers come back through the public overrides, which pass
 * them to the delegate with the code.
 */
#pragma once

#include "Common/Library/VLQSDropboxRequestOperation.h"

// The `operation` argument is the code the creator set, handed back as it was, so one delegate can
// tell several requests apart.
class VLQSDropboxMetadataOperationDelegate
{
public:
    virtual ~VLQSDropboxMetadataOperationDelegate() = default;
    virtual void restClientLoadedMetadata(
        platform::DropboxRestClient *client, const platform::DropboxMetadata &metadata, qint32 operation)
        = 0;
    virtual void restClientMetadataUnchangedAtPath(
        platform::DropboxRestClient *client, const QString &path, qint32 operation)
        = 0;
    virtual void restClientLoadMetadataFailedWithError(
        platform::DropboxRestClient *client, const platform::Error &error, qint32 operation)
        = 0;
};

// Loads the metadata of one Dropbox path, with the listing for a folder; with the hash of the last listing the
// answer may be "unchanged".
class VLQSDropboxMetadataOperation : public VLQSDropboxRequestOperation
{
public:
    VLQSDropboxMetadataOperation() = default;

    void setDelegate(std::weak_ptr<VLQSDropboxMetadataOperationDelegate> delegate) { m_delegate = std::move(delegate); }
    QString remotePath() const { return m_remotePath; }
    void setRemotePath(const QString &path) { m_remotePath = path; }
    QString remoteHash() const { return m_remoteHash; }
    void setRemoteHash(const QString &hash) { m_remoteHash = hash; }

    void restClientLoadedMetadata(platform::DropboxRestClient &client, const platform::DropboxMetadata &m) override;
    void restClientMetadataUnchangedAtPath(platform::DropboxRestClient &client, const QString &path) override;
    void restClientLoadMetadataFailedWithError(platform::DropboxRestClient &client, const platform::Error &e) override;

protected:
    bool preconditionsHold() override;
    void issueRequest(platform::DropboxRestClient &client) override;
    void cancelRequest(platform::DropboxRestClient &client) override;

private:
    // Weak, so a queued request does not keep its delegate alive; an answer that finds it gone is
    // not reported.
    std::weak_ptr<VLQSDropboxMetadataOperationDelegate> m_delegate;
    QString m_remotePath;
    // Sent along with the path even when empty; the log then shows it as "nil".
    QString m_remoteHash;
};
