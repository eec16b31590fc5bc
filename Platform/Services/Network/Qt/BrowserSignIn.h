#pragma once

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QOAuthHttpServerReplyHandler>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <functional>
#include <memory>

// The token request trusts what the service's settings add, and follows no redirect: its body holds the secret.
class TokenNetworkAccess final : public QNetworkAccessManager
{
public:
    explicit TokenNetworkAccess(QByteArray extraCa)
        : m_extraCa(std::move(extraCa))
    { }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &original, QIODevice *data) override
    {
        QNetworkRequest request = original;
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (!m_extraCa.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates(tls.caCertificates() + QSslCertificate::fromData(m_extraCa, QSsl::Pem));
            request.setSslConfiguration(tls);
        }
        return QNetworkAccessManager::createRequest(op, request, data);
    }

private:
    QByteArray m_extraCa;
};

// What both sign-ins hold: the token requests' network access, the loopback listener for the browser's redirect and
// Qt's flow, and a completion that runs once.
template<class Interface, class OAuthFlow, class Result> class BrowserSignIn : public Interface
{
public:
    ~BrowserSignIn() override
    {
        if (m_flow)
            QObject::disconnect(m_flow.get(), nullptr, nullptr, nullptr);
        if (m_handler)
            QObject::disconnect(m_handler.get(), nullptr, nullptr, nullptr);
    }

protected:
    // Sets up the members; false (after finishing) when no listener could be had.
    bool prepare(const QByteArray &extraCa, std::function<void(const Result &)> completion)
    {
        m_completion = std::move(completion);
        m_network = std::make_unique<TokenNetworkAccess>(extraCa);
        m_flow = std::make_unique<OAuthFlow>(m_network.get());
        m_handler = std::make_unique<QOAuthHttpServerReplyHandler>(quint16(0), nullptr);
        // Only this machine may answer: listen on loopback alone.
        m_handler->close();
        if (!m_handler->listen(QHostAddress::LocalHost, 0)) {
            finish(QStringLiteral("The sign-in cannot listen for its answer"));
            return false;
        }
        m_flow->setReplyHandler(m_handler.get());
        return true;
    }

    void finish(const QString &error, Result result = {})
    {
        if (!m_completion)
            return;
        if (m_handler)
            m_handler->close();
        result.error = error;
        const auto completion = std::exchange(m_completion, nullptr);
        completion(result);
    }

    std::function<void(const Result &)> m_completion;
    std::unique_ptr<TokenNetworkAccess> m_network;
    std::unique_ptr<QOAuthHttpServerReplyHandler> m_handler;
    std::unique_ptr<OAuthFlow> m_flow;
};
