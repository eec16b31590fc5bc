/*
 * Keeps the FTP sign-in and turns it into the server records that the listing and the transfers
 * use. The user name in the defaults is also the account under which the password is looked up in
 * the keychain, so the two belong together. server() joins address, user and password for one
 * folder, without contacting the server. Being authorized here means that a password is stored,
 * not that a server has accepted it.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPService.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPExportOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPImportOperation.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKFTPLoginViewController.h"

#include <QUrl>

// These strings name stored data: after a change, an existing sign-in would no longer be found.
const QString VFKFTPService::kDefaultsFTPURL = QStringLiteral("FTPURL");
const QString VFKFTPService::kDefaultsFTPUsername = QStringLiteral("FTPUsername");
const QString VFKFTPService::kKeychainService = QStringLiteral("FTP");

void VFKFTPService::registerCompanions()
{
    VFKCompanions::registerDataSource(
        QStringLiteral("VFKFTPDataSource"), [] { return std::make_shared<VFKFTPDataSource>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKFTPImportOperation"), [] { return std::make_shared<VFKFTPImportOperation>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKFTPExportOperation"), [] { return std::make_shared<VFKFTPExportOperation>(); });
}

bool VFKFTPService::isAuthorized() const
{
    const QString user = platform::UserDefaults::standardUserDefaults().stringForKey(kDefaultsFTPUsername);
    platform::Error error;
    const std::optional<QString> password = platform::Keychain::shared().readPassword(kKeychainService, user, &error);
    // No password and no error means that nothing is stored, which is an ordinary state and is not
    // logged.
    if (!password && !error.isNull()) {
        platform::SystemLog::write(QStringLiteral("Error fetching FTP password: %1")
                                       .arg(error.userInfo().value(platform::Error::FailureReasonKey).toString()));
    }
    // An empty password counts as not signed in.
    return password && !password->isEmpty();
}

void VFKFTPService::promptAuthorization()
{
    auto login = std::make_shared<VFKFTPLoginViewController>();
    // The screen reports back to this service through its delegate.
    login->setDelegate(std::static_pointer_cast<VFKService>(shared_from_this()));
    presentSignInScreen(login);
}

void VFKFTPService::serviceLogout()
{
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    platform::Error error;
    // The password goes first because its keychain account is the user name in the defaults; with
    // the defaults removed earlier, the entry could no longer be addressed. A failed deletion is
    // logged and the defaults are still cleared.
    if (!platform::Keychain::shared().deletePassword(
            kKeychainService, defaults.stringForKey(kDefaultsFTPUsername), &error)) {
        platform::SystemLog::write(QStringLiteral("Error deleting FTP password from keychain: %1")
                                       .arg(error.userInfo().value(platform::Error::FailureReasonKey).toString()));
    }
    defaults.removeObjectForKey(kDefaultsFTPURL);
    defaults.removeObjectForKey(kDefaultsFTPUsername);
}

QString VFKFTPService::folderURL(const QString &folderPath)
{
    QString url = platform::UserDefaults::standardUserDefaults().stringForKey(kDefaultsFTPURL);
    // "/my docs" appends "/my%20docs/": the slashes stay as separators and the rest is escaped. An
    // empty path or "/" returns the stored address as it stands.
    if (!folderPath.isEmpty() && folderPath != QLatin1String("/"))
        url += QString::fromUtf8(QUrl::toPercentEncoding(folderPath, "/")) + QLatin1Char('/');
    return url;
}

platform::FtpClient::Server VFKFTPService::server(const QString &folderPath)
{
    platform::FtpClient::Server server;
    server.url = folderURL(folderPath);
    server.user = platform::UserDefaults::standardUserDefaults().stringForKey(kDefaultsFTPUsername);
    // The error is not asked for here, so this lookup fails without a log line.
    server.password
        = platform::Keychain::shared().readPassword(kKeychainService, server.user, nullptr).value_or(QString());
    return server;
}
