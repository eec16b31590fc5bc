/*
 * Links the app to a Dropbox account, keeps that account's user id in the user defaults and hands
 * it to import and export operations. Sign-in starts in linkAccount(), and its callback URL is
 * meant to reach canHandleOpenURL(), where the id is recorded. The service counts as authorized
 * only while the session is linked and an id is stored, so a logout needs to drop only the id.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxService.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/UI/kernel/Application.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxExportOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxImportOperation.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"

#include <exception>

const QString VFKDropboxService::kDropboxUserIDKey = QStringLiteral("VFKDropboxUserID");
const QString VFKDropboxService::kDropboxPath = QStringLiteral("Path");

void VFKDropboxService::registerCompanions()
{
    // Each factory makes a new object per call, so two operations never share a user id or a
    // client.
    VFKCompanions::registerDataSource(
        QStringLiteral("VFKDropboxDataSource"), [] { return std::make_shared<VFKDropboxDataSource>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKDropboxImportOperation"), [] { return std::make_shared<VFKDropboxImportOperation>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKDropboxExportOperation"), [] { return std::make_shared<VFKDropboxExportOperation>(); });
}

bool VFKDropboxService::canHandleOpenURL(const QUrl &url)
{
    const auto session = platform::DropboxSession::sharedSession();
    if (!session)
        return false;
    const bool handled = session->handleOpenURL(url);
    // A URL can be handled without the session being linked; the stored id then stays as it was.
    if (!handled || !session->isLinked())
        return handled;
    QString userId;
    // A query that cannot be parsed costs only the recording of the id: the session has already
    // handled the URL, so the result is still true.
    try {
        userId
            = platform::DropboxSession::parseURLParameters(url.query(QUrl::FullyEncoded)).value(QStringLiteral("uid"));
    } catch (const std::exception &exception) {
        // The query holds the callback's parameters, so it is cut off before the URL goes to the
        // log.
        QUrl plain = url;
        plain.setQuery(QString());
        KRLog(QStringLiteral("EXCEPTION processing Dropbox URL: %1 - %2")
                  .arg(plain.toString(), QString::fromUtf8(exception.what())));
        return handled;
    }
    // The session links only the account that signed in; a callback naming another leaves the user alone.
    if (!userId.isEmpty() && userId == session->userId()) {
        KRLog(QStringLiteral("App linked successfully to %1!").arg(userId));
        setCurrentUserID(userId);
    }
    return handled;
}

QString VFKDropboxService::currentUserID()
{
    return platform::UserDefaults::standardUserDefaults().stringForKey(kDropboxUserIDKey);
}

void VFKDropboxService::setCurrentUserID(const QString &userId)
{
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    if (userId.isEmpty())
        defaults.removeObjectForKey(kDropboxUserIDKey);
    else
        defaults.setObject(userId, kDropboxUserIDKey);
    defaults.synchronize();
}

bool VFKDropboxService::isAuthorized() const
{
    const auto session = platform::DropboxSession::sharedSession();
    // The assertion stops a debug build here; a release build goes on to the log entry and answers
    // false.
    Q_ASSERT_X(session, "VFKDropboxService", "Dropbox session not configured correctly.");
    if (!session) {
        platform::SystemLog::write(QStringLiteral("Dropbox session not configured correctly."));
        return false;
    }
    // After serviceLogout() the session may still be linked, and the missing id alone makes this
    // false.
    return session->isLinked() && !currentUserID().isEmpty();
}

void VFKDropboxService::promptAuthorization()
{
    if (isAuthorized())
        return;
    // Saved before the sign-in starts, so that the information is there whenever the callback
    // comes.
    storeInfoForPostAuthorization();
    linkAccount();
}

void VFKDropboxService::linkAccount()
{
    const auto session = platform::DropboxSession::sharedSession();
    if (!session)
        return;
    // The lambda captures nothing and calls only static functions, so the answer may arrive after
    // this service is gone.
    session->link([](const QUrl &callback, const QString &error) {
        if (!error.isEmpty()) {
            platform::SystemLog::write(QStringLiteral("Dropbox sign-in failed: %1").arg(error));
            return;
        }
        // As if the browser had opened the callback: the application's handler links the account and resumes.
        ui::Application &application = ui::Application::shared();
        if (application.delegate())
            application.receiveURL(callback);
        else
            canHandleOpenURL(callback);
    });
}

void VFKDropboxService::serviceLogout()
{
    setCurrentUserID(QString());
    // The timer must not keep the service alive: if it is released within the second, lock() gives
    // null and no sign-in starts.
    const std::weak_ptr<VFKService> weak = weak_from_this();
    platform::DispatchQueue::main().after(std::chrono::seconds(1), [weak] {
        if (const auto self = std::static_pointer_cast<VFKDropboxService>(weak.lock()))
            self->linkAccount();
    });
}

void VFKDropboxService::serviceConfigureOperation(VFKServiceOperation &operation)
{
    // The id is copied now, so a later change of account does not reach an operation already
    // configured. Other operation types pass through untouched.
    if (auto *import = dynamic_cast<VFKDropboxImportOperation *>(&operation))
        import->setUserID(currentUserID());
    else if (auto *exportOperation = dynamic_cast<VFKDropboxExportOperation *>(&operation))
        exportOperation->setUserID(currentUserID());
}

QVariantMap VFKDropboxService::generateStoredData() const
{
    QVariantMap data = VFKService::generateStoredData();
    // The key is left out rather than stored empty, so its presence means that there is a path.
    if (baseRemoteFileObject() && !baseRemoteFileObject()->remotePath().isEmpty())
        data.insert(kDropboxPath, baseRemoteFileObject()->remotePath());
    return data;
}
