#include "tests/TestPaths.h"
#include "tests/TestSupport.h"
#include "tests/tools/DesktopSession.h"
#include "tests/tools/PrivateSessionBus.h"
#include "tests/tools/standins/ServiceStandin.h"

#include "Platform/Foundation/System/HomeDirectory.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// qs_files against a stand-in, as a user would run it: a Secret Service of its own on a private bus, and a desktop
// whose browser follows pages with plain GETs.
class VFKCloudDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The bus comes first because the keyring daemon, the probe and qs_files all get its
        // address in DBUS_SESSION_BUS_ADDRESS, which keeps them away from the user's own session.
        m_bus = m_sessionBus.start();
        ASSERT_FALSE(m_bus.isEmpty());
        // HOME and XDG_DATA_HOME point the daemon at a temporary folder, so its keyring files stay
        // out of the user's real data.
        ASSERT_TRUE(m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")},
            {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_bus, QStringLiteral("HOME=") + m_keyringHome.path(),
                QStringLiteral("XDG_DATA_HOME=") + m_keyringHome.path()},
            false));
        (void)!::write(m_keyring.inputFd(), "\n", 1);
        // The daemon reads the unlock password from standard input up to end of file. Without
        // closing the pipe it would keep waiting and the keyring would stay locked.
        m_keyring.closeInput();
        // Ready once a probe can be stored.
        bool ready = false;
        // A running daemon may not yet answer on the bus, so a fresh probe process is tried up to
        // 100 times. The pauses of 100 ms add up to ten seconds at most, on top of the probes' own
        // time.
        for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
            qstest::Program probe;
            ASSERT_TRUE(probe.start(qstest::programPath(QStringLiteral("keychain_peer")),
                {QStringLiteral("store"), QStringLiteral("Probe"), QStringLiteral("probe"), QStringLiteral("x")},
                {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_bus}));
            probe.closeInput();
            // A probe that prints no line within the limit yields an empty array, which differs
            // from "ok" and so counts as not ready.
            ready = probe.readLine(30000).value_or(QByteArray()) == "ok";
            if (!ready)
                QThread::msleep(100);
        }
        ASSERT_TRUE(ready);
        // The desktop entry's %u is where the address being opened is put, so the fetch script
        // receives the sign-in page as its argument.
        ASSERT_EQ(m_desktop.install(QStringLiteral("fetch-browser.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Fetch\nExec="
                          + qstest::sourcePath(QStringLiteral("tests/tools/fetch_page")).toUtf8() + " %u\n",
                      {QStringLiteral("x-scheme-handler/http"), QStringLiteral("x-scheme-handler/https")}),
            QString());
    }

    // qs_files's one line of output.
    QJsonObject run(const QString &service, const QStringList &args)
    {
        qstest::Program program;
        // The upper-cased service name picks the variables: Dropbox gives
        // QUILLSPINNER_DROPBOX_CLIENT_ID, QUILLSPINNER_DROPBOX_CLIENT_SECRET and
        // QUILLSPINNER_DROPBOX_BASE.
        const QString prefix = QStringLiteral("QUILLSPINNER_") + service.toUpper();
        if (!program.start(qstest::programPath(QStringLiteral("qs_files")),
                QStringList {QStringLiteral("--service"), service} + args,
                {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_bus, prefix + QStringLiteral("_CLIENT_ID=client"),
                    prefix + QStringLiteral("_CLIENT_SECRET=secret"),
                    prefix + QStringLiteral("_BASE=") + m_standin.base(),
                    QStringLiteral("QUILLSPINNER_TEST_BROWSER=fetch"), QStringLiteral("QT_QPA_PLATFORM=offscreen")}))
            return {{"event", "not started"}};
        program.closeInput();
        const std::optional<QByteArray> line = program.readLine(120000);
        // Ended within a bounded time, or killed: a driver that hangs fails the test instead of holding it.
        const std::optional<int> status = program.waitFor(120000);
        if (!status)
            program.kill();
        // An exit status alone is not enough: the line must also report a sign-in or a listing. A
        // failure recorded here does not return, so the caller's own comparison still runs.
        if (!line || !status || (!line->contains("\"event\":\"signedin\"") && !line->contains("\"listed\""))) {
            std::string errors;
            char buffer[65536];
            pollfd fd = {program.errorFd(), POLLIN, 0};
            // Draining stops when no error output arrives for 200 ms, or when read gives zero at
            // end of file or a negative value on error.
            while (poll(&fd, 1, 200) > 0) {
                const ssize_t n = ::read(program.errorFd(), buffer, sizeof buffer);
                if (n <= 0)
                    break;
                errors.append(buffer, size_t(n));
            }
            ADD_FAILURE()
                << (status ? QByteArray::number(*status) : QByteArrayLiteral("still running, killed")).constData()
                << " " << line.value_or("<none>").toStdString() << " " << errors;
        }
        // No line, or one that is not JSON, becomes an empty object, so the caller's comparison
        // fails normally.
        return QJsonDocument::fromJson(line.value_or(QByteArray())).object();
    }

    // No file of the program's home or the desktop's holds any of the stand-in's tokens.
    void expectNoTokenInFiles(const QStringList &tokens)
    {
        // The program's home and the HOME variable may name different folders, so both trees are
        // walked. QDir::Hidden brings in dot files and dot folders, where settings are usually
        // kept.
        for (const QString &folder : {platform::HomeDirectory::path(), qEnvironmentVariable("HOME")}) {
            QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                const QByteArray contents = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                for (const QString &token : tokens)
                    EXPECT_FALSE(contents.contains(token.toUtf8())) << file.fileName().toStdString();
            }
        }
    }
    QStringList standinTokens()
    {
        const QJsonObject tokens = m_standin.command({{"op", "tokens"}});
        QStringList all;
        for (const char *kind : {"access", "refresh"})
            for (const QJsonValue &token : tokens.value(kind).toArray())
                all << token.toString();
        return all;
    }

    qstest::PrivateSessionBus m_sessionBus;
    QString m_bus;
    QTemporaryDir m_keyringHome;
    qstest::Program m_keyring;
    qstest::DesktopSession m_desktop;
    qstest::ServiceStandin m_standin;
};

