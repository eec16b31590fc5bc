#include "Common/Nearby/VLQSBonjourClient.h"

#include "Common/Library/VLQSLogging.h"

namespace {

VLQSBonjourClient::Factory &factory()
{
    static VLQSBonjourClient::Factory made;
    return made;
}

} // namespace

VLQSBonjourClient::VLQSBonjourClient(const platform::NetService &service)
    : m_service(service)
{ }

VLQSBonjourClient::~VLQSBonjourClient() = default;

std::shared_ptr<VLQSBonjourClient> VLQSBonjourClient::bonjourClientWithNetService(const platform::NetService &service)
{
    if (factory())
        return factory()(service);
    return std::make_shared<VLQSBonjourClient>(service);
}

void VLQSBonjourClient::setFactoryForTesting(Factory made)
{
    factory() = std::move(made);
}

void VLQSBonjourClient::sendGroup(const QVariantMap &groupPlist)
{
    m_sentGroup = groupPlist;
    VLQSLog(QStringLiteral("Nearby exchange unavailable: group not sent to \"%1\"").arg(m_service.name));
    m_done = true;
}

void VLQSBonjourClient::denyGroup(const QString &uuidString)
{
    m_deniedUUID = uuidString;
    VLQSLog(QStringLiteral("Nearby exchange unavailable: refusal not sent to \"%1\"").arg(m_service.name));
    m_done = true;
}
