/*
 * Turns file operations into Dropbox API calls and reports their outcome to the delegate. An
 * operation takes a Call from rpc(), sets its callbacks and passes it to perform();
 * finishAttempt() then retries it, renews the access token, or ends it through done or fail().
 * m_pending decides whether a call still lives: cancelling removes its entry, and later answers
 * and retries that find none stop there. Folder listings are kept in m_listings, so that
 * continueListing() can apply the changes that follow a cursor.
 */
#include "Platform/Services/Dropbox/DropboxRestClient.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Dropbox/DropboxSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <cstdio>

namespace platform {

namespace {

// Bounds both the part of a failed download's file that is read back and the reply to a token
// refresh.
constexpr qint64 kMaxErrorBytes = 64 * 1024;

// The key of a listing in m_listings. Dropbox paths ignore case, so "/Apps/Notes" and
// "/apps/notes" share an entry, as do "/" and "".
QString lowerKey(const QString &path)
{
    QString key = path.toLower();
    if (key == QLatin1String("/"))
        key.clear();
    return key;
}

// The API names the root "" and every other path from "/".
QString apiPath(const QString &path)
{
    return path == QLatin1String("/") ? QString() : path;
}

QPair<QByteArray, QByteArray> header(const QByteArray &name, const QByteArray &value)
{
    return {name, value};
}

// A 409 whose error summary starts with `prefix` reports `status`; any other stays 409.
std::function<int(const QString &)> conflictAs(QLatin1String prefix, int status)
{
    return [prefix, status](const QString &summary) { return summary.startsWith(prefix) ? status : 409; };
}

QString statusText(int status)
{
    return QStringLiteral("Dropbox answered %1").arg(status);
}

} // namespace

// Errors in this domain carry an HTTP status, possibly replaced by conflictStatus; those in the
// URL domain carry a network error code. Code that tests a number must test the domain first, as
// collectPages() does.
const QString DropboxRestClient::kErrorDomain = QStringLiteral("dropbox.com");
const QString DropboxRestClient::kURLErrorDomain = QStringLiteral("NSURLErrorDomain");

// What a successful call hands to done. A download's body goes to a file, so its metadata comes
// from the response header kept in apiResult.
struct DropboxRestClient::Result
{
    QJsonObject json;
    QByteArray apiResult;
};

// The state of one operation across all its attempts. The callbacks of the HTTP request and of the
// retry timer share ownership, so it lives as long as either may still run.
struct DropboxRestClient::Call
{
    enum Kind { Rpc, Download, Upload };
    Kind kind = Rpc;
    QString endpoint;
    QJsonObject arg;
    QString bodyFile;
    QString responseFile;
    // The path the request is for: what cancelling by path matches.
    QString tag;
    // Stays the same through retries and is the key in m_pending, m_transfers and m_downloads,
    // whereas `transfer` changes with each request.
    quint64 id = 0;
    // The HTTP request of the attempt under way.
    HttpClient::RequestId transfer = 0;
    // Counts the sends made by perform(), including the one after a token refresh; the refresh
    // request itself is not counted.
    int tries = 0;
    // Allows one token refresh per call, so a renewed token that is refused as expired cannot
    // start a loop.
    bool refreshed = false;
    // Turns a 409's error summary into the status reported; the summary's own status otherwise.
    std::function<int(const QString &summary)> conflictStatus;
    std::function<void(const Result &)> done;
    std::function<void(const Error &)> failed;
    std::function<void(qint64, qint64)> progress;
};

DropboxRestClient::DropboxRestClient(std::shared_ptr<DropboxSession> session, const QString &userId)
    : m_session(std::move(session))
    , m_userId(userId)
    , m_http(std::make_unique<HttpClient>())
{ }

DropboxRestClient::~DropboxRestClient() = default;

QByteArray DropboxRestClient::headerSafeJson(const QJsonObject &object)
{
    const QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QByteArray safe;
    safe.reserve(json.size());
    for (const QChar c : json) {
        if (c.unicode() < 0x7f && c.unicode() >= 0x20)
            safe.append(char(c.unicode()));
        else
            safe.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toLatin1());
    }
    return safe;
}

