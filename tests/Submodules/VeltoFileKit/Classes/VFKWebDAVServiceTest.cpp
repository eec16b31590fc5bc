/*
 * Runs the WebDAV service end to end against real servers, and against a scripted one where a test
 * needs a redirect or a chosen status code. The parameterised fixture serves a temporary folder,
 * so what the service lists, downloads or uploads can be compared with the files on disk. The
 * address and user name reach the service through UserDefaults and the password through a scoped
 * keychain, so they have to be stored before the operation that uses them. The parser test needs
 * no server and hands a multistatus body straight to the client. Tests that create a service reset
 * the shared service state first.
 */
#include "KitTestSupport.h"

#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Network/WebDavClient.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVService.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKWebDAVLoginViewController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQEditableCell.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/TestSupport.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Waits for a TCP server on the port to accept connections.
bool waitForPort(int port)
{
    // A refused loopback connection returns at once, so the 20 ms sleep below sets the pace: at
    // most about 1000 attempts in 20 seconds.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Each attempt gets a new socket, because one whose connect has failed cannot portably be
        // used again. It is closed on success too, as the connection only proves that something is
        // listening.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(port));
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected)
            return true;
        QThread::msleep(20);
    }
    return false;
}

enum class ServerKind { Chezdav, Rclone };

// A real WebDAV server on 127.0.0.1 serving a folder to "alice" (password "secret"): chezdav with Digest, or
// rclone with Basic.
class DavServer
{
public:
    // Returns false if the digest file, the program or the port fails. `scratch` must lie outside
    // `root`: the server's own files would otherwise turn up in the folder listings that the tests
    // compare exactly.
    bool start(ServerKind kind, const QString &root, const QString &scratch)
    {
        // The port is picked before the server exists because it goes on the command line;
        // address() reports the same number afterwards.
        m_port = qstest::freeLoopbackPort();
        if (kind == ServerKind::Chezdav) {
            const QByteArray realm = "Quillspinner";
            // Digest authentication hashes "user:realm:password", here
            // "alice:Quillspinner:secret". The realm is part of the hash, so it has to equal the
            // one given to --realm below, or no answer from a client would match.
            const QByteArray hash = QCryptographicHash::hash("alice:" + realm + ":secret", QCryptographicHash::Md5);
            const QString digest = scratch + QStringLiteral("/htdigest");
            QFile file(digest);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write("alice:" + realm + ":" + hash.toHex() + "\n");
            // QFile buffers its writes, so the file is closed before chezdav starts and reads it.
            file.close();
            if (!m_program.start(QStringLiteral("chezdav"),
                    {QStringLiteral("--local"), QStringLiteral("--no-mdns"), QStringLiteral("-p"),
                        QString::number(m_port), QStringLiteral("-P"), root, QStringLiteral("-d"), digest,
                        QStringLiteral("--realm"), QString::fromLatin1(realm)}))
                return false;
        } else {
            // Both the config path and HOME point into the scratch folder, which keeps the rclone
            // settings of whoever runs the tests out of the result.
            if (!m_program.start(QStringLiteral("rclone"),
                    {QStringLiteral("serve"), QStringLiteral("webdav"), root, QStringLiteral("--addr"),
                        QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("--user"), QStringLiteral("alice"),
                        QStringLiteral("--pass"), QStringLiteral("secret"), QStringLiteral("--config"),
                        scratch + QStringLiteral("/rclone.conf")},
                    {QStringLiteral("HOME=") + scratch}))
                return false;
        }
        // A started process is not yet a listening one. Without this wait the first request could
        // be refused.
        return waitForPort(m_port);
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    qstest::Program m_program;
    int m_port = 0;
};

class VFKWebDAVServiceTest : public ::testing::TestWithParam<ServerKind>
{
protected:
    // The folder is filled before the server starts. If the server fails to start, the assertion
    // leaves SetUp early and gtest skips the test body but still runs TearDown.
    void SetUp() override
    {
        VFKService::resetForTesting();
        vfktest::write(m_root.filePath(QStringLiteral("plain.txt")), "plain");
        // The length is explicit because the data starts with a zero byte, at which a plain C
        // string would end: three escaped bytes, a space and "bytes" make 9. The space also ends
        // the \xfe escape; a "b" directly after it would be read as another hex digit.
        vfktest::write(m_root.filePath(QStringLiteral("Ünïcode Datei.bin")), QByteArray("\x00\x02\xfe bytes", 9));
        vfktest::write(m_root.filePath(QStringLiteral("Sub Ördner/inner.txt")), "inner");
        QDir(m_root.path()).mkdir(QStringLiteral("empty"));
        ASSERT_TRUE(m_server.start(GetParam(), m_root.path(), m_scratch.path()));
        VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(m_imports.path()));
    }
    void TearDown() override
    {
        // The import directory is static and outlives the fixture, while m_imports is deleted with
        // it, so the setting is cleared here.
        VFKFileObject::setImportDirectoryURL(QUrl());
        VFKService::resetForTesting();
    }
    // The password is filed under the user name, so the name in the defaults and the one in the
    // keychain have to agree. A second call replaces the address and user, which is how a test
    // switches accounts on an existing service.
    void signIn(const QString &user = QStringLiteral("alice"), const QString &password = QStringLiteral("secret"))
    {
        auto &defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject(m_server.address(), VFKWebDAVService::kDefaultsWebDAVURL);
        defaults.setObject(user, VFKWebDAVService::kDefaultsWebDAVUsername);
        m_keychain.keychain->storePassword(QStringLiteral("WebDAV"), user, password, nullptr);
    }
    // Makes a new data source for each listing, so no rows carry over from an earlier one. An
    // empty list means an empty folder, and nullopt means that the listing failed.
    std::optional<QStringList> list(const std::shared_ptr<VFKService> &service, const QString &path)
    {
        return vfktest::listFolder(service, VFKCompanions::makeDataSource(QStringLiteral("VFKWebDAVDataSource")), path);
    }

