#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

#include <QUrl>

// Folders of a WebDAV server: the address and user name in the user defaults, the password in the keychain, all
// written by the sign-in screen and read afresh at every use.
class VFKWebDAVService : public VFKService
{
public:
    static const QString kDefaultsWebDAVURL; // "WebDAVURL"
    static const QString kDefaultsWebDAVUsername; // "WebDAVUsername"
    static const QString kKeychainService; // "WebDAV"

    QString serviceName() const override { return QStringLiteral("WebDAV"); }
    bool isAuthorized() const override;
    void promptAuthorization() override;
    void serviceLogout() override;

    static QString usernameFromDefaults();
    static QString serverURLString();
    // The keychain's password for the stored user name; empty when it cannot be read.
    static QString password();
    // The stored address followed by the folder's path, escaped.
    static QUrl directoryURL(const QString &folderPath);
    // The stored address with the file's path appended.
    static QUrl fileURL(const QString &remotePath);

    static void registerCompanions();
};
