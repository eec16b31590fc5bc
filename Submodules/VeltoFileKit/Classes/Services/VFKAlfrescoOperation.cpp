/*
 * Runs one Alfresco action on a queue thread, with a session established first and the action
 * repeated when the session turns out stale. main calls performAction, whose requests go through
 * client() and wait in a local event loop until answered or timed out. A stale error clears the
 * service's session, which sends the next round through establishSession: connect with the stored
 * OAuth data, refresh it, or ask the user to sign in. The session and the OAuth data belong to the
 * service, while the client and the last lookup error belong to the operation.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoOperation.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Alfresco/AlfrescoClient.h"
#include "Platform/Services/Network/OAuthSignIn.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoService.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <typeinfo>

namespace {

void log(const QString &text)
{
    platform::SystemLog::write(text);
}

} // namespace

VFKAlfrescoOperation::VFKAlfrescoOperation() = default;

VFKAlfrescoOperation::~VFKAlfrescoOperation() = default;

// Null when the service is gone or is of another type; callers check for both at once.
std::shared_ptr<VFKAlfrescoService> VFKAlfrescoOperation::alfrescoService() const
{
    return std::dynamic_pointer_cast<VFKAlfrescoService>(service());
}

std::shared_ptr<const platform::AlfrescoSession> VFKAlfrescoOperation::session() const
{
    const auto alfresco = alfrescoService();
    return alfresco ? alfresco->session() : nullptr;
}

// Makes the client on first use and again whenever the service's session has changed, so a request
// does not go out with a replaced session. Call it anew for each request: the reference dies when
// the client is swapped here or dropped by waitUntil. Before there is a session, the client works
// from the service's endpoint alone.
platform::AlfrescoClient &VFKAlfrescoOperation::client()
{
    const auto current = session();
    if (!m_client || current != m_clientSession) {
        m_clientSession = current;
        m_client = std::make_unique<platform::AlfrescoClient>(
            current ? current->endpoint() : VFKAlfrescoService::endpoint(), current);
    }
    return *m_client;
}

// Turns this thread's events so that the client's answers can arrive. The limit covers the whole
// wait and is not extended by progress, so a transfer that is still moving ends as well once the
// time is up.
bool VFKAlfrescoOperation::waitUntil(const std::function<bool()> &finished)
{
    if (finished())
        return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(transferWaitLimit());
    // The timer's own timeout is an event, so it wakes this blocking call even when the network is
    // silent. The condition is tested once more after the loop, because the answer may come in the
    // same pass as the timeout.
    while (!finished() && limit.isActive())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    if (finished())
        return true;
    // A late answer must not reach a wait that has ended: the client goes, and its requests with it.
    log(QStringLiteral("No answer from Alfresco in time"));
    m_client.reset();
    m_clientSession.reset();
    return false;
}

// Each round needs a session and then runs the whole action again, so performAction must bear
// being repeated. Success and plain failure end the loop at once; only Stale starts another round,
// and kMaxRounds bounds them.
void VFKAlfrescoOperation::main()
{
    for (int attempt = 0; attempt < kMaxRounds; ++attempt) {
        if (!session() && !establishSession()) {
            reportOutcome(false);
            m_client.reset();
            return;
        }
        const Outcome outcome = performAction();
        if (outcome != Outcome::Stale) {
            // The client goes on the thread it was made on.
            m_client.reset();
            reportOutcome(outcome == Outcome::Succeeded);
            return;
        }
    }
    log(QStringLiteral("The session went stale %1 times - giving up").arg(kMaxRounds));
    m_client.reset();
    reportOutcome(false);
}

// Each pass tries the OAuth data the service holds at that moment. With an expired token, for
// example, the first pass is told it is stale and refreshes it, and the second connects with the
// renewed data. If the refresh is refused, the user signs in and the next pass uses that result. A
// sign-in or refresh uses up a pass, so one in the last pass is not tried any more.
bool VFKAlfrescoOperation::establishSession()
{
    const auto alfresco = alfrescoService();
    if (!alfresco)
        return false;
    for (int round = 0; round < kMaxRounds; ++round) {
        const std::optional<platform::AlfrescoOAuthData> data = alfresco->oauthData();
        if (!data) {
            log(QStringLiteral("ERROR - Cannot find oauthData"));
            if (!promptForLogin()) {
                log(QStringLiteral("Login Failed - Bailing out"));
                return false;
            }
            continue;
        }
        const auto connected = awaitAnswer<std::shared_ptr<const platform::AlfrescoSession>>(
            [&](auto answer) { client().connectSession(*data, answer); });
        if (!connected)
            return false;
        if (connected->value) {
            // Must come before the folder is loaded: client() takes its session from the service,
            // and getNode would otherwise go out without one.
            alfresco->setSession(connected->value);
            log(QStringLiteral("Established session off existing oAuthData"));
            const QString folder = alfresco->folderIdentifier();
            const auto base = alfresco->baseRemoteFileObject();
            // The stored folder is fetched only while the base holds no node, so re-establishing a
            // stale session does not replace a base already restored.
            if (!folder.isEmpty()
                && !(base && base->remoteDataObject().userType() == qMetaTypeId<platform::AlfrescoNode>())) {
                const std::optional<platform::AlfrescoNode> node = loadNodeForIdentifier(folder);
                if (!node)
                    return false;
                auto restored = std::make_shared<VFKFileObject>();
                restored->setRemoteDataObject(QVariant::fromValue(*node));
                alfresco->setBaseRemoteFileObject(restored);
            }
            return true;
        }
        // Without an answer there is nothing to refresh: the cloud cannot be reached.
        if (connected->error.code() != platform::AlfrescoClient::kStaleSessionCode) {
            log(QStringLiteral("failed to establish session - %1").arg(connected->error.description()));
            return false;
        }
        log(QStringLiteral("Failed to authenticate oAuthData; trying to refresh"));
        const auto renewed = awaitAnswer<std::optional<platform::AlfrescoOAuthData>>(
            [&](auto answer) { client().refreshOAuthData(*data, answer); });
        if (!renewed)
            return false;
        if (renewed->value) {
            log(QStringLiteral("Refreshed oAuth data; re-authenticating oAuthData"));
            alfresco->setOauthData(renewed->value);
            // Saved before the next pass, so the renewed data is kept even if connecting then
            // fails.
            alfresco->saveStoredData();
            continue;
        }
        log(QStringLiteral("failed to establish session - %1").arg(renewed->error.description()));
        // An error from another domain, such as the network's, does not show that the data was
        // refused, so it is kept and no sign-in is asked for.
        if (renewed->error.domain() != platform::AlfrescoClient::kErrorDomain)
            return false;
        alfresco->setOauthData(std::nullopt);
        alfresco->saveStoredData();
        if (!promptForLogin()) {
            log(QStringLiteral("Login Failed - Bailing out"));
            return false;
        }
    }
    log(QStringLiteral("Login Failed - Bailing out"));
    return false;
}

// Blocks until the sign-in ends or the wait limit passes. It must not run on the main thread,
// which would then be stuck waiting for the flow it has to run itself.
bool VFKAlfrescoOperation::promptForLogin()
{
    log(QStringLiteral("Prompting for login"));
    if (!VFKAlfrescoService::hasKeys()) {
        log(QStringLiteral("error_no_keys"));
        return false;
    }
    struct Wait
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool loginDone = false;
        bool succeeded = false;
    };
    // Shared with the callback, because this method may time out and return first; a late answer
    // then still finds a valid mutex and flags.
    const auto wait = std::make_shared<Wait>();
    const std::weak_ptr<VFKService> weakService = service();
    const platform::AlfrescoEndpoint endpoint = VFKAlfrescoService::endpoint();
    // The browser flow lives on the main thread; this thread waits for its answer.
    platform::DispatchQueue::main().async([wait, weakService, endpoint] {
        platform::OAuthSignIn::Settings signIn;
        signIn.authorizeUrl = endpoint.authorizeURL();
        signIn.tokenUrl = endpoint.tokenURL();
        signIn.clientId = endpoint.apiKey;
        signIn.clientSecret = endpoint.secretKey;
        signIn.scope = QStringLiteral("public_api");
        signIn.extraCaCertificates = endpoint.extraCaCertificates;
        platform::OAuthSignIn::signIn(signIn, [wait, weakService](const platform::OAuthSignIn::Result &result) {
            const auto alfresco = std::dynamic_pointer_cast<VFKAlfrescoService>(weakService.lock());
            const bool ok = alfresco && result.error.isEmpty() && !result.accessToken.isEmpty();
            if (ok) {
                log(QStringLiteral("Got OAuthData"));
                platform::AlfrescoOAuthData data;
                data.accessToken = result.accessToken;
                data.refreshToken = result.refreshToken;
                data.expiresAt = result.expiresAt;
                data.tokenType = QStringLiteral("Bearer");
                data.scope = QStringLiteral("public_api");
                // Stored before the waiting thread is woken, since establishSession reads
                // oauthData() again as soon as this method returns true.
                alfresco->setOauthData(data);
            } else if (alfresco) {
                // A cancelled sign-in comes here too: it ends the wait as a failure.
                alfresco->signInFailedWithError(result.error);
            }
            const std::lock_guard lock(wait->mutex);
            (ok ? wait->succeeded : wait->loginDone) = true;
            wait->changed.notify_all();
        });
    });
    std::unique_lock lock(wait->mutex);
    // The predicate also catches an answer that came before the wait began, and ignores spurious
    // wakeups.
    wait->changed.wait_for(lock, transferWaitLimit(), [&] { return wait->loginDone || wait->succeeded; });
    if (!wait->succeeded)
        setLoginDone(true);
    // A sign-in that worked logs 0 and 1, a failed or cancelled one 1 and 0, and a timeout 0 and
    // 0.
    log(QStringLiteral("exiting promptForLogin - loginDone[%1] | blockDone [%2]")
            .arg(int(wait->loginDone))
            .arg(int(wait->succeeded)));
    return wait->succeeded;
}

std::optional<platform::AlfrescoNode> VFKAlfrescoOperation::loadNodeForIdentifier(const QString &identifier)
{
    if (identifier.isEmpty())
        return std::nullopt;
    log(QStringLiteral("resolving identifier - %1").arg(identifier));
    auto found = awaitAnswer<std::optional<platform::AlfrescoNode>>(
        [&](auto answer) { client().getNode(identifier, answer); });
    // A timeout has no error of its own, so one is made here; nodeMissing would otherwise take it
    // for a lookup that never reached the server.
    m_lastError = found ? found->error
                        : platform::Error(platform::AlfrescoClient::kErrorDomain, -1001, QStringLiteral("No answer"));
    if (!m_lastError.isNull())
        log(QStringLiteral("error retrieving node for identifier - %1 -- %2")
                .arg(identifier, m_lastError.description()));
    return found ? std::move(found->value) : std::nullopt;
}

std::optional<platform::AlfrescoNode> VFKAlfrescoOperation::alfrescoNode(bool useParentFolder)
{
    // Clears what an earlier lookup left. If the identifier then proves missing, an old stale
    // error would make nodeMissing ask for another round in vain.
    m_lastError = platform::Error();
    const QVariant object = fileObject()->remoteDataObject();
    if (object.userType() == qMetaTypeId<platform::AlfrescoNode>())
        return object.value<platform::AlfrescoNode>();
    QString path = fileObject()->filePathURL().toLocalFile();
    // For "/a/b/c.pdf" the name looked up is "b" with the parent folder and "c.pdf" without it.
    if (useParentFolder)
        path = VFKDeletingLastPathComponent(path);
    const QString component = VFKLastPathComponent(path);
    const auto alfresco = alfrescoService();
    const QString identifier = alfresco ? alfresco->identifierForFilename(component) : QString();
    if (identifier.isEmpty()) {
        log(QStringLiteral("ERROR - Could not determine identifier for path: %1").arg(component));
        return std::nullopt;
    }
    return loadNodeForIdentifier(identifier);
}

VFKAlfrescoOperation::Outcome VFKAlfrescoOperation::nodeMissing()
{
    return m_lastError.isNull() ? Outcome::Failed : processError(m_lastError);
}

VFKAlfrescoOperation::Outcome VFKAlfrescoOperation::processError(const platform::Error &error)
{
    if (error.domain() == platform::AlfrescoClient::kErrorDomain
        && error.code() == platform::AlfrescoClient::kStaleSessionCode) {
        log(QStringLiteral("Detected a stale session; trying to re-establish"));
        // Without this, main would find the old session still set and repeat the action with it.
        if (const auto alfresco = alfrescoService())
            alfresco->setSession(nullptr);
        return Outcome::Stale;
    }
    // Where type names are mangled with a length in front, as in "26VFKAlfrescoDeleteOperation",
    // the digits are cut off for the log.
    log(QStringLiteral("Error returned by operation [%1] - %2")
            .arg(QString::fromLatin1(typeid(*this).name()).remove(QRegularExpression(QStringLiteral("^[0-9]+"))),
                error.description()));
    return Outcome::Failed;
}
