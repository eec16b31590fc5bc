#include "KitTestSupport.h"

#include "Platform/Foundation/System/HomeDirectory.h"
#include "tests/TestPaths.h"
#include "tests/TestSupport.h"
#include "tests/tools/PrivateSessionBus.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The FTP server of the FTP service's tests: "alice" with "secret" on the folder given.
const char *const kFtpServer = R"(
import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.disable(logging.CRITICAL)
authorizer = DummyAuthorizer()
authorizer.add_user("alice", "secret", sys.argv[1], perm="elradfmwMT")
FTPHandler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever()
)";

struct DriverRun
{
    int exitCode = -1;
    bool timedOut = false;
    QList<QJsonObject> lines;
};

// Far above a run's few seconds, even on a loaded machine: a driver that has not ended by then hangs.
constexpr int kDriverTimeoutMs = 240000;

// qs_files in its own home, its output read line by line.
class VFKFilesDriverTest : public ::testing::Test
{
protected:
    DriverRun run(const QString &service, const QStringList &command)
    {
        const qstest::ProcessResult result = qstest::runProgram(qstest::programPath(QStringLiteral("qs_files")),
            QStringList {QStringLiteral("--service"), service} + command, {},
            {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_bus, QStringLiteral("HOME=") + m_keyringHome.path()},
            kDriverTimeoutMs);
        DriverRun run {result.exitCode, result.timedOut, {}};
        if (result.timedOut) {
            ADD_FAILURE() << "qs_files " << qPrintable(command.join(' ')) << " still ran after "
                          << kDriverTimeoutMs / 1000
                          << " s and was killed.\nIts output: " << result.out.right(3000).constData()
                          << "\nIts errors: " << result.err.right(3000).constData();
        } else if (result.exitCode != 0)
            std::fprintf(
                stderr, "qs_files %s: %s\n", qPrintable(command.join(' ')), result.err.right(3000).constData());
        for (const QByteArray &line : result.out.split('\n')) {
            if (!line.isEmpty())
                run.lines << QJsonDocument::fromJson(line).object();
        }
        return run;
    }
    // The driver runs in the test's own home, which it inherits.
    static QString home(const QString &relative = {})
    {
        return relative.isEmpty() ? platform::HomeDirectory::path() : platform::HomeDirectory::filePath(relative);
    }

    QTemporaryDir m_keyringHome;
    QString m_bus = QStringLiteral("unix:path=/nonexistent");
};

QJsonObject row(const QString &name, const QString &path, bool directory)
{
    return {{"name", name}, {"path", path}, {"directory", directory}};
}

} // namespace

TEST_F(VFKFilesDriverTest, DocumentsFolderListedImportedAndExportedTo)
{
    vfktest::write(home("Documents/Notes été.txt"), "notes");
    vfktest::write(home("Documents/Folder/inside.txt"), "i");
    DriverRun listed = run("iTunes", {"list", ""});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.lines, QList<QJsonObject> {row("Notes été.txt", home("Documents/Notes été.txt"), false)});

    DriverRun imported = run("iTunes", {"import", "Notes été.txt"});
    EXPECT_EQ(imported.exitCode, 0);
    EXPECT_EQ(imported.lines, QList<QJsonObject>({{{"event", "imported"}, {"path", home("Imports/Notes été.txt")}}}));
    EXPECT_EQ(vfktest::readAll(home("Imports/Notes été.txt")), QByteArray("notes"));

    QTemporaryDir local;
    vfktest::write(local.filePath("Out.txt"), "out");
    DriverRun exported = run("iTunes", {"export", local.filePath("Out.txt"), ""});
    EXPECT_EQ(exported.exitCode, 0);
    EXPECT_EQ(exported.lines, QList<QJsonObject>({{{"event", "exported"}}}));
    EXPECT_EQ(vfktest::readAll(home("Documents/Out.txt")), QByteArray("out"));

    // No such row, no such service, no sign-in screen to fill: failures.
    EXPECT_EQ(run("iTunes", {"list", "Missing"}).exitCode, 1);
    EXPECT_EQ(run("iTunes", {"import", "Folder"}).exitCode, 1);
    EXPECT_EQ(run("Nothing", {"list", ""}).exitCode, 1);
    EXPECT_EQ(run("iTunes", {"signin", "a", "b", "c"}).exitCode, 1);
}

TEST_F(VFKFilesDriverTest, FtpSignInThroughTheScreenIntoTheKeyring)
{
    QTemporaryDir root;
    vfktest::write(root.filePath("a b.txt"), "first file");
    vfktest::write(root.filePath("Ördner/tief.txt"), "tief");
    qstest::Program server;
    ASSERT_TRUE(server.start(
        QStringLiteral(QS_DEBIAN_PYTHON3), {QStringLiteral("-c"), QString::fromUtf8(kFtpServer), root.path()}));
    const int port = server.readPort();
    ASSERT_GT(port, 0);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);

    // Before a sign-in, the sign-in screen comes instead of the browser.
    EXPECT_EQ(run("FTP", {"list", ""}).exitCode, 1);

    qstest::PrivateSessionBus bus;
    m_bus = bus.start();
    ASSERT_FALSE(m_bus.isEmpty());
    qstest::Program daemon;
    ASSERT_TRUE(vfktest::startKeyring(daemon, m_bus, m_keyringHome.path()));

    DriverRun refused = run("FTP", {"signin", address, "alice", "wrong"});
    EXPECT_EQ(refused.exitCode, 1);
    ASSERT_EQ(refused.lines.size(), 1);
    EXPECT_EQ(refused.lines[0].value("event"), "alert");
    EXPECT_EQ(refused.lines[0].value("title"), "Unauthorized");

    // The keyring may take a moment to answer on its bus.
    DriverRun signedIn;
    for (int attempt = 0; attempt < 30 && signedIn.exitCode != 0 && !signedIn.timedOut; ++attempt) {
        signedIn = run("FTP", {"signin", address, "alice", "secret"});
        if (signedIn.exitCode != 0)
            QThread::msleep(200);
    }
    ASSERT_EQ(signedIn.exitCode, 0);
    EXPECT_FALSE(vfktest::anyFileHolds(home(), "secret"));

    // Listing, import and export through the driver need the password read back from the keyring in this process,
    // where the keychain library crashes (see the report); the FTP service's own tests cover them in-process.
    EXPECT_EQ(run("FTP", {"signout"}).exitCode, 0);
}
