#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>

namespace platform {

// An OAuth 2 sign-in in the user's browser: the code flow with state and PKCE, its answer taken by a listener on
// 127.0.0.1 that serves one request and closes. Run by the network module, which the first sign-in loads. Main
// thread.
class OAuthSignIn
{
public:
    struct Settings
    {
        QUrl authorizeUrl;
        QUrl tokenUrl;
        QString clientId;
        QString clientSecret;
        QString scope;
        // Added to the page's address (a service's own switches).
        QList<QPair<QString, QString>> extraAuthorizeParameters;
        // Certificates trusted besides the system's own.
        QByteArray extraCaCertificates;
    };

    struct Result
    {
        // Empty when the sign-in succeeded.
        QString error;
        QString accessToken;
        QString refreshToken;
        // Invalid when the service gave no lifetime.
        QDateTime expiresAt;
        // The token answer's other fields (a user id, say).
        QVariantMap extra;
    };

    using Completion = std::function<void(const Result &)>;
    using PageOpener = std::function<void(const QUrl &)>;

    // What the network module implements.
    class Flow
    {
    public:
        // Inline, so that the module needs nothing of the program that loads it.
        virtual ~Flow() = default;
        virtual void start(const Settings &settings, PageOpener openPage, Completion completion) = 0;
        // Closes the listener; the completion never runs.
        virtual void cancel() = 0;
    };

    // OAuth 1.0a (RFC 5849, HMAC-SHA1): temporary credentials, the page, the token with the verifier the browser
    // brings back to the listener.
    struct OAuth1Settings
    {
        QUrl temporaryCredentialsUrl;
        QUrl authorizeUrl;
        QUrl tokenCredentialsUrl;
        QString consumerKey;
        QString consumerSecret;
        QByteArray extraCaCertificates;
    };

    struct OAuth1Result
    {
        // Empty when the sign-in succeeded.
        QString error;
        QString token;
        QString tokenSecret;
        // The token answer's other fields, as the service named them.
        QVariantMap extra;
    };

    using OAuth1Completion = std::function<void(const OAuth1Result &)>;

    class OAuth1Flow
    {
    public:
        virtual ~OAuth1Flow() = default;
        virtual void start(const OAuth1Settings &settings, PageOpener openPage, OAuth1Completion completion) = 0;
    };

    // Ends a sign-in under way: its listener closes and its completion never runs. Nothing once it has answered.
    using Cancel = std::function<void()>;

    // Opens the sign-in page with the desktop's browser; `completion` runs once, on the main thread, unless the
    // sign-in is cancelled first. `opened` is told the page's address once it has been opened.
    static Cancel signIn(const Settings &settings, Completion completion, PageOpener opened = {});
    // The same for OAuth 1.0a; `completion` runs once, on the main thread.
    static void signInOAuth1(const OAuth1Settings &settings, OAuth1Completion completion);
    // Opens a sign-in page as signIn does: in the desktop's browser, or where a test said.
    static void openPage(const QUrl &page);
    // Tests open the page themselves (none puts back the browser).
    static void setPageOpenerForTesting(PageOpener opener);
};

} // namespace platform

using QsOAuthSignInEntryPoint = platform::OAuthSignIn::Flow *(*)();
#define QS_OAUTH_SIGN_IN_ENTRY_POINT "qsOAuthSignInCreate"
using QsOAuth1SignInEntryPoint = platform::OAuthSignIn::OAuth1Flow *(*)();
#define QS_OAUTH1_SIGN_IN_ENTRY_POINT "qsOAuth1SignInCreate"
