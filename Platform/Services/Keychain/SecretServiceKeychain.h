#pragma once

#include "Platform/Services/Keychain/Keychain.h"

namespace platform {

// The desktop's Secret Service (GNOME Keyring, KeePassXC …) through QtKeychain, with its plain-text fallback off.
// Each call waits for its answer in an event loop of the application's thread, where other threads hand it.
class SecretServiceKeychain : public Keychain
{
public:
    std::optional<QString> readPassword(const QString &service, const QString &account, Error *error) override;
    bool storePassword(const QString &service, const QString &account, const QString &password, Error *error) override;
    bool deletePassword(const QString &service, const QString &account, Error *error) override;
};

} // namespace platform