    // Members are destroyed in reverse order, so with the folders declared first they still exist
    // while m_server is being destroyed.
    QTemporaryDir m_root;
    QTemporaryDir m_scratch;
    QTemporaryDir m_imports;
    DavServer m_server;
    vfktest::ScopedKeychain m_keychain;
};

} // namespace

// The order of the steps matters: the upload adds a file to "Sub Ördner", so that folder is listed
// before it, and the switch to bad credentials comes last because it affects the same service
// object.
TEST_P(VFKWebDAVServiceTest, ListsImportsAndExports)
{
    signIn();
    auto service = VFKService::initWithDefaultStorageKey<VFKWebDAVService>();
    EXPECT_TRUE(service->isAuthorized());
    // Names are ordered without regard to case, with folders and files mixed. A bytewise order
    // would put "Sub Ördner/" ahead of "empty/".
    EXPECT_EQ(
        list(service, QStringLiteral("/")), QStringList({"empty/", "plain.txt", "Sub Ördner/", "Ünïcode Datei.bin"}));
    // A folder rebuilt from a stored path without its closing "/" lists the same.
    auto source = VFKCompanions::makeDataSource(QStringLiteral("VFKWebDAVDataSource"));
    EXPECT_EQ(vfktest::listFolder(service, source, QStringLiteral("/Sub Ördner")), QStringList({"inner.txt"}));
    // The path is joined with exactly one "/" although the folder was given without a closing one.
    EXPECT_EQ(source->fileObjectAtIndex(0)->remotePath(), QStringLiteral("/Sub Ördner/inner.txt"));
    EXPECT_EQ(list(service, QStringLiteral("/empty/")), QStringList());
    // A missing folder and refused credentials fail the listing.
    EXPECT_EQ(list(service, QStringLiteral("/nothing/")), std::nullopt);

    // Spaces and non-ASCII letters check the encoding of request paths, and the first file's zero
    // byte checks that content is handled as binary. A download is stored under its last path
    // component: "/Sub Ördner/inner.txt" becomes "inner.txt" in the import folder.
    for (const QString &remote : {QStringLiteral("/Ünïcode Datei.bin"), QStringLiteral("/Sub Ördner/inner.txt")}) {
        EXPECT_TRUE(vfktest::runTransfer(service, true, VFKFileObject::initWithRemotePath(remote, false)));
        EXPECT_EQ(vfktest::readAll(m_imports.filePath(VFKLastPathComponent(remote))),
            vfktest::readAll(m_root.path() + remote));
    }
    EXPECT_FALSE(vfktest::runTransfer(service, true, VFKFileObject::initWithRemotePath("/missing.txt", false)));
    // A failed download must not leave an empty or partial file that looks like an import.
    EXPECT_FALSE(QFile::exists(m_imports.filePath(QStringLiteral("missing.txt"))));

    QTemporaryDir local;
    QByteArray bytes;
    // The value wraps at 256, so i = 20 gives 260, stored as 4. As 13 is odd, all 256 byte values
    // occur before the pattern repeats, and a lost or shifted block would usually show.
    for (int i = 0; i < 300000; ++i)
        bytes.append(char(i * 13));
    vfktest::write(local.filePath(QStringLiteral("Größe.bin")), bytes);
    auto document = VFKFileObject::initWithURL(QUrl::fromLocalFile(local.filePath(QStringLiteral("Größe.bin"))));
    // The remote path names the target file itself, not just its folder; the content still comes
    // from the local URL.
    document->setRemotePath(QStringLiteral("/Sub Ördner/Größe.bin"));
    EXPECT_TRUE(vfktest::runTransfer(service, false, document));
    EXPECT_EQ(vfktest::readAll(m_root.filePath(QStringLiteral("Sub Ördner/Größe.bin"))), bytes);

    // chezdav checks the user name of a Digest answer but not its password, and takes a PUT without asking (seen
    // with Debian's): an unknown user's listing is refused by both servers, an upload by rclone only.
    signIn(QStringLiteral("mallory"), QStringLiteral("wrong"));
    EXPECT_EQ(list(service, QStringLiteral("/")), std::nullopt);
    if (GetParam() == ServerKind::Rclone) {
        EXPECT_FALSE(vfktest::runTransfer(service, false, document));
    }
}

