/*
 * Runs the whole Dropbox sign-in against a local server, with curl in the place of the browser.
 * link() makes the session open an authorization page; the page opener records its address, may
 * change it, and starts curl, which follows the redirects back to the session's listener on
 * 127.0.0.1. The answer reaches the test through the main queue. The tokens are by then in the
 * keychain, but the account is linked only when the test passes the callback to handleOpenURL.
 */
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "Platform/Services/Network/OAuthSignIn.h"
#include "tests/tools/standins/ServiceStandin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <list>

namespace {

using platform::DropboxSession;

// Signs in with a browser that follows the page with plain GETs (curl), optionally changing the page's address.
class DropboxSignInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::Keychain::setSharedForTesting(m_keychain);
        ASSERT_TRUE(m_standin.start(QStringLiteral("dropbox_standin.py")));
        // Registers the app with the server under the key and secret the session uses below; the
        // uid is the account that the callback must name.
        m_standin.command({{"op", "app"}, {"key", "appkey"}, {"secret", "appsecret"}, {"uid", "dbid:signed"}});
        m_session = std::make_shared<DropboxSession>(
            QStringLiteral("appkey"), QStringLiteral("appsecret"), QStringLiteral("dropbox"));
        // Must come before link(), so that the session's requests go to the local server.
        ASSERT_TRUE(m_session->setEndpointBase(QUrl(m_standin.base())));
        // The opener captures the fixture, so TearDown has to clear it before the fixture is gone.
        platform::OAuthSignIn::setPageOpenerForTesting([this](const QUrl &page) {
            // Records the address as the session made it, before m_tamper changes what curl
            // fetches.
            m_pages << page;
            const QUrl fetched = m_tamper ? m_tamper(page) : page;
            m_browsers.emplace_back();
            // The start does not wait for curl to finish: the redirect has to be answered while
            // link() is running the main queue.
            m_browsers.back().start(QStringLiteral("curl"),
                {QStringLiteral("-s"), QStringLiteral("-L"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    fetched.toString(QUrl::FullyEncoded)});
        });
    }
    void TearDown() override
    {
        platform::OAuthSignIn::setPageOpenerForTesting({});
        platform::Keychain::setSharedForTesting(nullptr);
    }
    // The link's answer: the callback, or the error after "error:".
    QString link()
    {
        QString answer;
        m_session->link([&](const QUrl &callback, const QString &error) {
            answer = error.isEmpty() ? callback.toString(QUrl::FullyEncoded) : QStringLiteral("error: ") + error;
        });
        // The callback may come at a later turn of the main queue, so the queue runs here for up
        // to 30 seconds. With no answer the string stays empty, which fails the first check of
        // either test.
        platform::MainQueue::runUntil([&] { return !answer.isEmpty(); }, 30000);
        return answer;
    }

    std::shared_ptr<platform::InMemoryKeychain> m_keychain = std::make_shared<platform::InMemoryKeychain>();
    qstest::ServiceStandin m_standin;
    std::shared_ptr<DropboxSession> m_session;
    QList<QUrl> m_pages;
    // Empty unless a test sets it; the page is then fetched unchanged.
    std::function<QUrl(const QUrl &)> m_tamper;
    // A list, because its elements stay where they are when another is added, and each curl
    // process must live on after the opener returns.
    std::list<qstest::Program> m_browsers;
};

TEST_F(DropboxSignInTest, DropboxSignInRunsTheBrowserFlowWithStateAndPkce)
{
    const QString callback = link();
    ASSERT_EQ(QUrl(callback).scheme(), QStringLiteral("db-appkey")) << callback.toStdString();
    EXPECT_EQ(DropboxSession::parseURLParameters(QUrl(callback).query()).value(QStringLiteral("uid")),
        QStringLiteral("dbid:signed"));
    ASSERT_EQ(m_pages.size(), 1);
    const QUrlQuery page(m_pages.first());
    EXPECT_EQ(m_pages.first().path(), QStringLiteral("/oauth2/authorize"));
    EXPECT_EQ(page.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    EXPECT_FALSE(page.queryItemValue(QStringLiteral("code_challenge")).isEmpty());
    EXPECT_FALSE(page.queryItemValue(QStringLiteral("state")).isEmpty());
    EXPECT_EQ(page.queryItemValue(QStringLiteral("token_access_type")), QStringLiteral("offline"));
    // The redirect address is itself a URL, percent-encoded inside the query, and has to be
    // decoded before its host can be read.
    const QUrl redirect(page.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    EXPECT_EQ(redirect.host(), QStringLiteral("127.0.0.1"));

    // The tokens wait in the keychain for the callback, which links the account.
    EXPECT_FALSE(m_session->isLinked());
    const std::optional<QString> stored
        = m_keychain->readPassword(DropboxSession::kKeychainService, QStringLiteral("appkey"), nullptr);
    ASSERT_TRUE(stored);
    // The keychain entry is one JSON object holding both tokens. It is parsed now because
    // unlinking deletes the entry, while its access token is needed for the last check.
    const QJsonObject tokens = QJsonDocument::fromJson(stored->toUtf8()).object();
    // Comparing with the server's own list shows that the stored refresh token is one it issued.
    EXPECT_TRUE(m_standin.command({{"op", "tokens"}})
                    .value("refresh")
                    .toArray()
                    .contains(tokens.value(QStringLiteral("refresh_token"))));
    EXPECT_TRUE(m_session->handleOpenURL(QUrl(callback)));
    EXPECT_EQ(m_session->userId(), QStringLiteral("dbid:signed"));

    // The listener took its one request and closed.
    EXPECT_NE(qstest::runProgram(QStringLiteral("curl"), {QStringLiteral("-s"), redirect.toString()}).exitCode, 0);

    // Unlinking revokes the token at Dropbox and forgets it here.
    m_session->unlink();
    EXPECT_FALSE(m_session->isLinked());
    EXPECT_FALSE(m_keychain->readPassword(DropboxSession::kKeychainService, QStringLiteral("appkey"), nullptr));
    // The entry is gone as soon as unlink() returns, but the revoke request goes out while the
    // main queue runs, so the test waits for it before asking the server for its tokens.
    platform::MainQueue::runUntil(
        [&] { return m_standin.requestedPaths().contains(QStringLiteral("/2/auth/token/revoke")); }, 10000);
    EXPECT_FALSE(m_standin.command({{"op", "tokens"}})
                     .value("access")
                     .toArray()
                     .contains(tokens.value(QStringLiteral("access_token"))));
}

TEST_F(DropboxSignInTest, DropboxSignInRefusesAnAnswerForAnotherRequest)
{
    // The browser comes back with a state of its own: no code is exchanged, nothing is stored.
    m_tamper = [](const QUrl &page) {
        QUrl changed = page;
        QUrlQuery query(page);
        // Adding alone would leave the true state in the query beside the forged one.
        query.removeAllQueryItems(QStringLiteral("state"));
        query.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
        changed.setQuery(query);
        return changed;
    };
    EXPECT_TRUE(link().startsWith(QStringLiteral("error: ")));
    // The path is requested when a code is exchanged for tokens, so its absence shows that the
    // answer was refused before the exchange and not after it.
    EXPECT_FALSE(m_standin.requestedPaths().contains(QStringLiteral("/oauth2/token")));
    EXPECT_FALSE(m_keychain->readPassword(DropboxSession::kKeychainService, QStringLiteral("appkey"), nullptr));
    EXPECT_FALSE(m_session->isLinked());
}

} // namespace
