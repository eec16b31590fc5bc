#pragma once

#include "Platform/Services/Network/NetService.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace platform {
class ByteStream;
class NetServicePublication;
class StreamListener;
} // namespace platform

// Posted when another device asks for a group while "BonjourSendEnabled" is on; the object is {"_po", "uuid",
// "serviceName"}.
extern const QString VLQSBonjourRequestGroupNotification; // "VLQSBonjourRequestGroup"
// Posted when another device pushes a group; the user info is the group's property list, the object the sender's
// address.
extern const QString VLQSBonjourGroupReceivedNotification; // "VLQSBonjourGroupReceived"
// Posted when a device refuses a group asked of it; the object is the group's UID.
extern const QString VLQSBonjourGroupDeniedNotification; // "VLQSBonjourGroupDenied"

// The operations of the nearby exchange; one request per connection.
enum VLBonjourOp : qint32 {
    VLBonjourOpPing = 1,
    VLBonjourOpGetAvailableGroups = 2,
    VLBonjourOpRequestGroup = 3,
    VLBonjourOpSendGroup = 4,
    VLBonjourOpDenyGroup = 5,
};

// The server that answers nearby devices: listens on TCP, publishes "_quillspinner._tcp." and answers one request
// per connection. Connections are read as their bytes come, each with its own deadline; complete requests are
// handled one at a time. Main thread.
class VLQSBonjourServer : public std::enable_shared_from_this<VLQSBonjourServer>
{
public:
    static constexpr quint32 kMaxRequestLength = 104'857'600;
    static constexpr int kMaxConnectionsInFlight = 32;
    static constexpr std::chrono::seconds kReadDeadline {120};
    static constexpr int kMaxRepublishTries = 10;
    static constexpr std::chrono::seconds kRepublishDelay {10};

    VLQSBonjourServer();
    ~VLQSBonjourServer();

    static std::shared_ptr<VLQSBonjourServer> bonjourServer();
    // Stops the shared server and drops it; the next bonjourServer() makes a fresh idle one.
    static void stopBonjourActivities();
    // For tests: drops the shared server.
    static void resetForTesting();
    // For test programs: the name to publish under in place of the one the directory picks (the host's); empty
    // gives the directory's choice back.
    static void setPublishedNameForTesting(const QString &name);

    // The caller is not recorded: one start is undone by any stop.
    void startListening(const void *caller);
    void stopListening(const void *caller);
    bool isListening() const;
    bool didPublish() const { return m_didPublish; }
    // The service; its name is the one published once didPublish() answers true.
    std::optional<platform::NetService> netService() const;
    // The port listened on, 0 when not listening.
    quint16 port() const { return m_port; }
    qsizetype connectionsInFlight() const { return qsizetype(m_connections.size()); }

private:
    struct Connection
    {
        std::shared_ptr<platform::ByteStream> stream;
        QByteArray data;
        // Set when the last activity was seen: the lowest is the longest idle.
        quint64 lastActivity = 0;
        bool replying = false;
        QByteArray reply;
    };

    void start(bool byCaller);
    void stop();
    void netServiceDidPublish(const QString &name);
    void netServiceDidNotPublish(int code, const QString &reason);
    void netServiceDidStop(platform::NetServicePublication *publication);
    void tryToRePublish();
    void connectionReceived(std::unique_ptr<platform::ByteStream> stream);
    void readAvailable(quint64 id);
    void connectionEnded(quint64 id, const QString &why);
    void deadlinePassed(quint64 id);
    void handleRequest(quint64 id);
    void dispatch(quint64 id, const QVariantMap &request, const QString &peer);
    void replyAndClose(quint64 id, const QByteArray &reply);
    void writeReply(quint64 id);
    void closeConnection(quint64 id);
    void sendGroupList(quint64 id);

    std::unique_ptr<platform::StreamListener> m_listener;
    std::unique_ptr<platform::NetServicePublication> m_publication;
    std::unique_ptr<platform::NetServicePublication> m_stopping;
    std::optional<platform::NetService> m_service;
    quint16 m_port = 0;
    bool m_didPublish = false;
    bool m_registered = false;
    bool m_retryPending = false;
    quint64 m_retryGeneration = 0;
    quint16 m_republishTries = 0;
    std::map<quint64, Connection> m_connections;
    quint64 m_nextConnection = 1;
    quint64 m_activity = 0;
};
