/*
 * Checks the FTP service against a real server, a Python child process that serves a temporary
 * folder. Because that folder is on the local disk, listings, imports and exports are compared
 * directly with its files. The service finds its login in two places, address and user name in the
 * user defaults and the password in the keychain, and signIn() fills both. The last test reaches
 * the same state through the login screen.
 */
#include "KitTestSupport.h"

#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/text/TextField.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPService.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKFTPLoginViewController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQEditableCell.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// pyftpdlib on 127.0.0.1, serving the folder given as its argument to "alice" (password "secret") and to anonymous
// users; prints "PORT <n>".
const char *const kFtpServer = R"(
import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.disable(logging.CRITICAL)
authorizer = DummyAuthorizer()
authorizer.add_user("alice", "secret", sys.argv[1], perm="elradfmwMT")
authorizer.add_anonymous(sys.argv[1])
FTPHandler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever()
)";

// Members are destroyed in reverse order, so the server object goes before the folders declared
// above it.
class VFKFTPServiceTest : public ::testing::Test
{
protected:
    // The folder is filled before the server starts, with names that need care: a space, letters
    // outside ASCII, and files inside subfolders.
    void SetUp() override
    {
        VFKService::resetForTesting();
        vfktest::write(m_root.filePath(QStringLiteral("a b.txt")), "first file");
        // The length is given because the data starts with a zero byte, which would otherwise end
        // it at once. The 12 also counts the literal's closing zero.
        vfktest::write(m_root.filePath(QStringLiteral("Ünïcode.txt")), QByteArray("\x00\x01 binary \xff", 12));
        vfktest::write(m_root.filePath(QStringLiteral("Sub Dir/inner.txt")), "inner");
        vfktest::write(m_root.filePath(QStringLiteral("Ördner/tief.txt")), "tief");
        // A symbolic link to a real file, there to be left out of the listing.
        QFile::link(m_root.filePath(QStringLiteral("a b.txt")), m_root.filePath(QStringLiteral("link.txt")));
        // With "-c" the script text takes the place of a file, so the folder arrives as
        // sys.argv[1]. The script binds to port 0, which lets the system pick a free port, and
        // prints the number that readPort() waits for.
        ASSERT_TRUE(m_server.start(
            QStringLiteral(QS_DEBIAN_PYTHON3), {QStringLiteral("-c"), QString::fromUtf8(kFtpServer), m_root.path()}));
        m_port = m_server.readPort();
        ASSERT_GT(m_port, 0);
        VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(m_imports.path()));
    }
    void TearDown() override
    {
        VFKFileObject::setImportDirectoryURL(QUrl());
        VFKService::resetForTesting();
    }

    // Also the exact text the login screen is expected to store when the scheme is not typed.
    QString address() const { return QStringLiteral("ftp://127.0.0.1:%1").arg(m_port); }
    // Writes the login where the service looks for it, without contacting the server. The password
    // is filed under the user name, so a second call for the same user replaces it.
    void signIn(const QString &user = QStringLiteral("alice"), const QString &password = QStringLiteral("secret"))
    {
        auto &defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject(address(), VFKFTPService::kDefaultsFTPURL);
        defaults.setObject(user, VFKFTPService::kDefaultsFTPUsername);
        m_keychain.keychain->storePassword(QStringLiteral("FTP"), user, password, nullptr);
    }
    // Uses a new data source each time, so no result can come from an earlier listing. As in the
    // helper it calls, nullopt means failure and an empty list an empty folder.
    std::optional<QStringList> list(const std::shared_ptr<VFKService> &service, const QString &path)
    {
        return vfktest::listFolder(service, VFKCompanions::makeDataSource(QStringLiteral("VFKFTPDataSource")), path);
    }

    QTemporaryDir m_root;
    QTemporaryDir m_imports;
    qstest::Program m_server;
    int m_port = 0;
    vfktest::ScopedKeychain m_keychain;
};

} // namespace

