#include "Platform/Services/Dropbox/DropboxRestClient.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "tests/tools/standins/ServiceStandin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using platform::DropboxMetadata;
using platform::DropboxRestClient;
using platform::DropboxSession;

// Records the client's answers.
class Answers : public platform::DropboxRestClientDelegate
{
public:
    void restClientLoadedMetadata(DropboxRestClient &, const DropboxMetadata &m) override
    {
        add("metadata"), metadata = m;
    }
    void restClientMetadataUnchangedAtPath(DropboxRestClient &, const QString &path) override
    {
        add("unchanged " + path);
    }
    void restClientLoadMetadataFailedWithError(DropboxRestClient &, const platform::Error &e) override
    {
        add("metadata failed"), error = e;
    }
    void restClientLoadedFile(DropboxRestClient &, const QString &dest, const DropboxMetadata &m) override
    {
        add("loaded " + dest), metadata = m;
    }
    void restClientLoadFileFailedWithError(DropboxRestClient &, const platform::Error &e) override
    {
        add("load failed"), error = e;
    }
    void restClientUploadedFile(
        DropboxRestClient &, const QString &dest, const QString &, const DropboxMetadata &m) override
    {
        // Records the path the service reports, which can differ from the one asked for when a
        // conflict puts the file beside it.
        add("uploaded " + dest), metadata = m;
    }
    void restClientUploadFileFailedWithError(DropboxRestClient &, const platform::Error &e) override
    {
        add("upload failed"), error = e;
    }
    void restClientCreatedFolder(DropboxRestClient &, const DropboxMetadata &m) override { add("created " + m.path); }
    void restClientCreateFolderFailedWithError(DropboxRestClient &, const platform::Error &e) override
    {
        add("create failed"), error = e;
    }
    void restClientDeletedPath(DropboxRestClient &, const QString &path) override { add("deleted " + path); }
    void restClientDeletePathFailedWithError(DropboxRestClient &, const platform::Error &e) override
    {
        add("delete failed"), error = e;
    }

    // The next answer, once it comes.
    QString next()
    {
        // Returns at once if an answer is already recorded. If none comes in 30 seconds, the
        // placeholder text below makes the caller's comparison fail readably.
        platform::MainQueue::runUntil([this] { return !events.isEmpty(); }, 30000);
        return events.isEmpty() ? QStringLiteral("<none>") : events.takeFirst();
    }

    QStringList events;
    // These two hold only the latest value, so a test has to read them before its next answer
    // arrives; the event list keeps each answer until next() takes it.
    DropboxMetadata metadata;
    platform::Error error;

private:
    void add(const QString &event) { events.append(event); }
};

// Keeps the order of the listing and marks folders with a slash, so one comparison covers order,
// names and kinds.
QStringList names(const DropboxMetadata &folder)
{
    QStringList list;
    for (const DropboxMetadata &entry : folder.contents)
        list << entry.filename + (entry.isDirectory ? QStringLiteral("/") : QString());
    return list;
}

// Puts an in-memory keychain in place for each test, so tokens neither come from nor reach the
// real one. There is no session or client until the test calls startStandin().
class DropboxRestClientTest : public ::testing::Test
{
protected:
    void SetUp() override { platform::Keychain::setSharedForTesting(m_keychain); }
    void TearDown() override { platform::Keychain::setSharedForTesting(nullptr); }

