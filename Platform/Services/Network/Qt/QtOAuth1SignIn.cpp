// The network module's OAuth 1.0a sign-in on Qt's NetworkAuth (HMAC-SHA1 signatures), with a listener on 127.0.0.1
// for the browser's one redirect.

#include "Platform/Services/Network/OAuthSignIn.h"
#include "Platform/Services/Network/Qt/BrowserSignIn.h"

#include <QHostAddress>
#include <QOAuth1>
#include <QOAuthHttpServerReplyHandler>
#include <QTimer>

#include <memory>

namespace {

// Runs the three steps of OAuth 1.0a: a temporary token, the user's consent in the browser, then
// the lasting token. Several signals can report the same failure; finish lets only the first
// through. The callback flag is never set back, so one object serves one sign-in.
class QtOAuth1SignIn final
    : public BrowserSignIn<platform::OAuthSignIn::OAuth1Flow, QOAuth1, platform::OAuthSignIn::OAuth1Result>
{
public:
    void start(const platform::OAuthSignIn::OAuth1Settings &settings, platform::OAuthSignIn::PageOpener openPage,
        platform::OAuthSignIn::OAuth1Completion completion) override
    {
        if (!prepare(settings.extraCaCertificates, std::move(completion)))
            return;
        m_flow->setSignatureMethod(QOAuth1::SignatureMethod::Hmac_Sha1);
        m_flow->setClientCredentials(settings.consumerKey, settings.consumerSecret);
        m_flow->setTemporaryCredentialsUrl(settings.temporaryCredentialsUrl);
        m_flow->setAuthorizationUrl(settings.authorizeUrl);
        m_flow->setTokenCredentialsUrl(settings.tokenCredentialsUrl);

        // The flow emits this once it has the temporary token. Its token() later gives the lasting
        // one instead, so the temporary one is saved now for comparison with the browser's answer.
        QObject::connect(
            m_flow.get(), &QAbstractOAuth::authorizeWithBrowser, m_flow.get(), [this, openPage](const QUrl &page) {
                // The browser must come back with the temporary token this page was made for.
                m_temporaryToken = m_flow->token();
                if (m_temporaryToken.isEmpty())
                    finish(QStringLiteral("The sign-in's answer could not be read"));
                else
                    openPage(page);
            });
        // Before the flow's own handling, which would ask for the token whatever came back.
        QObject::connect(m_handler.get(), &QAbstractOAuthReplyHandler::callbackReceived, m_flow.get(),
            [this](const QVariantMap &values) {
                // Set before the checks, because the network handler below uses it to tell which
                // of the two requests an answer belongs to.
                m_callbackReceived = true;
                m_handler->close();
                // An answer without a token reads as an empty string, which would equal an empty
                // saved token, so the empty case is rejected by itself. A matching answer without
                // a verifier means the user did not consent.
                if (values.value(QStringLiteral("oauth_token")).toString() != m_temporaryToken
                    || m_temporaryToken.isEmpty())
                    finish(QStringLiteral("The sign-in answer did not match its request"));
                else if (values.value(QStringLiteral("oauth_verifier")).toString().isEmpty())
                    finish(QStringLiteral("The sign-in was refused"));
            });
        // The token answer's fields besides the token itself (a user, where the user's data lives).
        QObject::connect(m_handler.get(), &QAbstractOAuthReplyHandler::tokensReceived, m_flow.get(),
            [this](const QVariantMap &tokens) { m_lastTokens = tokens; });
        // The extra fields come from the last answer read, and the token and its secret are taken
        // out so that they are handed over only in their own members.
        QObject::connect(m_flow.get(), &QAbstractOAuth::granted, m_flow.get(), [this] {
            platform::OAuthSignIn::OAuth1Result result;
            result.token = m_flow->token();
            result.tokenSecret = m_flow->tokenSecret();
            result.extra = m_lastTokens;
            result.extra.remove(QStringLiteral("oauth_token"));
            result.extra.remove(QStringLiteral("oauth_token_secret"));
            finish(QString(), result);
        });
        QObject::connect(m_flow.get(), &QAbstractOAuth::requestFailed, m_flow.get(),
            [this](QAbstractOAuth::Error) { finish(QStringLiteral("The sign-in failed")); });
        // Both addresses are compared without their query, so parameters carried there do not hide
        // which request a reply answers.
        const QUrl temporaryUrl = settings.temporaryCredentialsUrl.adjusted(QUrl::RemoveQuery);
        const QUrl tokenUrl = settings.tokenCredentialsUrl.adjusted(QUrl::RemoveQuery);
        QObject::connect(m_network.get(), &QNetworkAccessManager::finished, m_flow.get(),
            [this, temporaryUrl, tokenUrl](QNetworkReply *reply) {
                const QUrl asked = reply->request().url().adjusted(QUrl::RemoveQuery);
                if (asked != temporaryUrl && asked != tokenUrl)
                    return;
                // The flow may report the same failure through requestFailed. Whichever comes
                // first ends the sign-in, and the other finds no completion.
                if (reply->error() != QNetworkReply::NoError) {
                    finish(QStringLiteral("The sign-in's request failed: %1").arg(reply->errorString()));
                    return;
                }
                // An answer the flow could not read moves it nowhere and tells nothing: end the sign-in there.
                const QAbstractOAuth::Status expected = !m_callbackReceived
                    ? QAbstractOAuth::Status::TemporaryCredentialsReceived
                    : QAbstractOAuth::Status::Granted;
                // The check waits one turn of the event loop so that the flow can first handle
                // this same reply and move its status. A readable first answer leaves
                // TemporaryCredentialsReceived and a readable second one Granted; any other status
                // ends the sign-in. The expected value is fixed now, since the browser may come
                // back in between.
                QTimer::singleShot(0, m_flow.get(), [this, expected] {
                    if (m_flow->status() != expected)
                        finish(QStringLiteral("The sign-in's answer could not be read"));
                });
            });
        // Comes last, with the handlers already connected, because it sends the first request.
        m_flow->grant();
    }

private:
    QString m_temporaryToken;
    bool m_callbackReceived = false;
    // Overwritten by each token answer, so at the grant it holds the fields of the second one.
    QVariantMap m_lastTokens;
};

} // namespace

// C linkage and default visibility keep the symbol findable by its plain name, so renaming it
// breaks a lookup by name. The caller owns the object returned.
extern "C" __attribute__((visibility("default"))) platform::OAuthSignIn::OAuth1Flow *qsOAuth1SignInCreate()
{
    return new QtOAuth1SignIn;
}
