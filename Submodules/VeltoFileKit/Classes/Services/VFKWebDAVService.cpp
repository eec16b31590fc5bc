/*
 * Keeps the WebDAV account and builds the server addresses that the data source and the transfer
 * operations use. The address and user name come from the user defaults, and the user name is also
 * the key to the password in the keychain, so a changed user name points to another password.
 * Nothing is cached here: each call reads the stores again.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVService.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVExportOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVImportOperation.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKWebDAVLoginViewController.h"

const QString VFKWebDAVService::kDefaultsWebDAVURL = QStringLiteral("WebDAVURL");
const QString VFKWebDAVService::kDefaultsWebDAVUsername = QStringLiteral("WebDAVUsername");
const QString VFKWebDAVService::kKeychainService = QStringLiteral("WebDAV");

// The names are plain strings that the compiler does not check against the classes, so renaming a
// class means changing its string too. Each factory call makes a new object.
void VFKWebDAVService::registerCompanions()
{
    VFKCompanions::registerDataSource(
        QStringLiteral("VFKWebDAVDataSource"), [] { return std::make_shared<VFKWebDAVDataSource>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKWebDAVImportOperation"), [] { return std::make_shared<VFKWebDAVImportOperation>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKWebDAVExportOperation"), [] { return std::make_shared<VFKWebDAVExportOperation>(); });
}

QString VFKWebDAVService::usernameFromDefaults()
{
    return platform::UserDefaults::standardUserDefaults().stringForKey(kDefaultsWebDAVUsername);
}

QString VFKWebDAVService::serverURLString()
{
    return platform::UserDefaults::standardUserDefaults().stringForKey(kDefaultsWebDAVURL);
}

// A missing password and a failed read both give an empty string, and the error is dropped;
// isAuthorized() is where a read error gets logged.
QString VFKWebDAVService::password()
{
    return platform::Keychain::shared()
        .readPassword(kKeychainService, usernameFromDefaults(), nullptr)
        .value_or(QString());
}

bool VFKWebDAVService::isAuthorized() const
{
    platform::Error error;
    const std::optional<QString> stored
        = platform::Keychain::shared().readPassword(kKeychainService, usernameFromDefaults(), &error);
    // A password that is absent without an error is not logged.
    if (!stored && !error.isNull()) {
        platform::SystemLog::write(QStringLiteral("Error fetching password: %1")
                                       .arg(error.userInfo().value(platform::Error::FailureReasonKey).toString()));
    }
    // An empty stored password counts as not signed in.
    return stored && !stored->isEmpty();
}

void VFKWebDAVService::promptAuthorization()
{
    auto login = std::make_shared<VFKWebDAVLoginViewController>();
    login->setDelegate(std::static_pointer_cast<VFKService>(shared_from_this()));
    presentSignInScreen(login);
}

void VFKWebDAVService::serviceLogout()
{
    platform::Error error;
    // The password goes first, while the user name that finds it is still in the defaults. A
    // failed delete is only logged, and the address and user name are removed all the same.
    if (!platform::Keychain::shared().deletePassword(kKeychainService, usernameFromDefaults(), &error)) {
        platform::SystemLog::write(QStringLiteral("Error deleting WebDAV password from keychain: %1")
                                       .arg(error.userInfo().value(platform::Error::FailureReasonKey).toString()));
    }
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(kDefaultsWebDAVURL);
    defaults.removeObjectForKey(kDefaultsWebDAVUsername);
    defaults.synchronize();
}

QUrl VFKWebDAVService::directoryURL(const QString &folderPath)
{
    QUrl url(serverURLString());
    // Plain joining, which keeps the folder's closing slash: a stored path "/dav" and the folder
    // "/Docs/" give "/dav/Docs/". The path is read and set decoded, so a "%" in a folder name
    // counts as a literal character and is escaped.
    url.setPath(url.path(QUrl::FullyDecoded) + folderPath, QUrl::DecodedMode);
    return url;
}

QUrl VFKWebDAVService::fileURL(const QString &remotePath)
{
    QString relative = remotePath;
    // The leading slash goes before the join, "/Docs/a.pdf" becoming "Docs/a.pdf"; a lone "/" is
    // left alone.
    if (relative.size() > 1 && relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    QUrl url(serverURLString());
    QString base = url.path(QUrl::FullyDecoded);
    // A stored address may be a bare host with no path. QUrl needs a path that starts with a slash
    // after a host, so the join starts from "/".
    if (base.isEmpty())
        base = QStringLiteral("/");
    url.setPath(VFKAppendingPathComponent(base, relative), QUrl::DecodedMode);
    return url;
}
