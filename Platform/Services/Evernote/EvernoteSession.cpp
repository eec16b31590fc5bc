/*
 * Keeps one Evernote sign-in in memory and in the keychain, and hands out note stores that use it.
 * credentials() fills m_credentials from the keychain on first need; from then on m_loaded makes
 * memory the authority, even when it holds nothing. authenticate() runs the browser sign-in,
 * checks the answer and passes it to store(); tokenRefused() ends in logout(), which empties both
 * places. m_mutex covers only the fields in memory and is released before any keychain call. The
 * session has to be owned by a shared_ptr, because authenticate() and primaryNoteStore() take
 * pointers to it from itself.
 */
#include "Platform/Services/Evernote/EvernoteSession.h"

#include "Platform/Foundation/System/ProcessState.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/Evernote/EvernoteNoteStore.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "Platform/Services/Network/OAuthSignIn.h"
#include "Platform/Services/Network/OAuthTokens.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace platform {

namespace {

// Guards sharedSlot(). Both are statics inside functions, so they are built on first use and do
// not depend on the order in which files initialise their globals.
std::mutex &sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<EvernoteSession> &sharedSlot()
{
    static std::shared_ptr<EvernoteSession> session;
    return session;
}

} // namespace

const QString EvernoteSession::kKeychainService = QStringLiteral("Evernote");
const QString EvernoteSession::kErrorDomain = QStringLiteral("EvernoteErrorDomain");

void EvernoteSession::setSharedSessionHost(const QString &consumerKey, const QString &consumerSecret, bool sandbox)
{
    auto session = std::make_shared<EvernoteSession>(consumerKey, consumerSecret,
        sandbox ? QStringLiteral("sandbox.evernote.com") : QStringLiteral("www.evernote.com"));
    // Hosts may configure the session again, but the reset point is added only the first time.
    static std::once_flag registered;
    std::call_once(registered, [] { ProcessState::addResetPoint(&EvernoteSession::resetSharedSessionForTesting); });
    const std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(session);
}

std::shared_ptr<EvernoteSession> EvernoteSession::sharedSession()
{
    // The pointer is copied under the lock, so a caller's session lives on when another one is
    // configured or the slot is reset.
    const std::lock_guard lock(sharedMutex());
    return sharedSlot();
}

void EvernoteSession::resetSharedSessionForTesting()
{
    const std::lock_guard lock(sharedMutex());
    sharedSlot().reset();
}

EvernoteSession::EvernoteSession(QString consumerKey, QString consumerSecret, QString host)
    : m_consumerKey(std::move(consumerKey))
    , m_consumerSecret(std::move(consumerSecret))
    , m_host(std::move(host))
{ }

bool EvernoteSession::setEndpointBase(const QUrl &base)
{
    // An empty base skips the check and takes the place of an earlier one; a refused base leaves
    // the earlier one in force.
    if (!base.isEmpty() && !OAuthTokens::isAcceptableEndpoint(base)) {
        SystemLog::write(QStringLiteral("Evernote endpoints refused: %1").arg(base.toDisplayString()));
        return false;
    }
    m_base = base;
    return true;
}

QUrl EvernoteSession::serviceURL(const QString &path) const
{
    return OAuthTokens::onBase(QUrl(QStringLiteral("https://") + m_host + path), m_base);
}

bool EvernoteSession::isServiceHost(const QUrl &url) const
{
    // Ports are compared as written: when the service URL names none, an address with an explicit
    // :443 does not match, although https would use the same port.
    const QUrl service = serviceURL(QStringLiteral("/"));
    return url.scheme() == service.scheme() && url.host().compare(service.host(), Qt::CaseInsensitive) == 0
        && url.port(-1) == service.port(-1);
}

std::optional<EvernoteSession::Credentials> EvernoteSession::credentials() const
{
    {
        // Loaded with no credentials means known to be signed out, which is answered here without
        // asking the keychain.
        const std::lock_guard lock(m_mutex);
        if (m_loaded)
            return m_credentials;
    }
    // Read without the lock: the keychain turns the event loop, in which others may ask too.
    std::optional<Credentials> stored;
    Error error;
    if (const std::optional<QString> item = Keychain::shared().readPassword(kKeychainService, m_consumerKey, &error)) {
        // Text that is not a JSON object gives an empty object, hence an empty token, and ends as
        // not signed in.
        const QJsonObject object = QJsonDocument::fromJson(item->toUtf8()).object();
        Credentials read;
        read.token = object.value(QStringLiteral("token")).toString();
        read.noteStoreUrl = QUrl(object.value(QStringLiteral("note_store_url")).toString());
        read.userId = object.value(QStringLiteral("uid")).toString();
        read.expiresAt = QDateTime::fromString(object.value(QStringLiteral("expires_at")).toString(), Qt::ISODate);
        if (!read.token.isEmpty() && read.noteStoreUrl.isValid())
            stored = read;
    } else if (error.code() != Keychain::NotFound) {
        SystemLog::write(QStringLiteral("Evernote credentials could not be read: %1").arg(error.description()));
    }
    const std::lock_guard lock(m_mutex);
    // store() or logout() may have run during the keychain read. What they set is newer and stays;
    // otherwise a sign-in just logged out could come back. A failed read is remembered as signed
    // out as well.
    if (!m_loaded) {
        m_loaded = true;
        m_credentials = std::move(stored);
    }
    return m_credentials;
}

