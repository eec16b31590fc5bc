// The network module's OAuth 2 sign-in on Qt's NetworkAuth: the code flow with state and PKCE, and a listener on
// 127.0.0.1 for the browser's one redirect.

#include "Platform/Services/Network/OAuthSignIn.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <memory>

namespace {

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

QByteArray randomUrlSafe(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

class QtOAuthSignIn final : public platform::OAuthSignIn::Flow
{
public:
    void start(const platform::OAuthSignIn::Settings &settings, platform::OAuthSignIn::PageOpener openPage,
        platform::OAuthSignIn::Completion completion) override
    {
        m_completion = std::move(completion);
        m_network = std::make_unique<TokenNetworkAccess>(settings.extraCaCertificates);
        m_flow = std::make_unique<QOAuth2AuthorizationCodeFlow>(m_network.get());
        m_flow->setAuthorizationUrl(settings.authorizeUrl);
        m_flow->setAccessTokenUrl(settings.tokenUrl);
        m_flow->setClientIdentifier(settings.clientId);
        m_flow->setClientIdentifierSharedKey(settings.clientSecret);
        if (!settings.scope.isEmpty())
            m_flow->setScope(settings.scope);

        m_handler = std::make_unique<QOAuthHttpServerReplyHandler>(quint16(0), nullptr);
        // Only this machine may answer: listen on loopback alone.
        m_handler->close();
        if (!m_handler->listen(QHostAddress::LocalHost, 0)) {
            finish(QStringLiteral("The sign-in cannot listen for its answer"));
            return;
        }
        m_flow->setReplyHandler(m_handler.get());

        // PKCE: the page gets the hash of a secret that only the token request shows.
        const QByteArray verifier = randomUrlSafe(48);
        const QByteArray challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        const auto extra = settings.extraAuthorizeParameters;
        // The listener closes once the browser came back, so the token request names the address it had.
        const QString redirect = m_handler->callback();
        m_flow->setModifyParametersFunction([verifier, challenge, extra, redirect](
                                                QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant> *parameters) {
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                parameters->insert(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
                parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
                for (const auto &[name, value] : extra)
                    parameters->insert(name, value);
            } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
                parameters->insert(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
                parameters->replace(QStringLiteral("redirect_uri"), redirect);
            }
        });

        QObject::connect(m_flow.get(), &QAbstractOAuth::authorizeWithBrowser, m_flow.get(),
            [openPage](const QUrl &page) { openPage(page); });
        // After the flow's own handling, which asks for the token only when the state matches.
        QObject::connect(m_handler.get(), &QAbstractOAuthReplyHandler::callbackReceived, m_flow.get(),
            [this](const QVariantMap &values) {
                m_handler->close();
                if (values.contains(QStringLiteral("error")))
                    finish(QStringLiteral("The sign-in was refused: %1")
                               .arg(values.value(QStringLiteral("error")).toString()));
                else if (values.value(QStringLiteral("state")).toString() != m_flow->state())
                    finish(QStringLiteral("The sign-in answer did not match its request"));
                else if (values.value(QStringLiteral("code")).toString().isEmpty())
                    finish(QStringLiteral("The sign-in answer carried no code"));
            });
        QObject::connect(m_flow.get(), &QAbstractOAuth::granted, m_flow.get(), [this] {
            platform::OAuthSignIn::Result result;
            result.accessToken = m_flow->token();
            result.refreshToken = m_flow->refreshToken();
            result.expiresAt = m_flow->expirationAt().toUTC();
            result.extra = m_flow->extraTokens();
            finish(QString(), result);
        });
        QObject::connect(m_flow.get(), &QAbstractOAuth2::error, m_flow.get(),
            [this](const QString &error, const QString &description, const QUrl &) {
                finish(QStringLiteral("The sign-in failed: %1 %2").arg(error, description));
            });
        // A refused token request ends in no signal of the flow's: its reply tells.
        const QUrl tokenUrl = settings.tokenUrl;
        QObject::connect(
            m_network.get(), &QNetworkAccessManager::finished, m_flow.get(), [this, tokenUrl](QNetworkReply *reply) {
                if (reply->url() == tokenUrl && reply->error() != QNetworkReply::NoError)
                    finish(QStringLiteral("The sign-in's token request failed: %1").arg(reply->errorString()));
            });
        m_flow->grant();
    }

    void cancel() override
    {
        if (m_handler)
            m_handler->close();
        // Also lets go of what the completion holds.
        m_completion = nullptr;
    }

    ~QtOAuthSignIn() override
    {
        if (m_flow)
            QObject::disconnect(m_flow.get(), nullptr, nullptr, nullptr);
        if (m_handler)
            QObject::disconnect(m_handler.get(), nullptr, nullptr, nullptr);
    }

private:
    void finish(const QString &error, platform::OAuthSignIn::Result result = {})
    {
        if (!m_completion)
            return;
        if (m_handler)
            m_handler->close();
        result.error = error;
        const auto completion = std::exchange(m_completion, nullptr);
        completion(result);
    }

    platform::OAuthSignIn::Completion m_completion;
    std::unique_ptr<TokenNetworkAccess> m_network;
    std::unique_ptr<QOAuthHttpServerReplyHandler> m_handler;
    std::unique_ptr<QOAuth2AuthorizationCodeFlow> m_flow;
};

} // namespace

extern "C" __attribute__((visibility("default"))) platform::OAuthSignIn::Flow *qsOAuthSignInCreate()
{
    return new QtOAuthSignIn;
}
