#pragma once

#include "Platform/Services/Network/OAuthSignIn.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

#include <QByteArray>
#include <QUrl>

#include <memory>

namespace platform {
class GoogleAuthorization;
}

namespace ui {
class OAuthSignInViewController;
}

// The kit's Google Drive service: folders by identifier, with "Shared With Me" atop the root. Signed in through the
// browser with the host's OAuth client; the authorisation lives in the keychain item "VeltoFileKit".
class VFKGoogleService : public VFKService
{
public:
    static const QString kGoogleDriveFolderMimeType; // "application/vnd.google-apps.folder"
    static const QString kGoogleDriveRootFolderKey; // "root"
    static const QString kGoogleDriveSharedFolderKey; // "sharedWithMe"
    static const QString kDataObjectDelimiter; // "#%&^#$%"
    static const QString kKeychainItemName; // "VeltoFileKit"

    // The host's OAuth client; set before the first service is made. Only with both can the share menu make the
    // service ("VFKGoogleService").
    static void setClientIDClientSecret(const QString &clientId, const QString &clientSecret);
    // Where Google answers and what it may be trusted with, for services made afterwards.
    static void setEndpointBase(const QUrl &base);
    static void setExtraCaCertificates(const QByteArray &pem);

    VFKGoogleService();
    ~VFKGoogleService() override;

    QString serviceName() const override { return QStringLiteral("Google Drive"); }
    QString serviceBaseClassname() const override { return QStringLiteral("Google"); }
    bool serviceUsesDeterminateProgress() const override { return true; }
    bool isAuthorized() const override;
    // Presents the sign-in screen (VFKOAuth2ViewControllerTouch) on the host, as a form sheet with Cancel.
    void promptAuthorization() override;
    // The sign-in screen's Cancel: dismisses it, and with it the sign-in.
    void doDismiss();
    // The sign-in screen's end: keeps the authorisation and restarts the flow once the screen has gone; an error
    // clears the authorisation and leaves the flow stopped.
    void viewControllerFinishedWithAuthError(
        ui::OAuthSignInViewController &controller, const platform::OAuthSignIn::Result &result);
    void serviceLogout() override;
    void serviceConfigureDataSource(VFKDataSource &dataSource) override;

    std::shared_ptr<VFKRemoteDirectoryViewController> remoteViewControllerWithTitle(
        const QString &title, const QString &folderID);
    std::vector<std::shared_ptr<VFKRemoteDirectoryViewController>> remoteDirectoryViewControllersForRemoteDataObjects(
        const QVariantList &remoteDataObjects) override;

    const std::shared_ptr<platform::GoogleAuthorization> &driveService() const { return m_driveService; }
    void setDriveService(std::shared_ptr<platform::GoogleAuthorization> service)
    {
        m_driveService = std::move(service);
    }

    static void registerCompanions();

    // A Drive title as one local path component: a "/" becomes a carriage return, a NUL goes.
    static QString localNameForTitle(const QString &title);
    // The title a local name stands for, undoing the carriage returns of localNameForTitle.
    static QString titleForLocalName(const QString &name);

private:
    // Again every 0.2 s (on the main queue) while the host's presented screen is still being dismissed.
    void continueAfterSignIn();

    std::shared_ptr<platform::GoogleAuthorization> m_driveService;
};
