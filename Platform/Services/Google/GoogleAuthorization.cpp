/*
 * Holds one account's tokens in memory in front of the keychain and builds the endpoint addresses
 * that requests go to. The first tokens() reads the keychain; after that, or after store() or
 * clear(), the copy in memory answers. The mutex guards only that copy and its loaded flag, never
 * a keychain call.
 */
#include "Platform/Services/Google/GoogleAuthorization.h"

#include "Platform/Foundation/System/SystemLog.h"

namespace platform {

GoogleAuthorization::GoogleAuthorization(
    const QString &clientId, const QString &clientSecret, const QString &keychainItem)
    : m_clientId(clientId)
    , m_clientSecret(clientSecret)
    , m_keychainItem(keychainItem)
{ }

std::optional<OAuthTokens> GoogleAuthorization::tokens() const
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_loaded)
            return m_tokens;
    }
    // Read without the lock: the keychain turns the event loop, in which others may ask for the tokens.
    std::optional<OAuthTokens> stored = OAuthTokens::read(m_keychainItem, m_clientId);
    const std::lock_guard lock(m_mutex);
    // Checked again because store() or clear() may have run during the keychain read; their newer
    // state wins over what was read.
    if (!m_loaded) {
        m_loaded = true;
        m_tokens = std::move(stored);
    }
    return m_tokens;
}

bool GoogleAuthorization::canAuthorize() const
{
    const std::optional<OAuthTokens> current = tokens();
    return current && (!current->accessToken.isEmpty() || !current->refreshToken.isEmpty());
}

// Memory is updated first, so the new tokens are in use even when the keychain write fails and
// this returns false.
bool GoogleAuthorization::store(const OAuthTokens &tokens)
{
    {
        const std::lock_guard lock(m_mutex);
        m_loaded = true;
        m_tokens = tokens;
    }
    return tokens.store(m_keychainItem, m_clientId);
}

void GoogleAuthorization::clear()
{
    const std::lock_guard lock(m_mutex);
    // Marks the empty state as loaded; otherwise the next tokens() would bring the old ones back
    // from the keychain.
    m_loaded = true;
    m_tokens.reset();
}

void GoogleAuthorization::remove()
{
    clear();
    OAuthTokens::remove(m_keychainItem, m_clientId);
}

bool GoogleAuthorization::setEndpointBase(const QUrl &base)
{
    if (!base.isEmpty() && !OAuthTokens::isAcceptableEndpoint(base)) {
        SystemLog::write(QStringLiteral("Google endpoints refused: %1").arg(base.toDisplayString()));
        return false;
    }
    m_base = base;
    return true;
}

QUrl GoogleAuthorization::apiURL(const QString &pathAndQuery) const
{
    return OAuthTokens::onBase(QUrl(QStringLiteral("https://www.googleapis.com") + pathAndQuery), m_base);
}

QUrl GoogleAuthorization::authorizeURL() const
{
    return OAuthTokens::onBase(QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/auth")), m_base);
}

QUrl GoogleAuthorization::tokenURL() const
{
    return OAuthTokens::onBase(QUrl(QStringLiteral("https://oauth2.googleapis.com/token")), m_base);
}

bool GoogleAuthorization::isApiHost(const QUrl &url) const
{
    // Compared against the address in use, so a changed base moves the trusted host with it. A
    // port counts as written: an explicit 443 does not match an address without a port.
    const QUrl api = apiURL(QStringLiteral("/"));
    return url.scheme() == api.scheme() && url.host().compare(api.host(), Qt::CaseInsensitive) == 0
        && url.port(-1) == api.port(-1);
}

} // namespace platform
