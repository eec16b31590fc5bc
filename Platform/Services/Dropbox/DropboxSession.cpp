/*
 * Holds one Dropbox account's tokens and its linked user, in memory behind a mutex and in the
 * keychain under the app key. Sign-in has two steps: link stores the tokens and hands out a
 * callback URL, and handleOpenURL, given that URL, makes the account the linked one. In between,
 * tokens are present while no user is linked. The keychain is read lazily, and m_loaded marks
 * memory as the authority from then on. Both unlink and authorizationFailed empty memory and
 * keychain, but only unlink also asks Dropbox to revoke the token.
 */
#include "Platform/Services/Dropbox/DropboxSession.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "Platform/Services/Network/OAuthSignIn.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <QUrlQuery>

namespace platform {

namespace {

std::shared_ptr<DropboxSession> &shared()
{
    static std::shared_ptr<DropboxSession> session;
    return session;
}

DropboxSession::LinkFlow &linkFlow()
{
    static DropboxSession::LinkFlow flow;
    return flow;
}

} // namespace

// Together with the app key this names the keychain entry for reading, storing and removing, so a
// changed value would leave tokens stored earlier unfound.
const QString DropboxSession::kKeychainService = QStringLiteral("Dropbox");

DropboxSession::DropboxSession(const QString &appKey, const QString &appSecret, const QString &root)
    : m_appKey(appKey)
    , m_appSecret(appSecret)
    , m_root(root)
{ }

DropboxSession::~DropboxSession() = default;

// The caller gets its own share: a session replaced through setSharedSession lives on until its
// last holder lets go.
std::shared_ptr<DropboxSession> DropboxSession::sharedSession()
{
    return shared();
}

void DropboxSession::setSharedSession(std::shared_ptr<DropboxSession> session)
{
    shared() = std::move(session);
}

QString DropboxSession::version()
{
    return QStringLiteral("2.0");
}

// Callers must not hold m_mutex, which is not recursive and is taken here twice. With an empty app
// key the keychain is not touched.
void DropboxSession::loadStoredCredentials() const
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_loaded || m_appKey.isEmpty())
            return;
    }
    // Read without the lock: the keychain turns the event loop, in which others may ask for the tokens.
    std::optional<Credentials> stored = OAuthTokens::read(kKeychainService, m_appKey);
    const std::lock_guard lock(m_mutex);
    // Checked again because a sign-in or an unlink may have finished during the read; the older
    // keychain copy must not overwrite its result.
    if (m_loaded)
        return;
    m_loaded = true;
    // Stored tokens link their account at once, without a callback; an entry that names no user is
    // ignored.
    if (stored && !stored->userId.isEmpty()) {
        m_credentials = std::move(stored);
        m_userId = m_credentials->userId;
    }
}

bool DropboxSession::isLinked() const
{
    loadStoredCredentials();
    const std::lock_guard lock(m_mutex);
    return !m_userId.isEmpty();
}

QString DropboxSession::userId() const
{
    loadStoredCredentials();
    const std::lock_guard lock(m_mutex);
    return m_userId;
}

// Hands out a copy, so that a caller on another thread keeps a consistent set while this one is
// replaced. It may hold tokens while isLinked still answers false.
std::optional<DropboxSession::Credentials> DropboxSession::credentials() const
{
    loadStoredCredentials();
    const std::lock_guard lock(m_mutex);
    return m_credentials;
}

bool DropboxSession::storeCredentials(const Credentials &credentials)
{
    {
        const std::lock_guard lock(m_mutex);
        // Keeps a later lazy read from putting old keychain tokens over these. Example: with "1"
        // linked, storing tokens for "2" clears the linked user until the callback with uid=2,
        // while storing new ones for "1" leaves it linked.
        m_loaded = true;
        // A new account's tokens wait for its callback; the linked account's are replaced at once.
        if (!m_userId.isEmpty() && m_userId != credentials.userId)
            m_userId.clear();
        m_credentials = credentials;
    }
    // Written after the lock is released; the tokens in memory stay whatever the keychain answers.
    return credentials.store(kKeychainService, m_appKey);
}

// A repeated name keeps its last value: "uid=1&uid=2" gives uid 2.
QHash<QString, QString> DropboxSession::parseURLParameters(const QString &query)
{
    QHash<QString, QString> parameters;
    const QUrlQuery items(query);
    for (const auto &[name, value] : items.queryItems(QUrl::FullyDecoded))
        parameters.insert(name, value);
    return parameters;
}

// True means only that the URL was meant for this session, even when it carried an error or linked
// nobody. QUrl keeps schemes in lower case, hence the lowered key.
bool DropboxSession::handleOpenURL(const QUrl &url)
{
    // Without a key there is no callback scheme to answer to.
    if (m_appKey.isEmpty() || url.scheme() != QStringLiteral("db-") + m_appKey.toLower())
        return false;
    const QHash<QString, QString> parameters = parseURLParameters(url.query(QUrl::FullyEncoded));
    if (parameters.contains(QStringLiteral("error")))
        return true;
    const QString uid = parameters.value(QStringLiteral("uid"));
    // Comes before the lock because it takes the same mutex. It also lets a callback find tokens
    // that were stored but not yet read.
    loadStoredCredentials();
    const std::lock_guard lock(m_mutex);
    if (!uid.isEmpty() && m_credentials && m_credentials->userId == uid)
        m_userId = uid;
    else if (!uid.isEmpty())
        SystemLog::write(QStringLiteral("A Dropbox link callback came for an account that did not sign in here"));
    return true;
}

