/*
 * Checks how a Dropbox session turns a callback URL into a linked account. Tokens are stored
 * first, which links nothing; handleOpenURL then links when the callback's uid is the user the
 * tokens were stored for. The keychain is the state that sessions share: SetUp installs an
 * in-memory one, so a link made by one session is found by a later session with the same app key.
 */
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/Services/Keychain/Keychain.h"

#include <gtest/gtest.h>

namespace {

using platform::DropboxSession;

class DropboxSessionTest : public ::testing::Test
{
protected:
    void SetUp() override { platform::Keychain::setSharedForTesting(m_keychain); }
    void TearDown() override { platform::Keychain::setSharedForTesting(nullptr); }
    static DropboxSession::Credentials tokensFor(const QString &user)
    {
        return {user, QStringLiteral("access"), QStringLiteral("refresh"), {}};
    }
    // Built with the fixture, which GoogleTest makes anew for each test, so no entry passes from
    // one test to the next.
    std::shared_ptr<platform::InMemoryKeychain> m_keychain = std::make_shared<platform::InMemoryKeychain>();
};

TEST_F(DropboxSessionTest, DropboxAnswersOnlyItsOwnCallbackAndLinksOnlyTheAccountThatSignedIn)
{
    struct Case
    {
        const char *url;
        bool handled;
        QString userId;
    };
    const Case cases[] = {
        {"db-abc123://1/connect?uid=42&oauth_token=t", true, QStringLiteral("42")},
        // Another account's callback, which anyone could send: no tokens were given for it.
        {"db-abc123://1/connect?uid=43", true, QString()},
        {"db-abc123://1/cancel", true, QString()},
        {"db-abc123://1/connect?error=access_denied&uid=42", true, QString()},
        {"db-other://1/connect?uid=42", false, QString()},
        {"qstouch-xc://x-callback-url/expand", false, QString()},
    };
    for (const Case &c : cases) {
        // The cases share one app key, so a link left by the case before would make the new
        // session start out linked and break the isLinked check below.
        m_keychain->deletePassword(DropboxSession::kKeychainService, QStringLiteral("abc123"), nullptr);
        DropboxSession session(QStringLiteral("abc123"), QStringLiteral("secret"), QStringLiteral("dropbox"));
        ASSERT_TRUE(session.storeCredentials(tokensFor(QStringLiteral("42"))));
        EXPECT_FALSE(session.isLinked());
        // The result says whose URL it is, not whether it linked: a cancel or an error returns
        // true while userId stays empty.
        EXPECT_EQ(session.handleOpenURL(QUrl(QString::fromLatin1(c.url))), c.handled) << c.url;
        EXPECT_EQ(session.userId(), c.userId) << c.url;
        EXPECT_EQ(session.isLinked(), !c.userId.isEmpty()) << c.url;
    }

    // Without a key no URL is a callback, not even "db-://".
    DropboxSession keyless(QString(), QString(), QStringLiteral("dropbox"));
    EXPECT_FALSE(keyless.handleOpenURL(QUrl(QStringLiteral("db-://1/connect?uid=1"))));
}

TEST_F(DropboxSessionTest, DropboxLinkOutlivesTheSessionInTheKeychainAndRefusalForgetsIt)
{
    {
        // This session ends with the block, so what the next one knows must come from the keychain
        // entry for abc123.
        DropboxSession session(QStringLiteral("abc123"), QStringLiteral("secret"), QStringLiteral("dropbox"));
        session.storeCredentials(tokensFor(QStringLiteral("7")));
        ASSERT_TRUE(session.handleOpenURL(QUrl(QStringLiteral("db-abc123://1/connect?uid=7"))));
    }
    DropboxSession session(QStringLiteral("abc123"), QStringLiteral("secret"), QStringLiteral("dropbox"));
    EXPECT_TRUE(session.isLinked());
    EXPECT_EQ(session.credentials()->accessToken, QStringLiteral("access"));

    QStringList told;
    // The handler gets the ID of the account being dropped and runs before authorizationFailed
    // returns, as told is checked right after.
    session.setAuthorizationFailureHandler([&](const QString &userId) { told.append(userId); });
    session.authorizationFailed();
    EXPECT_EQ(told, QStringList {QStringLiteral("7")});
    EXPECT_FALSE(session.isLinked());
    EXPECT_FALSE(m_keychain->readPassword(DropboxSession::kKeychainService, QStringLiteral("abc123"), nullptr));
}

TEST_F(DropboxSessionTest, DropboxParsesCallbackParameters)
{
    // Splitting comes before percent-decoding: the %26 in state becomes part of "x&y" and starts
    // no new parameter.
    const auto parameters = DropboxSession::parseURLParameters(QStringLiteral("uid=a%20b&state=x%26y&empty="));
    EXPECT_EQ(parameters.value(QStringLiteral("uid")), QStringLiteral("a b"));
    EXPECT_EQ(parameters.value(QStringLiteral("state")), QStringLiteral("x&y"));
    EXPECT_TRUE(parameters.contains(QStringLiteral("empty")));
}

} // namespace
