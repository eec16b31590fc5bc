/*
 * Tests passing URLs and activation requests between processes over Unix sockets named after a
 * scheme or an application, with the desktop's handler as the way out when nobody listens. A
 * sender writes one line and waits for an answer byte, which the listener gives from the main
 * queue, so a test has to pump that queue while a sender waits. Senders are therefore other
 * processes, or another thread of this one. Besides normal delivery the tests cover sender
 * identity, malformed lines, stale sockets, folder permissions, limits on connections and buffers,
 * and listeners that stall or refuse.
 */
#include "Platform/Services/System/UrlOpener.h"

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "tests/ScopedEnvironment.h"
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
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::UrlOpener;

// The sending side blocks until the listener answers, and the listener runs on this thread: send from another.
template<typename Function> auto offMainThread(Function function)
{
    // The function runs on its own thread while this one pumps the main queue until the result is
    // ready. Calling it directly on this thread would leave the sender waiting for an answer that
    // this same thread has to produce.
    auto result = std::async(std::launch::async, function);
    platform::MainQueue::runUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000);
    // After 20 seconds without a result this waits on without pumping, so the function needs a
    // time limit of its own.
    return result.get();
}

// A connection to the socket at `path` as any program could make it, with time-outs for its sends and receives;
// -1 when it failed. Plain system calls only: a forked child uses it too.
int connectRaw(const QByteArray &path, int timeoutSeconds)
{
    // Zeroed first, so the copied path ends in a zero byte. The path has to be shorter than
    // sun_path, 108 bytes on Linux; nothing here checks that.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout = {timeoutSeconds, 0};
    // Set before connecting, since on Linux the send time-out also limits a connect that waits for
    // room in a full backlog. A time-out of 0 would mean no limit.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes `bytes` to the socket `name` as any program could, and answers whether the listener acknowledged.
bool sendRaw(const QString &name, const QByteArray &bytes)
{
    // `name` is a scheme for URLs, or "@" and an application name for activation. A failed
    // connection, a short write and a missing answer all come back as false.
    const int fd = connectRaw(QFile::encodeName(UrlOpener::socketFolder(false) + QLatin1Char('/') + name), 10);
    bool acknowledged = false;
    if (fd >= 0 && write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size()) {
        // Ends the sending side but keeps the reading side open. The listener thus learns that a
        // line without its newline will not be completed, and can still answer.
        shutdown(fd, SHUT_WR);
        char answer = 0;
        // One byte, whatever its value, is the acknowledgement. A listener that closes without
        // answering gives 0, and a time-out gives -1.
        acknowledged = read(fd, &answer, 1) == 1;
    }
    if (fd >= 0)
        close(fd);
    return acknowledged;
}

// The handler appends to both lists on the main queue, so they need no lock and equal indexes
// belong together, until a test clears `received` alone.
class UrlOpenerTest : public ::testing::Test
{
protected:
    // The handler captures the fixture, which outlives the openers because those are locals of the
    // test bodies. A failed ASSERT ends just this helper, not the test.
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
    // `count` is the length the list should reach, so after a clear() it starts from 1 again.
    // Running out of time is silent; the caller's comparison reports it.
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
    // Still empty right after openURL: delivery inside the process is queued, so the handler
    // cannot run in the middle of the caller's code.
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
    // The peer prints its pid, which is then compared with the one the listener reports for the
    // sender.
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
    // Opening before the peer has its socket would find no listener and go to the desktop's
    // handler instead.
    ASSERT_TRUE(listener.waitForLine("listening", 10000));
    const QUrl toPeer(QStringLiteral("quill-peer://x-callback-url/ok?log=on&"));
    ASSERT_TRUE(UrlOpener::openURL(toPeer));
    const std::optional<QByteArray> heard = listener.readLine(10000);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->trimmed(), QByteArray::number(getpid()) + " 0 " + toPeer.toEncoded());
    EXPECT_EQ(listener.wait(), 0);
    // The URL sent out must not come back to this process's own handler, so the count stays at 2.
    EXPECT_EQ(received.size(), 2);
}

