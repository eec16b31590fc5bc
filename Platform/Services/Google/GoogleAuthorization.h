#pragma once

#include "Platform/Services/Network/OAuthTokens.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <mutex>
#include <optional>

namespace platform {

// The Google account a host signed in with its client identifier and secret: tokens in the keychain under an item
// name, and where Google's endpoints answer. Any thread.
class GoogleAuthorization
{
public:
    GoogleAuthorization(const QString &clientId, const QString &clientSecret, const QString &keychainItem);

    const QString &clientId() const { return m_clientId; }
    const QString &clientSecret() const { return m_clientSecret; }
    // Whether there are tokens to authorise requests with (read from the keychain the first time).
    bool canAuthorize() const;
    std::optional<OAuthTokens> tokens() const;
    bool store(const OAuthTokens &tokens);
    // Forgets the tokens here; the keychain keeps them for the next authorisation made.
    void clear();
    // Forgets the tokens here and in the keychain.
    void remove();

    // Scheme, host and port for every endpoint (API, uploads, sign-in page, tokens), paths kept; plain http only
    // on loopback. False refuses it.
    bool setEndpointBase(const QUrl &base);
    QUrl apiURL(const QString &pathAndQuery) const;
    QUrl authorizeURL() const;
    QUrl tokenURL() const;
    // Whether a download address may carry the tokens: only to the API's own host.
    bool isApiHost(const QUrl &url) const;
    void setExtraCaCertificates(const QByteArray &pem) { m_extraCa = pem; }
    const QByteArray &extraCaCertificates() const { return m_extraCa; }

private:
    QString m_clientId;
    QString m_clientSecret;
    QString m_keychainItem;
    QUrl m_base;
    QByteArray m_extraCa;
    mutable std::mutex m_mutex;
    mutable bool m_loaded = false;
    mutable std::optional<OAuthTokens> m_tokens;
};

} // namespace platform
