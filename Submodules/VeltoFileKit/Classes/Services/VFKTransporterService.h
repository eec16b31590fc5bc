#pragma once

#include "Platform/Services/StorageDevice/StorageDeviceClient.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

#include <chrono>

// Folders of the user's network storage device, through its vendor's client library (not available on this
// system: see platform::StorageDeviceSession). The user name lives in the user defaults, the password in the
// keychain; one session serves every instance, listing and transfer.
class VFKTransporterService : public VFKService
{
public:
    static const QString kDefaultsUsername; // "TransporterUsername"

    QString serviceName() const override { return QStringLiteral("Transporter"); }
    bool supportsFolderSelecting() const override { return true; }
    bool serviceUsesDeterminateProgress() const override { return true; }

    // The class-wide session; none before a sign-in and after a sign-out.
    static std::shared_ptr<platform::StorageDeviceSession> transporterSession();
    // Signs in with the stored credentials when there is no session yet; blocks on the calling thread.
    bool isAuthorized() const override;
    void promptAuthorization() override;
    // Registers with new credentials; on success keeps the session and stores them.
    bool validateUsernamePassword(const QString &username, const QString &password);
    // The password in the keychain first: when that fails, the user name stays unstored.
    static void storeCredentialsForUsernamePassword(const QString &username, const QString &password);
    static void clearUserCredentials();
    void serviceLogout() override;

    // The application key and display name every later registration uses.
    static void setSessionHostWithKeyDisplayName(const QString &key, const QString &displayName);

    // Blocks this thread for `delay` on platform::Clock (a fixed test clock lets it pass only when advanced).
    static void waitOnClock(std::chrono::nanoseconds delay);

    static void registerCompanions();
    // Drops the session and the host's key and name.
    static void resetForTesting();
};