TEST_F(UrlOpenerTest, AnotherProcessDeliversURLsAndActivatesTheApplication)
{
    UrlOpener opener;
    // One opener serves two schemes and an activation name together; each needs its own socket,
    // but they share the main queue.
    listen(opener, {QStringLiteral("qstouch-xc"), QStringLiteral("qstouch-settings")});
    int activations = 0;
    ASSERT_TRUE(opener.listenForActivation(QStringLiteral("qstouch"), [&] { ++activations; }));

    const QString urls[] = {QStringLiteral("qstouch-xc://x-callback-url/expand?abbr=%2Dx&x-success=other://done"),
        QStringLiteral("qstouch-settings://x-callback-url/get?name=t%C3%ABxt%20%F0%9F%98%80")};
    for (const QString &url : urls) {
        SCOPED_TRACE(url.toStdString());
        qstest::Program peer;
        ASSERT_TRUE(peer.start(qstest::programPath(QStringLiteral("url_peer")), {QStringLiteral("deliver"), url}));
        // Pumping comes before wait(): the peer does not exit until it is answered, and the answer
        // comes from this thread.
        pumpUntilReceived(1);
        EXPECT_EQ(peer.wait(), 0);
        EXPECT_EQ(received, QList<QUrl> {QUrl(url)});
        // Lets the next turn wait for a count of 1 and compare the whole list again.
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
        // Exit code 1 is how the peer reports that its request was not taken.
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

    // `taken` says whether the listener should send its answer byte, not merely whether the bytes
    // could be written.
    struct Case
    {
        const char *socket;
        QByteArray bytes;
        bool taken;
    };
    // Most rows break one rule each: an empty line, no URL, bad UTF-8, another socket's scheme, no
    // newline, a URL sent to the activation socket. The upper-case row is accepted because schemes
    // ignore case, and what follows its first newline is dropped. The empty line refused on the
    // scheme's socket is a valid request on "@app".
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
    // Of the eight rows two are taken, one URL and one activation. Any refused line that still
    // reached a handler would add to these counts.
    platform::MainQueue::runUntil([&] { return activations == 1 && received.size() == 1; }, 5000);
    EXPECT_EQ(received, QList<QUrl> {QUrl(QStringLiteral("qstouch-xc://x-callback-url/expand?a=1"))});
    EXPECT_EQ(activations, 1);
}

TEST_F(UrlOpenerTest, StaleSocketIsReplacedAndALiveListenerKept)
{
    // Asked for with true because no opener has run yet and bind() needs the folder to exist.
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
    // Closing a bound Unix socket does not remove its file. Connecting to what remains is refused,
    // which is how a leftover can be told from a live listener.
    close(stale);
    const QUrl url(QStringLiteral("qstouch-xc://x-callback-url/expand"));
    // Called directly on this thread: with nobody listening there is no answer to pump for.
    EXPECT_FALSE(UrlOpener::deliver(url));

    {
        // The inner block makes both openers end before the last check, which looks for the
        // removed socket file.
        UrlOpener opener;
        listen(opener, {QStringLiteral("qstouch-xc")});
        EXPECT_TRUE(offMainThread([&] { return UrlOpener::deliver(url); }));

        // A second instance leaves the first one's socket alone, and listens on nothing.
        UrlOpener second;
        platform::Error error;
        // The free scheme comes first on purpose. By the time the taken one makes the call fail, a
        // socket for the free one could already exist, and the missing file below shows that
        // listening is all or nothing.
        EXPECT_FALSE(second.listen(
            {QStringLiteral("qstouch-settings"), QStringLiteral("qstouch-xc")},
            [](const QUrl &, const UrlOpener::Sender &) {}, &error));
        EXPECT_EQ(error.code(), UrlOpener::ListenerRunningError) << error.description().toStdString();
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/qstouch-settings")));
        EXPECT_TRUE(offMainThread([&] { return UrlOpener::deliver(url); }));
        // One delivery from before the second instance tried and one from after it, both to the
        // first instance.
        pumpUntilReceived(2);
        EXPECT_EQ(received, (QList<QUrl> {url, url}));
    }
    // The instance that ends removes its socket.
    EXPECT_FALSE(QFile::exists(QFile::decodeName(path)));
}

TEST_F(UrlOpenerTest, WithoutARuntimeFolderAPrivateFolderInTheHomeServesAtAnyDepth)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    // What another user could have made first in the shared temporary folder is never used.
    const QString planted = temporary.filePath(QStringLiteral("quillspinner-%1").arg(geteuid()));
    ASSERT_TRUE(QDir().mkdir(planted));
    // Open to other users, as a folder prepared by somebody else might be. Its name carries the
    // effective user ID, so it is specific to this user.
    ASSERT_TRUE(QFile::setPermissions(planted,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::WriteOther
            | QFile::ExeOther));
    // 120 characters in this one component already exceed the 108 bytes of a socket address on
    // Linux, so the full path cannot be given to bind() or connect().
    const QString deep = temporary.filePath(QString(120, u'h'));
    struct Case
    {
        const char *name;
        QString home;
    };
    const Case cases[] = {
        {"a short home", temporary.filePath(QStringLiteral("home"))},
        {"a home too deep for a socket's address", deep},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Lives for one turn of the loop. The opener is declared after it and so is destroyed
        // first, while the variables still lead to the folder its sockets are in.
        const qstest::ScopedEnvironment environment(
            {{"TMPDIR", temporary.path().toUtf8()}, {"QUILLSPINNER_HOME", test.home.toUtf8()}}, {"XDG_RUNTIME_DIR"});
        UrlOpener opener;
        listen(opener, {QStringLiteral("qstouch-settings")});
        // The answer is the ordinary path for the deep home too; only binding and connecting have
        // to get round the length.
        EXPECT_EQ(UrlOpener::socketFolder(false), test.home + QStringLiteral("/.runtime/urls"));
        struct stat status;
        ASSERT_EQ(stat(QFile::encodeName(test.home + QStringLiteral("/.runtime")).constData(), &status), 0);
        // The mask keeps the set-ID and sticky bits as well as the permissions, so the folder must
        // be exactly 0700, with no access for group or others.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        const QUrl url(QStringLiteral("qstouch-settings://x-callback-url/fetch?min=1"));
        EXPECT_TRUE(offMainThread([&] { return UrlOpener::deliver(url); }));
        pumpUntilReceived(1);
        EXPECT_EQ(received, QList<QUrl> {url});
        received.clear();
    }
    // Neither turn may have put anything into the folder that was waiting in TMPDIR.
    EXPECT_TRUE(QDir(planted).isEmpty());

    // A link in the home's place is not a folder of the user's own.
    const QString home = temporary.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QDir().mkpath(home));
    // The link leads to a real directory, so a check that followed it would find one; the link
    // itself has to be noticed.
    ASSERT_EQ(symlink(QFile::encodeName(planted).constData(), QFile::encodeName(home + "/.runtime").constData()), 0);
    const qstest::ScopedEnvironment environment({{"QUILLSPINNER_HOME", home.toUtf8()}}, {"XDG_RUNTIME_DIR"});
    UrlOpener opener;
    platform::Error error;
    EXPECT_FALSE(opener.listen(
        {QStringLiteral("qstouch-xc")}, [](const QUrl &, const UrlOpener::Sender &) {}, &error));
    EXPECT_EQ(error.code(), UrlOpener::FolderRefusedError);
    // Asking for the folder to be made gives an empty path as well, so no caller gets a place to
    // put a socket.
    EXPECT_TRUE(UrlOpener::socketFolder(true).isEmpty());
}

