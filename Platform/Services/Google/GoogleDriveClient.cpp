/*
 * Sends Drive requests and turns their responses into a single answer for the caller. Public
 * methods build a Call and give it to perform(), which sends one attempt; finishAttempt() then
 * answers, waits and repeats, follows a redirect, or goes through refreshThenRetry(). The same
 * Call passes through all attempts, carrying its counters and current address. Lists repeat this
 * page by page, while downloads and uploads go through temporary files that their answer callbacks
 * move or delete.
 */
#include "Platform/Services/Google/GoogleDriveClient.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Google/GoogleAuthorization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUuid>

#include <cstdio>

namespace platform {

namespace {

// Bounds both the error text read back from a download's file and the reply of the token endpoint.
constexpr qint64 kMaxErrorBytes = 64 * 1024;
const QString kURLErrorDomain = QStringLiteral("NSURLErrorDomain");

// Encodes everything but unreserved characters, so a value cannot break out of its path segment or
// query item: "a/b+c" becomes "a%2Fb%2Bc".
QString escaped(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The reason of the first error of a JSON error body ("rateLimitExceeded", ...).
QString errorReason(const QJsonObject &body)
{
    // Missing levels or a body of another shape collapse to empty values, so the result is then an
    // empty string.
    const QJsonArray errors = body.value(QStringLiteral("error")).toObject().value(QStringLiteral("errors")).toArray();
    return errors.isEmpty() ? QString() : errors.first().toObject().value(QStringLiteral("reason")).toString();
}

} // namespace

const QString GoogleDriveClient::kErrorDomain = QStringLiteral("com.google.GTLRErrorObjectDomain");

// One logical request across all its attempts. The pending callbacks share ownership, which keeps
// it alive between sends.
struct GoogleDriveClient::Call
{
    HttpClient::Request request;
    // Answers the body of a 2xx answer, or the error.
    std::function<void(const HttpClient::Response &, const Error &)> answer;
    // Whether the tokens go with the request (not to another host).
    bool authorize = true;
    // Counts every send, including those after a redirect or a token refresh, so these also use up
    // the tries left for a busy server.
    int tries = 0;
    // Set once a refresh has begun; a second 401 then ends as an error instead of looping.
    bool refreshed = false;
};

GoogleDriveClient::GoogleDriveClient(std::shared_ptr<GoogleAuthorization> authorization)
    : m_authorization(std::move(authorization))
    , m_http(std::make_unique<HttpClient>())
{ }

GoogleDriveClient::~GoogleDriveClient() = default;

void GoogleDriveClient::perform(const std::shared_ptr<Call> &call)
{
    ++call->tries;
    // A copy, so that the authorization header is not kept in the call: a repeat would otherwise
    // send the old token beside the new one.
    HttpClient::Request request = call->request;
    request.extraCaCertificates = m_authorization->extraCaCertificates();
    request.transferTimeoutMs = HttpClient::kServiceTransferTimeoutMs;
    // A redirect must not carry the tokens to another host: none is followed.
    request.followRedirects = false;
    if (call->authorize) {
        if (const std::optional<OAuthTokens> tokens = m_authorization->tokens())
            request.headers.append({QByteArray("Authorization"), "Bearer " + tokens->accessToken.toUtf8()});
    }
    m_http->send(request, [this, call](const HttpClient::Response &response) { finishAttempt(call, response); });
}

void GoogleDriveClient::finishAttempt(const std::shared_ptr<Call> &call, const HttpClient::Response &response)
{
    // A network error counts even when a status had arrived, as when the connection breaks in the
    // middle of a body. A failure without a code is reported as kUnknown.
    if (response.status == 0 || response.networkErrorCode != 0) {
        const int code = response.networkErrorCode ? response.networkErrorCode : HttpClient::kUnknown;
        call->answer(
            response, Error(kURLErrorDomain, code, response.error, {{Error::FailureReasonKey, response.error}}));
        return;
    }
    QByteArray body = response.body;
    // With a response file the body went to disk, so an error's JSON has to be read back from
    // there to find its reason and message.
    if (!call->request.responseFile.isEmpty() && response.status >= 300) {
        QFile file(call->request.responseFile);
        if (file.open(QIODevice::ReadOnly))
            body = file.read(kMaxErrorBytes);
    }
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    // Only a call that carried the tokens can gain from new ones; a 401 from another host falls
    // through to the error at the end.
    if (response.status == 401 && call->authorize && !call->refreshed) {
        refreshThenRetry(call);
        return;
    }
    const QString reason = errorReason(json);
    // A 403 can also mean missing permission, which waiting does not cure, so only the two
    // rate-limit reasons count as busy.
    const bool busy = response.status == 429 || response.status == 503
        || (response.status == 403
            && (reason == QLatin1String("rateLimitExceeded") || reason == QLatin1String("userRateLimitExceeded")));
    if (busy && call->tries < HttpClient::kServiceTries) {
        // Without a usable Retry-After there is no repeat and the busy status becomes the error. A
        // wait of 2 gives a timer of 2000 ms; the timer belongs to m_context, so it does not fire
        // once the client is destroyed.
        if (const std::optional<int> wait = response.retryAfterSeconds()) {
            QTimer::singleShot(*wait * 1000, &m_context, [this, call] { perform(call); });
            return;
        }
    }
    // A redirect of a download: followed by hand, with the tokens only to the API's own host.
    if (response.status >= 300 && response.status < 400 && !response.header("Location").isEmpty()
        && call->tries < HttpClient::kServiceTries + 2) {
        // Location may be relative, so it is resolved against the address just asked.
        const QUrl next = call->request.url.resolved(QUrl::fromEncoded(response.header("Location")));
        // Applies only when leaving https; an endpoint base on plain http can still redirect
        // within http.
        if (call->request.url.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https")) {
            call->answer(
                response, Error(kErrorDomain, response.status, QStringLiteral("Redirect to plain http refused")));
            return;
        }
        // Kept in the call, so a later busy retry or refresh goes to the new address rather than
        // through the redirect again.
        call->request.url = next;
        // Can only turn the tokens off: after one hop to another host they stay off, even if a
        // later hop leads back to the API.
        call->authorize = call->authorize && m_authorization->isApiHost(next);
        perform(call);
        return;
    }
    // A 2xx answer marked as too large is not a success; it falls through and is reported with its
    // 2xx status as the code.
    if (response.status >= 200 && response.status < 300 && !response.tooLarge) {
        call->answer(response, Error());
        return;
    }
    const QString message = json.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    const QString description
        = message.isEmpty() ? QStringLiteral("Google Drive answered %1").arg(response.status) : message;
    call->answer(response,
        Error(kErrorDomain, response.status, description,
            {{Error::FailureReasonKey, description}, {QStringLiteral("reason"), reason}}));
}

// Trades the refresh token for a new access token, stores it in the shared authorization and sends
// the call again. If that cannot be done, the call is answered with a 401 error.
void GoogleDriveClient::refreshThenRetry(const std::shared_ptr<Call> &call)
{
    call->refreshed = true;
    const std::optional<OAuthTokens> tokens = m_authorization->tokens();
    // The answer callback expects a response, so a bare one with status 401 and no body stands for
    // the refusal. Any failure of the refresh, including a network error, ends here.
    const auto refused = [call] {
        HttpClient::Response none;
        none.status = 401;
        call->answer(none, Error(kErrorDomain, 401, QStringLiteral("Google Drive refused the sign-in")));
    };
    if (!tokens || tokens->refreshToken.isEmpty()) {
        refused();
        return;
    }
    HttpClient::Request request;
    request.method = "POST";
    request.url = m_authorization->tokenURL();
    request.extraCaCertificates = m_authorization->extraCaCertificates();
    request.maxReplyBytes = kMaxErrorBytes;
    request.transferTimeoutMs = HttpClient::kServiceTransferTimeoutMs;
    request.followRedirects = false;
    request.headers.append({QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")});
    // Values are encoded beforehand because QUrlQuery leaves "+" as it is, and a form decoder
    // would read that as a space.
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), escaped(tokens->refreshToken));
    form.addQueryItem(QStringLiteral("client_id"), escaped(m_authorization->clientId()));
    form.addQueryItem(QStringLiteral("client_secret"), escaped(m_authorization->clientSecret()));
    request.body = form.toString(QUrl::FullyEncoded).toUtf8();
    m_http->send(request, [this, call, tokens, refused](const HttpClient::Response &response) {
        const QJsonObject json = QJsonDocument::fromJson(response.body).object();
        const QString token = json.value(QStringLiteral("access_token")).toString();
        if (response.status != 200 || token.isEmpty()) {
            refused();
            return;
        }
        // Starts from the old tokens so that the refresh token survives; only the access token and
        // expiry are replaced.
        OAuthTokens renewed = *tokens;
        renewed.accessToken = token;
        // 3600 puts the expiry one hour from now; a missing or non-positive lifetime leaves it as
        // a null date.
        const int lifetime = json.value(QStringLiteral("expires_in")).toInt(0);
        renewed.expiresAt = lifetime > 0 ? QDateTime::currentDateTimeUtc().addSecs(lifetime) : QDateTime();
        m_authorization->store(renewed);
        // perform() reads the tokens afresh, so this attempt carries the one just stored.
        perform(call);
    });
}

// Wraps an answer that wants JSON. A body that is not a JSON object arrives as an empty object,
// and the answer may also be given an error's body, so callers test the error before using the
// fields.
std::shared_ptr<GoogleDriveClient::Call> GoogleDriveClient::jsonCall(
    const QUrl &url, std::function<void(const QJsonObject &, const Error &)> answer)
{
    auto call = std::make_shared<Call>();
    call->request.url = url;
    call->request.maxReplyBytes = kMaxJsonBytes;
    call->answer = [answer = std::move(answer)](const HttpClient::Response &response, const Error &error) {
        answer(QJsonDocument::fromJson(response.body).object(), error);
    };
    return call;
}

void GoogleDriveClient::getFile(const QString &identifier, FileAnswer answer)
{
    perform(jsonCall(m_authorization->apiURL(QStringLiteral("/drive/v2/files/") + escaped(identifier)),
        [answer](const QJsonObject &json, const Error &error) {
            answer(error.isNull() ? GoogleDriveFile::fromJson(json) : GoogleDriveFile(), error);
        }));
}

void GoogleDriveClient::listChildren(const QString &folderId, const QString &q, IdsAnswer answer)
{
    collectChildren(folderId, q, QString(), {}, std::move(answer));
}

// Fetches one page and calls itself with the next page token until none is returned. The
// identifiers found so far travel in the arguments, so simultaneous listings do not mix.
void GoogleDriveClient::collectChildren(
    const QString &folderId, const QString &q, const QString &pageToken, QStringList ids, IdsAnswer answer)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("q"), escaped(q));
    if (!pageToken.isEmpty())
        query.addQueryItem(QStringLiteral("pageToken"), escaped(pageToken));
    QUrl url = m_authorization->apiURL(QStringLiteral("/drive/v2/files/%1/children").arg(escaped(folderId)));
    url.setQuery(query);
    // Mutable so that the captured list can be appended to and moved on to the next page. An error
    // on any page drops what was gathered: the caller gets a full list or none.
    perform(jsonCall(url, [this, folderId, q, ids, answer](const QJsonObject &json, const Error &error) mutable {
        if (!error.isNull()) {
            answer({}, error);
            return;
        }
        for (const QJsonValue &child : json.value(QStringLiteral("items")).toArray())
            ids << child.toObject().value(QStringLiteral("id")).toString();
        const QString next = json.value(QStringLiteral("nextPageToken")).toString();
        if (next.isEmpty())
            answer(ids, Error());
        else
            collectChildren(folderId, q, next, std::move(ids), std::move(answer));
    }));
}

