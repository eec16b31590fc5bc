/*
 * Converts OAuth tokens to and from their archived JSON and reads them from a token endpoint's
 * answer. The archive stores an absolute end time, while the endpoint gives a lifetime in seconds
 * that is turned into one on arrival.
 */
#include "Platform/Services/Alfresco/AlfrescoOAuthData.h"

#include <QJsonDocument>

namespace platform {

QByteArray AlfrescoOAuthData::archivedData() const
{
    QJsonObject object {{QStringLiteral("access_token"), accessToken}, {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("token_type"), tokenType}, {QStringLiteral("scope"), scope}};
    // An unknown end is left out, and unarchive reads the missing field back as an invalid date.
    if (expiresAt.isValid())
        object.insert(QStringLiteral("expires_at"), expiresAt.toUTC().toString(Qt::ISODateWithMs));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<AlfrescoOAuthData> AlfrescoOAuthData::unarchive(const QByteArray &data)
{
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    AlfrescoOAuthData result;
    result.accessToken = object.value(QStringLiteral("access_token")).toString();
    result.refreshToken = object.value(QStringLiteral("refresh_token")).toString();
    result.tokenType = object.value(QStringLiteral("token_type")).toString();
    result.scope = object.value(QStringLiteral("scope")).toString();
    result.expiresAt = QDateTime::fromString(object.value(QStringLiteral("expires_at")).toString(), Qt::ISODateWithMs);
    // Broken JSON parses to an empty object, so this one check covers both unreadable bytes and a
    // missing access token.
    if (!result.isValid())
        return std::nullopt;
    return result;
}

AlfrescoOAuthData AlfrescoOAuthData::fromTokenAnswer(const QJsonObject &answer, const AlfrescoOAuthData &previous)
{
    AlfrescoOAuthData result;
    result.accessToken = answer.value(QStringLiteral("access_token")).toString();
    // The previous value steps in only when the field is absent or no string; an empty string in
    // the answer is kept.
    result.refreshToken = answer.value(QStringLiteral("refresh_token")).toString(previous.refreshToken);
    result.tokenType = answer.value(QStringLiteral("token_type")).toString(QStringLiteral("Bearer"));
    result.scope = answer.value(QStringLiteral("scope")).toString(previous.scope);
    // 3600 gives an end one hour from now. Zero, a negative number or a non-number leaves the end
    // unknown.
    const int lifetime = answer.value(QStringLiteral("expires_in")).toInt(0);
    if (lifetime > 0)
        result.expiresAt = QDateTime::currentDateTimeUtc().addSecs(lifetime);
    return result;
}

} // namespace platform
