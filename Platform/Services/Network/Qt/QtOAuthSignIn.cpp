// The network module's OAuth 2 sign-in on Qt's NetworkAuth: the code flow with state and PKCE, and a listener on
// 127.0.0.1 for the browser's one redirect.

#include "Platform/Services/Network/OAuthSignIn.h"
#include "Platform/Services/Network/Qt/BrowserSignIn.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>

#include <memory>

namespace {

// The size must be a multiple of 4, because the generator fills whole 32-bit words and would leave
// a remainder unset. For 48 bytes it fills 12 words, which become 64 characters without padding,
// within the 43 to 128 that PKCE allows.
QByteArray randomUrlSafe(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Sends the user to the authorize page, checks what the browser brings back, and lets Qt's flow
// trade the code for tokens. Success and each kind of failure end in finish, which reports only
// the first of them.
class QtOAuthSignIn final
    : public BrowserSignIn<platform::OAuthSignIn::Flow, QOAuth2AuthorizationCodeFlow, platform::OAuthSignIn::Result>
{
public:
    void start(const platform::OAuthSignIn::Settings &settings, platform::OAuthSignIn::PageOpener openPage,
        platform::OAuthSignIn::Completion completion) override
    {
        if (!prepare(settings.extraCaCertificates, std::move(completion)))
            return;
        m_flow->setAuthorizationUrl(settings.authorizeUrl);
        m_flow->setAccessTokenUrl(settings.tokenUrl);
        m_flow->setClientIdentifier(settings.clientId);
        m_flow->setClientIdentifierSharedKey(settings.clientSecret);
        if (!settings.scope.isEmpty())
            m_flow->setScope(settings.scope);

        // PKCE: the page gets the hash of a secret that only the token request shows.
        const QByteArray verifier = randomUrlSafe(48);
        // The hash is taken over the verifier's encoded text, not its raw bytes, because that text
        // is what the server receives and hashes again. The 32 bytes of SHA-256 give 43
        // characters.
        const QByteArray challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // Copied, like the other values the function below captures, because the flow calls it
        // again for the token request, long after start has returned and the settings may be gone.
        const auto extra = settings.extraAuthorizeParameters;
        // The listener closes once the browser came back, so the token request names the address it had.
        const QString redirect = m_handler->callback();
        m_flow->setModifyParametersFunction([verifier, challenge, extra, redirect](
                                                QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant> *parameters) {
            // The page gets only the challenge, and the verifier waits for the token request.
            // Sending the verifier with the page would show it to the browser and undo the
            // protection.
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                parameters->insert(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
                parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
                for (const auto &[name, value] : extra)
                    parameters->insert(name, value);
            } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
                parameters->insert(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
                // Replaced and not inserted: the map can hold several values under one name, and
                // the request must carry a single redirect address, the same one the page was
                // given.
                parameters->replace(QStringLiteral("redirect_uri"), redirect);
            }
        });

        QObject::connect(m_flow.get(), &QAbstractOAuth::authorizeWithBrowser, m_flow.get(),
            [openPage](const QUrl &page) { openPage(page); });
        // After the flow's own handling, which asks for the token only when the state matches.
        QObject::connect(m_handler.get(), &QAbstractOAuthReplyHandler::callbackReceived, m_flow.get(),
            [this](const QVariantMap &values) {
                // One redirect is enough, so the listener closes whatever it brought. A refusal is
                // tested first because it carries no code and would otherwise be reported as a
                // missing one. A good answer passes all three tests, and the sign-in goes on with
                // the flow's token request.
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
            // An expiry the flow does not know is an invalid date, and converting it to UTC leaves
            // it invalid.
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
                // The token request follows no redirect, so the reply's address is still the one
                // asked for. Successful replies are left to the granted handler.
                if (reply->url() == tokenUrl && reply->error() != QNetworkReply::NoError)
                    finish(QStringLiteral("The sign-in's token request failed: %1").arg(reply->errorString()));
            });
        // Builds the page address and emits authorizeWithBrowser, so the handlers and the
        // parameter function have to be in place before it.
        m_flow->grant();
    }

    // May be called before start, when there is no listener yet. The flow is not stopped, but with
    // the completion gone whatever it still signals ends in finish without a report.
    void cancel() override
    {
        if (m_handler)
            m_handler->close();
        // Also lets go of what the completion holds.
        m_completion = nullptr;
    }
};

} // namespace

// The unmangled, visible symbol can be looked up by name. Each call makes a new sign-in, which the
// caller owns.
extern "C" __attribute__((visibility("default"))) platform::OAuthSignIn::Flow *qsOAuthSignInCreate()
{
    return new QtOAuthSignIn;
}
