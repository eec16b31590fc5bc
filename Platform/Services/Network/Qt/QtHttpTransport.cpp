// The network module: platform::HttpClient's requests on Qt's network library, loaded by the program at its first
// request.

#include "Platform/Services/Network/HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace {

class QtHttpTransport final : public platform::HttpClient::Transport
{
public:
    ~QtHttpTransport() override
    {
        // The manager takes its replies with it; those still under way must not answer a client that is gone.
        for (QNetworkReply *reply : m_manager.findChildren<QNetworkReply *>())
            QObject::disconnect(reply, nullptr, &m_manager, nullptr);
    }

    void get(const platform::HttpClient::Request &request, platform::HttpClient::Completion completion) override
    {
        QNetworkRequest networkRequest(request.url);
        if (request.transferTimeoutMs > 0)
            networkRequest.setTransferTimeout(request.transferTimeoutMs);
        for (const auto &[name, value] : request.headers)
            networkRequest.setRawHeader(name, value);
        QNetworkReply *reply = m_manager.get(networkRequest);
        // The body is taken as it comes, so that one passing its limit is stopped before it fills the memory.
        auto body = std::make_shared<QByteArray>();
        auto tooLarge = std::make_shared<bool>(false);
        const qint64 limit = request.maxReplyBytes;
        QObject::connect(reply, &QNetworkReply::readyRead, &m_manager, [reply, body, tooLarge, limit] {
            if (*tooLarge)
                return;
            body->append(reply->readAll());
            if (limit > 0 && body->size() > limit) {
                *tooLarge = true;
                body->truncate(limit);
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, &m_manager,
            [reply, body, tooLarge, limit, completion = std::move(completion)] {
                reply->deleteLater();
                platform::HttpClient::Response response;
                response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (!*tooLarge)
                    body->append(reply->readAll());
                response.body = std::move(*body);
                response.tooLarge = *tooLarge || (limit > 0 && response.body.size() > limit);
                if (response.tooLarge) {
                    response.body.truncate(limit);
                    response.error = QStringLiteral("The reply passed its size limit of %1 bytes").arg(limit);
                } else if (reply->error() != QNetworkReply::NoError) {
                    response.error = reply->errorString();
                }
                completion(response);
            });
    }

private:
    QNetworkAccessManager m_manager;
};

} // namespace

extern "C" __attribute__((visibility("default"))) platform::HttpClient::Transport *qsHttpTransportCreate()
{
    return new QtHttpTransport;
}