// Starts the record of any kind of call, not just an RPC: downloads and uploads change `kind`
// afterwards. The call counts as pending from here on, so it must then go to perform() or fail(),
// or its entry would stay in m_pending.
std::shared_ptr<DropboxRestClient::Call> DropboxRestClient::rpc(
    const QString &endpoint, const QJsonObject &arg, const QString &tag)
{
    auto call = std::make_shared<Call>();
    call->endpoint = endpoint;
    call->arg = arg;
    call->tag = tag;
    call->id = m_nextId++;
    m_pending.insert(call->id, tag);
    return call;
}

void DropboxRestClient::perform(const std::shared_ptr<Call> &call)
{
    // A retry can come due after the call was cancelled; without this test it would be sent again.
    if (!m_pending.contains(call->id))
        return;
    ++call->tries;
    // Read anew for each attempt, which is how a retry picks up the token that refreshThenRetry()
    // stored.
    const std::optional<DropboxSession::Credentials> credentials = m_session->credentials();
    HttpClient::Request request;
    request.method = "POST";
    request.extraCaCertificates = m_session->extraCaCertificates();
    request.transferTimeoutMs = HttpClient::kServiceTransferTimeoutMs;
    if (credentials)
        request.headers.append(header("Authorization", "Bearer " + credentials->accessToken.toUtf8()));
    if (call->kind == Call::Rpc) {
        request.url = m_session->apiURL(call->endpoint);
        // JSON replies are held in memory and therefore bounded; a download is written to its file
        // and gets no such limit here.
        request.maxReplyBytes = kMaxJsonBytes;
        request.headers.append(header("Content-Type", "application/json"));
        request.body = QJsonDocument(call->arg).toJson(QJsonDocument::Compact);
    } else {
        request.url = m_session->contentURL(call->endpoint);
        // The body of a content request is reserved for file bytes, so the arguments travel in a
        // header.
        request.headers.append(header("Dropbox-API-Arg", headerSafeJson(call->arg)));
        if (call->kind == Call::Upload) {
            request.headers.append(header("Content-Type", "application/octet-stream"));
            request.bodyFile = call->bodyFile;
            request.maxReplyBytes = kMaxJsonBytes;
            request.progress = HttpClient::Progress::sending(call->progress);
        } else {
            request.responseFile = call->responseFile;
            request.progress = HttpClient::Progress::receiving(call->progress);
        }
    }
    call->transfer
        = m_http->send(request, [this, call](const HttpClient::Response &response) { finishAttempt(call, response); });
    // Replaces the previous attempt's transfer under the same id, so cancelling reaches the
    // request now under way.
    m_transfers.insert(call->id, call->transfer);
}