    // A stand-in with a signed-in account, and a client for it.
    void startStandin(bool tls = false, bool trust = true)
    {
        // ASSERT macros return from the function they stand in, which is why this helper returns
        // void.
        ASSERT_TRUE(m_standin.start(QStringLiteral("dropbox_standin.py"), tls));
        m_standin.command({{"op", "app"}, {"key", "appkey"}, {"secret", "appsecret"}});
        m_standin.command({{"op", "token"}, {"uid", "dbid:1"}, {"access", "A1"}, {"refresh", "R1"}});
        m_session = std::make_shared<DropboxSession>(
            QStringLiteral("appkey"), QStringLiteral("appsecret"), QStringLiteral("dropbox"));
        // Set before the client exists, so no request can go to the real service.
        ASSERT_TRUE(m_session->setEndpointBase(QUrl(m_standin.base())));
        // Left out when `trust` is false, so a test can first see the connection fail for want of
        // the certificate.
        if (tls && trust)
            m_session->setExtraCaCertificates(m_standin.certificate());
        ASSERT_TRUE(
            m_session->storeCredentials({QStringLiteral("dbid:1"), QStringLiteral("A1"), QStringLiteral("R1"), {}}));
        m_client = std::make_unique<DropboxRestClient>(m_session, QStringLiteral("dbid:1"));
        m_client->setDelegate(&m_answers);
    }
    void put(const QString &path, const QByteArray &data = "data")
    {
        // Base64 carries any bytes unchanged through the JSON command.
        m_standin.command({{"op", "put"}, {"path", path}, {"data", QString::fromLatin1(data.toBase64())}});
    }
    QString write(const QString &name, const QByteArray &data)
    {
        const QString path = m_local.filePath(name);
        // Opening for writing empties an existing file, so a test can call this again to give the
        // same path new contents. The file is closed on return, before the client reads it.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    }
    QByteArray remote(const QString &path)
    {
        return QByteArray::fromBase64(
            m_standin.command({{"op", "get"}, {"path", path}}).value("data").toString().toLatin1());
    }

    // Also handed to the shared slot in SetUp(); kept here so tests can look at what the session
    // stored.
    std::shared_ptr<platform::InMemoryKeychain> m_keychain = std::make_shared<platform::InMemoryKeychain>();
    qstest::ServiceStandin m_standin;
    QTemporaryDir m_local;
    std::shared_ptr<DropboxSession> m_session;
    std::unique_ptr<DropboxRestClient> m_client;
    Answers m_answers;
};

TEST_F(DropboxRestClientTest, DropboxListsInItsOwnOrderOverEveryPageAndAnswersUnchangedThroughTheCursor)
{
    startStandin();
    put(QStringLiteral("/Notes/zeta.txt"));
    put(QStringLiteral("/Notes/Settings.quillspinnersettings/Info.plist"));
    put(QStringLiteral("/Notes/alpha.txt"));
    // With two entries to a page, the three entries of the folder don't fit into one answer.
    m_standin.command({{"op", "page_size"}, {"size", 2}});

    m_client->loadMetadata(QStringLiteral("/notes"));
    ASSERT_EQ(m_answers.next(), "metadata");
    // Asked for in lower case, answered in the spelling the folder was made with.
    EXPECT_EQ(m_answers.metadata.path, "/Notes");
    EXPECT_TRUE(m_answers.metadata.isDirectory);
    // The order in which the entries were put, not sorted by name. Info.plist is missing because
    // only direct children are listed.
    EXPECT_EQ(names(m_answers.metadata), QStringList({"zeta.txt", "Settings.quillspinnersettings/", "alpha.txt"}));
    const QString hash = m_answers.metadata.hash;
    ASSERT_FALSE(hash.isEmpty());

    // Nothing changed: unchanged, as often as asked with that hash.
    for (int i = 0; i < 2; ++i) {
        m_client->loadMetadata(QStringLiteral("/notes"), hash);
        // Repeats the path as it was asked, as there is no metadata to take the stored spelling
        // from.
        EXPECT_EQ(m_answers.next(), "unchanged /notes");
    }
    // A change: the listing brought up to date, in place.
    put(QStringLiteral("/Notes/beta.txt"));
    m_standin.command({{"op", "remove"}, {"path", "/Notes/zeta.txt"}});
    // The hash from before both changes is still a valid start: zeta.txt drops out, beta.txt goes
    // to the end and the others keep their places.
    m_client->loadMetadata(QStringLiteral("/notes"), hash);
    ASSERT_EQ(m_answers.next(), "metadata");
    EXPECT_EQ(names(m_answers.metadata), QStringList({"Settings.quillspinnersettings/", "alpha.txt", "beta.txt"}));
    // A cursor the service reset lists afresh.
    m_standin.command({{"op", "reset_cursors"}});
    m_client->loadMetadata(QStringLiteral("/notes"), m_answers.metadata.hash);
    ASSERT_EQ(m_answers.next(), "metadata");
    EXPECT_EQ(names(m_answers.metadata), QStringList({"Settings.quillspinnersettings/", "alpha.txt", "beta.txt"}));

    // The root, a file, and a deleted entry (a deleted folder, as the API does not say which it was).
    m_client->loadMetadata(QStringLiteral("/"));
    ASSERT_EQ(m_answers.next(), "metadata");
    EXPECT_EQ(names(m_answers.metadata), QStringList({"Notes/"}));
    m_client->loadMetadata(QStringLiteral("/Notes/alpha.txt"));
    ASSERT_EQ(m_answers.next(), "metadata");
    EXPECT_FALSE(m_answers.metadata.isDirectory);
    // An upload passes this revision back to say which version it replaces.
    EXPECT_FALSE(m_answers.metadata.rev.isEmpty());
    m_client->loadMetadata(QStringLiteral("/Notes/zeta.txt"));
    ASSERT_EQ(m_answers.next(), "metadata");
    EXPECT_TRUE(m_answers.metadata.isDeleted);
    EXPECT_TRUE(m_answers.metadata.isDirectory);
}

TEST_F(DropboxRestClientTest, DropboxErrorsBecomeTheStatusesSyncReads)
{
    startStandin();
    put(QStringLiteral("/Folder/file.txt"));
    const QString target = m_local.filePath(QStringLiteral("target.txt"));
    // A request that has to fail, with the answer and the error code it must end in. A missing
    // path gives 404, and making a folder that exists gives 403.
    struct Case
    {
        std::function<void()> request;
        QString event;
        int code;
    };
    // The requests are closures, so each is sent only when the loop reaches it and its answer is
    // the next event.
    const Case cases[] = {
        {[&] { m_client->loadMetadata(QStringLiteral("/missing")); }, "metadata failed", 404},
        {[&] { m_client->loadFile(QStringLiteral("/missing.txt"), target); }, "load failed", 404},
        {[&] { m_client->createFolder(QStringLiteral("/Folder")); }, "create failed", 403},
        {[&] { m_client->deletePath(QStringLiteral("/missing")); }, "delete failed", 404},
    };
    for (const Case &c : cases) {
        c.request();
        EXPECT_EQ(m_answers.next(), c.event);
        EXPECT_EQ(m_answers.error.domain(), DropboxRestClient::kErrorDomain);
        EXPECT_EQ(m_answers.error.code(), c.code) << c.event.toStdString();
    }
    // A failed download leaves nothing behind.
    EXPECT_EQ(QDir(m_local.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

    m_client->createFolder(QStringLiteral("/Folder/Sub"));
    EXPECT_EQ(m_answers.next(), "created /Folder/Sub");
    m_client->deletePath(QStringLiteral("/Folder/Sub"));
    EXPECT_EQ(m_answers.next(), "deleted /Folder/Sub");
}

TEST_F(DropboxRestClientTest, DropboxUploadsReportWhereTheFileLandedAndDownloadsStreamIntoPlace)
{
    startStandin();
    const QString source = write(QStringLiteral("Settings.plist"), "first");
    // A non-ASCII path travels in the header escaped.
    const QString folder = QStringLiteral("/Über Ordner/日本");
    // No revision is passed, as there is nothing to replace yet.
    m_client->uploadFile(QStringLiteral("Settings.plist"), folder, QString(), source);
    ASSERT_EQ(m_answers.next(), "uploaded " + folder + "/Settings.plist");
    // The version both later uploads claim to replace: true for the second, out of date for the
    // third.
    const QString rev = m_answers.metadata.rev;

    // The next revision over the one it replaces lands in place; over a revision that changed meanwhile, beside it.
    write(QStringLiteral("Settings.plist"), "second");
    m_client->uploadFile(QStringLiteral("Settings.plist"), folder, rev, source);
    ASSERT_EQ(m_answers.next(), "uploaded " + folder + "/Settings.plist");
    write(QStringLiteral("Settings.plist"), "third");
    m_client->uploadFile(QStringLiteral("Settings.plist"), folder, rev, source);
    ASSERT_EQ(m_answers.next(), "uploaded " + folder + "/Settings (1).plist");
    // The conflicting upload left the newer contents where they were.
    EXPECT_EQ(remote(folder + "/Settings.plist"), "second");

    const QString target = m_local.filePath(QStringLiteral("downloaded"));
    // The old contents are longer than the download, so a target overwritten without being emptied
    // would keep a tail of them.
    write(QStringLiteral("downloaded"), "old contents");
    m_client->loadFile(folder + QStringLiteral("/settings (1).plist"), target);
    ASSERT_EQ(m_answers.next(), "loaded " + target);
    EXPECT_EQ(m_answers.metadata.filename, "Settings (1).plist");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "third");
    // Hidden files are included, so a temporary file left beside the target would show.
    EXPECT_EQ(
        QDir(m_local.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"downloaded", "Settings.plist"}));

    // A file that cannot be read sends nothing.
    m_client->uploadFile(QStringLiteral("x"), QStringLiteral("/"), QString(), m_local.filePath(QStringLiteral("none")));
    // The failure still arrives through the delegate, so the caller gets an answer to every upload
    // made here.
    EXPECT_EQ(m_answers.next(), "upload failed");
}

TEST_F(DropboxRestClientTest, DropboxCancellingADownloadEndsItsTransferAndLeavesTheOthers)
{
    startStandin();
    put(QStringLiteral("/slow.txt"), "slow");
    put(QStringLiteral("/quick.txt"), "quick");
    // The stand-in holds the first download's answer back, and notices when its client hangs up.
    m_standin.command({{"op", "fault"}, {"path", "/2/files/download"}, {"delay", 120}});
    const auto download = [this] {
        for (const QJsonValue &request : m_standin.command({{"op", "requests"}}).value("requests").toArray()) {
            if (request.toObject().value("path").toString() == QLatin1String("/2/files/download"))
                return request.toObject();
        }
        return QJsonObject();
    };
    const QString slow = m_local.filePath(QStringLiteral("slow"));
    m_client->loadFile(QStringLiteral("/slow.txt"), slow);
    // The slow request has to reach the server first, or the delay could fall on the quick one.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !download().isEmpty(); }, 30000));

    // Another request of the same client leaves the slow one's connection alone.
    const QString quick = m_local.filePath(QStringLiteral("quick"));
    m_client->loadFile(QStringLiteral("/quick.txt"), quick);
    EXPECT_EQ(m_answers.next(), "loaded " + quick);
    EXPECT_FALSE(download().value("aborted").toBool());

    m_client->cancelFileLoad(QStringLiteral("/slow.txt"));
    EXPECT_TRUE(platform::MainQueue::runUntil([&] { return download().value("aborted").toBool(); }, 30000));
    // A cancelled download gives no answer at all, neither loaded nor failed.
    EXPECT_EQ(m_answers.events, QStringList());
    EXPECT_EQ(QDir(m_local.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"quick"}));
}

