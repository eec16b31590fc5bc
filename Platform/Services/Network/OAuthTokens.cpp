/*
 * Keeps a set of OAuth tokens as one JSON text in the keychain, under a service and an account,
 * and reads it back. Two helpers deal with addresses: one tells which endpoints may be used, the
 * other moves an address to another server.
 */
#include "Platform/Services/Network/OAuthTokens.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Keychain/Keychain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace platform {

namespace {

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host == QLatin1String("::1"))
        return true;
    // 127.0.0.0/8; the layer has no network library to ask.
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.first() != QLatin1String("127"))
        return false;
    for (const QString &part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0 || value > 255)
            return false;
    }
    return true;
}

} // namespace

std::optional<OAuthTokens> OAuthTokens::read(const QString &service, const QString &account)
{
    Error error;
    const std::optional<QString> stored = Keychain::shared().readPassword(service, account, &error);
    if (!stored) {
        // A missing entry is the ordinary case of not being signed in and stays out of the log.
        if (error.code() != Keychain::NotFound)
            SystemLog::write(QStringLiteral("%1 credentials could not be read: %2").arg(service, error.description()));
        return std::nullopt;
    }
    // Text that is not a JSON object gives an empty object, so it ends at the access token check
    // below as if nothing were stored.
    const QJsonObject object = QJsonDocument::fromJson(stored->toUtf8()).object();
    OAuthTokens tokens;
    tokens.userId = object.value(QStringLiteral("uid")).toString();
    tokens.accessToken = object.value(QStringLiteral("access_token")).toString();
    tokens.refreshToken = object.value(QStringLiteral("refresh_token")).toString();
    // A missing date gives an invalid QDateTime, which does not stop the tokens from being
    // returned.
    tokens.expiresAt = QDateTime::fromString(object.value(QStringLiteral("expires_at")).toString(), Qt::ISODate);
    if (tokens.accessToken.isEmpty())
        return std::nullopt;
    return tokens;
}

bool OAuthTokens::store(const QString &service, const QString &account) const
{
    QJsonObject object {{QStringLiteral("uid"), userId}, {QStringLiteral("access_token"), accessToken},
        {QStringLiteral("refresh_token"), refreshToken}};
    // Left out when unknown, so read() gives back an invalid date again. UTC keeps the moment the
    // same if the device's time zone changes.
    if (expiresAt.isValid())
        object.insert(QStringLiteral("expires_at"), expiresAt.toUTC().toString(Qt::ISODateWithMs));
    Error error;
    if (!Keychain::shared().storePassword(
            service, account, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)), &error)) {
        SystemLog::write(QStringLiteral("%1 credentials could not be stored: %2").arg(service, error.description()));
        return false;
    }
    return true;
}

void OAuthTokens::remove(const QString &service, const QString &account)
{
    Error error;
    // Nothing to delete counts as done.
    if (!Keychain::shared().deletePassword(service, account, &error) && error.code() != Keychain::NotFound)
        SystemLog::write(QStringLiteral("%1 credentials could not be removed: %2").arg(service, error.description()));
}

bool OAuthTokens::isAcceptableEndpoint(const QUrl &base)
{
    const QString scheme = base.scheme().toLower();
    if (base.host().isEmpty())
        return false;
    // Plain http passes only for this machine, as with localhost on any port; https passes for any
    // host.
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopback(base.host()));
}

QUrl OAuthTokens::onBase(const QUrl &url, const QUrl &base)
{
    if (base.isEmpty())
        return url;
    QUrl moved = url;
    moved.setScheme(base.scheme());
    moved.setHost(base.host());
    moved.setPort(base.port(-1));
    return moved;
}

} // namespace platform
