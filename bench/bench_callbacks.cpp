// Answers between applications, measured against the local socket they travel on. The program starts itself as the
// peer (a second process with its own Qt event loop), both with a private XDG_RUNTIME_DIR and home.
//
//   BM_SocketRoundTrip    100 bytes written to a connected QLocalSocket and echoed back by the peer
//   BM_CallbackRoundTrip  "qstouch-xc://x-callback-url/getlog?x-success=…" opened through UrlOpener, served in the
//                         peer by an XCallbackManager answering as the application does, and its x-success URL
//                         delivered back to this program's listener
// Target: a callback round trip within 10 socket round trips.

#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Services/System/UrlOpener.h"
#include "Platform/Services/System/XCallbackManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// As first argument it turns this program into the peer.
constexpr char kPeerArgument[] = "--callback-peer";
const QString kBenchScheme = QStringLiteral("qsbench-callbacks");
const QString kEchoName = QStringLiteral("echo");
constexpr int kPayloadBytes = 100;

// The application's answer to "getlog".
class GetLogDelegate : public platform::XCallbackManagerDelegate
{
public:
    bool supportsXCallbackAction(const QString &action) const override { return action == QLatin1String("getlog"); }
    void handleXCallbackAction(const QString &, const QVariantMap &, const platform::XCallbackSuccess &success,
        const platform::XCallbackFailure &) override
    {
        // Answers in a later turn of the main queue, after this handler has returned; the callback
        // is therefore captured by copy, not by reference.
        platform::DispatchQueue::main().async([success] {
            const auto logger = VLQSLogging::logger();
            // Detailed logging is tested first, so it wins when both flags are set.
            const QString log = logger->chattyLoggingEnabled() ? QStringLiteral("detailed")
                : logger->loggingEnabled()                     ? QStringLiteral("on")
                                                               : QStringLiteral("off");
            success(QVariantMap {{QStringLiteral("log"), log}}, false);
        });
    }
};

// Both processes arrive at the same path because the peer inherits the runtime directory from its
// parent's environment.
QString echoPath()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + kEchoName;
}

// The peer: echoes every byte on its local server and serves "qstouch-xc" requests, until its input closes.
int runPeer(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLocalServer server;
    QObject::connect(&server, &QLocalServer::newConnection, [&server] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket *socket = server.nextPendingConnection()) {
            // The socket is also the context object, so the connection ends with it.
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    if (!server.listen(echoPath())) {
        std::fprintf(stderr, "peer: cannot listen on %s\n", qPrintable(echoPath()));
        return 1;
    }
    // Held in a local, so the delegate lives until the event loop has ended.
    const auto delegate = std::make_shared<GetLogDelegate>();
    platform::XCallbackManager manager;
    manager.setCallbackURLScheme(QStringLiteral("qstouch-xc"));
    manager.setDelegate(delegate);
    platform::UrlOpener opener;
    platform::Error error;
    if (!opener.listen(
            {QStringLiteral("qstouch-xc")},
            [&manager](const QUrl &url, const platform::UrlOpener::Sender &) { manager.handleOpenURL(url); }, &error)) {
        std::fprintf(stderr, "peer: %s\n", qPrintable(error.description()));
        return 1;
    }
    // Standard input becomes readable at its end, which is how the parent's closing of the pipe
    // stops the peer. Input of any kind would stop it too, so the parent writes none.
    QSocketNotifier closed(0, QSocketNotifier::Read);
    QObject::connect(&closed, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    // Printed once both listeners are up, so the parent cannot connect too early. The flush
    // matters: output to a pipe is buffered and exec does not return until the end.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

// Appended to by the listener in main; BM_CallbackRoundTrip empties it and waits for it to fill.
QList<QUrl> g_answers;

void BM_SocketRoundTrip(benchmark::State &state)
{
    QLocalSocket socket;
    socket.connectToServer(echoPath());
    if (!socket.waitForConnected(5000)) {
        state.SkipWithError("cannot connect to the peer's echo server");
        return;
    }
    const QByteArray payload(kPayloadBytes, 'q');
    for (auto _ : state) {
        socket.write(payload);
        // A stream may deliver the echo in pieces, so this waits for the full 100 bytes.
        // Processing events also sends the buffered write, and blocks between events instead of
        // spinning.
        while (socket.bytesAvailable() < kPayloadBytes)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        benchmark::DoNotOptimize(socket.read(kPayloadBytes));
    }
}

void BM_CallbackRoundTrip(benchmark::State &state)
{
    const QUrl request(QStringLiteral("qstouch-xc://x-callback-url/getlog?x-success=%1%3A%2F%2Fok").arg(kBenchScheme));
    // The comparison is exact, trailing "&" included, and expects the peer to have logging off.
    const QUrl expected(kBenchScheme + QStringLiteral("://ok?log=off&"));
    for (auto _ : state) {
        // Emptied before each request, or the wait below would end at once on the previous answer.
        g_answers.clear();
        if (!platform::UrlOpener::openURL(request)) {
            state.SkipWithError("the request could not be opened");
            return;
        }
        while (g_answers.isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Checked after the loop to keep it out of the timing, so it sees the last iteration's
    // answers. Two answers to one request fail as well as a wrong one.
    if (g_answers != QList<QUrl> {expected})
        state.SkipWithError(qPrintable(QStringLiteral("unexpected answer: ") + g_answers.value(0).toString()));
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before the directories are made: the peer must use those of its parent, not a pair of
    // its own.
    if (argc > 1 && std::strcmp(argv[1], kPeerArgument) == 0)
        return runPeer(argc, argv);

    // Sockets and settings of this run only, for both processes.
    QTemporaryDir runtime;
    // Both directories are declared before the peer process, so they are removed after it is gone.
    QTemporaryDir home;
    if (!runtime.isValid() || !home.isValid())
        return 1;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Set before the peer starts, since it receives a copy of the environment at that moment.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("QUILLSPINNER_HOME", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    // Listens before any request goes out, because the answers come back to this scheme.
    platform::UrlOpener opener;
    platform::Error error;
    if (!opener.listen(
            {kBenchScheme}, [](const QUrl &url, const platform::UrlOpener::Sender &) { g_answers.append(url); },
            &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        return 1;
    }
    QProcess peer;
    // The peer's errors go straight to this program's error output, while its standard output
    // stays piped for the "ready" line.
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kPeerArgument)});
    // Waits up to 20 seconds; a peer that failed to listen exits without the line and ends the run
    // here.
    if (!peer.waitForReadyRead(20000) || peer.readLine().trimmed() != "ready") {
        std::fprintf(stderr, "the peer did not start\n");
        return 1;
    }

    benchmark::RegisterBenchmark("BM_SocketRoundTrip", BM_SocketRoundTrip)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_CallbackRoundTrip", BM_CallbackRoundTrip)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Ends the peer's input, which makes it quit its event loop; it is killed if it has not
    // finished within 5 seconds.
    peer.closeWriteChannel();
    if (!peer.waitForFinished(5000))
        peer.kill();
    return 0;
}
