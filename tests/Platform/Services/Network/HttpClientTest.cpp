/*
 * Exercises the HTTP client against a small Python server that runs as a child process on
 * 127.0.0.1. Requests return at once and are answered through a callback from the event loop, so
 * the tests keep processing events until the answer is there or 20 seconds have passed. The server
 * prints a line for each request, which lets a test wait until a request is really under way
 * before it cancels it or destroys the client. Status, body, error, size limit, progress and the
 * thread of the answer are checked in this way.
 */
#include "Platform/Services/Network/HttpClient.h"

#include "tests/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace {

// An HTTP server on 127.0.0.1 that prints "PORT <n>", then "GET <path>" for each request. "/headers" answers with
// the request's Accept and X-Probe headers; "/hold" never answers; "/endless" sends a body without end (until the
// client leaves, and at most 256 MiB). A POST is answered with the length of its body.
const char *const kServer = R"(
import http.server, sys, threading
routes = {"/ok": (200, "hello"), "/missing": (404, "gone"), "/fail": (500, "broken")}
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("GET " + self.path, flush=True)
        if self.path == "/hold":
            threading.Event().wait()
        if self.path == "/endless":
            self.send_response(200)
            self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range(4096):
                    self.wfile.write(chunk)
            except OSError:
                pass
            return
        if self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/ok")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/headers":
            status, body = 200, "%s|%s" % (self.headers.get("Accept"), self.headers.get("X-Probe"))
        else:
            status, body = routes.get(self.path, (404, ""))
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self):
        print("POST " + self.path, flush=True)
        length = int(self.headers.get("Content-Length") or 0)
        remaining = length
        while remaining > 0:
            chunk = self.rfile.read(min(remaining, 65536))
            if not chunk:
                break
            remaining -= len(chunk)
        data = str(length).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
)";

// Owns the Python process and knows its port. start() must succeed before url() is of use, as the
// port is 0 until then. The script binds to port 0, which lets the system choose a free one, so
// servers of tests running side by side do not collide.
class Server
{
public:
    // False if Python cannot be started or no usable port was read from its output.
    bool start()
    {
        if (!m_program.start(QStringLiteral(QS_PYTHON3), {QStringLiteral("-c"), QString::fromUtf8(kServer)}))
            return false;
        m_port = m_program.readPort();
        return m_port > 0;
    }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)); }
    // Waits for the server to see a request for `path`.
    bool sawRequest(const QString &path)
    {
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            // The client lives on this thread and needs its events handled to send the request at
            // all; waiting on the server's output alone would never see it.
            QCoreApplication::processEvents();
            if (const std::optional<QByteArray> line = m_program.readLine(20)) {
                // The whole line is compared, so only a GET of exactly this path counts. Lines
                // read on the way are used up, and a later call cannot find them again.
                if (*line == "GET " + path.toUtf8())
                    return true;
            }
        }
        return false;
    }

private:
    qstest::Program m_program;
    int m_port = 0;
};

// A URL on a port nobody listens on any more.
QUrl deadURL()
{
    // Listening without a port number makes the system pick a free one. Once the probe is closed,
    // a connection to that port is refused. The URL is empty if listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return {};
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/ok").arg(probe.serverPort()));
    probe.close();
    return url;
}

platform::HttpClient::Request requestFor(const QUrl &url, int transferTimeoutMs = 0)
{
    platform::HttpClient::Request request;
    request.url = url;
    request.transferTimeoutMs = transferTimeoutMs;
    return request;
}

