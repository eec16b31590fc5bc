#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace platform {

// The tokens a sign-in to the cloud gave, with what came with them. Archived as JSON: the bytes go to the keychain
// and nowhere else.
struct AlfrescoOAuthData
{
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    QString scope;
    // Invalid: no known end.
    QDateTime expiresAt;

    bool isValid() const { return !accessToken.isEmpty(); }
    QByteArray archivedData() const;
    // None for bytes that are not archived OAuth data.
    static std::optional<AlfrescoOAuthData> unarchive(const QByteArray &data);
    // From a token endpoint's answer; `previous` gives the refresh token an answer may leave out.
    static AlfrescoOAuthData fromTokenAnswer(const QJsonObject &answer, const AlfrescoOAuthData &previous = {});

    bool operator==(const AlfrescoOAuthData &other) const = default;
};

} // namespace platform
