/*
 * Hands out one process-wide keychain, made at the first request, and implements another that
 * keeps its passwords in a hash. A mutex guards the choice of the shared instance, and each
 * in-memory keychain has its own for its items. Failures come back as an empty or false result
 * with an error in the keychain's domain.
 */
#include "Platform/Services/Keychain/Keychain.h"

#include "Platform/Services/Keychain/SecretServiceKeychain.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace platform {

const QString Keychain::kErrorDomain = QStringLiteral("QSKeychainErrorDomain");

namespace {

struct Shared
{
    QMutex mutex;
    std::shared_ptr<Keychain> keychain;
};

// A function-local static is built at the first call, and C++ makes that safe when threads race
// for it.
Shared &shared()
{
    static Shared state;
    return state;
}

Error keychainError(Keychain::ErrorCode code, const QString &text)
{
    return Error(Keychain::kErrorDomain, code, text, {{Error::FailureReasonKey, text}});
}

} // namespace

Keychain &Keychain::shared()
{
    // Qualified, because inside the class the bare name would find the static member instead.
    Shared &state = platform::shared();
    QMutexLocker lock(&state.mutex);
    if (!state.keychain)
        state.keychain = std::make_shared<SecretServiceKeychain>();
    return *state.keychain;
}

// The lock covers the swap, not the use of references handed out earlier: a keychain nothing else
// owns is destroyed here, so no call may still be using it.
void Keychain::setSharedForTesting(std::shared_ptr<Keychain> keychain)
{
    Shared &state = platform::shared();
    QMutexLocker lock(&state.mutex);
    state.keychain = std::move(keychain);
}

struct InMemoryKeychain::State
{
    QMutex mutex;
    // Keyed by service and account together, so one account name under two services makes two
    // items.
    QHash<QPair<QString, QString>, QString> items;
};

InMemoryKeychain::InMemoryKeychain()
    : d(std::make_unique<State>())
{ }

InMemoryKeychain::~InMemoryKeychain() = default;

std::optional<QString> InMemoryKeychain::readPassword(const QString &service, const QString &account, Error *error)
{
    // The flag is atomic and is read without the lock; a forced failure leaves the items
    // untouched.
    if (failReads) {
        Error::set(error, keychainError(OtherError, QStringLiteral("The keychain could not be read")));
        return std::nullopt;
    }
    QMutexLocker lock(&d->mutex);
    const auto found = d->items.constFind({service, account});
    if (found == d->items.constEnd()) {
        Error::set(error, keychainError(NotFound, QStringLiteral("The password was not found")));
        return std::nullopt;
    }
    return *found;
}

bool InMemoryKeychain::storePassword(
    const QString &service, const QString &account, const QString &password, Error *error)
{
    if (failStores) {
        Error::set(error, keychainError(OtherError, QStringLiteral("The keychain could not be written")));
        return false;
    }
    QMutexLocker lock(&d->mutex);
    // Inserting under an existing key overwrites its password.
    d->items.insert({service, account}, password);
    return true;
}

bool InMemoryKeychain::deletePassword(const QString &service, const QString &account, Error *error)
{
    if (failDeletes) {
        Error::set(error, keychainError(OtherError, QStringLiteral("The keychain could not be changed")));
        return false;
    }
    QMutexLocker lock(&d->mutex);
    // The count removed is 0 or 1, so 0 means nothing was stored.
    if (d->items.remove({service, account}) == 0) {
        Error::set(error, keychainError(NotFound, QStringLiteral("The password was not found")));
        return false;
    }
    return true;
}

} // namespace platform
