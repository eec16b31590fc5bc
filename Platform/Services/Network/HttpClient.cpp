/*
 * Sends HTTP requests through a transport from a module loaded at the first request, and keeps the
 * completion of a cancelled request from running. Each request's number enters a live set;
 * whichever comes first, the answer or a cancel, takes it out, and the completion runs only if the
 * answer did. Module lookups are shared by all clients under a mutex, while the live set and
 * transport belong to one client and have no lock, so a client must stay on its thread.
 */
#include "Platform/Services/Network/HttpClient.h"

#include "Platform/Foundation/System/ModuleLoader.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>

#include <utility>

namespace platform {

namespace {

const QString kNetworkModule = QStringLiteral("platform_services_network");

struct ModuleState
{
    QMutex mutex;
    QString module = kNetworkModule;
    // Each module is tried once: one that is missing stays missing for the life of the process.
    QHash<QString, QPair<QsHttpTransportEntryPoint, QString>> tried;
};

ModuleState &moduleState()
{
    static ModuleState state;
    return state;
}

// Caches the entry point rather than a transport, since each client calls it for one of its own.
// The lock is held through the load, so racing clients load a module once.
QsHttpTransportEntryPoint transportEntryPoint(QString *failure)
{
    ModuleState &state = moduleState();
    const QMutexLocker locker(&state.mutex);
    auto found = state.tried.find(state.module);
    if (found == state.tried.end()) {
        QString reasons;
        const auto entry = reinterpret_cast<QsHttpTransportEntryPoint>(
            loadModuleEntryPoint(state.module, QS_HTTP_TRANSPORT_ENTRY_POINT, &reasons));
        found = state.tried.insert(state.module, {entry, reasons});
    }
    *failure = found->second;
    return found->first;
}

} // namespace

HttpClient::ScopedModuleForTesting::ScopedModuleForTesting(const QString &module)
{
    const QMutexLocker locker(&moduleState().mutex);
    m_saved = std::exchange(moduleState().module, module);
}

HttpClient::ScopedModuleForTesting::~ScopedModuleForTesting()
{
    const QMutexLocker locker(&moduleState().mutex);
    moduleState().module = m_saved;
}

// The first match wins. An empty result can mean an absent header or an empty one.
QByteArray HttpClient::Response::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

// "5" gives 5 and "60" gives 60, while "61" and "-1" give none. A missing header, an HTTP date or
// a number too large for an int does not parse and gives 1.
std::optional<int> HttpClient::Response::retryAfterSeconds() const
{
    bool numeric = false;
    const int wait = header("Retry-After").trimmed().toInt(&numeric);
    if (!numeric)
        return 1;
    if (wait < 0 || wait > kMaxRetryWaitSeconds)
        return std::nullopt;
    return wait;
}

namespace {

// Tells `report` of one direction's bytes.
std::function<void(const HttpClient::Progress &)> follow(
    HttpClient::Progress::Stage stage, HttpClient::Progress::Report report)
{
    // Stays empty, so that a request sees no progress callback instead of one that would call an
    // empty function and throw.
    if (!report)
        return {};
    return [stage, report = std::move(report)](const HttpClient::Progress &progress) {
        // Head matches neither direction, so it is never reported.
        if (progress.stage != stage)
            return;
        if (stage == HttpClient::Progress::Stage::Sending)
            report(progress.bytesSent, progress.bytesToSend);
        else
            report(progress.bytesReceived, progress.bytesToReceive);
    };
}

} // namespace

std::function<void(const HttpClient::Progress &)> HttpClient::Progress::sending(Report report)
{
    return follow(Stage::Sending, std::move(report));
}

std::function<void(const HttpClient::Progress &)> HttpClient::Progress::receiving(Report report)
{
    return follow(Stage::Receiving, std::move(report));
}

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() = default;

HttpClient::RequestId HttpClient::get(const Request &request, Completion completion)
{
    Request plain = request;
    plain.method = "GET";
    return send(plain, std::move(completion));
}

HttpClient::RequestId HttpClient::send(const Request &request, Completion completion)
{
    const RequestId id = m_nextId++;
    m_live.insert(id);
    // The completion runs only for a request nobody cancelled, whichever way its answer comes.
    completion = [this, id, completion = std::move(completion)](const Response &response) {
        // Taken out before the completion runs, so a repeated answer is dropped and a cancel from
        // inside the completion does nothing.
        if (m_live.remove(id))
            completion(response);
    };
    // After a failed load the transport stays null, so each later request asks again and gets the
    // stored failure.
    if (!m_transport) {
        QString failure;
        if (const QsHttpTransportEntryPoint entry = transportEntryPoint(&failure)) {
            m_transport.reset(entry());
        } else {
            Response response;
            response.error = QStringLiteral("HTTP requests cannot be made: %1").arg(failure);
            // Queued, so that the caller has the id before the completion runs and can still
            // cancel. With the context object as receiver, Qt drops the call if the client goes
            // first.
            QMetaObject::invokeMethod(
                &m_context, [completion = std::move(completion), response] { completion(response); },
                Qt::QueuedConnection);
            return id;
        }
    }
    // The address and limit are copied, as the caller's request may be gone when the answer comes.
    m_transport->send(id, request,
        [url = request.url, limit = request.maxReplyBytes, completion = std::move(completion)](
            const Response &response) {
            // User info and query are left out of the log because they can carry credentials.
            if (response.tooLarge)
                SystemLog::write(QStringLiteral("The reply from %1 passed %2 bytes and was aborted")
                                     .arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))
                                     .arg(limit));
            completion(response);
        });
    return id;
}

void HttpClient::cancel(RequestId id)
{
    // The transport can be null here, when the request failed to load the module and its answer is
    // still queued; removing the id is then enough.
    if (m_live.remove(id) && m_transport)
        m_transport->cancel(id);
}

HttpClient &HttpClient::shared()
{
    static QPointer<QObject> owner;
    static HttpClient *client = nullptr;
    // The pointer clears itself when the application object destroys the owner, so a later
    // application object gets a new client. The handler captures its client by value because the
    // static may point to a newer one.
    if (!owner) {
        client = new HttpClient;
        owner = new QObject(QCoreApplication::instance());
        QObject::connect(owner.data(), &QObject::destroyed, [gone = client] { delete gone; });
    }
    return *client;
}

} // namespace platform
