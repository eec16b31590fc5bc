// The network module: platform::HttpClient's requests on Qt's network library, loaded by the program at its first
// request.

#include "Platform/Foundation/System/ModuleEntry.h"
#include "Platform/Services/Network/HttpClient.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <memory>

namespace {

// Decides whether a challenge comes from the place the credentials were meant for. Scheme and host
// ignore case; a port counts only as written, so a URL that names port 443 and one that leaves it
// out differ, and the password is then withheld.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

// What one request keeps while it runs.
struct Exchange
{
    platform::HttpClient::Request request;
    std::unique_ptr<QIODevice> upload;
    std::unique_ptr<QFile> download;
    QByteArray body;
    // This flag and the next are set just before the transport aborts a reply itself. They tell
    // the finished handler the real cause, which Qt would show only as a cancelled operation.
    bool tooLarge = false;
    bool writeFailed = false;
    int challenges = 0;
    // Counts the bytes read while the answer streams in, for progress reports only. The size limit
    // is checked on the body held, not on this.
    qint64 received = 0;
};

// The platform's URL error code for a request that got no answer; `timedOut` when its transfer time-out ended it.
int networkErrorCode(QNetworkReply::NetworkError error, bool timedOut)
{
    using platform::HttpClient;
    // Several causes share one code: a host name that does not resolve and a lost network both
    // come out as not connected. Errors without a case, such as a redirect that is not allowed,
    // become kUnknown.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return HttpClient::kCannotConnect;
    case QNetworkReply::RemoteHostClosedError:
        return HttpClient::kConnectionLost;
    case QNetworkReply::TimeoutError:
        return HttpClient::kTimedOut;
    // Qt ends a transfer that timed out with the same error as an aborted one. The transport's own
    // aborts are sorted out before this function is asked, and a cancelled request has no handler
    // left, so a request with a time-out is taken to have run into it.
    case QNetworkReply::OperationCanceledError:
        return timedOut ? HttpClient::kTimedOut : HttpClient::kUnknown;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return HttpClient::kNotConnected;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpClient::kSecureConnectionFailed;
    case QNetworkReply::UnknownNetworkError:
        return HttpClient::kConnectionLost;
    default:
        return HttpClient::kUnknown;
    }
}

class QtHttpTransport final : public platform::HttpClient::Transport
{
public:
    // The replies are grandchildren of m_owner, under their managers, and the search is recursive.
    // The disconnecting has to happen here: m_replies is destroyed before m_owner, so a finished
    // handler that ran while the managers go would touch a dead hash.
    ~QtHttpTransport() override
    {
        // The managers take their replies with them; those still under way must not answer a client that is gone.
        for (QNetworkReply *reply : m_owner.findChildren<QNetworkReply *>())
            QObject::disconnect(reply, nullptr, &m_owner, nullptr);
    }

