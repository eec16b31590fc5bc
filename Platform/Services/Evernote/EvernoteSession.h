#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

class EvernoteNoteStore;

// The Evernote account a host signs in to with its consumer key and secret, shared by the process: OAuth 1.0a in the
// browser, the token and the address of the user's note store in the keychain and nowhere else. Any thread; the
// sign-in on the main thread.
class EvernoteSession : public std::enable_shared_from_this<EvernoteSession>
{
public:
    static const QString kKeychainService; // "Evernote"
    static const QString kErrorDomain;
    // EDAMErrorCode values the session acts on.
    static constexpr int kInvalidAuth = 8;
    static constexpr int kAuthExpired = 9;
    static constexpr int kRateLimitReached = 19;

    struct Credentials
    {
        QString token;
        QUrl noteStoreUrl;
        QString userId;
        // Invalid: no known end.
        QDateTime expiresAt;
    };

    // Configures the shared session: the service's own host, or its sandbox host.
    static void setSharedSessionHost(const QString &consumerKey, const QString &consumerSecret, bool sandbox);
    // None until a host configured one.
    static std::shared_ptr<EvernoteSession> sharedSession();
    static void resetSharedSessionForTesting();

    EvernoteSession(QString consumerKey, QString consumerSecret, QString host);

    // Scheme, host and port of every endpoint (sign-in and note store), paths kept; plain http only on loopback.
    // False refuses it.
    bool setEndpointBase(const QUrl &base);
    void setExtraCaCertificates(const QByteArray &pem) { m_extraCa = pem; }
    const QByteArray &extraCaCertificates() const { return m_extraCa; }

    // Whether a token is stored that has not passed its end.
    bool isAuthenticated() const;
    std::optional<Credentials> credentials() const;
    // The sign-in in the browser; `completion` runs once on the main thread, with a null error on success.
    void authenticate(std::function<void(const Error &)> completion);
    void logout();
    // Sign-ins come back to a listener of their own: no URL ends one.
    bool handleOpenURL(const QUrl &url) const;
    // The service refused `token` as expired or invalid: it is forgotten, so that the next use signs in again.
    void tokenRefused(const QString &token);

    // The user's own note store; none when not signed in.
    std::shared_ptr<EvernoteNoteStore> primaryNoteStore();
    // Whether the token may be sent to `url`: the service's own scheme, host and port.
    bool isServiceHost(const QUrl &url) const;

private:
    QUrl serviceURL(const QString &path) const;
    bool store(const Credentials &credentials);

    QString m_consumerKey;
    QString m_consumerSecret;
    QString m_host;
    QUrl m_base;
    QByteArray m_extraCa;
    mutable std::mutex m_mutex;
    mutable bool m_loaded = false;
    mutable std::optional<Credentials> m_credentials;
    std::weak_ptr<EvernoteNoteStore> m_primaryNoteStore;
};

} // namespace platform
