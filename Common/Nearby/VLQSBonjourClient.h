#pragma once

#include "Platform/Services/Network/NetService.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class ByteStream;
class NetServiceResolution;
struct ServiceAddress;
} // namespace platform

// One request of the nearby exchange to one device: resolves its service, writes the request and reads the reply
// until the device closes. Callers poll done() against deadlines of their own and make a new client for every
// request. Main thread.
class VLQSBonjourClient
{
public:
    using Factory = std::function<std::shared_ptr<VLQSBonjourClient>(const platform::NetService &service)>;
    // Replies are lists of names; one past this is refused.
    static constexpr qint64 kMaxReplyLength = 104'857'600;
    static constexpr double kResolveTimeoutSeconds = 60.0;

    explicit VLQSBonjourClient(const platform::NetService &service);
    virtual ~VLQSBonjourClient();
    VLQSBonjourClient(const VLQSBonjourClient &) = delete;
    VLQSBonjourClient &operator=(const VLQSBonjourClient &) = delete;

    static std::shared_ptr<VLQSBonjourClient> bonjourClientWithNetService(const platform::NetService &service);
    // Null goes back to real clients.
    static void setFactoryForTesting(Factory factory);

    void ping();
    void getAvailableGroups();
    void requestGroup(const QString &uuidString, const QString &serviceName);
    virtual void sendGroup(const QVariantMap &groupPlist);
    virtual void denyGroup(const QString &uuidString);

    // The exchange has ended, well or not.
    virtual bool done() const { return m_done; }
    // It ended without a reply: the service did not resolve, a stream failed, the peer closed without answering,
    // or the group list could not be read.
    bool failed() const { return m_failed; }
    bool didResolve() const { return m_didResolve; }
    // The group list, once read: dictionaries with "uuidString" and "name".
    const std::optional<QVariantList> &groups() const { return m_groups; }
    // The address the service resolved to, empty before.
    const QString &peerAddress() const { return m_peerAddress; }

    const platform::NetService &netService() const { return m_service; }
    // What was asked of this client: the group sent, or the UID refused.
    const std::optional<QVariantMap> &sentGroup() const { return m_sentGroup; }
    const QString &deniedUUID() const { return m_deniedUUID; }

protected:
    // Runs the request once its values are kept; tests whose clients finish when they say replace it.
    virtual void startRequest();
    void finish(bool failed);

    bool m_done = false;
    bool m_failed = false;

private:
    void resolved(const QList<platform::ServiceAddress> &addresses, const QString &error);
    void hasSpace();
    void hasBytes();
    void ended();
    QByteArray requestBody() const;
    void dropStream();

    platform::NetService m_service;
    qint32 m_currentOp = 0;
    QString m_currentUUID;
    QString m_ownServiceName;
    std::optional<QVariantMap> m_sentGroup;
    QString m_deniedUUID;
    bool m_started = false;
    bool m_didResolve = false;
    bool m_opCompleted = false;
    QByteArray m_packet;
    qint64 m_actualWrite = 0;
    QByteArray m_streamData;
    std::optional<QVariantList> m_groups;
    QString m_peerAddress;
    std::unique_ptr<platform::NetServiceResolution> m_resolution;
    std::shared_ptr<platform::ByteStream> m_stream;
    std::shared_ptr<bool> m_alive;
};