// Decides what one answer means, in order: cancelled, network failure, expired token, a wait the
// server asked for, success, and last an API error. Only the last step maps a 409 to another
// status, so the earlier ones see what the server sent.
void DropboxRestClient::finishAttempt(const std::shared_ptr<Call> &call, const HttpClient::Response &response)
{
    if (!m_pending.contains(call->id))
        return;
    // A status of 0 means no HTTP answer came. Such failures are not retried, and one without a
    // code of its own is reported as kUnknown.
    if (response.status == 0 || response.networkErrorCode != 0) {
        const int code = response.networkErrorCode ? response.networkErrorCode : HttpClient::kUnknown;
        fail(call, Error(kURLErrorDomain, code, response.error, {{Error::FailureReasonKey, response.error}}));
        return;
    }
    QByteArray body = response.body;
    // The error JSON of a failed download went to the response file like any other body, so it is
    // read back from there.
    if (call->kind == Call::Download && response.status != 200) {
        QFile file(call->responseFile);
        if (file.open(QIODevice::ReadOnly))
            body = file.read(kMaxErrorBytes);
    }
    // A body that is not a JSON object gives an empty one, and so an empty summary, which
    // statusText() later replaces.
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    const QString summary = json.value(QStringLiteral("error_summary")).toString();

    if (response.status == 401) {
        // Only an expired token can be renewed. Any other 401, or a second expiry, is reported to
        // the session and then falls through to fail(), so the delegate hears of it as well.
        if (!call->refreshed && summary.startsWith(QLatin1String("expired_access_token"))) {
            refreshThenRetry(call);
            return;
        }
        reportAuthorizationFailure();
    }
    // Retried only when the server names a wait and tries remain; without a Retry-After the answer
    // counts as an error at once.
    if ((response.status == 429 || response.status == 503) && call->tries < HttpClient::kServiceTries) {
        if (const std::optional<int> wait = response.retryAfterSeconds()) {
            // The timer is bound to m_context and goes away with it, so it cannot call into a
            // destroyed client.
            QTimer::singleShot(*wait * 1000, &m_context, [this, call] { perform(call); });
            return;
        }
    }
    // A transfer can break after the 200 has arrived; the error text then keeps a partial body
    // from counting as success.
    if (response.status == 200 && response.error.isEmpty()) {
        // The entries go before done runs, so a cancel from inside a callback finds nothing of
        // this call, and the finished download is no longer listed for removal.
        m_pending.remove(call->id);
        m_downloads.remove(call->id);
        m_transfers.remove(call->id);
        Result result;
        result.json = json;
        result.apiResult = response.header("Dropbox-API-Result");
        if (call->done)
            call->done(result);
        return;
    }
    int status = response.status;
    // For example, "path/not_found/" on a download turns 409 into 404, while a conflict of another
    // kind remains 409.
    if (status == 409 && call->conflictStatus)
        status = call->conflictStatus(summary);
    const QString description = summary.isEmpty() ? statusText(response.status) : summary;
    QVariantMap userInfo {{Error::FailureReasonKey, description}};
    if (!summary.isEmpty())
        userInfo.insert(QStringLiteral("error_summary"), summary);
    // The path as sent to the API, so the root appears as an empty string. Calls that send only a
    // cursor add no path.
    if (call->arg.contains(QStringLiteral("path")))
        userInfo.insert(QStringLiteral("path"), call->arg.value(QStringLiteral("path")).toString());
    fail(call, Error(kErrorDomain, status, description, userInfo));
}

void DropboxRestClient::refreshThenRetry(const std::shared_ptr<Call> &call)
{
    // Set before the request goes out, so that the retried call fails if it meets another expired
    // token.
    call->refreshed = true;
    const std::optional<DropboxSession::Credentials> credentials = m_session->credentials();
    if (!credentials || credentials->refreshToken.isEmpty()) {
        fail(call, Error(kErrorDomain, 401, statusText(401)));
        return;
    }
    // Sent directly instead of through perform(), because it needs a form body and no bearer
    // token. It runs under the original call's id, so cancelling that call covers the refresh too.
    HttpClient::Request request;
    request.method = "POST";
    request.url = m_session->apiURL(QStringLiteral("/oauth2/token"));
    request.extraCaCertificates = m_session->extraCaCertificates();
    request.maxReplyBytes = kMaxErrorBytes;
    request.transferTimeoutMs = HttpClient::kServiceTransferTimeoutMs;
    request.headers = {header("Content-Type", "application/x-www-form-urlencoded")};
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), credentials->refreshToken);
    form.addQueryItem(QStringLiteral("client_id"), m_session->appKey());
    form.addQueryItem(QStringLiteral("client_secret"), m_session->appSecret());
    request.body = form.toString(QUrl::FullyEncoded).toUtf8();
    call->transfer = m_http->send(request, [this, call, credentials](const HttpClient::Response &response) {
        if (!m_pending.contains(call->id))
            return;
        const QJsonObject json = QJsonDocument::fromJson(response.body).object();
        const QString token = json.value(QStringLiteral("access_token")).toString();
        if (response.status != 200 || token.isEmpty()) {
            if (response.status == 400 || response.status == 401) {
                // The refresh token itself is refused: only a new sign-in repairs that.
                reportAuthorizationFailure();
                fail(call, Error(kErrorDomain, 401, statusText(401)));
            } else {
                finishAttempt(call, response);
            }
            return;
        }
        // Starts from the old credentials so that the refresh token carries over; only the access
        // token and its expiry change.
        DropboxSession::Credentials renewed = *credentials;
        renewed.accessToken = token;
        const int lifetime = json.value(QStringLiteral("expires_in")).toInt(0);
        // A lifetime of 3600 gives an expiry one hour from now; a missing or non-positive one
        // leaves the date invalid, meaning none is known.
        renewed.expiresAt = lifetime > 0 ? QDateTime::currentDateTimeUtc().addSecs(lifetime) : QDateTime();
        // Must come before perform(), which reads the credentials from the session again.
        m_session->storeCredentials(renewed);
        perform(call);
    });
    m_transfers.insert(call->id, call->transfer);
}

