/*
 * Turns each service operation into a Call, a request plus the function that takes its outcome,
 * and drives it through one loop. perform sends an attempt and finishAttempt judges the response:
 * it waits and sends again, follows a redirect, or hands the final result to the call's answer.
 * The jsonCall and nodeCall builders wrap a caller's callback so that raw bytes arrive as JSON or
 * as a node, and the list operations issue one call per page, each started from the answer of the
 * page before. The endpoint, the session and the HTTP client are shared by all calls, while tries,
 * redirects and token permission belong to the single Call.
 */
#include "Platform/Services/Alfresco/AlfrescoClient.h"

#include "Platform/Foundation/System/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

namespace platform {

namespace {

// 65536 bytes. Caps the replies of token and delete requests, and how much of a failed download's
// file is read back to find the error text.
constexpr qint64 kMaxErrorBytes = 64 * 1024;
constexpr int kPageSize = 100;
const QString kURLErrorDomain = QStringLiteral("NSURLErrorDomain");

// Percent-encodes everything but unreserved characters, so a value stays one path segment or one
// query value: "a/b+c" becomes "a%2Fb%2Bc".
QString escaped(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Values are encoded before they reach QUrlQuery, which leaves a "+" alone; many servers would
// read a bare "+" as a space. Keys are added as they stand, so they must be plain names.
QUrl withQuery(QUrl url, const QList<QPair<QString, QString>> &items)
{
    QUrlQuery query;
    for (const auto &[key, value] : items)
        query.addQueryItem(key, escaped(value));
    url.setQuery(query);
    return url;
}

// A multipart form field's quoted value: quotes and line ends would end the header.
QByteArray quotedField(const QString &value)
{
    // The name a"b.txt becomes "a%22b.txt", quotes included. A percent sign already in the value
    // is left as it is.
    QByteArray bytes = value.toUtf8();
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + bytes + '"';
}

} // namespace

const QString AlfrescoClient::kErrorDomain = QStringLiteral("AlfrescoErrorDomain");

// State of one logical request across its attempts. It is held by shared_ptr because the pending
// send or the retry timer is what keeps it alive between attempts.
struct AlfrescoClient::Call
{
    HttpClient::Request request;
    // The answer of a 2xx, or the error.
    std::function<void(const HttpClient::Response &, const Error &)> answer;
    // Whether the tokens go with the request (not to another host).
    bool authorize = true;
    // The token to send in place of the session's (connecting a session has none yet).
    QString token;
    // Counts every perform, so following a redirect uses up a try as well.
    int tries = 0;
    int redirects = 0;
};

AlfrescoClient::AlfrescoClient(AlfrescoEndpoint endpoint, std::shared_ptr<const AlfrescoSession> session)
    : m_endpoint(std::move(endpoint))
    , m_session(std::move(session))
    , m_http(std::make_unique<HttpClient>())
{ }

AlfrescoClient::~AlfrescoClient() = default;

// For results known before anything was sent. Queuing on m_context keeps the promise that no
// answer arrives from inside the call that asked for it, and a queued answer is dropped if the
// client is destroyed first.
void AlfrescoClient::answerLater(std::function<void()> answer)
{
    QMetaObject::invokeMethod(&m_context, std::move(answer), Qt::QueuedConnection);
}

void AlfrescoClient::perform(const std::shared_ptr<Call> &call)
{
    ++call->tries;
    // A copy, so that the Authorization header added below never lands in the stored request. A
    // second attempt would otherwise carry it twice, and a redirect to another host would still
    // carry it after authorize was cleared.
    HttpClient::Request request = call->request;
    request.extraCaCertificates = m_endpoint.extraCaCertificates;
    request.transferTimeoutMs = HttpClient::kServiceTransferTimeoutMs;
    // Redirects are followed by hand, so that the tokens never go to another host.
    request.followRedirects = false;
    // The call's own token wins over the session's. The session's is read anew at each attempt;
    // with neither, the request goes out without the header.
    const QString token = !call->token.isEmpty() ? call->token
        : m_session                              ? m_session->oauthData().accessToken
                                                 : QString();
    if (call->authorize && !token.isEmpty())
        request.headers.append({QByteArray("Authorization"), "Bearer " + token.toUtf8()});
    m_http->send(request, [this, call](const HttpClient::Response &response) { finishAttempt(call, response); });
}

// Ends the call or starts its next attempt. The order of the checks matters: transport failures
// first, then waiting, then redirects, then success, and whatever is left is an error. Every
// branch either answers once and returns or leads to another attempt, never both.
void AlfrescoClient::finishAttempt(const std::shared_ptr<Call> &call, const HttpClient::Response &response)
{
    // A network error counts even when a status was received, since the reply may have broken off
    // halfway. Status 0 without a code is reported as kUnknown.
    if (response.status == 0 || response.networkErrorCode != 0) {
        const int code = response.networkErrorCode ? response.networkErrorCode : HttpClient::kUnknown;
        call->answer(
            response, Error(kURLErrorDomain, code, response.error, {{Error::FailureReasonKey, response.error}}));
        return;
    }
    if ((response.status == 429 || response.status == 503) && call->tries < HttpClient::kServiceTries) {
        // Without a usable Retry-After there is no wait to honour, so the response falls through
        // and is reported as an error. A value of 5 sends the call again after 5000 ms; the timer
        // is bound to m_context and does not fire once the client is gone.
        if (const std::optional<int> wait = response.retryAfterSeconds()) {
            QTimer::singleShot(*wait * 1000, &m_context, [this, call] { perform(call); });
            return;
        }
    }
    // After five redirects the next 3xx is no longer followed and ends as an error with its own
    // status. The same goes for a 3xx that names no Location, such as a 304.
    if (response.status >= 300 && response.status < 400 && !response.header("Location").isEmpty()
        && call->redirects < 5) {
        // Location may be relative: it is resolved against the URL of this attempt, not the first
        // one of the call.
        const QUrl next = call->request.url.resolved(QUrl::fromEncoded(response.header("Location")));
        // An https call must not drop to another scheme. A call that began on http may still move
        // to https.
        if (call->request.url.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https")) {
            call->answer(
                response, Error(kErrorDomain, response.status, QStringLiteral("Redirect to plain http refused")));
            return;
        }
        ++call->redirects;
        call->request.url = next;
        // Permission can only be lost: after one hop to a foreign host, a later hop back to the
        // API host still goes without the token.
        call->authorize = call->authorize && m_endpoint.isApiHost(next);
        perform(call);
        return;
    }
    // A reply over the size limit is no success even with status 200, because its body cannot be
    // relied on as complete. It then becomes an error with code 200 and the summary for an answer
    // too large.
    if (response.status >= 200 && response.status < 300 && !response.tooLarge) {
        call->answer(response, Error());
        return;
    }
    QByteArray body = response.body;
    // With a response file the error's JSON went to that file instead of response.body. It has to
    // be read here, before call->answer, since the download's answer removes the file.
    if (!call->request.responseFile.isEmpty()) {
        QFile file(call->request.responseFile);
        body = file.open(QIODevice::ReadOnly) ? file.read(kMaxErrorBytes) : QByteArray();
    }
    // Anything that is not the expected JSON gives an empty object, and the summary falls back to
    // a general text: an HTML page with status 502 reads "The service answered 502".
    const QJsonObject error = QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toObject();
    QString summary = error.value(QStringLiteral("briefSummary")).toString();
    if (summary.isEmpty())
        summary = response.tooLarge ? QStringLiteral("The answer is too large")
                                    : QStringLiteral("The service answered %1").arg(response.status);
    // A refused token: the session is stale, and the caller reconnects.
    const bool stale = response.status == 401 && call->authorize && (m_session || !call->token.isEmpty());
    // The code may be replaced by kStaleSessionCode, so the true status is kept under
    // "statusCode". A 401 to a token refresh, or from a foreign host after a redirect, stays 401
    // because authorize is false there.
    call->answer(response,
        Error(kErrorDomain, stale ? kStaleSessionCode : response.status, summary,
            {{Error::FailureReasonKey, summary}, {QStringLiteral("errorKey"), error.value(QStringLiteral("errorKey"))},
                {QStringLiteral("statusCode"), response.status}}));
}

// Builds the call without sending it, so that the caller can still set method, body or token
// before perform.
std::shared_ptr<AlfrescoClient::Call> AlfrescoClient::jsonCall(
    const QUrl &url, std::function<void(const QJsonObject &, const Error &)> answer)
{
    auto call = std::make_shared<Call>();
    call->request.url = url;
    call->request.maxReplyBytes = kMaxJsonBytes;
    call->request.headers.append({QByteArray("Accept"), QByteArray("application/json")});
    // The body is parsed on failure too, and text that is no JSON object gives an empty one. The
    // receiver must therefore look at the error before it uses the object.
    call->answer = [answer = std::move(answer)](const HttpClient::Response &response, const Error &error) {
        answer(QJsonDocument::fromJson(response.body).object(), error);
    };
    return call;
}

std::shared_ptr<AlfrescoClient::Call> AlfrescoClient::nodeCall(const QUrl &url, NodeAnswer answer)
{
    // Success needs a node with an identifier. A 2xx whose JSON lacks "entry" or its "id" is
    // turned into an error with code 0, so a caller that gets no error always has a node.
    return jsonCall(url, [answer = std::move(answer)](const QJsonObject &json, const Error &error) {
        if (!error.isNull()) {
            answer(std::nullopt, error);
            return;
        }
        const AlfrescoNode node = AlfrescoNode::fromJson(json.value(QStringLiteral("entry")).toObject());
        if (node.identifier.isEmpty())
            answer(std::nullopt, Error(kErrorDomain, 0, QStringLiteral("The answer holds no node")));
        else
            answer(node, Error());
    });
}

// Proves the tokens by asking for the user they belong to; the session object is made only once
// that succeeds, with the person's id from the answer.
void AlfrescoClient::connectSession(const AlfrescoOAuthData &oauthData, SessionAnswer answer)
{
    auto call = jsonCall(m_endpoint.apiURL(QStringLiteral("/people/-me-")),
        [this, answer, oauthData](const QJsonObject &json, const Error &error) {
            if (!error.isNull()) {
                answer(nullptr, error);
                return;
            }
            const QString person
                = json.value(QStringLiteral("entry")).toObject().value(QStringLiteral("id")).toString();
            answer(std::make_shared<AlfrescoSession>(m_endpoint, oauthData, person), Error());
        });
    // The tokens under test must go out here, even when this client already has a session with
    // others.
    call->token = oauthData.accessToken;
    perform(call);
}

// Sends the refresh token and the client's credentials in the form body. authorize is off because
// the access token being replaced has no part in this request.
void AlfrescoClient::refreshOAuthData(const AlfrescoOAuthData &oauthData, OAuthAnswer answer)
{
    if (oauthData.refreshToken.isEmpty()) {
        answerLater([answer] { answer(std::nullopt, Error(kErrorDomain, 400, QStringLiteral("No refresh token"))); });
        return;
    }
    auto call = std::make_shared<Call>();
    call->authorize = false;
    call->request.method = "POST";
    call->request.url = m_endpoint.tokenURL();
    call->request.maxReplyBytes = kMaxErrorBytes;
    call->request.headers.append({QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")});
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    // Tokens and secrets may hold "+", "/" or "=", so they are encoded before they enter the form:
    // "a+b" is sent as "a%2Bb".
    form.addQueryItem(QStringLiteral("refresh_token"), escaped(oauthData.refreshToken));
    form.addQueryItem(QStringLiteral("client_id"), escaped(m_endpoint.apiKey));
    form.addQueryItem(QStringLiteral("client_secret"), escaped(m_endpoint.secretKey));
    call->request.body = form.toString(QUrl::FullyEncoded).toUtf8();
    call->answer = [answer, oauthData](const HttpClient::Response &response, const Error &error) {
        if (!error.isNull()) {
            answer(std::nullopt, error);
            return;
        }
        // The old data is passed along because an answer may leave out the refresh token or the
        // scope, which then carry over. Only a missing access token makes the renewal fail.
        const AlfrescoOAuthData renewed
            = AlfrescoOAuthData::fromTokenAnswer(QJsonDocument::fromJson(response.body).object(), oauthData);
        if (!renewed.isValid())
            answer(std::nullopt, Error(kErrorDomain, 0, QStringLiteral("The token answer holds no token")));
        else
            answer(renewed, Error());
    };
    perform(call);
}

void AlfrescoClient::getNode(const QString &identifier, NodeAnswer answer)
{
    // Asks for the properties explicitly, as the node's title is read from them.
    perform(nodeCall(withQuery(m_endpoint.apiURL(QStringLiteral("/nodes/") + escaped(identifier)),
                         {{QStringLiteral("include"), QStringLiteral("properties")}}),
        std::move(answer)));
}

void AlfrescoClient::listChildren(const QString &folderIdentifier, NodesAnswer answer)
{
    collectChildren(folderIdentifier, 0, {}, std::move(answer));
}

// Fetches one page and calls itself from the answer until the service reports no more. The nodes
// so far travel in the lambda, which is mutable so that they can be moved on to the next page. An
// error on a later page discards them: the caller gets the full list or an empty one with the
// error.
void AlfrescoClient::collectChildren(
    const QString &folderIdentifier, int skip, QList<AlfrescoNode> nodes, NodesAnswer answer)
{
    const QUrl url = withQuery(m_endpoint.apiURL(QStringLiteral("/nodes/%1/children").arg(escaped(folderIdentifier))),
        {{QStringLiteral("skipCount"), QString::number(skip)}, {QStringLiteral("maxItems"), QString::number(kPageSize)},
            {QStringLiteral("include"), QStringLiteral("properties")}});
    perform(jsonCall(
        url, [this, folderIdentifier, skip, nodes, answer](const QJsonObject &json, const Error &error) mutable {
            if (!error.isNull()) {
                answer({}, error);
                return;
            }
            const QJsonObject list = json.value(QStringLiteral("list")).toObject();
            const QJsonArray entries = list.value(QStringLiteral("entries")).toArray();
            for (const QJsonValue &entry : entries)
                nodes << AlfrescoNode::fromJson(entry.toObject().value(QStringLiteral("entry")).toObject());
            // An empty page ends the list whatever it says of more.
            if (list.value(QStringLiteral("pagination")).toObject().value(QStringLiteral("hasMoreItems")).toBool()
                && !entries.isEmpty())
                collectChildren(folderIdentifier, skip + int(entries.size()), std::move(nodes), std::move(answer));
            else
                answer(nodes, Error());
        }));
}

void AlfrescoClient::listSites(SitesAnswer answer)
{
    collectSites(0, {}, std::move(answer));
}

// Pages like collectChildren, with the same rules for offsets, empty pages and errors, but over
// the memberships of the signed-in user.
void AlfrescoClient::collectSites(int skip, QList<AlfrescoSite> sites, SitesAnswer answer)
{
    const QUrl url = withQuery(m_endpoint.apiURL(QStringLiteral("/people/-me-/sites")),
        {{QStringLiteral("skipCount"), QString::number(skip)},
            {QStringLiteral("maxItems"), QString::number(kPageSize)}});
    perform(jsonCall(url, [this, skip, sites, answer](const QJsonObject &json, const Error &error) mutable {
        if (!error.isNull()) {
            answer({}, error);
            return;
        }
        const QJsonObject list = json.value(QStringLiteral("list")).toObject();
        const QJsonArray entries = list.value(QStringLiteral("entries")).toArray();
        for (const QJsonValue &entry : entries)
            sites << AlfrescoSite::fromJson(entry.toObject().value(QStringLiteral("entry")).toObject());
        if (list.value(QStringLiteral("pagination")).toObject().value(QStringLiteral("hasMoreItems")).toBool()
            && !entries.isEmpty())
            collectSites(skip + int(entries.size()), std::move(sites), std::move(answer));
        else
            answer(sites, Error());
    }));
}

void AlfrescoClient::documentLibrary(const QString &siteShortName, NodeAnswer answer)
{
    perform(
        jsonCall(m_endpoint.apiURL(QStringLiteral("/sites/%1/containers/documentLibrary").arg(escaped(siteShortName))),
            [answer](const QJsonObject &json, const Error &error) {
                const QJsonObject entry = json.value(QStringLiteral("entry")).toObject();
                // A container without an id is treated as missing, since nothing could be listed
                // or created in it.
                if (!error.isNull() || entry.value(QStringLiteral("id")).toString().isEmpty()) {
                    answer(std::nullopt,
                        error.isNull() ? Error(kErrorDomain, 0, QStringLiteral("The site has no document library"))
                                       : error);
                    return;
                }
                // The answer describes a container, not a node, so the folder is put together by
                // hand. Title and dates stay unset, and the name falls back to "documentLibrary"
                // when "folderId" is no string.
                AlfrescoNode folder;
                folder.identifier = entry.value(QStringLiteral("id")).toString();
                folder.name = entry.value(QStringLiteral("folderId")).toString(QStringLiteral("documentLibrary"));
                folder.isFolder = true;
                answer(folder, Error());
            }));
}

void AlfrescoClient::downloadContent(const QString &identifier, const QString &localPath, Progress progress, Done done)
{
    auto call = std::make_shared<Call>();
    call->request.url = withQuery(m_endpoint.apiURL(QStringLiteral("/nodes/%1/content").arg(escaped(identifier))),
        {{QStringLiteral("attachment"), QStringLiteral("true")}});
    call->request.responseFile = localPath;
    call->request.progress = HttpClient::Progress::receiving(std::move(progress));
    // Runs once, after the last attempt, so a partial file or an error body saved in its place
    // does not stay behind as if it were the document.
    call->answer = [localPath, done](const HttpClient::Response &, const Error &error) {
        if (!error.isNull())
            QFile::remove(localPath);
        done(error);
    };
    perform(call);
}

void AlfrescoClient::createDocument(const QString &folderIdentifier, const QString &name, const QString &localPath,
    const QString &mimeType, const QVariantMap &properties, Progress progress, NodeAnswer answer)
{
    // The form is spooled to a file, so that the content streams.
    QFile source(localPath);
    // A random name of 32 hex digits keeps uploads running at the same time from sharing a spool
    // file.
    const QString spool
        = QDir::temp().filePath(QStringLiteral("qs-upload-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
    QFile body(spool);
    // The source is opened first: if that fails, the spool is never created and there is nothing
    // to remove.
    if (!source.open(QIODevice::ReadOnly) || !body.open(QIODevice::WriteOnly)) {
        answerLater([answer, localPath] {
            answer(std::nullopt,
                Error(QStringLiteral("NSCocoaErrorDomain"), 260, QStringLiteral("The file to upload cannot be read"),
                    {{Error::FilePathKey, localPath}}));
        });
        return;
    }
    // "qs" and 32 hex digits make 34 characters, within the 70 that multipart allows. Being only
    // letters and digits, the boundary needs no quotes in the Content-Type header.
    const QByteArray boundary = "qs" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    const auto field = [&](const QString &fieldName, const QString &value) {
        body.write("--" + boundary + "\r\nContent-Disposition: form-data; name=" + quotedField(fieldName) + "\r\n\r\n"
            + value.toUtf8() + "\r\n");
    };
    field(QStringLiteral("name"), name);
    for (auto it = properties.begin(); it != properties.end(); ++it)
        field(it.key(), it.value().toString());
    body.write("--" + boundary + "\r\nContent-Disposition: form-data; name=\"filedata\"; filename=" + quotedField(name)
        + "\r\nContent-Type: " + mimeType.toUtf8() + "\r\n\r\n");
    // Copies in pieces of 1 MiB, so memory use does not grow with the size of the document.
    while (!source.atEnd())
        body.write(source.read(1 << 20));
    // The leading line end belongs to the boundary, not to the content, and the two closing dashes
    // end the form.
    body.write("\r\n--" + boundary + "--\r\n");
    // Closing flushes what is still buffered; the request reads the spool by its path and needs
    // all of it on disk.
    body.close();

    auto call = nodeCall(m_endpoint.apiURL(QStringLiteral("/nodes/%1/children").arg(escaped(folderIdentifier))),
        [spool, answer](std::optional<AlfrescoNode> node, const Error &error) {
            // Removed only with the final answer, because a retry or a redirect sends the same
            // file again.
            QFile::remove(spool);
            answer(std::move(node), error);
        });
    call->request.method = "POST";
    call->request.bodyFile = spool;
    call->request.headers.append({QByteArray("Content-Type"), "multipart/form-data; boundary=" + boundary});
    call->request.progress = HttpClient::Progress::sending(std::move(progress));
    perform(call);
}

// The body is the raw content, not a form, so the caller's own file is streamed without a spool.
// It must stay in place until the answer comes, and it is not removed afterwards.
void AlfrescoClient::updateContent(
    const QString &identifier, const QString &localPath, const QString &mimeType, Progress progress, NodeAnswer answer)
{
    auto call
        = nodeCall(m_endpoint.apiURL(QStringLiteral("/nodes/%1/content").arg(escaped(identifier))), std::move(answer));
    call->request.method = "PUT";
    call->request.bodyFile = localPath;
    call->request.headers.append(
        {QByteArray("Content-Type"), mimeType.isEmpty() ? QByteArray("application/octet-stream") : mimeType.toUtf8()});
    call->request.progress = HttpClient::Progress::sending(std::move(progress));
    perform(call);
}

void AlfrescoClient::updateProperties(const QString &identifier, const QVariantMap &properties, NodeAnswer answer)
{
    QJsonObject body;
    QJsonObject others;
    // The name is a field of the node itself, the rest goes under "properties": cm:name "a.txt"
    // with cm:title "T" gives {"name":"a.txt","properties":{"cm:title":"T"}}. A pure rename sends
    // no "properties" at all.
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (it.key() == QLatin1String("cm:name"))
            body.insert(QStringLiteral("name"), it.value().toString());
        else
            others.insert(it.key(), QJsonValue::fromVariant(it.value()));
    }
    if (!others.isEmpty())
        body.insert(QStringLiteral("properties"), others);
    auto call = nodeCall(m_endpoint.apiURL(QStringLiteral("/nodes/") + escaped(identifier)), std::move(answer));
    call->request.method = "PUT";
    call->request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    call->request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    perform(call);
}

void AlfrescoClient::deleteNode(const QString &identifier, Done done)
{
    auto call = std::make_shared<Call>();
    call->request.method = "DELETE";
    call->request.url = m_endpoint.apiURL(QStringLiteral("/nodes/") + escaped(identifier));
    call->request.maxReplyBytes = kMaxErrorBytes;
    // Success is judged by the status alone, so an empty reply is fine.
    call->answer = [done](const HttpClient::Response &, const Error &error) { done(error); };
    perform(call);
}

} // namespace platform
