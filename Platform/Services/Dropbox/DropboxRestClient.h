#pragma once

#include "Platform/Foundation/System/Error.h"
#include "Platform/Services/Dropbox/DropboxMetadata.h"
#include "Platform/Services/Network/HttpClient.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace platform {

class DropboxRestClient;
class DropboxSession;

// What a Dropbox client answers, each request once, on the client's thread. Every answer is optional.
class DropboxRestClientDelegate
{
public:
    virtual ~DropboxRestClientDelegate() = default;

    virtual void restClientLoadedMetadata(DropboxRestClient &, const DropboxMetadata &) { }
    virtual void restClientMetadataUnchangedAtPath(DropboxRestClient &, const QString &) { }
    virtual void restClientLoadMetadataFailedWithError(DropboxRestClient &, const Error &) { }
    virtual void restClientLoadedFile(DropboxRestClient &, const QString & /*destPath*/, const DropboxMetadata &) { }
    virtual void restClientLoadProgress(DropboxRestClient &, double, const QString & /*destPath*/) { }
    virtual void restClientLoadFileFailedWithError(DropboxRestClient &, const Error &) { }
    // `destPath` is where the file landed, which may differ from where it was sent.
    virtual void restClientUploadedFile(
        DropboxRestClient &, const QString & /*destPath*/, const QString & /*srcPath*/, const DropboxMetadata &)
    { }
    virtual void restClientUploadProgress(DropboxRestClient &, double, const QString & /*destPath*/) { }
    virtual void restClientUploadFileFailedWithError(DropboxRestClient &, const Error &) { }
    virtual void restClientCreatedFolder(DropboxRestClient &, const DropboxMetadata &) { }
    virtual void restClientCreateFolderFailedWithError(DropboxRestClient &, const Error &) { }
    virtual void restClientDeletedPath(DropboxRestClient &, const QString &) { }
    virtual void restClientDeletePathFailedWithError(DropboxRestClient &, const Error &) { }
};

// Requests of the Dropbox API (v2) for one linked account (virtual so that tests of its callers can answer in its
// place), on the session's tokens. Used on the thread it was made
// on, whose event loop delivers the answers. An expired token is refreshed once per request; a busy answer (429,
// 503) is tried again after the time it asks for, three tries at most. Errors carry the HTTP status in the domain
// "dropbox.com" (a missing path 404, a folder that exists 403), or a URL error code when no answer came.
class DropboxRestClient
{
public:
    static const QString kErrorDomain; // "dropbox.com"
    static const QString kURLErrorDomain; // "NSURLErrorDomain"
    static constexpr qint64 kMaxJsonBytes = 16 * 1024 * 1024;

    DropboxRestClient(std::shared_ptr<DropboxSession> session, const QString &userId);
    virtual ~DropboxRestClient();
    DropboxRestClient(const DropboxRestClient &) = delete;
    DropboxRestClient &operator=(const DropboxRestClient &) = delete;

    // Not owned; whoever sets it clears it before going away.
    DropboxRestClientDelegate *delegate() const { return m_delegate; }
    void setDelegate(DropboxRestClientDelegate *delegate) { m_delegate = delegate; }
    const QString &userId() const { return m_userId; }
    // For a client made on another thread than the one that will use it; called on the thread that made it.
    void moveToThread(QThread *thread) { m_context.moveToThread(thread); }

    // A folder's metadata comes with its listing. With the hash of an earlier listing of this path the answer is
    // "unchanged" when nothing changed there since, else the listing brought up to date.
    virtual void loadMetadata(const QString &path, const QString &hash = QString());
    // Streamed into a file beside `destPath`, which replaces it once whole.
    virtual void loadFile(const QString &path, const QString &destPath);
    // Into `folder` under `filename`: a new file, or, with `parentRev`, the next revision of that one. A name that
    // is taken lands under another, which the answer gives.
    virtual void uploadFile(
        const QString &filename, const QString &folder, const QString &parentRev, const QString &srcPath);
    virtual void createFolder(const QString &path);
    virtual void deletePath(const QString &path);

    // The cancelled requests' transfers end, and their answers never come.
    virtual void cancelFileLoad(const QString &path);
    virtual void cancelFileUpload(const QString &path);
    virtual void cancelAllRequests();

    // Dropbox-API-Arg's value: JSON with everything past ASCII escaped, so that it can travel in a header.
    static QByteArray headerSafeJson(const QJsonObject &object);

private:
    struct Call;
    struct Result;
    void perform(const std::shared_ptr<Call> &call);
    void finishAttempt(const std::shared_ptr<Call> &call, const HttpClient::Response &response);
    void refreshThenRetry(const std::shared_ptr<Call> &call);
    void fail(const std::shared_ptr<Call> &call, const Error &error);
    void reportAuthorizationFailure();
    using FailureReport = void (DropboxRestClientDelegate::*)(DropboxRestClient &, const Error &);
    // What tells the delegate of a failure, when there is one then.
    std::function<void(const Error &)> reportTo(FailureReport report);
    std::shared_ptr<Call> rpc(const QString &endpoint, const QJsonObject &arg, const QString &tag);

    void listFolder(const QString &path, DropboxMetadata folder);
    void continueListing(const QString &path, const QString &cursor);
    void collectPages(const QString &path, const QString &cursor, QList<QJsonObject> entries,
        std::function<void(const QList<QJsonObject> &, const QString &cursor)> done,
        std::function<void(const Error &)> failed, std::function<void()> reset);
    void reportListing(const QString &path, const DropboxMetadata &listing);

    std::shared_ptr<DropboxSession> m_session;
    QString m_userId;
    DropboxRestClientDelegate *m_delegate = nullptr;
    std::unique_ptr<HttpClient> m_http;
    QObject m_context;
    quint64 m_nextId = 1;
    // Requests under way by id, with the path they were made for.
    QHash<quint64, QString> m_pending;
    // The HTTP request of each request's attempt under way, by request id.
    QHash<quint64, HttpClient::RequestId> m_transfers;
    // The files downloads under way write, by request id.
    QHash<quint64, QString> m_downloads;
    // The last listing of each folder, by its path in lower case.
    QHash<QString, DropboxMetadata> m_listings;
};

} // namespace platform
