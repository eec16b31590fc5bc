#pragma once

#include "Platform/Services/Network/HttpClient.h"
#include "Platform/Services/Network/OAuthTokens.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// The Dropbox account of the application: its key and secret, the linked account and its tokens (kept in the
// keychain only), and where the API answers. The link comes back to the application as a URL on the scheme
// "db-<app key>" carrying "uid"; it links only the account whose tokens the sign-in just stored, so that no other
// program can link an account by sending that URL. Main thread, except the token accessors, which clients on other
// threads use.
class DropboxSession : public std::enable_shared_from_this<DropboxSession>
{
public:
    static const QString kKeychainService; // "Dropbox"

    using Credentials = OAuthTokens;

    // Called when Dropbox no longer accepts the linked account's credentials.
    using AuthorizationFailureHandler = std::function<void(const QString &userId)>;
    // The link's end: the callback URL to hand to the application's URL handler, or an empty URL with the reason.
    using LinkCompletion = std::function<void(const QUrl &callback, const QString &error)>;
    // What runs the sign-in in a browser: the network module's, or a test's.
    using LinkFlow = std::function<void(const std::shared_ptr<DropboxSession> &session, LinkCompletion completion)>;

    DropboxSession(const QString &appKey, const QString &appSecret, const QString &root);
    ~DropboxSession();

    static std::shared_ptr<DropboxSession> sharedSession();
    static void setSharedSession(std::shared_ptr<DropboxSession> session);
    static QString version();

    const QString &appKey() const { return m_appKey; }
    const QString &appSecret() const { return m_appSecret; }
    const QString &root() const { return m_root; }
    // Reads the keychain the first time it is asked.
    bool isLinked() const;
    QString userId() const;

    // True when the URL is this session's link callback ("db-<app key>://…"); a callback that carries "uid" and
    // no "error" links that user when the sign-in stored tokens for it.
    bool handleOpenURL(const QUrl &url);
    // Query parameters of a callback URL, escapes removed.
    static QHash<QString, QString> parseURLParameters(const QString &query);

    // Starts the sign-in; the completion runs on the main thread.
    void link(LinkCompletion completion);
    static void setLinkFlowForTesting(LinkFlow flow);
    // Revokes the tokens at Dropbox, forgets them and unlinks.
    void unlink();

    void setAuthorizationFailureHandler(AuthorizationFailureHandler handler) { m_onFailure = std::move(handler); }
    // What the client does when Dropbox refuses the credentials: the account is unlinked, its tokens forgotten and
    // the handler told.
    void authorizationFailed();

    // Scheme, host and port that stand for every Dropbox endpoint (API, content and sign-in page), their paths kept.
    // Plain http is taken only for a loopback host; false refuses the base.
    bool setEndpointBase(const QUrl &base);
    QUrl apiURL(const QString &path) const;
    QUrl contentURL(const QString &path) const;
    QUrl authorizeURL() const;
    // Certificates trusted besides the system's own for every request of this account.
    void setExtraCaCertificates(const QByteArray &pem) { m_extraCa = pem; }
    const QByteArray &extraCaCertificates() const { return m_extraCa; }

    // The tokens of the linked (or just signed-in) account; any thread.
    std::optional<Credentials> credentials() const;
    // Keeps a signed-in account's tokens (in the keychain and for the callback that links it); any thread.
    bool storeCredentials(const Credentials &credentials);

private:
    void loadStoredCredentials() const;

    QString m_appKey;
    QString m_appSecret;
    QString m_root;
    QUrl m_base;
    QByteArray m_extraCa;
    AuthorizationFailureHandler m_onFailure;
    mutable std::mutex m_mutex;
    mutable bool m_loaded = false;
    mutable std::optional<Credentials> m_credentials;
    mutable QString m_userId;
    std::unique_ptr<HttpClient> m_revoker;
};

} // namespace platform