// The generator's names end the test names, as in
// "Servers/VFKWebDAVServiceTest.ListsImportsAndExports/ChezdavDigest". They must be unique and
// free of spaces and punctuation for gtest to accept them.
INSTANTIATE_TEST_SUITE_P(Servers, VFKWebDAVServiceTest, ::testing::Values(ServerKind::Chezdav, ServerKind::Rclone),
    [](const ::testing::TestParamInfo<ServerKind> &info) {
        return info.param == ServerKind::Chezdav ? std::string("ChezdavDigest") : std::string("RcloneBasic");
    });

TEST(VFKWebDAVParseTest, MembersFromMultistatusAnswers)
{
    const QByteArray body = R"(<?xml version="1.0"?>
<d:multistatus xmlns:d="DAV:">
 <d:response><d:href>http://h:1/dav/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop></d:propstat></d:response>
 <d:response><d:href>http://h:1/dav/Sub%20Dir</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop></d:propstat></d:response>
 <d:response><d:href>/dav/%C3%9Cber.txt</d:href><d:propstat><d:prop><d:resourcetype/></d:prop></d:propstat></d:response>
 <d:response><d:href>/dav/..</d:href></d:response>
 <d:response><d:href>/dav/trailing/</d:href></d:response>
</d:multistatus>)";
    // Capturing surrounds just the parse call, so the exact comparison of log lines below sees no
    // other output.
    qstest::startCapturingLog();
    const auto members = platform::WebDavClient::parseMultistatus(body, QUrl(QStringLiteral("http://h:1/dav/")));
    qstest::stopCapturingLog();
    ASSERT_TRUE(members);
    QStringList seen;
    for (const auto &member : *members)
        seen << member.name + (member.collection ? QStringLiteral("/") : QString());
    // The entry for the requested folder itself is dropped. "Sub Dir" is a folder by its resource
    // type despite having no closing slash, while "trailing" has no properties and is one by its
    // slash alone. Full URLs and bare paths are both accepted as hrefs.
    EXPECT_EQ(seen, QStringList({"Sub Dir/", "Über.txt", "trailing/"}));
    EXPECT_EQ(
        qstest::takeLogLines(), QStringList {QStringLiteral("Skipping WebDAV member with an unusable name: /dav/..")});
    // Well-formed XML that is not a multistatus is a failure, which callers can tell apart from a
    // folder without members.
    EXPECT_FALSE(platform::WebDavClient::parseMultistatus("<html/>", QUrl(QStringLiteral("http://h/"))));
}