TEST_F(DropboxRestClientTest, DropboxExpiredTokenIsRefreshedOnceAndKeptOnlyInTheKeychain)
{
    startStandin();
    put(QStringLiteral("/a.txt"));
    m_standin.command({{"op", "expire"}});
    m_client->loadMetadata(QStringLiteral("/a.txt"));
    ASSERT_EQ(m_answers.next(), "metadata");
    // The refused call, the refresh, and the call again: one request by the caller, with a single
    // answer.
    EXPECT_EQ(
        m_standin.requestedPaths(), QStringList({"/2/files/get_metadata", "/oauth2/token", "/2/files/get_metadata"}));
    const QString stored = m_keychain->readPassword(DropboxSession::kKeychainService, QStringLiteral("appkey"), nullptr)
                               .value_or(QString());
    const QJsonObject tokens = QJsonDocument::fromJson(stored.toUtf8()).object();
    EXPECT_EQ(tokens.value("uid").toString(), "dbid:1");
    EXPECT_EQ(tokens.value("refresh_token").toString(), "R1");
    EXPECT_NE(tokens.value("access_token").toString(), "A1");
    // Session and keychain have to agree, or a session that read the stored entry would start with
    // the expired token.
    EXPECT_EQ(m_session->credentials()->accessToken, tokens.value("access_token").toString());

    // A refresh token Dropbox refuses: the call fails and the account is unlinked, its tokens forgotten.
    ASSERT_TRUE(m_session->handleOpenURL(QUrl(QStringLiteral("db-appkey://1/connect?uid=dbid:1"))));
    // Checked first, so that being unlinked at the end is a change.
    ASSERT_TRUE(m_session->isLinked());
    QStringList told;
    m_session->setAuthorizationFailureHandler([&](const QString &user) { told << user; });
    m_session->storeCredentials({QStringLiteral("dbid:1"), QStringLiteral("gone"), QStringLiteral("gone"), {}});
    m_client->loadMetadata(QStringLiteral("/a.txt"));
    ASSERT_EQ(m_answers.next(), "metadata failed");
    EXPECT_EQ(m_answers.error.code(), 401);
    // The handler may run after the delegate's answer, so it is waited for separately.
    platform::MainQueue::runUntil([&] { return !told.isEmpty(); }, 10000);
    EXPECT_EQ(told, QStringList({"dbid:1"}));
    EXPECT_FALSE(m_session->isLinked());
    // An empty optional: the entry is gone, not merely blank.
    EXPECT_FALSE(m_keychain->readPassword(DropboxSession::kKeychainService, QStringLiteral("appkey"), nullptr));
}

