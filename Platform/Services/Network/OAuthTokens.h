#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace platform {

// A signed-in account's OAuth 2 tokens, kept in the keychain as one JSON item and nowhere else.
struct OAuthTokens
{
    QString userId;
    QString accessToken;
    QString refreshToken;
    // Invalid: no known end.
    QDateTime expiresAt;

    // None when nothing usable is stored; a keychain failure other than "not found" is logged.
    static std::optional<OAuthTokens> read(const QString &service, const QString &account);
    bool store(const QString &service, const QString &account) const;
    static void remove(const QString &service, const QString &account);

    // Whether a service may be reached at `base`: https anywhere, plain http only on a loopback host.
    static bool isAcceptableEndpoint(const QUrl &base);
    // `url` with the scheme, host and port of `base` (none keeps it), its path kept.
    static QUrl onBase(const QUrl &url, const QUrl &base);
};

} // namespace platform
