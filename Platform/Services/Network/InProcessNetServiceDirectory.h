#pragma once

#include "Platform/Services/Network/NetServiceDirectory.h"

#include <QHash>

#include <memory>

namespace platform {

// Services published inside this process, found at 127.0.0.1: for tests and programs that publish nothing on the
// network. Names collide as on the network: the second "Name" is published as "Name #2". Main thread.
class InProcessNetServiceDirectory final : public NetServiceDirectory
{
public:
    InProcessNetServiceDirectory();
    ~InProcessNetServiceDirectory() override;

    std::unique_ptr<NetServicePublication> makePublication(const NetService &service, quint16 port) override;
    std::unique_ptr<NetServiceBrowsing> makeBrowsing(const QString &type, const QString &domain) override;
    std::unique_ptr<NetServiceResolution> makeResolution(const NetService &service) override;

    // The next `count` publications fail with `code`.
    void failNextPublications(int count, int code);
    // Publishes a service no publication object owns, as another device would; a null port removes it.
    void setForeignService(const NetService &service, quint16 port);

    struct Registry;

private:
    std::shared_ptr<Registry> m_registry;
};

} // namespace platform