// A plain test without the fixture: the rule needs only the stored address, so no server is
// started.
TEST(VFKFTPServiceURLTest, FolderURLRule)
{
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    struct Case
    {
        QString address;
        QString path;
        QString url;
    };
    // The root, written "/" or "", gives the bare address, while other folders end in a slash.
    // Components are percent-encoded as UTF-8 with the slashes between them kept: "Ö" is the bytes
    // C3 96 and becomes "%C3%96", and a literal "%" becomes "%25".
    const Case cases[] = {
        {"ftp://host", "/", "ftp://host"},
        {"ftp://host", "", "ftp://host"},
        {"ftp://host", "/Sub Dir", "ftp://host/Sub%20Dir/"},
        {"ftp://host", "/Ördner/a b", "ftp://host/%C3%96rdner/a%20b/"},
        {"ftp://host", "/100%", "ftp://host/100%25/"},
        // The address is used exactly as stored.
        {"ftp://host/", "/x", "ftp://host//x/"},
    };
    for (const Case &c : cases) {
        defaults.setObject(c.address, VFKFTPService::kDefaultsFTPURL);
        EXPECT_EQ(VFKFTPService::folderURL(c.path), c.url) << c.path.toStdString();
    }
}

TEST_F(VFKFTPServiceTest, ListingsSkipLinksAndKeepPlainNames)
{
    signIn();
    auto service = VFKService::initWithDefaultStorageKey<VFKFTPService>();
    EXPECT_TRUE(service->isAuthorized());
    qstest::startCapturingLog();
    // Case is ignored in the order, since by byte value "S" would come before "a", and folders are
    // mixed in with files. link.txt is missing on purpose.
    EXPECT_EQ(list(service, QStringLiteral("/")), QStringList({"a b.txt", "Sub Dir/", "Ördner/", "Ünïcode.txt"}));
    EXPECT_EQ(list(service, QStringLiteral("/Sub Dir")), QStringList({"inner.txt"}));
    // Made by hand instead of through list(), because the source is asked for its file object
    // afterwards.
    auto source = VFKCompanions::makeDataSource(QStringLiteral("VFKFTPDataSource"));
    EXPECT_EQ(vfktest::listFolder(service, source, QStringLiteral("/Ördner")), QStringList({"tief.txt"}));
    // The remote path keeps the plain characters; percent-encoding belongs to the URL alone.
    EXPECT_EQ(source->fileObjectAtIndex(0)->remotePath(), QStringLiteral("/Ördner/tief.txt"));
    // An empty folder lists empty; a missing one and a refused login fail.
    QDir(m_root.path()).mkdir(QStringLiteral("empty"));
    EXPECT_EQ(list(service, QStringLiteral("/empty")), QStringList());
    EXPECT_EQ(list(service, QStringLiteral("/nothing here")), std::nullopt);
    // The service object stays the same, so it has to read the password again for the next listing
    // to be refused.
    signIn(QStringLiteral("alice"), QStringLiteral("wrong"));
    EXPECT_EQ(list(service, QStringLiteral("/")), std::nullopt);
    qstest::stopCapturingLog();
    // The capture spans accepted and refused logins, so neither password may show up in the log of
    // either.
    for (const QString &line : qstest::takeLogLines())
        EXPECT_FALSE(line.contains(QStringLiteral("secret")) || line.contains(QStringLiteral("wrong")))
            << line.toStdString();
}

