#pragma once

#include "Platform/Services/Ftp/FtpClient.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

// Folders of an FTP server: the address and user name in the user defaults, the password in the keychain, all
// written by the sign-in screen and read afresh at every use.
class VFKFTPService : public VFKService
{
public:
    static const QString kDefaultsFTPURL; // "FTPURL"
    static const QString kDefaultsFTPUsername; // "FTPUsername"
    static const QString kKeychainService; // "FTP"

    QString serviceName() const override { return QStringLiteral("FTP"); }
    bool isAuthorized() const override;
    void promptAuthorization() override;
    void serviceLogout() override;

    // The stored address, with the folder's path escaped and a closing "/" below the top folder.
    static QString folderURL(const QString &folderPath);
    // The stored credentials for a folder; a keychain failure leaves the password empty.
    static platform::FtpClient::Server server(const QString &folderPath);

    static void registerCompanions();
};
