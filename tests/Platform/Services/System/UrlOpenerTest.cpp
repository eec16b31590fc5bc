#include "Platform/Services/System/UrlOpener.h"

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "tests/TestSupport.h"
#include "tests/tools/DesktopSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <future>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using platform::UrlOpener;

// The sending side blocks until the listener answers, and the listener runs on this thread: send from another.
template<typename Function> auto offMainThread(Function function)
{
    auto result = std::async(std::launch::async, function);
    platform::MainQueue::runUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000);
    return result.get();
}

// Writes `bytes` to the socket `name` as any program could, and answers whether the listener acknowledged.
bool sendRaw(const QString &name, const QByteArray &bytes)
{
    const QByteArray path = QFile::encodeName(UrlOpener::socketFolder(false) + QLatin1Char('/') + name);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    bool acknowledged = false;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size()) {
        shutdown(fd, SHUT_WR);
        char answer = 0;
        acknowledged = read(fd, &answer, 1) == 1;
    }
    close(fd);
    return acknowledged;
}

class UrlOpenerTest : public ::testing::Test
{
protected:
    void listen(UrlOpener &opener, const QStringList &schemes)
    {
        platform::Error error;
        ASSERT_TRUE(opener.listen(
            schemes,
            [this](const QUrl &url, const UrlOpener::Sender &sender) {
                received.append(url);
                senders.push_back(sender);
            },
            &error))
            << error.description().toStdString();
    }
    void pumpUntilReceived(qsizetype count)
    {
        platform::MainQueue::runUntil([&] { return received.size() >= count; }, 10000);
    }

    qstest::DesktopSession session;
    QList<QUrl> received;
    std::vector<UrlOpener::Sender> senders;
};

TEST_F(UrlOpenerTest, OpeningReachesALiveListenerFirstAndTellsItWhoSentTheURL)
{
    UrlOpener opener;
    listen(opener, {QStringLiteral("qstouch-xc")});

    // This process's own listener: straight to the handler, on the main queue.
    const QUrl own(QStringLiteral("qstouch-xc://x-callback-url/getlog?x-success=me%3A%2F%2Fok"));
    ASSERT_TRUE(UrlOpener::openURL(own));
    EXPECT_TRUE(received.isEmpty());
    pumpUntilReceived(1);
    ASSERT_EQ(received, QList<QUrl> {own});
    EXPECT_TRUE(senders.at(0).thisProcess);
    EXPECT_EQ(senders.at(0).sourceApplication(), UrlOpener::ThisProcessSource);

    // Another process opening: over the socket, with the sender's pid from its credentials.
    const QUrl fromPeer(QStringLiteral("qstouch-xc://x-callback-url/expand?abbr=%26%3D%3F%2F%23%2B"));
    qstest::Program peer;
    ASSERT_TRUE(
        peer.start(qstest::programPath(QStringLiteral("url_peer")), {QStringLiteral("open"), fromPeer.toString()}));
    const std::optional<QByteArray> peerPid = peer.readLine(10000);
    ASSERT_TRUE(peerPid);
    pumpUntilReceived(2);
    EXPECT_EQ(peer.wait(), 0);
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received.at(1), fromPeer);
    EXPECT_FALSE(senders.at(1).thisProcess);
    EXPECT_EQ(senders.at(1).pid, peerPid->trimmed().toLongLong());
    EXPECT_EQ(senders.at(1).sourceApplication(), QStringLiteral("pid:") + QString::fromUtf8(peerPid->trimmed()));

    // Another process listening: it learns this process's pid.
    qstest::Program listener;
    ASSERT_TRUE(listener.start(
        qstest::programPath(QStringLiteral("url_peer")), {QStringLiteral("listen"), QStringLiteral("quill-peer")}));
    ASSERT_TRUE(listener.waitForLine("listening", 10000));
    const QUrl toPeer(QStringLiteral("quill-peer://x-callback-url/ok?log=on&"));
    ASSERT_TRUE(UrlOpener::openURL(toPeer));
    const std::optional<QByteArray> heard = listener.readLine(10000);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->trimmed(), QByteArray::number(getpid()) + " 0 " + toPeer.toEncoded());
    EXPECT_EQ(listener.wait(), 0);
    EXPECT_EQ(received.size(), 2);
}

