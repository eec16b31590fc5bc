#pragma once

#include "Common/Library/VLQSDropboxRequestOperation.h"

#include <QStringList>

class VLQSDropboxDownloadOperationDelegate
{
public:
    virtual ~VLQSDropboxDownloadOperationDelegate() = default;
    // `localPath` and `metadata` are empty for a final package download that had nothing to fetch.
    virtual void restClientLoadedFile(platform::DropboxRestClient *client, const QString &localPath,
        const platform::DropboxMetadata &metadata, qint32 operation)
        = 0;
    virtual void restClientLoadFileFailedWithError(
        platform::DropboxRestClient *client, const platform::Error &error, qint32 operation)
        = 0;
};

// Downloads one Dropbox file into a local file.
class VLQSDropboxDownloadOperation : public VLQSDropboxRequestOperation
{
public:
    VLQSDropboxDownloadOperation() = default;

    void setDelegate(std::weak_ptr<VLQSDropboxDownloadOperationDelegate> delegate) { m_delegate = std::move(delegate); }
    QString remotePath() const { return m_remotePath; }
    void setRemotePath(const QString &path) { m_remotePath = path; }
    QString localPath() const { return m_localPath; }
    void setLocalPath(const QString &path) { m_localPath = path; }
    // Carried for the creator: names the device removed, which a package check must not bring back.
    QStringList packageFilesDeletedLocally() const { return m_deletedLocally; }
    void setPackageFilesDeletedLocally(const QStringList &names) { m_deletedLocally = names; }

    void restClientLoadedFile(
        platform::DropboxRestClient &client, const QString &destPath, const platform::DropboxMetadata &m) override;
    void restClientLoadFileFailedWithError(platform::DropboxRestClient &client, const platform::Error &e) override;

protected:
    bool preconditionsHold() override;
    void issueRequest(platform::DropboxRestClient &client) override;
    void cancelRequest(platform::DropboxRestClient &client) override;

private:
    std::weak_ptr<VLQSDropboxDownloadOperationDelegate> m_delegate;
    QString m_remotePath;
    QString m_localPath;
    QStringList m_deletedLocally;
};