TEST_F(VFKCloudDriverTest, DropboxSignsInThroughTheBrowserAndListsWithTheTokenInTheKeyringOnly)
{
    ASSERT_TRUE(m_standin.start(QStringLiteral("dropbox_standin.py")));
    // The key and secret must equal the "client" and "secret" that run() passes, and the uid is
    // the one expected back in the signedin event.
    m_standin.command({{"op", "app"}, {"key", "client"}, {"secret", "secret"}, {"uid", "dbid:driver"}});
    m_standin.command({{"op", "put"}, {"path", "/Notes/Settings.quillspinnersettings/Info.plist"}, {"data", ""}});
    m_standin.command({{"op", "put"}, {"path", "/Notes/a.txt"}, {"data", "aGk="}});

    EXPECT_EQ(run(QStringLiteral("Dropbox"), {QStringLiteral("signin")}),
        QJsonObject({{"event", "signedin"}, {"uid", "dbid:driver"}}));
    // A later run finds the link in the keyring.
    const QJsonObject listed = run(QStringLiteral("Dropbox"), {QStringLiteral("list"), QStringLiteral("/Notes")});
    // Settings.quillspinnersettings is a folder on the service, since it holds Info.plist, yet it
    // is expected as a single document with folder false.
    EXPECT_EQ(listed.value("items").toArray(),
        QJsonArray({QJsonObject {{"title", "Settings.quillspinnersettings"}, {"folder", false}},
            QJsonObject {{"title", "a.txt"}, {"folder", false}}}));
    expectNoTokenInFiles(standinTokens());
}

TEST_F(VFKCloudDriverTest, GoogleSignsInThroughTheBrowserAndListsWithTheTokenInTheKeyringOnly)
{
    ASSERT_TRUE(m_standin.start(QStringLiteral("google_standin.py")));
    m_standin.command({{"op", "app"}, {"client_id", "client"}, {"secret", "secret"}});
    m_standin.command({{"op", "add"}, {"title", "b.txt"}, {"mimeType", "text/plain"}});

    EXPECT_EQ(run(QStringLiteral("Google"), {QStringLiteral("signin")}), QJsonObject({{"event", "signedin"}}));
    const QJsonObject listed = run(QStringLiteral("Google"), {QStringLiteral("list")});
    // Only b.txt was added; the listing puts the "Shared With Me" folder in front of it.
    EXPECT_EQ(listed.value("items").toArray(),
        QJsonArray({QJsonObject {{"title", "Shared With Me"}, {"folder", true}},
            QJsonObject {{"title", "b.txt"}, {"folder", false}}}));
    expectNoTokenInFiles(standinTokens());
}

TEST_F(VFKCloudDriverTest, EvernoteSignsInThroughTheBrowserAndListsWithTheTokenInTheKeyringOnly)
{
    // QS_DEBIAN_PYTHON3 has to be a string literal defined by the build, because QStringLiteral
    // accepts nothing else.
    ASSERT_TRUE(m_standin.start(QStringLiteral("evernote_standin.py"), false, QStringLiteral(QS_DEBIAN_PYTHON3)));
    m_standin.command({{"op", "app"}, {"key", "client"}, {"secret", "secret"}});
    m_standin.command({{"op", "notebook"}, {"name", "Inbox"}});

    EXPECT_EQ(run(QStringLiteral("Evernote"), {QStringLiteral("signin")}), QJsonObject({{"event", "signedin"}}));
    // A later run finds the token in the keyring.
    const QJsonObject listed = run(QStringLiteral("Evernote"), {QStringLiteral("list")});
    EXPECT_EQ(listed.value("items").toArray(), QJsonArray({QJsonObject {{"title", "Inbox"}, {"folder", true}}}));
    expectNoTokenInFiles(standinTokens());
}

TEST_F(VFKCloudDriverTest, AlfrescoSignsInThroughTheBrowserAndListsWithTheTokenInTheKeyringOnly)
{
    ASSERT_TRUE(m_standin.start(QStringLiteral("alfresco_standin.py")));
    m_standin.command({{"op", "app"}, {"client_id", "client"}, {"secret", "secret"}});
    // The site command answers with the id of the site's library. That id is the parent of c.txt,
    // the node expected in the first listing, and the argument of the second.
    const QString library
        = m_standin.command({{"op", "site"}, {"id", "team"}, {"title", "Team Site"}}).value("library").toString();
    m_standin.command({{"op", "add"}, {"name", "c.txt"}, {"parent", library}});

    EXPECT_EQ(run(QStringLiteral("Alfresco"), {QStringLiteral("signin")}), QJsonObject({{"event", "signedin"}}));
    EXPECT_EQ(run(QStringLiteral("Alfresco"), {QStringLiteral("list")}).value("items").toArray(),
        QJsonArray({QJsonObject {{"title", "Team Site"}, {"folder", true}, {"node", library}}}));
    // An expired token is refreshed from the keyring's refresh token, and the listing succeeds.
    m_standin.command({{"op", "expire"}});
    const QJsonArray items
        = run(QStringLiteral("Alfresco"), {QStringLiteral("list"), library}).value("items").toArray();
    // This stops the test on an empty or failed listing, since first() needs at least one element.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().toObject().value("title").toString(), QStringLiteral("c.txt"));
    expectNoTokenInFiles(standinTokens());
}

} // namespace
