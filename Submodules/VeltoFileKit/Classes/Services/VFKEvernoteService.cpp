/*
 * Ties the kit's service interface to the Evernote session shared by the process. Endpoint
 * settings wait in a static struct and are handed to the session when the key and secret are set,
 * so they have to be in place before that call. Sign-in ends in a callback that tells the service
 * of its success, and logging out leads straight into a new sign-in. Without a session, the
 * queries answer false and the prompt only logs.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteService.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Evernote/EvernoteSession.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteExportOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteImportOperation.h"

namespace {

struct EndpointSettings
{
    QUrl base;
    QByteArray extraCa;
};

// The struct is built at the first call, so a setter works however early it runs.
EndpointSettings &endpoints()
{
    static EndpointSettings values;
    return values;
}

} // namespace

// Files a factory under each class name; a lookup has to use exactly these strings, and each
// factory call makes a new object.
void VFKEvernoteService::registerCompanions()
{
    VFKCompanions::registerDataSource(
        QStringLiteral("VFKEvernoteDataSource"), [] { return std::make_shared<VFKEvernoteDataSource>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKEvernoteImportOperation"), [] { return std::make_shared<VFKEvernoteImportOperation>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKEvernoteExportOperation"), [] { return std::make_shared<VFKEvernoteExportOperation>(); });
}

void VFKEvernoteService::setSessionHostWithKeySecret(const QString &consumerKey, const QString &consumerSecret)
{
    setSessionHostWithKeySecretNeedsSandbox(consumerKey, consumerSecret, false);
}

void VFKEvernoteService::setSessionHostWithKeySecretNeedsSandbox(
    const QString &consumerKey, const QString &consumerSecret, bool needsSandbox)
{
    platform::EvernoteSession::setSharedSessionHost(consumerKey, consumerSecret, needsSandbox);
    // Fetched after the host is set, so that the settings below go to the session that belongs to
    // this key and secret.
    const auto session = platform::EvernoteSession::sharedSession();
    session->setEndpointBase(endpoints().base);
    session->setExtraCaCertificates(endpoints().extraCa);
}

void VFKEvernoteService::setEndpointBase(const QUrl &base)
{
    endpoints().base = base;
}

void VFKEvernoteService::setExtraCaCertificates(const QByteArray &pem)
{
    endpoints().extraCa = pem;
}

// More than a query: the session handles the URL during this call, and its answer is returned.
bool VFKEvernoteService::canHandleOpenURL(const QUrl &url)
{
    const auto session = platform::EvernoteSession::sharedSession();
    return session && session->handleOpenURL(url);
}

bool VFKEvernoteService::isAuthorized() const
{
    const auto session = platform::EvernoteSession::sharedSession();
    return session && session->isAuthenticated();
}

void VFKEvernoteService::promptAuthorization()
{
    const auto session = platform::EvernoteSession::sharedSession();
    if (!session) {
        platform::SystemLog::write(
            QStringLiteral("Evernote is not configured: the host sets its key and secret first"));
        return;
    }
    // A weak reference, so a sign-in left open does not keep the service alive; the session is
    // captured strongly because the callback still asks it for its state.
    const std::weak_ptr<VFKService> weak = weak_from_this();
    session->authenticate([weak, session](const platform::Error &error) {
        const auto self = weak.lock();
        if (!self || !session->isAuthenticated())
            return;
        if (!error.isNull()) {
            platform::SystemLog::write(QStringLiteral("Error logging into Evernote - %1").arg(error.description()));
            return;
        }
        platform::SystemLog::write(QStringLiteral("authenticated!"));
        self->userDidSuccessfullyAuthenticate();
    });
}

void VFKEvernoteService::serviceLogout()
{
    if (const auto session = platform::EvernoteSession::sharedSession())
        session->logout();
    promptAuthorization();
}
