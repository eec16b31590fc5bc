#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// A session with the user's network storage device through its vendor's client library. Every call blocks on the
// calling thread. No such library exists for this system: the shipped session answers every call with failure and
// the message "not available on this system". Tests put a session of their own in through the factory.
class StorageDeviceSession
{
public:
    static const QString kNotAvailable; // "not available on this system"

    struct Registration
    {
        bool success = false;
        QString applicationToken;
        QString authenticationToken;
        // The device account refused the user name or password (as opposed to a network or device failure).
        bool accountRejected = false;
        int errorCode = 0;
        QString errorMessage;
    };
    struct Entry
    {
        QString name;
        bool folder = false;
        bool shared = false;
    };
    struct Error
    {
        int code = 0;
        QString message;
    };

    virtual ~StorageDeviceSession() = default;

    virtual void setConsoleOutput(bool on) = 0;
    virtual Registration registerUser(
        const QString &applicationKey, const QString &displayName, const QString &email, const QString &password)
        = 0;
    // The folder's entries, or none with `error` filled.
    virtual std::optional<QList<Entry>> listDirectory(const QString &devicePath, std::optional<Error> *error) = 0;
    // The library reads `abort` and writes `progress` (percent, 0 to 100) from the calling thread while it runs.
    virtual bool uploadFile(const QString &localPath, const QString &devicePath, const std::atomic<bool> &abort,
        std::atomic<double> &progress)
        = 0;
    virtual bool downloadFile(const QString &devicePath, const QString &localPath, const std::atomic<bool> &abort,
        std::atomic<double> &progress)
        = 0;
    virtual void disconnect() = 0;

    // A new session object.
    static std::shared_ptr<StorageDeviceSession> make();
    // For tests: what make() answers (the shipped session again when empty).
    static void setFactoryForTesting(std::function<std::shared_ptr<StorageDeviceSession>()> factory);
};

} // namespace platform