TEST_F(UrlOpenerTest, AnotherProcessDeliversURLsAndActivatesTheApplication)
{
    UrlOpener opener;
    listen(opener, {QStringLiteral("qstouch-xc"), QStringLiteral("qstouch-settings")});
    int activations = 0;
    ASSERT_TRUE(opener.listenForActivation(QStringLiteral("qstouch"), [&] { ++activations; }));

    const QString urls[] = {QStringLiteral("qstouch-xc://x-callback-url/expand?abbr=%2Dx&x-success=other://done"),
        QStringLiteral("qstouch-settings://x-callback-url/get?name=t%C3%ABxt%20%F0%9F%98%80")};
    for (const QString &url : urls) {
        SCOPED_TRACE(url.toStdString());
        qstest::Program peer;
        ASSERT_TRUE(peer.start(qstest::programPath(QStringLiteral("url_peer")), {QStringLiteral("deliver"), url}));
        pumpUntilReceived(1);
        EXPECT_EQ(peer.wait(), 0);
        EXPECT_EQ(received, QList<QUrl> {QUrl(url)});
        received.clear();
    }

    qstest::Program activation;
    ASSERT_TRUE(activation.start(
        qstest::programPath(QStringLiteral("url_peer")), {QStringLiteral("activate"), QStringLiteral("qstouch")}));
    platform::MainQueue::runUntil([&] { return activations == 1; }, 10000);
    EXPECT_EQ(activation.wait(), 0);
    EXPECT_EQ(activations, 1);

    // Nobody listens for these: the sender learns so and can start the application itself.
    for (const QStringList &arguments :
        {QStringList {QStringLiteral("deliver"), QStringLiteral("https://example.com/")},
            QStringList {QStringLiteral("activate"), QStringLiteral("another")},
            QStringList {QStringLiteral("deliver"), QStringLiteral("-x")}}) {
        const qstest::ProcessResult result
            = qstest::runProgram(qstest::programPath(QStringLiteral("url_peer")), arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(UrlOpenerTest, MalformedOrEmptyLinesAreIgnored)
{
    UrlOpener opener;
    listen(opener, {QStringLiteral("qstouch-xc")});
    int activations = 0;
    ASSERT_TRUE(opener.listenForActivation(QStringLiteral("app"), [&] { ++activations; }));

    struct Case
    {
        const char *socket;
        QByteArray bytes;
        bool taken;
    };
    const Case cases[] = {
        {"qstouch-xc", "\n", false},
        {"qstouch-xc", "not a url at all\n", false},
        {"qstouch-xc", "qstouch-xc://\xff\xfe/x\n", false},
        {"qstouch-xc", "https://example.com/\n", false},
        // Closed before its newline.
        {"qstouch-xc", "qstouch-xc://x-callback-url/cut", false},
        {"@app", "qstouch-xc://x-callback-url/expand\n", false},
        {"qstouch-xc", "QSTOUCH-XC://x-callback-url/expand?a=1\nanything after the line\n", true},
        {"@app", "\n", true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.bytes.toStdString());
        const QString socket = QString::fromLatin1(test.socket);
        EXPECT_EQ(offMainThread([&] { return sendRaw(socket, test.bytes); }), test.taken);
    }
    platform::MainQueue::runUntil([&] { return activations == 1 && received.size() == 1; }, 5000);
    EXPECT_EQ(received, QList<QUrl> {QUrl(QStringLiteral("qstouch-xc://x-callback-url/expand?a=1"))});
    EXPECT_EQ(activations, 1);
}

TEST_F(UrlOpenerTest, StaleSocketIsReplacedAndALiveListenerKept)
{
    const QString folder = UrlOpener::socketFolder(true);
    ASSERT_FALSE(folder.isEmpty());
    // What an instance that was killed leaves behind: a socket file that nobody listens on.
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/qstouch-xc"));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::listen(stale, 1);
    close(stale);
    const QUrl url(QStringLiteral("qstouch-xc://x-callback-url/expand"));
    EXPECT_FALSE(UrlOpener::deliver(url));

    {
        UrlOpener opener;
        listen(opener, {QStringLiteral("qstouch-xc")});
        EXPECT_TRUE(offMainThread([&] { return UrlOpener::deliver(url); }));

        // A second instance leaves the first one's socket alone, and listens on nothing.
        UrlOpener second;
        platform::Error error;
        EXPECT_FALSE(second.listen(
            {QStringLiteral("qstouch-settings"), QStringLiteral("qstouch-xc")},
            [](const QUrl &, const UrlOpener::Sender &) {}, &error));
        EXPECT_EQ(error.code(), UrlOpener::ListenerRunningError) << error.description().toStdString();
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/qstouch-settings")));
        EXPECT_TRUE(offMainThread([&] { return UrlOpener::deliver(url); }));
        pumpUntilReceived(2);
        EXPECT_EQ(received, (QList<QUrl> {url, url}));
    }
    // The instance that ends removes its socket.
    EXPECT_FALSE(QFile::exists(QFile::decodeName(path)));
}

TEST_F(UrlOpenerTest, TemporaryFolderIsUsedOnlyWhenItIsTheUsersOwnWithMode0700)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const bool hadTemporary = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray savedTemporary = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", temporary.path().toUtf8());
    const QString folder = temporary.filePath(QStringLiteral("quillspinner-%1").arg(geteuid()));
    const QByteArray folderBytes = QFile::encodeName(folder);
    const QString elsewhere = temporary.filePath(QStringLiteral("elsewhere"));

    struct Case
    {
        const char *name;
        std::function<void()> prepare;
        bool usable;
    };
    const Case cases[] = {
        {"missing, so made", [] {}, true},
        {"mode 0755", [&] { mkdir(folderBytes.constData(), 0700), chmod(folderBytes.constData(), 0755); }, false},
        {"mode 0701", [&] { mkdir(folderBytes.constData(), 0700), chmod(folderBytes.constData(), 0701); }, false},
        {"a link to a folder of ours",
            [&] {
                mkdir(QFile::encodeName(elsewhere).constData(), 0700);
                symlink(QFile::encodeName(elsewhere).constData(), folderBytes.constData());
            },
            false},
        {"another user's", [&] { mkdir(folderBytes.constData(), 0700), chown(folderBytes.constData(), 65534, 65534); },
            geteuid() != 0},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        QDir(elsewhere).removeRecursively();
        test.prepare();
        // Without the rights to give a folder away, the folder stays ours and usable.
        UrlOpener opener;
        platform::Error error;
        const bool listening = opener.listen(
            {QStringLiteral("qstouch-xc")}, [](const QUrl &, const UrlOpener::Sender &) {}, &error);
        EXPECT_EQ(listening, test.usable) << error.description().toStdString();
        if (!test.usable) {
            EXPECT_EQ(error.code(), UrlOpener::FolderRefusedError);
            EXPECT_TRUE(UrlOpener::socketFolder(true).isEmpty());
            EXPECT_FALSE(UrlOpener::deliver(QUrl(QStringLiteral("qstouch-xc://x"))));
            EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/urls")));
        } else {
            struct stat status;
            ASSERT_EQ(stat(QFile::encodeName(folder + QStringLiteral("/urls")).constData(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0700u);
        }
    }
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    !hadTemporary ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTemporary);
}

TEST_F(UrlOpenerTest, OpensThroughTheDesktopsHandlerWithTheURLAsOneArgument)
{
    ASSERT_TRUE(session.isValid());
    // Nothing listens, so the desktop's handler starts: a recorder of its argument.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString recorded = folder.filePath(QStringLiteral("urls"));
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=URL peer\nExec="
        + QFile::encodeName(qstest::programPath(QStringLiteral("url_peer"))) + " record " + QFile::encodeName(recorded)
        + " %u\nMimeType=x-scheme-handler/qstouch-xc;x-scheme-handler/mailto;\n";
    const QString installed = session.install(QStringLiteral("url-peer.desktop"), entry,
        {QStringLiteral("x-scheme-handler/qstouch-xc"), QStringLiteral("x-scheme-handler/mailto")});
    ASSERT_TRUE(installed.isEmpty()) << installed.toStdString();
    const auto recordedURLs = [&] {
        QFile file(recorded);
        QList<QUrl> urls;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    urls.append(QUrl(QString::fromUtf8(line)));
            }
        }
        return urls;
    };
    const auto waitForRecorded = [&](qsizetype count) {
        platform::MainQueue::runUntil([&] { return recordedURLs().size() >= count; }, 10000);
    };

    EXPECT_TRUE(UrlOpener::canOpenURL(QUrl(QStringLiteral("qstouch-xc://x-callback-url/expand"))));
    EXPECT_TRUE(UrlOpener::canOpenURL(QUrl(QStringLiteral("mailto:someone@example.com"))));
    EXPECT_FALSE(UrlOpener::canOpenURL(QUrl(QStringLiteral("unregistered://x"))));

    // Shell words and option-like pieces stay inside the one argument.
    const QUrl url(QStringLiteral("qstouch-xc://x-callback-url/expand?abbr=$(touch%20x);%20--help&x-error=-x"));
    ASSERT_TRUE(UrlOpener::openURL(url));
    waitForRecorded(1);
    EXPECT_EQ(recordedURLs(), QList<QUrl> {url});

    ASSERT_TRUE(UrlOpener::openURL(QUrl(QStringLiteral("mailto:someone@example.com?subject=Hello"))));
    waitForRecorded(2);
    const QList<QUrl> urls = recordedURLs();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls.at(1).scheme(), QStringLiteral("mailto"));
    EXPECT_TRUE(urls.at(1).toString().contains(QStringLiteral("someone@example.com")))
        << urls.at(1).toString().toStdString();

    // Without a scheme a URL could start with "-" and be taken for an option.
    for (const QString &text :
        {QStringLiteral("-e"), QStringLiteral("--manual"), QStringLiteral("relative/path"), QString()}) {
        EXPECT_FALSE(UrlOpener::openURL(QUrl(text))) << text.toStdString();
        EXPECT_FALSE(UrlOpener::canOpenURL(QUrl(text))) << text.toStdString();
    }
}

} // namespace

namespace {

// A listener that is alive but busy (it never accepts) still gets the URL: the sender must not take over as if none
// listened. One that takes the line and closes without an answer refused it.
TEST_F(UrlOpenerTest, ABusyListenerHasTheURLAndARefusingOneDoesNot)
{
    const QString folder = UrlOpener::socketFolder(true);
    ASSERT_FALSE(folder.isEmpty());
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/qstest-busy"));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    EXPECT_TRUE(UrlOpener::deliver(QUrl(QStringLiteral("qstest-busy://x"))));

    auto refusing = std::async(std::launch::async, [server] {
        const int connection = accept(server, nullptr, nullptr);
        // The line the busy listener never read comes first; this one is refused too.
        const int next = accept(server, nullptr, nullptr);
        close(connection);
        close(next);
    });
    EXPECT_FALSE(UrlOpener::deliver(QUrl(QStringLiteral("qstest-busy://y"))));
    refusing.get();
    close(server);
    QFile::remove(QFile::decodeName(path));
}

} // namespace
