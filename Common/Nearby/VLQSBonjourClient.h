#pragma once

#include "Platform/Services/Network/NetService.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// A one-request client for a nearby device: sends it a group or refuses one. Until the exchange is built nothing
// goes over the network: a request is recorded and done at once. Tests may make the clients themselves.
class VLQSBonjourClient
{
public:
    using Factory = std::function<std::shared_ptr<VLQSBonjourClient>(const platform::NetService &service)>;

    explicit VLQSBonjourClient(const platform::NetService &service);
    virtual ~VLQSBonjourClient();

    static std::shared_ptr<VLQSBonjourClient> bonjourClientWithNetService(const platform::NetService &service);
    // Null goes back to the recording clients.
    static void setFactoryForTesting(Factory factory);

    virtual void sendGroup(const QVariantMap &groupPlist);
    virtual void denyGroup(const QString &uuidString);
    virtual bool done() const { return m_done; }

    const platform::NetService &netService() const { return m_service; }
    // What was asked of this client: the group sent, or the UID refused.
    const std::optional<QVariantMap> &sentGroup() const { return m_sentGroup; }
    const QString &deniedUUID() const { return m_deniedUUID; }

protected:
    bool m_done = false;

private:
    platform::NetService m_service;
    std::optional<QVariantMap> m_sentGroup;
    QString m_deniedUUID;
};
