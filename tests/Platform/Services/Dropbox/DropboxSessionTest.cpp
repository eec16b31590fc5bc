#include "Platform/Services/Dropbox/DropboxSession.h"

#include <gtest/gtest.h>

namespace {

using platform::DropboxSession;

TEST(DropboxSession, AnswersOnlyItsOwnCallbackAndLinksOnlyWithAUser)
{
    struct Case
    {
        const char *url;
        bool handled;
        QString userId;
    };
    const Case cases[] = {
        {"db-abc123://1/connect?uid=42&oauth_token=t", true, QStringLiteral("42")},
        {"db-abc123://1/cancel", true, QString()},
        {"db-abc123://1/connect?error=access_denied&uid=42", true, QString()},
        {"db-other://1/connect?uid=42", false, QString()},
        {"qstouch-xc://x-callback-url/expand", false, QString()},
    };
    for (const Case &c : cases) {
        DropboxSession session(QStringLiteral("abc123"), QStringLiteral("secret"), QStringLiteral("dropbox"));
        EXPECT_EQ(session.handleOpenURL(QUrl(QString::fromLatin1(c.url))), c.handled) << c.url;
        EXPECT_EQ(session.userId(), c.userId) << c.url;
        EXPECT_EQ(session.isLinked(), !c.userId.isEmpty()) << c.url;
    }

    // Without a key no URL is a callback, not even "db-://".
    DropboxSession keyless(QString(), QString(), QStringLiteral("dropbox"));
    EXPECT_FALSE(keyless.handleOpenURL(QUrl(QStringLiteral("db-://1/connect?uid=1"))));
}

TEST(DropboxSession, RefusedCredentialsUnlinkAndTellTheHandler)
{
    DropboxSession session(QStringLiteral("abc123"), QStringLiteral("secret"), QStringLiteral("dropbox"));
    ASSERT_TRUE(session.handleOpenURL(QUrl(QStringLiteral("db-abc123://1/connect?uid=7"))));
    QStringList told;
    session.setAuthorizationFailureHandler([&](const QString &userId) { told.append(userId); });
    session.authorizationFailed();
    EXPECT_EQ(told, QStringList {QStringLiteral("7")});
    EXPECT_FALSE(session.isLinked());
}

} // namespace