bool EvernoteSession::isAuthenticated() const
{
    // A sign-in without a known end counts as valid; one that ends exactly now does not.
    const std::optional<Credentials> current = credentials();
    return current && (!current->expiresAt.isValid() || current->expiresAt > Clock::now());
}

bool EvernoteSession::store(const Credentials &credentials)
{
    {
        // Memory comes first, so the sign-in works in this process even when the keychain write
        // below fails.
        const std::lock_guard lock(m_mutex);
        m_loaded = true;
        m_credentials = credentials;
    }
    QJsonObject object {{QStringLiteral("token"), credentials.token},
        {QStringLiteral("note_store_url"), credentials.noteStoreUrl.toString()},
        {QStringLiteral("uid"), credentials.userId}};
    // Left out when there is no known end, which credentials() reads back as an invalid date. UTC
    // keeps the instant the same if the time zone changes.
    if (credentials.expiresAt.isValid())
        object.insert(QStringLiteral("expires_at"), credentials.expiresAt.toUTC().toString(Qt::ISODateWithMs));
    Error error;
    if (!Keychain::shared().storePassword(kKeychainService, m_consumerKey,
            QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)), &error)) {
        SystemLog::write(QStringLiteral("Evernote credentials could not be stored: %1").arg(error.description()));
        return false;
    }
    return true;
}

void EvernoteSession::logout()
{
    {
        // Stays loaded: with false here, a credentials() call before the deletion below could read
        // the old item back.
        const std::lock_guard lock(m_mutex);
        m_loaded = true;
        m_credentials.reset();
    }
    Error error;
    if (!Keychain::shared().deletePassword(kKeychainService, m_consumerKey, &error)
        && error.code() != Keychain::NotFound)
        SystemLog::write(QStringLiteral("Evernote credentials could not be removed: %1").arg(error.description()));
}

void EvernoteSession::tokenRefused(const QString &token)
{
    // Only the token in use is dropped. If a call went out with token A and the user has since
    // signed in with token B, the late refusal of A leaves B alone.
    const std::optional<Credentials> current = credentials();
    if (current && current->token == token) {
        SystemLog::write(QStringLiteral("Evernote refused the stored sign-in; the next use signs in again"));
        logout();
    }
}

bool EvernoteSession::handleOpenURL(const QUrl &) const
{
    return false;
}

std::shared_ptr<EvernoteNoteStore> EvernoteSession::primaryNoteStore()
{
    // Asked before the lock below, since credentials() takes the same mutex and would deadlock
    // inside it.
    const std::optional<Credentials> current = credentials();
    if (!current)
        return nullptr;
    // One object while the address stays and someone holds it, so that listings keep their client from page to
    // page. Held weakly: it holds the session.
    const std::lock_guard lock(m_mutex);
    std::shared_ptr<EvernoteNoteStore> noteStore = m_primaryNoteStore.lock();
    if (!noteStore || noteStore->url() != current->noteStoreUrl) {
        noteStore = std::make_shared<EvernoteNoteStore>(shared_from_this(), current->noteStoreUrl);
        m_primaryNoteStore = noteStore;
    }
    return noteStore;
}

void EvernoteSession::authenticate(std::function<void(const Error &)> completion)
{
    OAuthSignIn::OAuth1Settings settings;
    settings.temporaryCredentialsUrl = serviceURL(QStringLiteral("/oauth"));
    settings.authorizeUrl = serviceURL(QStringLiteral("/OAuth.action"));
    settings.tokenCredentialsUrl = serviceURL(QStringLiteral("/oauth"));
    settings.consumerKey = m_consumerKey;
    settings.consumerSecret = m_consumerSecret;
    settings.extraCaCertificates = m_extraCa;
    // Held weakly, so a sign-in left waiting in the browser does not keep the session alive.
    OAuthSignIn::signInOAuth1(settings, [weak = weak_from_this(), completion](const OAuthSignIn::OAuth1Result &result) {
        const auto self = weak.lock();
        if (!self) {
            completion(Error(kErrorDomain, kInvalidAuth, QStringLiteral("The session has gone")));
            return;
        }
        if (!result.error.isEmpty()) {
            completion(Error(kErrorDomain, kInvalidAuth, result.error));
            return;
        }
        Credentials signedIn;
        signedIn.token = result.token;
        signedIn.noteStoreUrl = QUrl(result.extra.value(QStringLiteral("edam_noteStoreUrl")).toString());
        signedIn.userId = result.extra.value(QStringLiteral("edam_userId")).toString();
        // The end comes in milliseconds since the epoch: 86400000 is one day after it. Anything
        // that is not a number leaves the end unknown.
        bool numeric = false;
        const qint64 expires = result.extra.value(QStringLiteral("edam_expires")).toString().toLongLong(&numeric);
        if (numeric)
            signedIn.expiresAt = QDateTime::fromMSecsSinceEpoch(expires, Qt::UTC);
        // The token goes only where the service itself answers.
        if (signedIn.token.isEmpty() || !self->isServiceHost(signedIn.noteStoreUrl)) {
            completion(Error(kErrorDomain, kInvalidAuth, QStringLiteral("The sign-in's answer was not usable")));
            return;
        }
        // The result is not used: if the keychain refuses, the sign-in holds for this process and
        // completion still reports success.
        self->store(signedIn);
        completion(Error());
    });
}

} // namespace platform
