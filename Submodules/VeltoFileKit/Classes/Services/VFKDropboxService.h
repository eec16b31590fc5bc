#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

#include <QString>
#include <QUrl>

// The file-services kit's Dropbox service: folders of the account that the shared Dropbox session links.
class VFKDropboxService : public VFKService
{
public:
    static const QString kDropboxUserIDKey; // "VFKDropboxUserID"
    static const QString kDropboxPath; // "Path"

    QString serviceName() const override { return QStringLiteral("Dropbox"); }
    bool isAuthorized() const override;
    void promptAuthorization() override;
    // Forgets the user and offers a new link 1 s later; the account's link and tokens stay.
    void serviceLogout() override;
    bool supportsFolderSelecting() const override { return true; }
    bool serviceUsesDeterminateProgress() const override { return true; }
    void serviceConfigureOperation(VFKServiceOperation &operation) override;
    QVariantMap generateStoredData() const override;

    // Hands the URL to the shared Dropbox session; true when it was the account-link callback. A link records the
    // Dropbox user id (user default "VFKDropboxUserID").
    static bool canHandleOpenURL(const QUrl &url);
    static QString currentUserID();
    // Empty removes it; written to disk at once.
    static void setCurrentUserID(const QString &userId);

    static void registerCompanions();

private:
    // Starts the session's sign-in; its callback URL goes to the application's URL handler.
    void linkAccount();
};