TEST_F(UrlOpenerTest, IdleAndOverlongConnectionsAreBoundedAndARealHandOverIsStillTaken)
{
    // A static setting that holds for the whole process: it is shortened before listening so the
    // test need not wait long, and put back with 0 at the end.
    UrlOpener::setIdleTimeoutForTesting(1000);
    UrlOpener opener;
    listen(opener, {QStringLiteral("qstouch-xc")});
    const QByteArray path = QFile::encodeName(UrlOpener::socketFolder(false) + QStringLiteral("/qstouch-xc"));

    // Silent connections: never more than the cap held, however many come.
    std::vector<int> silent;
    // Goes 20 past the cap. The kernel completes a connect before the listener accepts it, so this
    // can run on the main thread; the short pump lets the listener accept in between.
    for (int i = 0; i < UrlOpener::MaximumPendingConnections + 20; ++i) {
        silent.push_back(connectRaw(path, 2));
        platform::MainQueue::runUntil([] { return false; }, 5);
    }
    platform::MainQueue::runUntil([] { return false; }, 100);
    // Bounds and not an exact number, since some of the first connections may already have been
    // idle for too long.
    EXPECT_LE(opener.pendingConnectionCount(), UrlOpener::MaximumPendingConnections);
    EXPECT_GT(opener.pendingConnectionCount(), 0);

    // Unfinished lines: what all of them buffer stays within its bound.
    const QByteArray megabyte(1024 * 1024, 'a');
    auto writers = std::async(std::launch::async, [&] {
        std::vector<int> fds;
        for (int i = 0; i < 12; ++i) {
            const int fd = connectRaw(path, 2);
            fds.push_back(fd);
            for (qsizetype written = 0; written < megabyte.size();) {
                // MSG_NOSIGNAL makes a connection closed by the listener an error here, where
                // SIGPIPE would end the whole test program.
                const ssize_t n
                    = ::send(fd, megabyte.constData() + written, size_t(megabyte.size() - written), MSG_NOSIGNAL);
                // Either the listener closed the connection or it stopped reading for 2 seconds.
                // Both are allowed, and the descriptor is kept so that the connection is not ended
                // from this side.
                if (n <= 0)
                    break;
                written += n;
            }
        }
        return fds;
    });
    qsizetype mostBuffered = 0;
    platform::MainQueue::runUntil(
        [&] {
            // The condition is evaluated again and again while the queue is pumped, so it doubles
            // as a sampler of the peak. Looking just at the end would miss a bound broken in
            // between.
            mostBuffered = std::max(mostBuffered, opener.bufferedByteCount());
            return writers.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        20000);
    const std::vector<int> writing = writers.get();
    EXPECT_LE(mostBuffered, UrlOpener::MaximumBufferedBytes);
    EXPECT_LE(opener.bufferedByteCount(), UrlOpener::MaximumBufferedBytes);

    // A real hand-over among them is answered.
    const QUrl url(QStringLiteral("qstouch-xc://x-callback-url/getlog"));
    // Delivered while the silent and unfinished connections still have their descriptors open on
    // this side, so they must not crowd out a complete line.
    EXPECT_TRUE(offMainThread([&] { return UrlOpener::deliver(url); }));
    pumpUntilReceived(1);
    EXPECT_EQ(received, QList<QUrl> {url});

    // Connections that stay silent go.
    platform::MainQueue::runUntil([&] { return opener.pendingConnectionCount() == 0; }, 5000);
    // This side's ends are closed further down, so reaching 0 here means the listener dropped the
    // connections itself.
    EXPECT_EQ(opener.pendingConnectionCount(), 0);
    EXPECT_EQ(opener.bufferedByteCount(), 0);
    for (const int fd : silent)
        close(fd);
    for (const int fd : writing)
        close(fd);
    UrlOpener::setIdleTimeoutForTesting(0);
}

TEST_F(UrlOpenerTest, AURLALaterLaunchHandsOverComesFromAnUnknownSender)
{
    UrlOpener opener;
    listen(opener, {QStringLiteral("qstouch-xc")});
    const QByteArray path = QFile::encodeName(UrlOpener::socketFolder(false) + QStringLiteral("/qstouch-xc"));
    // A process of this very program hands it over, as "qstouch URL" does.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = connectRaw(path, 10);
        // The size includes the closing zero byte, which is left out of the write.
        const char line[] = "qstouch-xc://x-callback-url/getlog\n";
        char answer = 0;
        // Ends with _exit so that the child runs no destructors or exit handlers copied from the
        // parent, which could remove the parent's sockets and folders. 0 means the line was
        // written whole and answered.
        _exit(fd >= 0 && write(fd, line, sizeof line - 1) == ssize_t(sizeof line - 1) && read(fd, &answer, 1) == 1 ? 0
                                                                                                                   : 1);
    }
    // Before waitpid, because the child is waiting for an answer that comes from this thread's
    // queue.
    pumpUntilReceived(1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_TRUE(senders.at(0).launch);
    EXPECT_FALSE(senders.at(0).thisProcess);
    // The URL did come from another process with a pid, yet no source is reported: `launch` takes
    // the place of a "pid:" source.
    EXPECT_EQ(senders.at(0).sourceApplication(), QString());

    // Opening on behalf of a sender hands this process's own listener that sender, not this process.
    for (const QString &source : {QString(), QStringLiteral("pid:4242"), UrlOpener::ThisProcessSource}) {
        // Each source text is made into a Sender and must read the same again in the handler, even
        // though the URL is opened from this process.
        ASSERT_TRUE(UrlOpener::openURL(QUrl(QStringLiteral("qstouch-xc://x-callback-url/next")),
            UrlOpener::Sender::fromSourceApplication(source)));
        // Nothing is cleared in this test, so both lists have the same length and the next URL
        // makes it one more.
        pumpUntilReceived(qsizetype(senders.size()) + 1);
        EXPECT_EQ(senders.back().sourceApplication(), source);
    }
}

TEST_F(UrlOpenerTest, OpensThroughTheDesktopsHandlerWithTheURLAsOneArgument)
{
    ASSERT_TRUE(session.isValid());
    // Nothing listens, so the desktop's handler starts: a recorder of its argument.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString recorded = folder.filePath(QStringLiteral("urls"));
    // In a desktop entry %u stands for a single URL passed as one argument. The peer writes what
    // it gets to the `recorded` file, one URL a line.
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=URL peer\nExec="
        + QFile::encodeName(qstest::programPath(QStringLiteral("url_peer"))) + " record " + QFile::encodeName(recorded)
        + " %u\nMimeType=x-scheme-handler/qstouch-xc;x-scheme-handler/mailto;\n";
    const QString installed = session.install(QStringLiteral("url-peer.desktop"), entry,
        {QStringLiteral("x-scheme-handler/qstouch-xc"), QStringLiteral("x-scheme-handler/mailto")});
    // install() answers with an error text, so empty means it worked.
    ASSERT_TRUE(installed.isEmpty()) << installed.toStdString();
    // Reads the whole file afresh each time. A file that does not exist yet counts as no URLs,
    // which lets the wait below start before the handler has run.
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
    // Were the URL put through a shell or split at spaces, the recorded line would differ from it
    // or not appear at all.
    ASSERT_TRUE(UrlOpener::openURL(url));
    waitForRecorded(1);
    EXPECT_EQ(recordedURLs(), QList<QUrl> {url});

    ASSERT_TRUE(UrlOpener::openURL(QUrl(QStringLiteral("mailto:someone@example.com?subject=Hello"))));
    waitForRecorded(2);
    const QList<QUrl> urls = recordedURLs();
    ASSERT_EQ(urls.size(), 2);
    // Compared by scheme and address, not as a whole, so the handler may receive the mail URL in a
    // slightly different spelling.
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
    // The scheme's socket is made by hand here, as a real opener would accept and answer.
    const QString folder = UrlOpener::socketFolder(true);
    ASSERT_FALSE(folder.isEmpty());
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/qstest-busy"));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    // With a backlog of 4 the kernel completes a connection that is not accepted and holds its
    // line. The sender thus finds a live listener but gets no answer.
    ASSERT_EQ(::listen(server, 4), 0);
    EXPECT_TRUE(UrlOpener::deliver(QUrl(QStringLiteral("qstest-busy://x"))));

    // Accepts come in order of connection: the first takes the one left over from x, the second
    // the one for y. Closing both without writing a byte gives the sender an end of file in place
    // of an answer.
    auto refusing = std::async(std::launch::async, [server] {
        const int connection = accept(server, nullptr, nullptr);
        // The line the busy listener never read comes first; this one is refused too.
        const int next = accept(server, nullptr, nullptr);
        close(connection);
        close(next);
    });
    // Can be called on this thread, because the accepting is done by the other one.
    EXPECT_FALSE(UrlOpener::deliver(QUrl(QStringLiteral("qstest-busy://y"))));
    // Waits for the thread to finish with `server` before the descriptor is closed.
    refusing.get();
    close(server);
    // No opener owns this socket, so its file has to be removed by hand.
    QFile::remove(QFile::decodeName(path));
}

} // namespace
