#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace platform {

// The Dropbox account of the application: its key and secret, and whether an account is linked. The link comes back
// to the application as a URL on the scheme "db-<app key>". Until the Dropbox client is built no account links; the
// session only recognises its callback. Main thread.
class DropboxSession
{
public:
    // Called when Dropbox no longer accepts the linked account's credentials.
    using AuthorizationFailureHandler = std::function<void(const QString &userId)>;

    DropboxSession(const QString &appKey, const QString &appSecret, const QString &root);
    ~DropboxSession();

    static std::shared_ptr<DropboxSession> sharedSession();
    static void setSharedSession(std::shared_ptr<DropboxSession> session);
    static QString version();

    const QString &appKey() const { return m_appKey; }
    const QString &root() const { return m_root; }
    bool isLinked() const { return !m_userId.isEmpty(); }
    const QString &userId() const { return m_userId; }

    // True when the URL is this session's link callback ("db-<app key>://…"); a callback that carries "uid" and
    // no "error" links that user.
    bool handleOpenURL(const QUrl &url);

    void setAuthorizationFailureHandler(AuthorizationFailureHandler handler) { m_onFailure = std::move(handler); }
    // What the client does when Dropbox refuses the credentials: the account is unlinked and the handler told.
    void authorizationFailed();

private:
    QString m_appKey;
    QString m_appSecret;
    QString m_root;
    QString m_userId;
    AuthorizationFailureHandler m_onFailure;
};

} // namespace platform