TEST_F(VFKFTPServiceTest, ImportAndExportAreByteEqual)
{
    signIn();
    auto service = VFKService::initWithDefaultStorageKey<VFKFTPService>();
    struct Case
    {
        QString remote;
        QString local;
    };
    for (const Case &c : {Case {"/Ünïcode.txt", "Ünïcode.txt"}, Case {"/Sub Dir/inner.txt", "Sub Dir/inner.txt"},
             Case {"/a b.txt", "a b.txt"}}) {
        EXPECT_TRUE(vfktest::runTransfer(service, true, VFKFileObject::initWithRemotePath(c.remote, false)));
        // Imports land flat in the import folder under the last path component: "/Sub
        // Dir/inner.txt" becomes "inner.txt".
        EXPECT_EQ(vfktest::readAll(m_imports.filePath(VFKLastPathComponent(c.remote))),
            vfktest::readAll(m_root.filePath(c.local)));
    }
    // A second import replaces the first copy.
    vfktest::write(m_root.filePath(QStringLiteral("a b.txt")), "changed");
    EXPECT_TRUE(vfktest::runTransfer(service, true, VFKFileObject::initWithRemotePath("/a b.txt", false)));
    EXPECT_EQ(vfktest::readAll(m_imports.filePath(QStringLiteral("a b.txt"))), QByteArray("changed"));
    // A failed import keeps the old copy and leaves nothing else behind.
    EXPECT_FALSE(vfktest::runTransfer(service, true, VFKFileObject::initWithRemotePath("/gone/a b.txt", false)));
    EXPECT_EQ(vfktest::readAll(m_imports.filePath(QStringLiteral("a b.txt"))), QByteArray("changed"));
    // A name that would leave the import folder writes nothing.
    EXPECT_FALSE(vfktest::runTransfer(service, true, VFKFileObject::initWithRemotePath("/Sub Dir/..", false)));
    // The three are "Ünïcode.txt", "inner.txt" and "a b.txt". Hidden entries are counted too, so a
    // leftover partial file would be noticed even with a leading dot.
    EXPECT_EQ(QDir(m_imports.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);

    QTemporaryDir local;
    const QString document = local.filePath(QStringLiteral("Bericht über 2026.bin"));
    QByteArray bytes;
    // The cast keeps the low eight bits, and since 7 is odd the bytes run through all 256 values
    // before they repeat. Zeros and line endings are among them, so a transfer that converts text
    // would change the data.
    for (int i = 0; i < 200000; ++i)
        bytes.append(char(i * 7));
    vfktest::write(document, bytes);
    for (const QString &folder : {QStringLiteral("/"), QStringLiteral("/Ördner")}) {
        auto file = VFKFileObject::initWithURL(QUrl::fromLocalFile(document));
        // An export takes its target from the remote path, which is the folder plus the local
        // file's own name.
        file->setRemotePath(VFKAppendingPathComponent(folder, file->fileName()));
        EXPECT_TRUE(vfktest::runTransfer(service, false, file));
        // For "/" this path has a double slash, which the file system reads as a single one.
        EXPECT_EQ(vfktest::readAll(m_root.path() + folder + QStringLiteral("/Bericht über 2026.bin")), bytes);
    }
    // The local file was never created. The export must fail without leaving an empty file on the
    // server.
    auto missing = VFKFileObject::initWithURL(QUrl::fromLocalFile(local.filePath(QStringLiteral("none"))));
    missing->setRemotePath(QStringLiteral("/none"));
    EXPECT_FALSE(vfktest::runTransfer(service, false, missing));
    EXPECT_FALSE(QFile::exists(m_root.filePath(QStringLiteral("none"))));
}

TEST_F(VFKFTPServiceTest, SignOutClearsBothDefaultsWhenTheKeychainFails)
{
    signIn();
    auto service = VFKService::initWithDefaultStorageKey<VFKFTPService>();
    // Deleting the password now fails, but the sign-out must still clear the defaults and report
    // the failure in the log.
    m_keychain.keychain->failDeletes = true;
    qstest::startCapturingLog();
    service->serviceLogout();
    qstest::stopCapturingLog();
    // The whole list is compared, so the failure must be logged once and nothing else with it.
    EXPECT_EQ(qstest::takeLogLines(),
        QStringList {QStringLiteral("Error deleting FTP password from keychain: The keychain could not be changed")});
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    EXPECT_FALSE(defaults.objectForKey(VFKFTPService::kDefaultsFTPURL).isValid());
    EXPECT_FALSE(defaults.objectForKey(VFKFTPService::kDefaultsFTPUsername).isValid());
    // A keychain that cannot be read counts as signed out.
    m_keychain.keychain->failReads = true;
    qstest::startCapturingLog();
    // Both defaults are already gone here, yet the expected log line shows that the keychain is
    // asked all the same.
    EXPECT_FALSE(service->isAuthorized());
    qstest::stopCapturingLog();
    EXPECT_EQ(qstest::takeLogLines(),
        QStringList {QStringLiteral("Error fetching FTP password: The keychain could not be read")});
}

namespace {

// Waits until the host shows an alert or presents nothing any more. True does not say which of the
// two happened, so callers check the alert's title next.
bool waitForAlertOrDismissal(ui::ViewController &host)
{
    const bool seen = platform::MainQueue::runUntil(
        [&] {
            // Screen animations and delays follow the test clock, so each poll moves it on;
            // otherwise a transition might never finish.
            ui::testing::advanceClock(0.5);
            return !ui::testing::topAlertTitle().isEmpty() || !host.presentedViewController();
        },
        30000);
    // Adds a description of the window to the failure, to show what was on screen when the wait
    // ran out.
    if (!seen)
        ADD_FAILURE() << ui::testing::describeWindow().toStdString();
    return seen;
}

} // namespace

TEST_F(VFKFTPServiceTest, SignInThroughTheScreen)
{
    ui::testing::Session session;
    auto host = std::make_shared<ui::ViewController>();
    session.window().setRootViewController(host);
    auto service = VFKService::initWithDefaultStorageKey<VFKFTPService>();
    service->setHostController(host);
    service->setUtiArray(std::nullopt);
    // Nobody has signed in yet, so the import has to begin with the login form instead of the
    // browser.
    service->beginImport();
    ui::testing::pumpMainQueue();
    auto login = vfktest::presentedScreen<VFKFTPLoginViewController>(*host);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->title(), QStringLiteral("FTP Sign In"));
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    const QString typed = QStringLiteral("127.0.0.1:%1").arg(m_port);

    // A wrong password keeps the form, with one alert.
    vfktest::fillForm(*login, {typed, QStringLiteral("alice"), QStringLiteral("wrong")});
    ASSERT_TRUE(waitForAlertOrDismissal(*host));
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Unauthorized"));
    EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    // Compares the pointer, so it must be the same form still on screen and not a new one.
    EXPECT_EQ(vfktest::presentedScreen<VFKFTPLoginViewController>(*host), login);
    // The address is kept even after a refused login, while the user name is written only once the
    // sign-in is complete.
    EXPECT_EQ(defaults.stringForKey(VFKFTPService::kDefaultsFTPURL), address());
    EXPECT_FALSE(defaults.objectForKey(VFKFTPService::kDefaultsFTPUsername).isValid());

    // A keychain that cannot be written keeps the form too, and writes no user name.
    m_keychain.keychain->failStores = true;
    // The user field is empty, which stands for an anonymous login; the server accepts those, so
    // the failure comes from the keychain.
    vfktest::fillForm(*login, {typed, QString(), QStringLiteral("me@example.com")});
    ASSERT_TRUE(waitForAlertOrDismissal(*host));
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Couldn't Save Password"));
    EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    EXPECT_FALSE(defaults.objectForKey(VFKFTPService::kDefaultsFTPUsername).isValid());
    EXPECT_FALSE(service->isAuthorized());

    // An empty user name signs in as "anonymous"; the browser then shows.
    m_keychain.keychain->failStores = false;
    vfktest::fillForm(*login, {typed, QString(), QStringLiteral("me@example.com")});
    // waitForAlertOrDismissal() does not fit here: the browser takes the form's place, so the host
    // still presents something and no alert appears. The wait therefore ends when another screen
    // than the form is shown.
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] {
            ui::testing::advanceClock(0.5);
            return !vfktest::presentedScreen<VFKFTPLoginViewController>(*host) && host->presentedViewController();
        },
        30000));
    EXPECT_EQ(defaults.stringForKey(VFKFTPService::kDefaultsFTPUsername), QStringLiteral("anonymous"));
    // The password is filed under the name actually used, "anonymous", and not under the empty
    // text that was typed.
    EXPECT_EQ(m_keychain.keychain->readPassword(QStringLiteral("FTP"), QStringLiteral("anonymous"), nullptr),
        QStringLiteral("me@example.com"));
    EXPECT_TRUE(service->isAuthorized());
}
