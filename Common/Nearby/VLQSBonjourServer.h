#pragma once

#include "Platform/Services/Network/NetService.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// Posted when another device asks for a group while "BonjourSendEnabled" is on; the object is {"uuid",
// "serviceName"}.
extern const QString VLQSBonjourRequestGroupNotification; // "VLQSBonjourRequestGroup"
// Posted when another device pushes a group; the user info is the group's property list.
extern const QString VLQSBonjourGroupReceivedNotification; // "VLQSBonjourGroupReceived"

// The server that answers nearby devices. Until the exchange is built it publishes nothing: listening only records
// who asked for it. Main thread.
class VLQSBonjourServer
{
public:
    VLQSBonjourServer();
    ~VLQSBonjourServer();

    static std::shared_ptr<VLQSBonjourServer> bonjourServer();
    // Stops the shared server for good; later starts do nothing.
    static void stopBonjourActivities();
    // For tests: a fresh shared server.
    static void resetForTesting();

    bool didPublish() const { return false; }
    std::optional<platform::NetService> netService() const { return std::nullopt; }

    // The owner is only an identity: the server listens while any owner wants it.
    void startListening(const void *owner);
    void stopListening(const void *owner);
    bool isListening() const { return !m_owners.isEmpty(); }
    bool isStoppedForGood() const { return m_stoppedForGood; }

private:
    QSet<const void *> m_owners;
    bool m_stoppedForGood = false;
};