void GoogleDriveClient::listFiles(const QString &q, const QString &fields, FilesAnswer answer)
{
    collectFiles(q, fields, QString(), {}, std::move(answer));
}

// Pages like collectChildren(), but builds whole records. With 2500 matches and full pages, the
// requests bring 1000, 1000 and 500 files, and the third has no next token.
void GoogleDriveClient::collectFiles(
    const QString &q, const QString &fields, const QString &pageToken, QList<GoogleDriveFile> files, FilesAnswer answer)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("q"), escaped(q));
    query.addQueryItem(QStringLiteral("maxResults"), QStringLiteral("1000"));
    // A partial response must still include nextPageToken and items: without the token the list
    // ends after the first page, and without the items it stays empty.
    if (!fields.isEmpty())
        query.addQueryItem(QStringLiteral("fields"), escaped(fields));
    if (!pageToken.isEmpty())
        query.addQueryItem(QStringLiteral("pageToken"), escaped(pageToken));
    QUrl url = m_authorization->apiURL(QStringLiteral("/drive/v2/files"));
    url.setQuery(query);
    perform(jsonCall(url, [this, q, fields, files, answer](const QJsonObject &json, const Error &error) mutable {
        if (!error.isNull()) {
            answer({}, error);
            return;
        }
        for (const QJsonValue &item : json.value(QStringLiteral("items")).toArray())
            files << GoogleDriveFile::fromJson(item.toObject());
        const QString next = json.value(QStringLiteral("nextPageToken")).toString();
        if (next.isEmpty())
            answer(files, Error());
        else
            collectFiles(q, fields, next, std::move(files), std::move(answer));
    }));
}