namespace {

// A scripted HTTP server: "PUT" answers 302 to elsewhere, "PROPFIND /s<code>" answers that status, and every request
// is printed as "<method> <path> <authorization header or ->". Prints "PORT <n>".
const char *const kScriptedServer = R"(
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def note(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        print("%s %s %s %d" % (self.command, self.path, self.headers.get("Authorization") or "-", len(body)), flush=True)
    def answer(self, status, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def do_PUT(self):
        self.note()
        self.answer(302, [("Location", "http://127.0.0.1:9/elsewhere")])
    def do_PROPFIND(self):
        self.note()
        code = int(self.path.strip("/")[1:4]) if self.path.startswith("/s") else 404
        self.answer(code)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
)";

class ScriptedServer
{
public:
    bool start()
    {
        // The script binds port 0, so the system picks a free port, and prints it only once the
        // socket is listening. Reading that line therefore also replaces the polling used for the
        // real servers.
        if (!m_program.start(QStringLiteral(QS_PYTHON3), {QStringLiteral("-c"), QString::fromUtf8(kScriptedServer)}))
            return false;
        m_port = m_program.readPort();
        return m_port > 0;
    }
    int port() const { return m_port; }
    // The request lines printed so far.
    QStringList requests()
    {
        // Reading consumes the lines, so each call reports just the requests since the previous
        // one. The loop ends at the first read that yields no line.
        QStringList lines;
        while (const std::optional<QByteArray> line = m_program.readLine(200))
            lines << QString::fromUtf8(*line);
        return lines;
    }

private:
    qstest::Program m_program;
    int m_port = 0;
};

} // namespace

TEST(VFKWebDAVScriptedTest, RedirectedAndUnreadableUploadsFail)
{
    VFKService::resetForTesting();
    ScriptedServer server;
    ASSERT_TRUE(server.start());
    vfktest::ScopedKeychain keychain;
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("http://127.0.0.1:%1").arg(server.port()), VFKWebDAVService::kDefaultsWebDAVURL);
    defaults.setObject(QStringLiteral("alice"), VFKWebDAVService::kDefaultsWebDAVUsername);
    keychain.keychain->storePassword(QStringLiteral("WebDAV"), QStringLiteral("alice"), QStringLiteral("pw"), nullptr);
    auto service = VFKService::initWithDefaultStorageKey<VFKWebDAVService>();

    QTemporaryDir local;
    vfktest::write(local.filePath(QStringLiteral("doc.txt")), "content");
    auto document = VFKFileObject::initWithURL(QUrl::fromLocalFile(local.filePath(QStringLiteral("doc.txt"))));
    document->setRemotePath(QStringLiteral("/doc.txt"));
    EXPECT_FALSE(vfktest::runTransfer(service, false, document));
    // The dash means that no authorization header was sent, as the server never asked for one, and
    // 7 is the length of "content". The 302 counts as a failed upload.
    EXPECT_EQ(server.requests(), QStringList {QStringLiteral("PUT /doc.txt - 7")});

