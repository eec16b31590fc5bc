#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Plain HTTP(S) requests, made by the network module (platform_services_network), which the first request loads.
// A client is used on the thread it was made on, whose event loop delivers its answers; answers never come from
// inside get() or send(). Redirects are followed unless they go from https to http or the request says not to.
// TLS errors fail the request. Credentials answer a server's challenge only on the request's own scheme, host and
// port, so a redirect never carries them elsewhere, and only once: a second challenge fails the request.
class HttpClient
{
public:
    struct Response
    {
        // 0 when no HTTP answer came.
        int status = 0;
        QByteArray body;
        // Empty when the request succeeded; otherwise says why not (an HTTP error status counts as a failure).
        QString error;
        // The body passed the request's maxReplyBytes: the transfer was aborted and the body holds what came.
        bool tooLarge = false;
        QList<QPair<QByteArray, QByteArray>> headers;
        // Where the answer came from, after redirects.
        QUrl url;
        // Why no answer came, in the platform's URL error codes: kNotConnected, kCannotConnect,
        // kConnectionLost, kTimedOut, kSecureConnectionFailed, or kUnknown; 0 when an answer came.
        int networkErrorCode = 0;

        QByteArray header(const QByteArray &name) const;
        // How long a busy answer asks to be waited for before the next of `kServiceTries` tries: Retry-After in
        // seconds (1 without one); none past `kMaxRetryWaitSeconds`, which is not waited for.
        std::optional<int> retryAfterSeconds() const;
    };

    // How a request comes along, told on the client's thread: as its body goes out, when the answer's head has
    // come, and as the answer's body comes.
    struct Progress
    {
        enum class Stage { Sending, Head, Receiving };
        Stage stage = Stage::Sending;
        // The request's body: bytes sent so far, and in all (-1 when unknown).
        qint64 bytesSent = 0;
        qint64 bytesToSend = -1;
        // The answer's body: bytes received so far, and in all as its head says (-1 when it does not).
        qint64 bytesReceived = 0;
        qint64 bytesToReceive = -1;
        // Status, headers and address once the head has come (status 0 while sending); never a body.
        Response head;

        using Report = std::function<void(qint64 done, qint64 total)>;
        // For callers that follow one direction: `report` is told the bytes sent, or received, and their total.
        static std::function<void(const Progress &)> sending(Report report);
        static std::function<void(const Progress &)> receiving(Report report);
    };

    struct Request
    {
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        // A transfer that sees no data for this long fails; 0 waits for ever.
        int transferTimeoutMs = 0;
        // A reply whose body passes this many bytes is aborted, fails and is logged; 0 takes any size. Not for a
        // body that goes to `responseFile`.
        qint64 maxReplyBytes = 0;
        QByteArray method = "GET";
        QByteArray body;
        // When set, the body is streamed from this file; one that cannot be read fails the request before anything
        // is sent.
        QString bodyFile;
        // When set, the answer's body is streamed into this file (created or emptied) instead of `body`.
        QString responseFile;
        // Answer a Basic or Digest challenge; never sent before one.
        QString user;
        QString password;
        bool followRedirects = true;
        // Certificates (PEM) trusted besides the system's own; TLS is verified whatever is given here.
        QByteArray extraCaCertificates;
        // Told as the request comes along.
        std::function<void(const Progress &)> progress;
    };

    // What the cloud services' clients allow a request: tries in all, and the longest wait between two.
    static constexpr int kServiceTries = 3;
    static constexpr int kMaxRetryWaitSeconds = 60;
    // A transfer of theirs that sees no data for this long fails.
    static constexpr int kServiceTransferTimeoutMs = 120000;

    static constexpr int kUnknown = -1;
    static constexpr int kTimedOut = -1001;
    static constexpr int kCannotConnect = -1004;
    static constexpr int kConnectionLost = -1005;
    static constexpr int kNotConnected = -1009;
    static constexpr int kSecureConnectionFailed = -1200;

    using Completion = std::function<void(const Response &)>;
    // Names a request of one client, for cancel(); never 0.
    using RequestId = quint64;

    // What the network module implements: the requests of one client, on the thread that made it.
    class Transport
    {
    public:
        // Inline, so that the module needs nothing of the program that loads it. Requests under way end without
        // their completions running.
        virtual ~Transport() = default;
        virtual void send(RequestId id, const Request &request, Completion completion) = 0;
        // Aborts the transfer of a request under way; its completion never runs. Nothing for one that ended.
        virtual void cancel(RequestId id) = 0;
    };

    // While this lives, clients load `module` in place of the network module (a missing one shows its failure).
    class ScopedModuleForTesting
    {
    public:
        explicit ScopedModuleForTesting(const QString &module);
        ~ScopedModuleForTesting();
        ScopedModuleForTesting(const ScopedModuleForTesting &) = delete;
        ScopedModuleForTesting &operator=(const ScopedModuleForTesting &) = delete;

    private:
        QString m_saved;
    };

    HttpClient();
    // Requests under way end without their completions running.
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Sends a GET; `completion` runs once it ends, also when the network module cannot be loaded (the response's
    // error says so).
    RequestId get(const Request &request, Completion completion);
    // Any method, as the request says.
    RequestId send(const Request &request, Completion completion);
    // Ends a request under way, its transfer included: the connection is dropped, a response file is closed, and
    // its completion never runs. Nothing for a request that has answered.
    void cancel(RequestId id);

    // A client for requests nobody waits on. The application object owns it, so that it goes before the network
    // plug-ins do; main thread.
    static HttpClient &shared();

private:
    // Answers queued on the client's thread go with the client.
    QObject m_context;
    std::unique_ptr<Transport> m_transport;
    RequestId m_nextId = 1;
    // Requests whose completions have yet to run.
    QSet<RequestId> m_live;
};

} // namespace platform

// The network module's entry point, looked up by this name: answers a new transport, which the caller owns.
using QsHttpTransportEntryPoint = platform::HttpClient::Transport *(*)();
#define QS_HTTP_TRANSPORT_ENTRY_POINT "qsHttpTransportCreate"