void GoogleDriveClient::download(const QUrl &address, const QString &localPath, Progress progress, Done done)
{
    auto call = std::make_shared<Call>();
    call->request.url = address;
    // The address comes from the caller and may be on any host, so this decides about the tokens
    // before the first send; redirects are judged later in finishAttempt().
    call->authorize = m_authorization->isApiHost(address);
    const QFileInfo target(localPath);
    // Placed in the target's own folder because a rename works only within one file system; the
    // random part keeps parallel downloads of the same file apart.
    const QString temporary = target.absoluteDir().filePath(
        QStringLiteral(".%1.%2.download").arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
    call->request.responseFile = temporary;
    call->request.progress = HttpClient::Progress::receiving(std::move(progress));
    // Runs once, after the last attempt. Until the rename, the old file at the target is
    // untouched, so a failed download costs only the temporary file.
    call->answer = [temporary, localPath, done](const HttpClient::Response &, const Error &error) {
        if (!error.isNull()) {
            QFile::remove(temporary);
            done(error);
            return;
        }
        // rename(2) replaces the old file in one step.
        if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(localPath).constData()) != 0) {
            QFile::remove(temporary);
            done(Error(QStringLiteral("NSCocoaErrorDomain"), 512, QStringLiteral("The download could not be saved"),
                {{Error::FilePathKey, localPath}}));
            return;
        }
        done(Error());
    };
    perform(call);
}