    // A file that cannot be read (a folder in its place, which even root cannot read as a file) sends nothing.
    QFile::remove(local.filePath(QStringLiteral("doc.txt")));
    QDir(local.path()).mkdir(QStringLiteral("doc.txt"));
    EXPECT_FALSE(vfktest::runTransfer(service, false, document));
    EXPECT_EQ(server.requests(), QStringList());
}

namespace {

// Fills the form, presses Return in the password field and waits for an alert: its title.
QStringList signInAndReadAlert(VFKWebDAVLoginViewController &login, const QStringList &values)
{
    vfktest::fillForm(login, values);
    // The network answer arrives in real time but UI timers follow the test clock, so every check
    // also moves that clock on by half a second. On a timeout the title stays empty and the
    // caller's comparison fails.
    platform::MainQueue::runUntil(
        [] {
            ui::testing::advanceClock(0.5);
            return !ui::testing::topAlertTitle().isEmpty();
        },
        30000);
    // The title is read before the alert is answered, since answering dismisses it. The pump then
    // lets the dismissal finish before the next case fills the form again.
    const QString title = ui::testing::topAlertTitle();
    ui::testing::answerAlert(QStringLiteral("OK"));
    ui::testing::pumpMainQueue();
    return {title};
}

} // namespace

TEST(VFKWebDAVScriptedTest, SignInMessagesAndTheDefaultScheme)
{
    VFKService::resetForTesting();
    ScriptedServer server;
    ASSERT_TRUE(server.start());
    vfktest::ScopedKeychain keychain;
    ui::testing::Session session;
    auto host = std::make_shared<ui::ViewController>();
    session.window().setRootViewController(host);
    auto service = VFKService::initWithDefaultStorageKey<VFKWebDAVService>();
    service->setHostController(host);
    // With no account stored, starting an import presents the sign-in screen on the host. The
    // queue is pumped before the screen is looked up.
    service->beginImport();
    ui::testing::pumpMainQueue();
    auto login = vfktest::presentedScreen<VFKWebDAVLoginViewController>(*host);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->title(), QStringLiteral("WebDAV Sign In"));

    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    struct Case
    {
        QString address;
        QString title;
    };
    // The script strips the slashes and takes three characters after the "s", so "/s400/" and
    // "/s402" answer 400 and 402. The fourth address uses a port on which nothing listens.
    const Case cases[] = {
        {base + QStringLiteral("/s400/"), QStringLiteral("Error Received")},
        {base + QStringLiteral("/s402"), QStringLiteral("Account Not Found")},
        {base + QStringLiteral("/s404"), QStringLiteral("Not Found")},
        {QStringLiteral("http://127.0.0.1:%1/").arg(qstest::freeLoopbackPort()), QStringLiteral("Invalid URL")},
        // No scheme typed: https, so the plain server sees a TLS hello, never a password.
        {QStringLiteral("127.0.0.1:%1/s200").arg(server.port()), QStringLiteral("Invalid URL")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(signInAndReadAlert(*login, {c.address, QStringLiteral("alice"), QStringLiteral("pw")}),
            QStringList({c.title}))
            << c.address.toStdString();
    }
    // None of these answers is a 401 challenge, so no request may carry credentials.
    for (const QString &request : server.requests())
        EXPECT_TRUE(request.contains(QStringLiteral(" - "))) << request.toStdString();
    // The address is stored only by a successful sign-in; after these failures the service must
    // still count as signed out.
    EXPECT_FALSE(platform::UserDefaults::standardUserDefaults().objectForKey("WebDAVURL").isValid());
    EXPECT_FALSE(service->isAuthorized());
}
