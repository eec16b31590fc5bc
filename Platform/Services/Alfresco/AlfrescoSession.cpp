/*
 * Derives every Alfresco address from one fixed cloud host and lets an endpoint replace that host
 * with its own base. The three URL builders hand the cloud address and the base to
 * OAuthTokens::onBase, and isApiHost compares against what apiURL builds, so the check follows a
 * changed base.
 */
#include "Platform/Services/Alfresco/AlfrescoSession.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Network/OAuthTokens.h"

namespace platform {

namespace {

const QString kCloud = QStringLiteral("https://api.alfresco.com");

} // namespace

bool AlfrescoEndpoint::setBase(const QUrl &address)
{
    // An empty address skips the check and clears the base.
    if (!address.isEmpty() && !OAuthTokens::isAcceptableEndpoint(address)) {
        SystemLog::write(QStringLiteral("Alfresco endpoint refused: %1").arg(address.toDisplayString()));
        return false;
    }
    base = address;
    return true;
}

QUrl AlfrescoEndpoint::apiURL(const QString &path) const
{
    return OAuthTokens::onBase(QUrl(kCloud + QStringLiteral("/-default-/public/alfresco/versions/1") + path), base);
}

QUrl AlfrescoEndpoint::authorizeURL() const
{
    return OAuthTokens::onBase(QUrl(kCloud + QStringLiteral("/auth/oauth/versions/2/authorize")), base);
}

QUrl AlfrescoEndpoint::tokenURL() const
{
    return OAuthTokens::onBase(QUrl(kCloud + QStringLiteral("/auth/oauth/versions/2/token")), base);
}

bool AlfrescoEndpoint::isApiHost(const QUrl &url) const
{
    const QUrl api = apiURL(QString());
    return url.scheme() == api.scheme() && url.host().compare(api.host(), Qt::CaseInsensitive) == 0
        && url.port(-1) == api.port(-1);
}

AlfrescoSession::AlfrescoSession(AlfrescoEndpoint endpoint, AlfrescoOAuthData oauthData, QString personId)
    : m_endpoint(std::move(endpoint))
    , m_oauthData(std::move(oauthData))
    , m_personId(std::move(personId))
{ }

} // namespace platform
