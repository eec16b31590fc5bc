#include "Common/Nearby/VLQSBonjourServer.h"

const QString VLQSBonjourRequestGroupNotification = QStringLiteral("VLQSBonjourRequestGroup");
const QString VLQSBonjourGroupReceivedNotification = QStringLiteral("VLQSBonjourGroupReceived");

namespace {

std::shared_ptr<VLQSBonjourServer> &sharedServer()
{
    static std::shared_ptr<VLQSBonjourServer> server;
    return server;
}

} // namespace

VLQSBonjourServer::VLQSBonjourServer() = default;
VLQSBonjourServer::~VLQSBonjourServer() = default;

std::shared_ptr<VLQSBonjourServer> VLQSBonjourServer::bonjourServer()
{
    auto &server = sharedServer();
    if (!server)
        server = std::make_shared<VLQSBonjourServer>();
    return server;
}

void VLQSBonjourServer::stopBonjourActivities()
{
    const auto server = bonjourServer();
    server->m_owners.clear();
    server->m_stoppedForGood = true;
}

void VLQSBonjourServer::resetForTesting()
{
    sharedServer().reset();
}

void VLQSBonjourServer::startListening(const void *owner)
{
    if (!m_stoppedForGood)
        m_owners.insert(owner);
}

void VLQSBonjourServer::stopListening(const void *owner)
{
    m_owners.remove(owner);
}
