#pragma once

#include "Platform/Foundation/Concurrency/Operation.h"
#include "Platform/Services/Dropbox/DropboxRestClient.h"

#include <QDateTime>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class VLQSDropboxUploadOperationDelegate
{
public:
    virtual ~VLQSDropboxUploadOperationDelegate() = default;
    // On the upload's thread. `destPath` is where the file landed on Dropbox.
    virtual void restClientUploadedFile(platform::DropboxRestClient *client, const QString &destPath,
        const QString &srcPath, const platform::DropboxMetadata &metadata, qint32 operation,
        const QDateTime &localModDate)
        = 0;
    virtual void restClientUploadFileFailedWithError(
        platform::DropboxRestClient *client, const platform::Error &error, qint32 operation)
        = 0;
};

// Uploads one local file into a Dropbox folder. It first takes the store's file semaphore on the file queue, so that
// no settings save overlaps the upload, then runs the request on a thread of its own, "DropboxUploadOperation",
// whose event loop turns in 0.05 s slices until the client answers, the operation is cancelled or 300 s have
// passed. The semaphore is given back exactly once, and every way out reports, except a cancelled one.
class VLQSDropboxUploadOperation : public platform::Operation, public platform::DropboxRestClientDelegate
{
public:
    // Makes the client for the upload's thread, where it answers; null when there is no account.
    using ClientFactory = std::function<std::shared_ptr<platform::DropboxRestClient>()>;

    static constexpr double kUploadTimeout = 300.0;
    static constexpr int kSliceMilliseconds = 50;

    VLQSDropboxUploadOperation() = default;
    ~VLQSDropboxUploadOperation() override;

    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override { return m_isExecuting.load(); }
    bool isFinished() const override { return m_isFinished.load(); }
    void start() override;
    void cancel() override;

    void setDelegate(std::weak_ptr<VLQSDropboxUploadOperationDelegate> delegate) { m_delegate = std::move(delegate); }
    void setClientFactory(ClientFactory factory) { m_clientFactory = std::move(factory); }
    qint32 operation() const { return m_operation; }
    void setOperation(qint32 code) { m_operation = code; }

    // Set before the operation starts (the first file of a package upload comes late, while it waits).
    QString localPath() const;
    void setLocalPath(const QString &path);
    QString remotePath() const;
    void setRemotePath(const QString &path);
    QString basedOnRev() const;
    void setBasedOnRev(const QString &rev);
    bool replacing() const { return m_replacing.load(); }
    void setReplacing(bool replacing) { m_replacing = replacing; }
    QStringList packageFilesAddedLocally() const;
    void setPackageFilesAddedLocally(const QStringList &names);
    // The local file's modification date when the upload began.
    QDateTime fileModDateUploaded() const;
    // The settings error for an upload Dropbox kept under another name.
    static platform::Error nameChangedError(const QString &landedName);

    // The client's answers, on the upload's thread.
    void restClientUploadedFile(platform::DropboxRestClient &client, const QString &destPath, const QString &srcPath,
        const platform::DropboxMetadata &metadata) override;
    void restClientUploadFileFailedWithError(platform::DropboxRestClient &client, const platform::Error &e) override;

private:
    void runUpload();
    void giveBackFileSemaphore();
    void finish();

    std::weak_ptr<VLQSDropboxUploadOperationDelegate> m_delegate;
    ClientFactory m_clientFactory;
    qint32 m_operation = 0;
    mutable std::mutex m_mutex;
    QString m_localPath;
    QString m_remotePath;
    QString m_basedOnRev;
    QStringList m_addedLocally;
    QDateTime m_fileModDateUploaded;
    std::atomic<bool> m_replacing {false};
    std::atomic<bool> m_isExecuting {false};
    std::atomic<bool> m_isFinished {false};
    std::atomic<bool> m_answered {false};
    std::atomic<bool> m_holdsFileSemaphore {false};
    // The upload thread's client; that thread only.
    std::shared_ptr<platform::DropboxRestClient> m_client;
};
