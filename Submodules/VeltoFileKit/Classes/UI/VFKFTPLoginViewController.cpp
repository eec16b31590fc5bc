/*
 * Signs in to an FTP server from a form. login() checks the fields, saves the address and tries
 * the credentials on a background queue, then goes back to the main queue to store them or show an
 * alert. The accessors for address and user name fill in what the user left out, so the check and
 * the log see the completed values.
 */
#include "Submodules/VeltoFileKit/Classes/UI/VFKFTPLoginViewController.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Ftp/FtpClient.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPService.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"

VFKFTPLoginViewController::VFKFTPLoginViewController()
    : VFKLoginFormViewController(Texts {QStringLiteral("VFKFTPSignIn"), QStringLiteral("FTP Sign In"),
        QStringLiteral("VFKServerAddress"), QStringLiteral("VFKFTPDomain"), QStringLiteral("ftp://ftp.example.com"),
        QStringLiteral("VFKFTPSigningIn"), QStringLiteral("Signing In To FTP...")})
{ }

QString VFKFTPLoginViewController::serverAddress()
{
    const QString address = cellStringForRow(0);
    return address.startsWith(QLatin1String("ftp://")) ? address : QStringLiteral("ftp://") + address;
}

QString VFKFTPLoginViewController::username()
{
    const QString name = cellStringForRow(1);
    // An empty name means the customary FTP guest account.
    return name.isEmpty() ? QStringLiteral("anonymous") : name;
}

void VFKFTPLoginViewController::login()
{
    if (cellStringForRow(0).isEmpty())
        return;
    if (password().isEmpty()) {
        showAlert(QStringLiteral("VFKPasswordRequired"), QStringLiteral("Password Required"),
            VFKLocalizedString(QStringLiteral("VFKPasswordRequiredMsg"),
                QStringLiteral("A password is required. If you are logging into an anonymous server, enter your email "
                               "address.")));
        return;
    }
    const QString address = serverAddress();
    const QString user = username();
    KRLogging::log(__LINE__, __FILE__, "login",
        QStringLiteral("About to request an authenticate to FTP server ]%1[ with username: ]%2[").arg(address, user));
    // Saved before the check, so the address stays in the defaults even when the sign-in fails.
    platform::UserDefaults::standardUserDefaults().setObject(address, VFKFTPService::kDefaultsFTPURL);
    KRLogging::log(__LINE__, __FILE__, "login", QStringLiteral("Saving FTP URL %1").arg(address));

    // The form is read here and copied into a value, so the background work does not touch its
    // cells.
    const platform::FtpClient::Server server {address, user, password()};
    const std::weak_ptr<VFKFTPLoginViewController> weakSelf
        = std::static_pointer_cast<VFKFTPLoginViewController>(shared_from_this());
    // checkLogin() hands back its result directly, so the wait for the server is kept off the main
    // queue. The weak hold lets the screen close meanwhile; the answer is then dropped.
    platform::DispatchQueue::serial(QStringLiteral("VFKFTPLogin")).async([server, weakSelf] {
        const bool ok = platform::FtpClient::checkLogin(server);
        if (!ok)
            KRLogging::log(__LINE__, __FILE__, "login", QStringLiteral("Error Authenticating FTP Credentials"));
        platform::DispatchQueue::main().async([weakSelf, ok] {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            // The overlay comes down for either result, before an alert can appear.
            self->showAuthOverlay(false);
            if (!ok) {
                showAlert(QStringLiteral("VFKWebDAVUnauthorized"), QStringLiteral("Unauthorized"),
                    VFKLocalizedString(QStringLiteral("VFKWebDAVUnauthorizedDesc"),
                        QStringLiteral("Unable to authenticate account.  Check your username and password and try "
                                       "again.")));
                return;
            }
            // Reached only after the server accepted the login, so refused credentials are not
            // stored.
            self->storeCredentials(
                VFKFTPService::kKeychainService, VFKFTPService::kDefaultsFTPURL, VFKFTPService::kDefaultsFTPUsername);
        });
    });
    showAuthOverlay(true);
}
