#pragma once

#include "AvahiQtPoll.h"

#include "Platform/Services/Network/NetServiceDirectory.h"

#include <avahi-client/client.h>

#include <memory>

// Services on the local network through the Avahi daemon, on Qt's event loop. Main thread.
class AvahiNetServiceDirectory final : public platform::NetServiceDirectory
{
public:
    // Null with `failure` set when the daemon cannot be reached. `defaultName` is published for an empty name.
    static std::unique_ptr<AvahiNetServiceDirectory> create(const QString &defaultName, QString *failure);
    ~AvahiNetServiceDirectory() override;

    std::unique_ptr<platform::NetServicePublication> makePublication(
        const platform::NetService &service, quint16 port) override;
    std::unique_ptr<platform::NetServiceBrowsing> makeBrowsing(const QString &type, const QString &domain) override;
    std::unique_ptr<platform::NetServiceResolution> makeResolution(const platform::NetService &service) override;

private:
    AvahiNetServiceDirectory() = default;

    AvahiQtPoll m_poll;
    AvahiClient *m_client = nullptr;
    QString m_defaultName;
};