// Writes the whole multipart body to disk before sending, so it needs temporary space for about
// the size of the source and blocks the calling thread while copying.
void GoogleDriveClient::upload(const GoogleDriveFile &record, const QString &existingId, const QString &localPath,
    Progress progress, FileAnswer answer)
{
    // The body is the record and the content as two parts, spooled to a file so that the content streams.
    QFile source(localPath);
    const QString spool
        = QDir::temp().filePath(QStringLiteral("qs-upload-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
    QFile body(spool);
    // Random, so that the content is very unlikely to contain the line that separates the parts.
    const QByteArray boundary = "qs" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    if (!source.open(QIODevice::ReadOnly) || !body.open(QIODevice::WriteOnly)) {
        // Queued rather than called directly, so the caller gets this failure after upload() has
        // returned, as with an answer from the network.
        QMetaObject::invokeMethod(
            &m_context,
            [answer, localPath] {
                answer({},
                    Error(QStringLiteral("NSCocoaErrorDomain"), 260,
                        QStringLiteral("The file to upload cannot be read"), {{Error::FilePathKey, localPath}}));
            },
            Qt::QueuedConnection);
        return;
    }
    // The empty line ends the part's headers. The line break before each later boundary belongs to
    // the delimiter, not to the content, so the file's bytes arrive unchanged.
    body.write("--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n");
    body.write(QJsonDocument(record.uploadJson()).toJson(QJsonDocument::Compact));
    body.write("\r\n--" + boundary + "\r\nContent-Type: " + record.mimeType.toUtf8() + "\r\n\r\n");
    // Copies in pieces of 1 MiB, so memory use does not grow with the file.
    while (!source.atEnd())
        body.write(source.read(1 << 20));
    body.write("\r\n--" + boundary + "--\r\n");
    // Flushes what is still buffered; the request reads the spool by name and would otherwise miss
    // the end.
    body.close();

    auto call = std::make_shared<Call>();
    call->request.url = m_authorization->apiURL(existingId.isEmpty()
            ? QStringLiteral("/upload/drive/v2/files?uploadType=multipart")
            : QStringLiteral("/upload/drive/v2/files/%1?uploadType=multipart").arg(escaped(existingId)));
    // POST makes a new file; PUT goes to the existing identifier and replaces its content.
    call->request.method = existingId.isEmpty() ? "POST" : "PUT";
    call->request.bodyFile = spool;
    call->request.maxReplyBytes = kMaxJsonBytes;
    call->request.headers.append({QByteArray("Content-Type"), "multipart/related; boundary=" + boundary});
    call->request.progress = HttpClient::Progress::sending(std::move(progress));
    // The spool is deleted only with the final answer, since a retry or a refreshed attempt has to
    // send it again.
    call->answer = [spool, answer](const HttpClient::Response &response, const Error &error) {
        QFile::remove(spool);
        answer(error.isNull() ? GoogleDriveFile::fromJson(QJsonDocument::fromJson(response.body).object())
                              : GoogleDriveFile(),
            error);
    };
    perform(call);
}

} // namespace platform