// Sends `request` and runs the event loop until its answer; none within the time.
std::optional<platform::HttpClient::Response> fetch(
    platform::HttpClient &client, const platform::HttpClient::Request &request)
{
    std::optional<platform::HttpClient::Response> answer;
    // The callback runs from the event loop, so the loop below is what lets the answer arrive.
    client.get(request, [&answer](const platform::HttpClient::Response &response) { answer = response; });
    const QDeadlineTimer deadline(20000);
    while (!answer && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return answer;
}

TEST(HttpClientTest, AnswersCarryTheStatusTheBodyAndAnyFailure)
{
    Server server;
    ASSERT_TRUE(server.start());
    struct Case
    {
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        int status;
        QByteArray body;
        bool failed;
    };
    // A 404 or 500 fills in the error but keeps its status and body. Without an HTTP answer, as on
    // the dead port, the status is 0 and the body empty. The redirect is followed: /redirect
    // answers 302 to /ok, and the caller sees 200 and "hello".
    const Case cases[] = {
        {server.url(QStringLiteral("/ok")), {}, 200, "hello", false},
        {server.url(QStringLiteral("/headers")), {{"Accept", "application/json"}, {"X-Probe", "a b"}}, 200,
            "application/json|a b", false},
        {server.url(QStringLiteral("/redirect")), {}, 200, "hello", false},
        {server.url(QStringLiteral("/missing")), {}, 404, "gone", true},
        {server.url(QStringLiteral("/fail")), {}, 500, "broken", true},
        {deadURL(), {}, 0, {}, true},
    };
    platform::HttpClient client;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.url.toString().toStdString());
        platform::HttpClient::Request request = requestFor(test.url);
        request.headers = test.headers;
        const std::optional<platform::HttpClient::Response> response = fetch(client, request);
        // Stops here when no answer came in time, as the checks below read through the optional.
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, test.status);
        EXPECT_EQ(response->body, test.body);
        EXPECT_EQ(!response->error.isEmpty(), test.failed) << response->error.toStdString();
    }
}

TEST(HttpClientTest, ATransferThatStallsFailsAfterItsTimeout)
{
    Server server;
    ASSERT_TRUE(server.start());
    platform::HttpClient client;
    // The server never answers /hold, so what ends this request is its own timeout of 200 ms, long
    // before fetch gives up after 20 seconds.
    const std::optional<platform::HttpClient::Response> response
        = fetch(client, requestFor(server.url(QStringLiteral("/hold")), 200));
    ASSERT_TRUE(response);
    // No head arrived, so there is no status to report, just as for a refused connection.
    EXPECT_EQ(response->status, 0);
    EXPECT_FALSE(response->error.isEmpty());
}

TEST(HttpClientTest, AReplyPassingItsSizeLimitIsAbortedAndLogged)
{
    Server server;
    ASSERT_TRUE(server.start());
    struct Case
    {
        QString path;
        qint64 limit;
        bool tooLarge;
        QByteArray body;
    };
    // The limit is inclusive and 0 means none: "hello" has 5 bytes, passes with 5 and 0, and is
    // cut to "hell" with 4. The endless body is cut at 1 << 20 = 1048576 bytes, well below the
    // 4096 * 65536 = 268435456 bytes the server would send.
    const Case cases[] = {
        {QStringLiteral("/ok"), 5, false, "hello"},
        {QStringLiteral("/ok"), 0, false, "hello"},
        {QStringLiteral("/ok"), 4, true, "hell"},
        {QStringLiteral("/endless"), 1 << 20, true, QByteArray(1 << 20, 'x')},
    };
    // Static because a message handler is a plain function pointer: the lambda cannot capture, and
    // so reaches only variables with static storage.
    static QStringList logged;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { logged.append(message); });
    platform::HttpClient client;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.path.toStdString() + " " + std::to_string(test.limit));
        // The list outlives the case, and the count below must cover the messages of this request
        // alone.
        logged.clear();
        platform::HttpClient::Request request = requestFor(server.url(test.path));
        request.maxReplyBytes = test.limit;
        const std::optional<platform::HttpClient::Response> response = fetch(client, request);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->tooLarge, test.tooLarge);
        EXPECT_EQ(response->body, test.body);
        EXPECT_EQ(!response->error.isEmpty(), test.tooLarge) << response->error.toStdString();
        // Exactly one message for an aborted reply and none otherwise; other messages logged
        // meanwhile are filtered out.
        EXPECT_EQ(logged.filter(QStringLiteral("was aborted")).size(), test.tooLarge ? 1 : 0)
            << logged.join(QStringLiteral("\n")).toStdString();
    }
    // Puts the former handler back, so that later tests do not log into this list.
    qInstallMessageHandler(previous);
}