void DropboxRestClient::reportAuthorizationFailure()
{
    // The session and its handler live on the main thread.
    const std::weak_ptr<DropboxSession> weak = m_session;
    // Queued, so the handler runs from the event loop and not inside this client's answer
    // handling. The weak pointer lets the session go in the meantime; the notice is then dropped.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            if (const auto session = weak.lock())
                session->authorizationFailed();
        },
        Qt::QueuedConnection);
}

// Builds a failure callback from one of the delegate's error methods. The delegate is looked up
// when the error arrives, so one that was changed or cleared during the request is respected.
std::function<void(const Error &)> DropboxRestClient::reportTo(FailureReport report)
{
    return [this, report](const Error &error) {
        if (m_delegate)
            (m_delegate->*report)(*this, error);
    };
}

// Ends a call for good. The bookkeeping goes first, so `failed` may start new requests; a
// download's callback removes the temporary file through its own copy of the name.
void DropboxRestClient::fail(const std::shared_ptr<Call> &call, const Error &error)
{
    m_pending.remove(call->id);
    m_downloads.remove(call->id);
    m_transfers.remove(call->id);
    if (call->failed)
        call->failed(error);
}

// Takes one of three routes: a hash is a cursor from an earlier listing and asks only for changes,
// the root is listed directly, and any other path is looked up first because it may be a file.
void DropboxRestClient::loadMetadata(const QString &path, const QString &hash)
{
    if (!hash.isEmpty()) {
        continueListing(path, hash);
        return;
    }
    // The API gives no metadata for the root, so its entry is made here and only the contents are
    // requested.
    if (apiPath(path).isEmpty()) {
        DropboxMetadata root;
        root.path = QStringLiteral("/");
        root.isDirectory = true;
        listFolder(path, root);
        return;
    }
    // With include_deleted a deleted path is answered with a "deleted" entry instead of a
    // not-found error.
    auto call = rpc(QStringLiteral("/2/files/get_metadata"),
        {{QStringLiteral("path"), apiPath(path)}, {QStringLiteral("include_deleted"), true}}, path);
    call->conflictStatus = conflictAs(QLatin1String("path/not_found"), 404);
    call->done = [this, path](const Result &result) {
        const DropboxMetadata metadata = DropboxMetadata::fromJson(result.json);
        // fromJson() marks deleted entries as directories too, so both flags are needed to keep
        // from listing a folder that is gone.
        if (metadata.isDirectory && !metadata.isDeleted) {
            listFolder(path, metadata);
            return;
        }
        if (m_delegate)
            m_delegate->restClientLoadedMetadata(*this, metadata);
    };
    call->failed = reportTo(&DropboxRestClientDelegate::restClientLoadMetadataFailedWithError);
    perform(call);
}

// Follows a cursor page by page and calls `done` once with all entries and the last cursor. Each
// page is a call of its own, but all carry the same path as tag, so cancelling by path stops the
// chain at whichever page it has reached.
void DropboxRestClient::collectPages(const QString &path, const QString &cursor, QList<QJsonObject> entries,
    std::function<void(const QList<QJsonObject> &, const QString &)> done, std::function<void(const Error &)> failed,
    std::function<void()> reset)
{
    auto call = rpc(QStringLiteral("/2/files/list_folder/continue"), {{QStringLiteral("cursor"), cursor}}, path);
    // A "reset" conflict means the cursor is no longer valid. It becomes 410, which the failure
    // callback below tells apart from ordinary errors.
    call->conflictStatus = conflictAs(QLatin1String("reset"), 410);
    call->done = [this, path, entries, done, failed, reset](const Result &result) mutable {
        for (const QJsonValue &entry : result.json.value(QStringLiteral("entries")).toArray())
            entries.append(entry.toObject());
        const QString next = result.json.value(QStringLiteral("cursor")).toString();
        if (result.json.value(QStringLiteral("has_more")).toBool())
            collectPages(path, next, std::move(entries), done, failed, reset);
        else
            done(entries, next);
    };
    call->failed = [failed, reset](const Error &error) {
        // The domain is compared as well, since a network error's code has nothing to do with HTTP
        // statuses.
        if (error.domain() == kErrorDomain && error.code() == 410)
            reset();
        else
            failed(error);
    };
    perform(call);
}

