// The network module: platform::HttpClient's requests on Qt's network library, loaded by the program at its first
// request.

#include "Platform/Services/Network/HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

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
        QObject::connect(reply, &QNetworkReply::finished, &m_manager, [reply, completion = std::move(completion)] {
            reply->deleteLater();
            platform::HttpClient::Response response;
            response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            response.body = reply->readAll();
            if (reply->error() != QNetworkReply::NoError)
                response.error = reply->errorString();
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