TEST(HttpClientTest, AClientThatGoesTakesItsRequestsWithoutAnsweringThem)
{
    Server server;
    ASSERT_TRUE(server.start());
    auto client = std::make_unique<platform::HttpClient>();
    bool answered = false;
    client->get(requestFor(server.url(QStringLiteral("/hold"))),
        [&answered](const platform::HttpClient::Response &) { answered = true; });
    // Without this wait the client could go before its request was sent, and the test would not
    // cover a request in flight.
    ASSERT_TRUE(server.sawRequest(QStringLiteral("/hold")));
    client.reset();
    // Gives an answer that was already queued the chance to arrive; without it the check below
    // would prove little.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    // Other clients still work.
    platform::HttpClient next;
    const std::optional<platform::HttpClient::Response> response
        = fetch(next, requestFor(server.url(QStringLiteral("/ok"))));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "hello");
    EXPECT_FALSE(answered);
}

TEST(HttpClientTest, ACancelledRequestNeverAnswersAndTheClientGoesOn)
{
    Server server;
    ASSERT_TRUE(server.start());
    platform::HttpClient client;
    // The callback holds its own reference to the flag, so the flag lives as long as the callback
    // does.
    auto answered = std::make_shared<bool>(false);
    const platform::HttpClient::RequestId held = client.get(requestFor(server.url(QStringLiteral("/hold"))),
        [answered](const platform::HttpClient::Response &) { *answered = true; });
    ASSERT_TRUE(server.sawRequest(QStringLiteral("/hold")));
    client.cancel(held);
    // Does two things: it shows that the client still works, and it runs the event loop, in which
    // a late answer to the cancelled request would turn up.
    const std::optional<platform::HttpClient::Response> response
        = fetch(client, requestFor(server.url(QStringLiteral("/ok"))));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "hello");
    EXPECT_FALSE(*answered);
    // Cancelling what has answered, or twice, does nothing.
    client.cancel(held);
    client.cancel(held + 1);
}

TEST(HttpClientTest, ProgressFollowsTheBodyOutTheHeadAndTheBodyIn)
{
    Server server;
    ASSERT_TRUE(server.start());
    platform::HttpClient client;
    using Stage = platform::HttpClient::Progress::Stage;
    QList<platform::HttpClient::Progress> seen;
    platform::HttpClient::Request request = requestFor(server.url(QStringLiteral("/upload")));
    request.method = "POST";
    // The server answers a POST with the length of its body as text, here "300000". That answer is
    // 6 bytes long, which the checks on receiving rely on.
    request.body = QByteArray(300000, 'x');
    request.progress = [&seen](const platform::HttpClient::Progress &progress) { seen.append(progress); };
    std::optional<platform::HttpClient::Response> answer;
    client.send(request, [&answer](const platform::HttpClient::Response &response) { answer = response; });
    const QDeadlineTimer deadline(20000);
    while (!answer && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "300000");

    // Each stage in its turn: the body out, the head, the answer's body in (Qt's last word on the sending, "0 of
    // 0" once the answer is in, passes as it comes).
    QList<Stage> stages;
    // Folds repeated reports of a stage into one, since how many come depends on how the data is
    // split up: Sending, Sending, Head, Receiving, Receiving becomes Sending, Head, Receiving. A
    // stage that came back later would be added again and fail the comparison.
    for (const auto &progress : seen) {
        const bool settled = progress.stage == Stage::Sending && progress.bytesToSend == 0;
        if (!settled && (stages.isEmpty() || stages.last() != progress.stage))
            stages.append(progress.stage);
    }
    EXPECT_EQ(stages, QList<Stage>({Stage::Sending, Stage::Head, Stage::Receiving}));
    // Gives the latest report of a stage, or a default one if there was none. Sending reports with
    // a total of 0 are passed over, as they would hide the 300000 of the real upload.
    const auto last = [&seen](Stage stage) {
        platform::HttpClient::Progress found;
        for (const auto &progress : seen) {
            if (progress.stage == stage && (stage != Stage::Sending || progress.bytesToSend > 0))
                found = progress;
        }
        return found;
    };
    EXPECT_EQ(last(Stage::Sending).bytesSent, 300000);
    EXPECT_EQ(last(Stage::Sending).bytesToSend, 300000);
    // No answer has begun while the body goes out, so the head is still blank.
    EXPECT_EQ(last(Stage::Sending).head.status, 0);
    EXPECT_EQ(last(Stage::Head).head.status, 200);
    EXPECT_EQ(last(Stage::Head).bytesReceived, 0);
    EXPECT_EQ(last(Stage::Receiving).bytesReceived, 6);
    EXPECT_EQ(last(Stage::Receiving).bytesToReceive, 6);
    // Progress carries the head alone; the body comes with the final response.
    EXPECT_TRUE(last(Stage::Receiving).head.body.isEmpty());
    EXPECT_EQ(last(Stage::Receiving).head.header("Content-Length"), "6");
}