// Fetches the contents of `folder`, whose own metadata the caller already has, and reports both as
// one listing.
void DropboxRestClient::listFolder(const QString &path, DropboxMetadata folder)
{
    const auto failed = reportTo(&DropboxRestClientDelegate::restClientLoadMetadataFailedWithError);
    const auto done = [this, path, folder](const QList<QJsonObject> &entries, const QString &cursor) {
        DropboxMetadata listing = folder;
        listing.contents.clear();
        for (const QJsonObject &entry : entries) {
            const DropboxMetadata item = DropboxMetadata::fromJson(entry);
            if (!item.isDeleted)
                listing.contents.append(item);
        }
        // The cursor serves as the listing's hash: passed back to loadMetadata(), it asks for what
        // changed since.
        listing.hash = cursor;
        reportListing(path, listing);
    };
    auto call = rpc(QStringLiteral("/2/files/list_folder"),
        {{QStringLiteral("path"), apiPath(path)}, {QStringLiteral("recursive"), false},
            {QStringLiteral("include_deleted"), false}},
        path);
    call->conflictStatus = conflictAs(QLatin1String("path/not_found"), 404);
    call->done = [this, path, done, failed](const Result &result) {
        QList<QJsonObject> entries;
        for (const QJsonValue &entry : result.json.value(QStringLiteral("entries")).toArray())
            entries.append(entry.toObject());
        const QString cursor = result.json.value(QStringLiteral("cursor")).toString();
        if (result.json.value(QStringLiteral("has_more")).toBool())
            collectPages(path, cursor, entries, done, failed, [] {});
        else
            done(entries, cursor);
    };
    call->failed = failed;
    perform(call);
}

// Asks what changed after `cursor` and applies it to the stored listing. The outcome is an
// unchanged notice, an updated listing, or a full listing when the changes have no matching base.
void DropboxRestClient::continueListing(const QString &path, const QString &cursor)
{
    const QString key = lowerKey(path);
    // The call leaves the hash empty, so loadMetadata() takes the full route and cannot come back
    // here.
    const auto afresh = [this, path] {
        m_listings.remove(lowerKey(path));
        loadMetadata(path);
    };
    const auto failed = reportTo(&DropboxRestClientDelegate::restClientLoadMetadataFailedWithError);
    collectPages(
        path, cursor, {},
        [this, path, key, cursor, afresh](const QList<QJsonObject> &entries, const QString &next) {
            // Looked up when the answer arrives, because another listing of the same folder may
            // have replaced the entry meanwhile.
            const auto known = m_listings.find(key);
            // The caller keeps asking with its cursor, which stays good while nothing changes.
            if (entries.isEmpty()) {
                if (m_delegate)
                    m_delegate->restClientMetadataUnchangedAtPath(*this, path);
                return;
            }
            // Changes to a listing this client never saw cannot be applied: list it whole.
            if (known == m_listings.end() || known->hash != cursor) {
                afresh();
                return;
            }
            // Changes are applied to a copy; the stored listing stays whole until reportListing()
            // replaces it.
            DropboxMetadata listing = *known;
            // The order of the entries matters: a deletion of a.txt followed by a new a.txt leaves
            // the file present, while the reverse removes it.
            for (const QJsonObject &entry : entries) {
                const DropboxMetadata item = DropboxMetadata::fromJson(entry);
                // Compared without case, so "/Notes/A.txt" replaces "/Notes/a.txt" and does not
                // appear beside it.
                const QString itemKey = item.path.toLower();
                qsizetype at = -1;
                for (qsizetype i = 0; i < listing.contents.size(); ++i) {
                    if (listing.contents.at(i).path.toLower() == itemKey) {
                        at = i;
                        break;
                    }
                }
                if (item.isDeleted) {
                    // The deletion of an entry the listing never held changes nothing.
                    if (at >= 0)
                        listing.contents.removeAt(at);
                } else if (at >= 0) {
                    listing.contents[at] = item;
                } else {
                    listing.contents.append(item);
                }
            }
            // Keeps the hash in step with the contents; the next call compares its cursor with
            // this value before it applies changes.
            listing.hash = next;
            reportListing(path, listing);
        },
        failed, afresh);
}