    void send(platform::HttpClient::RequestId id, const platform::HttpClient::Request &request,
        platform::HttpClient::Completion completion) override
    {
        // The handlers connected below share this exchange and so keep it, with its open files,
        // until the reply is destroyed or the handlers are disconnected.
        auto exchange = std::make_shared<Exchange>();
        exchange->request = request;
        platform::HttpClient::Response failure;
        // A body file wins over body bytes when both are given. With neither, upload stays null
        // and the request goes out without a body.
        if (!request.bodyFile.isEmpty()) {
            auto file = std::make_unique<QFile>(request.bodyFile);
            if (!file->open(QIODevice::ReadOnly)) {
                failure.error = QStringLiteral("The file to send cannot be read: %1").arg(file->errorString());
                // The failure is queued, so the completion never runs inside send and the caller
                // can finish its own bookkeeping first.
                QMetaObject::invokeMethod(
                    &m_owner, [completion, failure] { completion(failure); }, Qt::QueuedConnection);
                return;
            }
            exchange->upload = std::move(file);
        } else if (!request.body.isEmpty()) {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(request.body);
            buffer->open(QIODevice::ReadOnly);
            exchange->upload = std::move(buffer);
        }
        if (!request.responseFile.isEmpty()) {
            exchange->download = std::make_unique<QFile>(request.responseFile);
            // An existing file is emptied here, before anything is known of the answer, so its old
            // content is lost even if the request then fails. An error answer's body is written to
            // it too.
            if (!exchange->download->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                failure.error
                    = QStringLiteral("The answer cannot be written: %1").arg(exchange->download->errorString());
                QMetaObject::invokeMethod(
                    &m_owner, [completion, failure] { completion(failure); }, Qt::QueuedConnection);
                return;
            }
        }

        QNetworkRequest networkRequest(request.url);
        if (request.transferTimeoutMs > 0)
            networkRequest.setTransferTimeout(request.transferTimeoutMs);
        for (const auto &[name, value] : request.headers)
            networkRequest.setRawHeader(name, value);
        // Followed redirects may not step down from https to http. Unfollowed ones end the request
        // with their own status, which the finished handler turns into an error.
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
            request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                    : QNetworkRequest::ManualRedirectPolicy);
        if (!request.extraCaCertificates.isEmpty()) {
            // Setting the authorities replaces the whole list, so the default ones are read first
            // and the request's are added to them. Text that holds no certificate adds none.
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            QList<QSslCertificate> authorities = tls.caCertificates();
            authorities += QSslCertificate::fromData(request.extraCaCertificates, QSsl::Pem);
            tls.setCaCertificates(authorities);
            networkRequest.setSslConfiguration(tls);
        }
        // Each request has a manager of its own, which goes with its reply: a manager keeps the credentials it
        // answered with and the trust its connections were opened with for its later requests, and flushing a
        // shared one would drop the transfers of the other requests under way.
        auto *manager = new QNetworkAccessManager(&m_owner);
        answerChallenges(manager);
        // The manager takes the upload device as a plain pointer and does not own it, so it has to
        // stay in the exchange while the request is sent.
        QNetworkReply *reply = manager->sendCustomRequest(networkRequest, request.method, exchange->upload.get());
        QObject::connect(reply, &QObject::destroyed, manager, &QObject::deleteLater);
        // The challenge handler is handed only the reply and finds the request through this
        // property. The pointer owns nothing, so it must be cleared before the exchange can go.
        reply->setProperty("exchange", QVariant::fromValue<void *>(exchange.get()));
        m_replies.insert(id, reply);
        const auto head = [reply] {
            platform::HttpClient::Response response;
            // Stays 0 while no status line has arrived, since an invalid attribute converts to 0.
            response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            for (const auto &pair : reply->rawHeaderPairs())
                response.headers.append(pair);
            response.url = reply->url();
            return response;
        };
        // The answer's body so far, with its length when the head gives one.
        const auto receiving = [reply, exchange, head](platform::HttpClient::Progress::Stage stage) {
            platform::HttpClient::Progress progress;
            progress.stage = stage;
            progress.head = head();
            progress.bytesReceived = exchange->received;
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            // A length of -1 tells the receiver that the server gave none, which differs from a
            // known length of 0.
            progress.bytesToReceive = length.isValid() ? length.toLongLong() : -1;
            exchange->request.progress(progress);
        };
        // The progress function may be empty. Here it decides whether the handlers are connected
        // at all, and readyRead tests it again before it reports.
        if (request.progress) {
            QObject::connect(reply, &QNetworkReply::uploadProgress, &m_owner, [exchange](qint64 sent, qint64 total) {
                platform::HttpClient::Progress progress;
                progress.bytesSent = sent;
                progress.bytesToSend = total;
                exchange->request.progress(progress);
            });
            QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_owner,
                [receiving] { receiving(platform::HttpClient::Progress::Stage::Head); });
        }
        // The body is taken as it comes: into its file, or held until it passes its limit.
        QObject::connect(reply, &QNetworkReply::readyRead, &m_owner, [reply, exchange, receiving] {
            const QByteArray data = reply->readAll();
            exchange->received += data.size();
            if (exchange->request.progress && !data.isEmpty())
                receiving(platform::HttpClient::Progress::Stage::Receiving);
            if (exchange->download) {
                // Only the first failed write aborts. The flag is set before abort, because abort
                // can run the finished handler before it returns, and that handler reads it.
                if (exchange->download->write(data) != data.size() && !exchange->writeFailed) {
                    exchange->writeFailed = true;
                    reply->abort();
                }
                return;
            }
            // The data was already read above, so whatever still arrives after the limit is
            // dropped and not held.
            if (exchange->tooLarge)
                return;
            exchange->body.append(data);
            const qint64 limit = exchange->request.maxReplyBytes;
            // A limit of 0 or less means none. With a limit of 10, chunks of 6 and 6 bytes make
            // 12: the body is cut to 10 and the request aborted, while exactly 10 bytes pass.
            if (limit > 0 && exchange->body.size() > limit) {
                exchange->tooLarge = true;
                exchange->body.truncate(limit);
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, &m_owner,
            [this, id, reply, exchange, completion = std::move(completion)]() mutable {
                // The id is forgotten first, so a cancel from inside the completion finds nothing
                // to abort.
                m_replies.remove(id);
                reply->deleteLater();
                platform::HttpClient::Response response;
                response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                for (const auto &pair : reply->rawHeaderPairs())
                    response.headers.append(pair);
                response.url = reply->url();
                // Bytes may be left that no readyRead handler took; they belong to the answer and
                // are added to the file or the body.
                const QByteArray rest = reply->readAll();
                if (exchange->download) {
                    if (exchange->download->write(rest) != rest.size())
                        exchange->writeFailed = true;
                    // Written data can still sit in the file's buffer, so a full disk may show
                    // only at the flush.
                    if (!exchange->download->flush())
                        exchange->writeFailed = true;
                    exchange->download->close();
                } else if (!exchange->tooLarge) {
                    exchange->body.append(rest);
                }
                const qint64 limit = exchange->request.maxReplyBytes;
                response.body = std::move(exchange->body);
                // The limit is tested again because the last bytes never went through the
                // readyRead check: 90 held and 20 left over make 110, which passes a limit of 100.
                response.tooLarge
                    = !exchange->download && (exchange->tooLarge || (limit > 0 && response.body.size() > limit));
                // The order matters: passing the limit and failing to write both abort the reply,
                // so its own error would otherwise hide the cause.
                if (response.tooLarge) {
                    response.body.truncate(limit);
                    response.error = QStringLiteral("The reply passed its size limit of %1 bytes").arg(limit);
                } else if (exchange->writeFailed) {
                    response.error = QStringLiteral("The answer could not be written to its file");
                } else if (reply->error() != QNetworkReply::NoError) {
                    // Qt numbers errors of the connection and the proxy below ContentAccessDenied
                    // and those that a server's answer stands for from there on. A 404 thus keeps
                    // its status and gets only the text, while a connection closed in the middle
                    // of a 200 also gets kConnectionLost.
                    response.error = reply->errorString();
                    // Lost mid-answer counts as no answer, whatever the head said.
                    if (response.status == 0 || reply->error() < QNetworkReply::ContentAccessDenied)
                        response.networkErrorCode
                            = networkErrorCode(reply->error(), exchange->request.transferTimeoutMs > 0);
                } else if (response.status >= 300 && !exchange->request.followRedirects) {
                    // Qt sees no error in a redirect it was told not to follow, so without this
                    // branch a 302 would look like a success.
                    response.error = QStringLiteral("The server answered %1").arg(response.status);
                }
                // The reply lives on until the event loop deletes it, so it must not keep a
                // pointer to the exchange.
                reply->setProperty("exchange", QVariant());
                completion(response);
            });
    }

    void cancel(platform::HttpClient::RequestId id) override
    {
        // An id that is unknown or already finished gives null, and cancelling it does nothing.
        // For a running request the completion is dropped without being called.
        QNetworkReply *reply = m_replies.take(id);
        if (!reply)
            return;
        // Without its handlers the abort answers nobody, and the exchange (with its file) goes with them.
        QObject::disconnect(reply, nullptr, &m_owner, nullptr);
        reply->setProperty("exchange", QVariant());
        reply->abort();
        reply->deleteLater();
    }

private:
    static void answerChallenges(QNetworkAccessManager *manager)
    {
        QObject::connect(manager, &QNetworkAccessManager::authenticationRequired, manager,
            [](QNetworkReply *reply, QAuthenticator *authenticator) {
                // Credentials are given once: the first challenge finds a count of 0 and is
                // answered, while a second means they were refused, and repeating them would only
                // fail again. After a redirect to another origin they are not given at all.
                auto *exchange = static_cast<Exchange *>(reply->property("exchange").value<void *>());
                // Left unanswered, the request ends as refused.
                if (!exchange || exchange->request.user.isEmpty() || exchange->challenges++ > 0
                    || !sameOrigin(reply->url(), exchange->request.url))
                    return;
                authenticator->setUser(exchange->request.user);
                authenticator->setPassword(exchange->request.password);
            });
    }

    // Parent of the requests' managers, and the context of every connection made here.
    QObject m_owner;
    // Replies under way, by request.
    QHash<platform::HttpClient::RequestId, QNetworkReply *> m_replies;
};

} // namespace

QS_MODULE_ENTRY_POINT platform::HttpClient::Transport *qsHttpTransportCreate()
{
    // Nothing here keeps the pointer, so the caller owns the transport and has to delete it.
    return new QtHttpTransport;
}