TEST_F(DropboxRestClientTest, DropboxBusyAnswersAreTriedAgainAfterTheirWait)
{
    startStandin();
    put(QStringLiteral("/a.txt"));
    m_standin.command({{"op", "fault"}, {"path", "/2/files/get_metadata"}, {"status", 429}, {"retry_after", 1}});
    QElapsedTimer timer;
    timer.start();
    m_client->loadMetadata(QStringLiteral("/a.txt"));
    ASSERT_EQ(m_answers.next(), "metadata");
    EXPECT_GE(timer.elapsed(), 1000);

    // Three busy answers in a row: the third is the answer.
    m_standin.command(
        {{"op", "fault"}, {"path", "/2/files/get_metadata"}, {"status", 503}, {"retry_after", 0}, {"count", 3}});
    m_client->loadMetadata(QStringLiteral("/a.txt"));
    ASSERT_EQ(m_answers.next(), "metadata failed");
    EXPECT_EQ(m_answers.error.code(), 503);
    // Two requests from the first part, the busy one and its retry, and three from the second. The
    // fault covered three answers, so a fourth attempt would have got past it.
    EXPECT_EQ(m_standin.requestedPaths().count("/2/files/get_metadata"), 5);
}

TEST_F(DropboxRestClientTest, DropboxNetworkFailuresCarryTheCodesSyncReads)
{
    startStandin();
    m_standin.command({{"op", "fault"}, {"path", "/2/files/get_metadata"}, {"cut", true}});
    m_client->loadMetadata(QStringLiteral("/a.txt"));
    ASSERT_EQ(m_answers.next(), "metadata failed");
    // Failures of the connection have a domain of their own, so their codes can't be taken for a
    // status such as 404.
    EXPECT_EQ(m_answers.error.domain(), DropboxRestClient::kURLErrorDomain);
    EXPECT_EQ(m_answers.error.code(), platform::HttpClient::kConnectionLost);

    // Nothing listens on a free port, so the connection itself fails, unlike the cut one above.
    ASSERT_TRUE(
        m_session->setEndpointBase(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(qstest::freeLoopbackPort()))));
    m_client->loadMetadata(QStringLiteral("/a.txt"));
    ASSERT_EQ(m_answers.next(), "metadata failed");
    EXPECT_EQ(m_answers.error.code(), platform::HttpClient::kCannotConnect)
        << m_answers.error.description().toStdString();

    // Plain http only on loopback.
    EXPECT_FALSE(m_session->setEndpointBase(QUrl(QStringLiteral("http://example.com"))));
    // Only the returned verdict on the address is checked; no request follows.
    EXPECT_TRUE(m_session->setEndpointBase(QUrl(QStringLiteral("https://example.com"))));
}

TEST_F(DropboxRestClientTest, DropboxOverTlsTrustsOnlyWhatItIsTold)
{
    startStandin(true, false);
    m_client->loadMetadata(QStringLiteral("/"));
    ASSERT_EQ(m_answers.next(), "metadata failed");
    EXPECT_EQ(m_answers.error.domain(), DropboxRestClient::kURLErrorDomain);
    // The connection failed before a request was sent, so the access token never reached the
    // untrusted server.
    EXPECT_EQ(m_standin.requestedPaths(), QStringList());

    // The existing client picks the certificate up for its next request and needn't be made again.
    m_session->setExtraCaCertificates(m_standin.certificate());
    m_client->loadMetadata(QStringLiteral("/"));
    EXPECT_EQ(m_answers.next(), "metadata") << m_answers.error.description().toStdString();
}

TEST(DropboxRestClient, DropboxApiArgumentIsHeaderSafeJson)
{
    EXPECT_EQ(DropboxRestClient::headerSafeJson({{"path", QStringLiteral("/Über/日\x7f")}}),
        QByteArray(R"({"path":"/\u00dcber/\u65e5\u007f"})"));
}

} // namespace