// Stores the listing before telling the delegate, so the delegate can ask for changes with the new
// hash straight away.
void DropboxRestClient::reportListing(const QString &path, const DropboxMetadata &listing)
{
    m_listings.insert(lowerKey(path), listing);
    if (m_delegate)
        m_delegate->restClientLoadedMetadata(*this, listing);
}

// Downloads into a temporary file and moves it to destPath only on success, so a failed or
// cancelled load leaves an existing file as it was.
void DropboxRestClient::loadFile(const QString &path, const QString &destPath)
{
    auto call = rpc(QStringLiteral("/2/files/download"), {{QStringLiteral("path"), apiPath(path)}}, path);
    call->kind = Call::Download;
    const QFileInfo dest(destPath);
    // Placed in the target's own directory because rename cannot cross file systems. The UUID
    // separates two loads of one file: a.txt becomes ".a.txt.<32 hex digits>.download".
    call->responseFile = dest.absoluteDir().filePath(
        QStringLiteral(".%1.%2.download").arg(dest.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
    call->conflictStatus = conflictAs(QLatin1String("path/not_found"), 404);
    call->progress = [this, destPath](qint64 done, qint64 total) {
        // Progress is a fraction, 25 of 100 bytes being 0.25; while the total is unknown it stays
        // at 0.0.
        if (m_delegate)
            m_delegate->restClientLoadProgress(*this, total > 0 ? double(done) / double(total) : 0.0, destPath);
    };
    const QString temporary = call->responseFile;
    // Lets a cancel find and remove the temporary file, since cancelling calls neither done nor
    // failed.
    m_downloads.insert(call->id, temporary);
    call->done = [this, destPath, temporary](const Result &result) {
        const DropboxMetadata metadata = DropboxMetadata::fromJson(QJsonDocument::fromJson(result.apiResult).object());
        // rename(2) replaces the old file in one step, so a reader never sees half of the new one.
        if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destPath).constData()) != 0) {
            QFile::remove(temporary);
            if (m_delegate)
                m_delegate->restClientLoadFileFailedWithError(*this,
                    Error(QStringLiteral("NSCocoaErrorDomain"), 512, QStringLiteral("The download could not be saved"),
                        {{Error::FilePathKey, destPath}}));
            return;
        }
        if (m_delegate)
            m_delegate->restClientLoadedFile(*this, destPath, metadata);
    };
    // Uses the captured name because fail() has already dropped the m_downloads entry.
    call->failed = [this, temporary](const Error &error) {
        QFile::remove(temporary);
        if (m_delegate)
            m_delegate->restClientLoadFileFailedWithError(*this, error);
    };
    perform(call);
}

