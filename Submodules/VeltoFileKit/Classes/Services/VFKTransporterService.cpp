/*
 * Signs in to the storage device and holds the one session that listings and transfers share. The
 * host's application key and display name must be set before a sign-in, as each registration sends
 * them. The username is kept in the user defaults and the password in the keychain; isAuthorized()
 * signs in again from these, while validateUsernamePassword() tries given ones and stores them on
 * success. The session and the host's values live in ClassState, behind its mutex.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKTransporterService.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/TimerService.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKTransporterDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKTransporterOperations.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKTransporterLoginViewController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"

#include <mutex>

const QString VFKTransporterService::kDefaultsUsername = QStringLiteral("TransporterUsername");

namespace {

const QString kKeychainService = QStringLiteral("Transporter");

// Shared by the main thread, the listing queue and the transfers.
struct ClassState
{
    std::mutex mutex;
    std::shared_ptr<platform::StorageDeviceSession> session;
    QString applicationKey;
    QString displayName;
};

ClassState &classState()
{
    static ClassState state;
    return state;
}

// Takes the mutex itself, so it must not be called with the lock held: std::mutex is not
// recursive.
void setSession(std::shared_ptr<platform::StorageDeviceSession> session)
{
    std::lock_guard lock(classState().mutex);
    classState().session = std::move(session);
}

QString failureReason(const platform::Error &error)
{
    return error.userInfo().value(platform::Error::FailureReasonKey).toString();
}

// Copies the key and name under the lock but registers after releasing it, so other threads can
// still fetch the session while the device is being asked.
platform::StorageDeviceSession::Registration registerWith(
    platform::StorageDeviceSession &session, const QString &username, const QString &password)
{
    QString key, name;
    {
        std::lock_guard lock(classState().mutex);
        key = classState().applicationKey;
        name = classState().displayName;
    }
    session.setConsoleOutput(false);
    return session.registerUser(key, name, username, password);
}

} // namespace

// Returns a shared pointer, so a listing or transfer keeps its session object alive even if a
// logout drops the shared one meanwhile.
std::shared_ptr<platform::StorageDeviceSession> VFKTransporterService::transporterSession()
{
    std::lock_guard lock(classState().mutex);
    return classState().session;
}

// More than a query: with stored credentials but no session it registers with the device, waits
// for the answer and keeps the new session. A refusal by the account also deletes the stored
// credentials.
bool VFKTransporterService::isAuthorized() const
{
    const QString username = platform::UserDefaults::standardUserDefaults().stringForKey(kDefaultsUsername);
    platform::Error error;
    const std::optional<QString> password = username.isEmpty()
        ? std::nullopt
        : platform::Keychain::shared().readPassword(kKeychainService, username, &error);
    if (!password && !error.isNull())
        platform::SystemLog::write(QStringLiteral("Error fetching password: %1").arg(failureReason(error)));
    // Checked before the session, so a logout takes effect as soon as the credentials are gone,
    // even while the session is still waiting to be dropped.
    if (username.isEmpty() || !password || password->isEmpty())
        return false;
    if (transporterSession())
        return true;

    std::shared_ptr<platform::StorageDeviceSession> session = platform::StorageDeviceSession::make();
    KRLog(QStringLiteral("Start Register"));
    const platform::StorageDeviceSession::Registration answer = registerWith(*session, username, *password);
    KRLog(QStringLiteral("End Register"));
    if (answer.success) {
        setSession(std::move(session));
        return true;
    }
    KRLog(QStringLiteral("Error authenticating: %1").arg(answer.errorCode));
    if (!answer.errorMessage.isEmpty())
        platform::SystemLog::write(QStringLiteral("Transporter sign-in failed: %1").arg(answer.errorMessage));
    // A network or device failure says nothing about the credentials: only the account's refusal removes them.
    if (answer.accountRejected)
        clearUserCredentials();
    return false;
}

// Stored credentials are tried first; the login screen appears only when they are absent or do not
// work.
void VFKTransporterService::promptAuthorization()
{
    if (isAuthorized())
        return;
    auto login = std::make_shared<VFKTransporterLoginViewController>();
    login->setDelegate(shared_from_this());
    presentSignInScreen(login);
}

// Registers a separate session and shares it only on success, so a failed attempt leaves an
// existing session in place. Success also requires an authentication token, and only then are the
// credentials stored.
bool VFKTransporterService::validateUsernamePassword(const QString &username, const QString &password)
{
    std::shared_ptr<platform::StorageDeviceSession> session = platform::StorageDeviceSession::make();
    const platform::StorageDeviceSession::Registration answer = registerWith(*session, username, password);
    if (!answer.success || answer.authenticationToken.isEmpty()) {
        if (!answer.errorMessage.isEmpty())
            platform::SystemLog::write(QStringLiteral("Transporter sign-in failed: %1").arg(answer.errorMessage));
        return false;
    }
    setSession(std::move(session));
    storeCredentialsForUsernamePassword(username, password);
    return true;
}

void VFKTransporterService::storeCredentialsForUsernamePassword(const QString &username, const QString &password)
{
    platform::Error error;
    // The password goes first. If the keychain refuses it, the username is not written and the
    // defaults stay as they were.
    if (!platform::Keychain::shared().storePassword(kKeychainService, username, password, &error)) {
        KRLog(QStringLiteral("Failed to save Transporter password in keychain"));
        platform::SystemLog::write(
            QStringLiteral("Failed to save Transporter password in keychain: %1").arg(failureReason(error)));
        return;
    }
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(username, kDefaultsUsername);
    defaults.synchronize();
}

void VFKTransporterService::clearUserCredentials()
{
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    platform::Error error;
    // The username in the defaults is the key to the keychain item, so the password has to be
    // deleted before the username is removed. The username goes even if that deletion fails, after
    // which isAuthorized() answers false.
    if (!platform::Keychain::shared().deletePassword(
            kKeychainService, defaults.stringForKey(kDefaultsUsername), &error))
        platform::SystemLog::write(
            QStringLiteral("Error deleting Transporter password from keychain: %1").arg(failureReason(error)));
    defaults.removeObjectForKey(kDefaultsUsername);
    defaults.synchronize();
}

void VFKTransporterService::serviceLogout()
{
    clearUserCredentials();
    // The credentials go at once, the session later on the main queue. The block uses only static
    // functions, so it does not depend on this service still existing.
    platform::DispatchQueue::main().async([] {
        std::shared_ptr<platform::StorageDeviceSession> session = transporterSession();
        // The shared pointer is cleared before disconnecting, so no new listing or transfer picks
        // up a session that is being closed.
        setSession(nullptr);
        if (session)
            session->disconnect();
    });
}

// Affects later registrations only; a session already held is kept.
void VFKTransporterService::setSessionHostWithKeyDisplayName(const QString &key, const QString &displayName)
{
    std::lock_guard lock(classState().mutex);
    classState().applicationKey = key;
    classState().displayName = displayName;
}

// Blocks the calling thread until the timer service signals. The callback signals its own copy of
// the semaphore, so the copies must share one count.
void VFKTransporterService::waitOnClock(std::chrono::nanoseconds delay)
{
    const platform::Semaphore passed;
    platform::TimerService::shared().schedule(
        platform::TimerService::deadlineAfter(delay), [passed] { passed.signal(); });
    passed.wait();
}

void VFKTransporterService::registerCompanions()
{
    VFKCompanions::registerDataSource(
        QStringLiteral("VFKTransporterDataSource"), [] { return std::make_shared<VFKTransporterDataSource>(); });
    VFKCompanions::registerOperation(QStringLiteral("VFKTransporterImportOperation"),
        [] { return std::make_shared<VFKTransporterImportOperation>(); });
    VFKCompanions::registerOperation(QStringLiteral("VFKTransporterExportOperation"),
        [] { return std::make_shared<VFKTransporterExportOperation>(); });
}

// Drops the session without disconnecting it, and leaves the stored username and password alone.
void VFKTransporterService::resetForTesting()
{
    std::lock_guard lock(classState().mutex);
    classState().session.reset();
    classState().applicationKey.clear();
    classState().displayName.clear();
}
