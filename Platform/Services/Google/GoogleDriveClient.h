#pragma once

#include "Platform/Foundation/System/Error.h"
#include "Platform/Services/Google/GoogleDriveFile.h"
#include "Platform/Services/Network/HttpClient.h"

#include <QList>
#include <QObject>
#include <QUrlQuery>

#include <functional>
#include <memory>

namespace platform {

class GoogleAuthorization;

// Requests of the Drive API (v2) on an authorisation's tokens. Used on the thread it was made on, whose event loop
// delivers every answer once. An expired token is refreshed once per request; 429, 503 and a rate-limit 403 are
// tried again after Retry-After, three tries at most. Errors carry the HTTP status in the domain
// "com.google.GTLRErrorObjectDomain", or a URL error code when no answer came. Lists follow every page.
class GoogleDriveClient
{
public:
    static const QString kErrorDomain;
    static constexpr qint64 kMaxJsonBytes = 16 * 1024 * 1024;

    using FileAnswer = std::function<void(const GoogleDriveFile &, const Error &)>;
    using FilesAnswer = std::function<void(const QList<GoogleDriveFile> &, const Error &)>;
    using IdsAnswer = std::function<void(const QStringList &, const Error &)>;
    using Done = std::function<void(const Error &)>;
    using Progress = std::function<void(qint64 done, qint64 total)>;

    explicit GoogleDriveClient(std::shared_ptr<GoogleAuthorization> authorization);
    ~GoogleDriveClient();

    void getFile(const QString &identifier, FileAnswer answer);
    // children.list: the identifiers of a folder's children that match `q`.
    void listChildren(const QString &folderId, const QString &q, IdsAnswer answer);
    // files.list with `q`, 1000 a page, the partial response `fields`.
    void listFiles(const QString &q, const QString &fields, FilesAnswer answer);
    // A file's content (a download or export address) streamed into `localPath`, replacing it once whole. The
    // tokens go only to the API's own host.
    void download(const QUrl &address, const QString &localPath, Progress progress, Done done);
    // A multipart upload of `localPath` with the record's title, MIME type and parents: a new file, or with an
    // identifier the next content of that file.
    void upload(const GoogleDriveFile &record, const QString &existingId, const QString &localPath, Progress progress,
        FileAnswer answer);

private:
    struct Call;
    void perform(const std::shared_ptr<Call> &call);
    void finishAttempt(const std::shared_ptr<Call> &call, const HttpClient::Response &response);
    void refreshThenRetry(const std::shared_ptr<Call> &call);
    void collectFiles(const QString &q, const QString &fields, const QString &pageToken, QList<GoogleDriveFile> files,
        FilesAnswer answer);
    void collectChildren(
        const QString &folderId, const QString &q, const QString &pageToken, QStringList ids, IdsAnswer answer);
    std::shared_ptr<Call> jsonCall(const QUrl &url, std::function<void(const QJsonObject &, const Error &)> answer);

    std::shared_ptr<GoogleAuthorization> m_authorization;
    std::unique_ptr<HttpClient> m_http;
    QObject m_context;
};

} // namespace platform