// Uploads srcPath as a new file, or as the successor of revision parentRev when one is given.
void DropboxRestClient::uploadFile(
    const QString &filename, const QString &folder, const QString &parentRev, const QString &srcPath)
{
    QString target = folder;
    // Both "/Apps" and "/Apps/" lead to "/Apps/a.txt", and the root "/" to "/a.txt".
    if (!target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    target += filename;
    // With autorename a conflicting upload is saved under another name instead of failing, which
    // is why done reports the path from the reply and not `target`.
    QJsonObject arg {
        {QStringLiteral("path"), target}, {QStringLiteral("autorename"), true}, {QStringLiteral("mute"), true}};
    // "add" never overwrites an existing file; "update" replaces it only if its revision is still
    // parentRev.
    if (parentRev.isEmpty())
        arg.insert(QStringLiteral("mode"), QStringLiteral("add"));
    else
        arg.insert(QStringLiteral("mode"),
            QJsonObject {{QStringLiteral(".tag"), QStringLiteral("update")}, {QStringLiteral("update"), parentRev}});
    auto call = rpc(QStringLiteral("/2/files/upload"), arg, target);
    call->kind = Call::Upload;
    call->bodyFile = srcPath;
    call->progress = [this, target](qint64 done, qint64 total) {
        if (m_delegate)
            m_delegate->restClientUploadProgress(*this, total > 0 ? double(done) / double(total) : 0.0, target);
    };
    call->done = [this, srcPath](const Result &result) {
        DropboxMetadata metadata = DropboxMetadata::fromJson(result.json);
        if (metadata.filename.isEmpty())
            metadata.filename = metadata.path.section(QLatin1Char('/'), -1);
        if (m_delegate)
            m_delegate->restClientUploadedFile(*this, metadata.path, srcPath, metadata);
    };
    call->failed = reportTo(&DropboxRestClientDelegate::restClientUploadFileFailedWithError);
    // Tested after the callbacks are set, so the failure takes the usual route. The delegate is
    // then called before uploadFile() returns.
    if (!QFileInfo(srcPath).isReadable()) {
        fail(call,
            Error(QStringLiteral("NSCocoaErrorDomain"), 260, QStringLiteral("The file to upload cannot be read"),
                {{Error::FilePathKey, srcPath}}));
        return;
    }
    perform(call);
}

void DropboxRestClient::createFolder(const QString &path)
{
    auto call = rpc(QStringLiteral("/2/files/create_folder_v2"),
        {{QStringLiteral("path"), path}, {QStringLiteral("autorename"), false}}, path);
    // An existing entry at the path is reported as 403, since autorename is off and the API
    // answers with a conflict.
    call->conflictStatus = conflictAs(QLatin1String("path/conflict"), 403);
    call->done = [this](const Result &result) {
        DropboxMetadata metadata = DropboxMetadata::fromJson(result.json.value(QStringLiteral("metadata")).toObject());
        // fromJson() recognises a folder only by its ".tag"; what this call creates is a folder
        // whether or not the reply carries one.
        metadata.isDirectory = true;
        if (m_delegate)
            m_delegate->restClientCreatedFolder(*this, metadata);
    };
    call->failed = reportTo(&DropboxRestClientDelegate::restClientCreateFolderFailedWithError);
    perform(call);
}

void DropboxRestClient::deletePath(const QString &path)
{
    auto call = rpc(QStringLiteral("/2/files/delete_v2"), {{QStringLiteral("path"), path}}, path);
    // Deleting reports a missing path under "path_lookup", not under "path" as loading does.
    call->conflictStatus = conflictAs(QLatin1String("path_lookup/not_found"), 404);
    call->done = [this, path](const Result &) {
        if (m_delegate)
            m_delegate->restClientDeletedPath(*this, path);
    };
    call->failed = reportTo(&DropboxRestClientDelegate::restClientDeletePathFailedWithError);
    perform(call);
}

// Ends every pending call whose tag is exactly `path`, upper and lower case included, and not only
// downloads. The delegate is not told.
void DropboxRestClient::cancelFileLoad(const QString &path)
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it.value() != path) {
            ++it;
            continue;
        }
        // The transfer ends first, so that nothing writes the file once it is gone.
        m_http->cancel(m_transfers.take(it.key()));
        QFile::remove(m_downloads.take(it.key()));
        // erase() returns the next entry, so the loop goes on to further calls for the same path.
        it = m_pending.erase(it);
    }
}

void DropboxRestClient::cancelFileUpload(const QString &path)
{
    // An upload's tag is its full target, so `path` must include the file name and not just the
    // folder.
    cancelFileLoad(path);
}

void DropboxRestClient::cancelAllRequests()
{
    // Also stops calls that are waiting on a retry timer: when it fires, perform() finds no entry
    // and returns.
    m_pending.clear();
    m_transfers.clear();
    for (const QString &temporary : std::as_const(m_downloads))
        QFile::remove(temporary);
    m_downloads.clear();
    // Ends the transfers under way; their answers never come.
    m_http = std::make_unique<HttpClient>();
}

} // namespace platform
