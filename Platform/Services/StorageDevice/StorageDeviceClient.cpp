/*
 * Supplies the storage device sessions the program asks for. StorageDeviceSession::make() returns
 * what an installed test factory builds, and otherwise a session whose operations all fail at
 * once. Both the choice and the change of factory happen under one mutex, so they may come from
 * different threads.
 */
#include "Platform/Services/StorageDevice/StorageDeviceClient.h"

#include <mutex>

namespace platform {

const QString StorageDeviceSession::kNotAvailable = QStringLiteral("not available on this system");

namespace {

// The device's client library is not made for this system.
class UnavailableSession final : public StorageDeviceSession
{
public:
    void setConsoleOutput(bool) override { }
    Registration registerUser(const QString &, const QString &, const QString &, const QString &) override
    {
        Registration answer;
        answer.errorMessage = kNotAvailable;
        return answer;
    }
    std::optional<QList<Entry>> listDirectory(const QString &, std::optional<Error> *error) override
    {
        // The error is optional for the caller; the empty result alone already tells of the
        // failure.
        if (error)
            *error = Error {0, kNotAvailable};
        return std::nullopt;
    }
    bool uploadFile(const QString &, const QString &, const std::atomic<bool> &, std::atomic<double> &) override
    {
        return false;
    }
    bool downloadFile(const QString &, const QString &, const std::atomic<bool> &, std::atomic<double> &) override
    {
        return false;
    }
    void disconnect() override { }
};

std::mutex factoryMutex;
std::function<std::shared_ptr<StorageDeviceSession>()> testFactory;

} // namespace

std::shared_ptr<StorageDeviceSession> StorageDeviceSession::make()
{
    std::lock_guard lock(factoryMutex);
    // Runs with the lock held, so a factory must not call make() or setFactoryForTesting() itself:
    // the mutex is not recursive.
    if (testFactory)
        return testFactory();
    return std::make_shared<UnavailableSession>();
}

void StorageDeviceSession::setFactoryForTesting(std::function<std::shared_ptr<StorageDeviceSession>()> factory)
{
    std::lock_guard lock(factoryMutex);
    // An empty function brings the unavailable session back; sessions already handed out are
    // unaffected.
    testFactory = std::move(factory);
}

} // namespace platform
