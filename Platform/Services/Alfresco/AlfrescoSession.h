#pragma once

#include "Platform/Services/Alfresco/AlfrescoOAuthData.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace platform {

// Where the cloud answers and what the host signs in with: the API key and secret key, the base (scheme, host and
// port for every endpoint; plain http only on loopback) and certificates trusted besides the system's.
struct AlfrescoEndpoint
{
    QString apiKey;
    QString secretKey;
    QUrl base;
    QByteArray extraCaCertificates;

    // False keeps the default base and logs why.
    bool setBase(const QUrl &address);
    // A path of the public API (version 1), below the network "-default-".
    QUrl apiURL(const QString &path) const;
    QUrl authorizeURL() const;
    QUrl tokenURL() const;
    // Whether an address may carry the tokens: only the API's own scheme, host and port.
    bool isApiHost(const QUrl &url) const;
};

// A connected session: the tokens the cloud took, and the user they belong to. Never changed once made; a
// refreshed token makes a new session.
class AlfrescoSession
{
public:
    AlfrescoSession(AlfrescoEndpoint endpoint, AlfrescoOAuthData oauthData, QString personId);

    const AlfrescoEndpoint &endpoint() const { return m_endpoint; }
    const AlfrescoOAuthData &oauthData() const { return m_oauthData; }
    const QString &personId() const { return m_personId; }

private:
    AlfrescoEndpoint m_endpoint;
    AlfrescoOAuthData m_oauthData;
    QString m_personId;
};

} // namespace platform