TEST(HttpClientTest, AnswersComeOnTheThreadThatMadeTheClient)
{
    Server server;
    ASSERT_TRUE(server.start());
    // Built here so that the other thread gets a finished URL and does not touch the server
    // object.
    const QUrl url = server.url(QStringLiteral("/ok"));
    // Handed over through a promise, whose lock orders the thread's writes before the test's reads.
    std::promise<std::pair<QThread *, QByteArray>> answer;
    std::future<std::pair<QThread *, QByteArray>> answered = answer.get_future();
    // The client is made inside the thread's function and so belongs to that thread. It needs the
    // local event loop there, since no answer comes without one running.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        platform::HttpClient client;
        QEventLoop loop;
        client.get(requestFor(url), [&](const platform::HttpClient::Response &response) {
            // Records the thread the callback runs on, which the test compares with the one it
            // started.
            answer.set_value({QThread::currentThread(), response.body});
            // Lets exec return, after which the client is destroyed on its own thread and the
            // thread can end.
            loop.quit();
        });
        loop.exec();
    }));
    thread->start();
    // A time limit instead of a plain get, which would block forever if the answer never came.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [answeredOn, body] = answered.get();
    EXPECT_EQ(answeredOn, thread.get());
    EXPECT_EQ(body, "hello");
    EXPECT_TRUE(thread->wait(QDeadlineTimer(20000)));
}

TEST(HttpClientTest, WithoutTheNetworkModuleRequestsFailLaterAndSaySo)
{
    // Has to be in place before the client is used, and as a named object it stays so until the
    // end of the test, covering the second client too.
    const platform::HttpClient::ScopedModuleForTesting module(QStringLiteral("platform_services_no_such_module"));
    platform::HttpClient client;
    std::optional<platform::HttpClient::Response> answer;
    client.get(requestFor(QUrl(QStringLiteral("http://127.0.0.1:9/ok"))),
        [&answer](const platform::HttpClient::Response &response) { answer = response; });
    // Even a failure known at once is not reported from inside get: the callback waits for the
    // event loop, so a caller is never called back before get has returned.
    EXPECT_FALSE(answer);
    const QDeadlineTimer deadline(20000);
    while (!answer && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0);
    EXPECT_TRUE(answer->error.startsWith(QStringLiteral("HTTP requests cannot be made: ")))
        << answer->error.toStdString();
    // The error names the module that was looked for, so the log of a failed request tells what
    // could not be loaded.
    EXPECT_TRUE(answer->error.contains(QStringLiteral("platform_services_no_such_module")))
        << answer->error.toStdString();

    // A client that goes first hears nothing.
    bool answered = false;
    auto gone = std::make_unique<platform::HttpClient>();
    gone->get(requestFor(QUrl(QStringLiteral("http://127.0.0.1:9/ok"))),
        [&answered](const platform::HttpClient::Response &) { answered = true; });
    // The failure is still waiting for the event loop at this point. Destroying the client must
    // drop it, or processing events below would run the callback.
    gone.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

} // namespace