void DropboxSession::link(LinkCompletion completion)
{
    if (const LinkFlow flow = linkFlow()) {
        flow(shared_from_this(), std::move(completion));
        return;
    }
    OAuthSignIn::Settings settings;
    settings.authorizeUrl = authorizeURL();
    settings.tokenUrl = apiURL(QStringLiteral("/oauth2/token"));
    settings.clientId = m_appKey;
    settings.clientSecret = m_appSecret;
    // A refresh token, so that the link outlives the short-lived access token.
    settings.extraAuthorizeParameters = {{QStringLiteral("token_access_type"), QStringLiteral("offline")}};
    settings.extraCaCertificates = m_extraCa;
    // The sign-in holds no share of the session; if the session is gone when the result comes, the
    // completion is not called.
    const std::weak_ptr<DropboxSession> weak = weak_from_this();
    OAuthSignIn::signIn(settings, [weak, completion](const OAuthSignIn::Result &result) {
        const auto self = weak.lock();
        if (!self)
            return;
        // The numeric-style "uid" is preferred, and "account_id" stands in when it is absent or
        // empty.
        QString userId = result.extra.value(QStringLiteral("uid")).toString();
        if (userId.isEmpty())
            userId = result.extra.value(QStringLiteral("account_id")).toString();
        if (!result.error.isEmpty() || result.accessToken.isEmpty() || userId.isEmpty()) {
            completion(QUrl(), result.error.isEmpty() ? QStringLiteral("Dropbox named no account") : result.error);
            return;
        }
        // Must precede the completion: handleOpenURL links a uid only when the stored credentials
        // already name it.
        self->storeCredentials({userId, result.accessToken, result.refreshToken, result.expiresAt});
        QUrl callback(QStringLiteral("db-%1://1/connect").arg(self->m_appKey.toLower()));
        QUrlQuery query;
        // Encoded first so that reserved characters survive the query: "a+b" travels as "a%2Bb"
        // and parseURLParameters gives "a+b" back.
        query.addQueryItem(QStringLiteral("uid"), QString::fromLatin1(QUrl::toPercentEncoding(userId)));
        callback.setQuery(query);
        completion(callback, QString());
    });
}

void DropboxSession::setLinkFlowForTesting(LinkFlow flow)
{
    linkFlow() = std::move(flow);
}

void DropboxSession::unlink()
{
    std::optional<Credentials> gone;
    {
        // Loads first so that a token still only in the keychain can be revoked too; the exchange
        // then keeps a copy for the request below.
        loadStoredCredentials();
        const std::lock_guard lock(m_mutex);
        gone = std::exchange(m_credentials, std::nullopt);
        m_userId.clear();
        m_loaded = true;
    }
    OAuthTokens::remove(kKeychainService, m_appKey);
    if (!gone || gone->accessToken.isEmpty())
        return;
    // Nobody waits for the revocation: a token that outlives it is useless to us already.
    if (!m_revoker)
        m_revoker = std::make_unique<HttpClient>();
    HttpClient::Request request;
    request.url = apiURL(QStringLiteral("/2/auth/token/revoke"));
    request.method = "POST";
    request.headers.append({QByteArray("Authorization"), "Bearer " + gone->accessToken.toUtf8()});
    request.extraCaCertificates = m_extraCa;
    request.maxReplyBytes = 64 * 1024;
    request.transferTimeoutMs = 30000;
    m_revoker->send(request, [](const HttpClient::Response &response) {
        if (!response.error.isEmpty())
            SystemLog::write(QStringLiteral("The Dropbox token could not be revoked: %1").arg(response.error));
    });
}

// Takes the user id out before clearing, for the handler, which runs without the lock and so may
// call the accessors. The id is empty when no user was linked in memory.
void DropboxSession::authorizationFailed()
{
    QString userId;
    {
        const std::lock_guard lock(m_mutex);
        userId = std::exchange(m_userId, QString());
        m_credentials.reset();
        m_loaded = true;
    }
    OAuthTokens::remove(kKeychainService, m_appKey);
    if (m_onFailure)
        m_onFailure(userId);
}

bool DropboxSession::setEndpointBase(const QUrl &base)
{
    // An empty base skips the check; a refused one leaves the earlier base in force.
    if (!base.isEmpty() && !OAuthTokens::isAcceptableEndpoint(base)) {
        SystemLog::write(QStringLiteral("Dropbox endpoints refused: %1").arg(base.toDisplayString()));
        return false;
    }
    m_base = base;
    return true;
}

QUrl DropboxSession::apiURL(const QString &path) const
{
    return OAuthTokens::onBase(QUrl(QStringLiteral("https://api.dropboxapi.com") + path), m_base);
}

QUrl DropboxSession::contentURL(const QString &path) const
{
    return OAuthTokens::onBase(QUrl(QStringLiteral("https://content.dropboxapi.com") + path), m_base);
}

QUrl DropboxSession::authorizeURL() const
{
    return OAuthTokens::onBase(QUrl(QStringLiteral("https://www.dropbox.com/oauth2/authorize")), m_base);
}

} // namespace platform
