#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace platform {

// Generic passwords by service name and account. The shared keychain is the desktop's Secret Service; a secret is
// never written to a file of ours, and when no Secret Service answers every call fails. Any thread.
class Keychain
{
public:
    static const QString kErrorDomain; // "QSKeychainErrorDomain"
    enum ErrorCode { NotFound = 1, AccessDenied = 2, NoBackend = 3, OtherError = 4 };

    virtual ~Keychain() = default;

    // None with `error` set when nothing is stored (NotFound) or the keychain failed.
    virtual std::optional<QString> readPassword(const QString &service, const QString &account, Error *error) = 0;
    // Replaces what is stored for the service and account.
    virtual bool storePassword(const QString &service, const QString &account, const QString &password, Error *error)
        = 0;
    // Deleting what is not there fails with NotFound.
    virtual bool deletePassword(const QString &service, const QString &account, Error *error) = 0;

    static Keychain &shared();
    // Replaces the shared keychain until the next call (none puts back the Secret Service one).
    static void setSharedForTesting(std::shared_ptr<Keychain> keychain);
};

// Secrets in memory, for unit tests; each operation can be made to fail.
class InMemoryKeychain : public Keychain
{
public:
    InMemoryKeychain();
    ~InMemoryKeychain() override;
    std::optional<QString> readPassword(const QString &service, const QString &account, Error *error) override;
    bool storePassword(const QString &service, const QString &account, const QString &password, Error *error) override;
    bool deletePassword(const QString &service, const QString &account, Error *error) override;

    std::atomic<bool> failReads {false};
    std::atomic<bool> failStores {false};
    std::atomic<bool> failDeletes {false};

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace platform
