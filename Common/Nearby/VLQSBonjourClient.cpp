#include "Common/Nearby/VLQSBonjourClient.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Nearby/VLQSBonjourServer.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Network/ByteStream.h"
#include "Platform/Services/Network/NetServiceDirectory.h"

#include <QtEndian>

namespace {

constexpr qint64 kReadChunk = 10240;
constexpr qint64 kWriteChunk = 64 * 1024;

VLQSBonjourClient::Factory &factory()
{
    static VLQSBonjourClient::Factory made;
    return made;
}

// A peer's list is shown as it is only when each entry has a UID; names that are not text show as empty.
std::optional<QVariantList> groupListFrom(const QVariant &reply)
{
    if (reply.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QVariantList groups;
    for (const QVariant &entry : reply.toList()) {
        const QVariantMap map = entry.toMap();
        const QVariant uuid = map.value(QStringLiteral("uuidString"));
        if (entry.typeId() != QMetaType::QVariantMap || uuid.typeId() != QMetaType::QString
            || uuid.toString().isEmpty())
            continue;
        const QVariant name = map.value(QStringLiteral("name"));
        groups.append(QVariantMap {{QStringLiteral("uuidString"), uuid},
            {QStringLiteral("name"), name.typeId() == QMetaType::QString ? name.toString() : QString()}});
    }
    return groups;
}

} // namespace

VLQSBonjourClient::VLQSBonjourClient(const platform::NetService &service)
    : m_service(service)
    , m_alive(std::make_shared<bool>(true))
{ }

VLQSBonjourClient::~VLQSBonjourClient()
{
    *m_alive = false;
    if (m_resolution)
        m_resolution->stop();
    if (m_stream) {
        m_stream->abort();
        // Let go from the event loop: this may run inside one of the stream's own reports.
        platform::DispatchQueue::main().async([stream = std::move(m_stream)] {});
    }
}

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

void VLQSBonjourClient::ping()
{
    m_currentOp = VLBonjourOpPing;
    startRequest();
}

void VLQSBonjourClient::getAvailableGroups()
{
    m_currentOp = VLBonjourOpGetAvailableGroups;
    startRequest();
}

void VLQSBonjourClient::requestGroup(const QString &uuidString, const QString &serviceName)
{
    m_currentOp = VLBonjourOpRequestGroup;
    m_currentUUID = uuidString;
    m_ownServiceName = serviceName;
    startRequest();
}

void VLQSBonjourClient::sendGroup(const QVariantMap &groupPlist)
{
    m_currentOp = VLBonjourOpSendGroup;
    m_sentGroup = groupPlist;
    VLQSLog(QStringLiteral("sendGroup: %1 %2")
                .arg(m_service.name, groupPlist.value(QStringLiteral("uuidString")).toString()));
    startRequest();
}

void VLQSBonjourClient::denyGroup(const QString &uuidString)
{
    m_currentOp = VLBonjourOpDenyGroup;
    m_currentUUID = uuidString;
    m_deniedUUID = uuidString;
    VLQSLog(QStringLiteral("denyGroup: %1").arg(uuidString));
    startRequest();
}

void VLQSBonjourClient::startRequest()
{
    // One request per client.
    if (m_started)
        return;
    m_started = true;
    m_done = false;
    m_failed = false;
    m_opCompleted = false;
    VLQSLog(QStringLiteral("not resolved -- calling resolveWithTimeout"));
    m_resolution = platform::NetServiceDirectory::current().makeResolution(m_service);
    m_resolution->resolve(kResolveTimeoutSeconds,
        [this, alive = std::weak_ptr<bool>(m_alive)](
            const QList<platform::ServiceAddress> &addresses, const QString &error) {
            if (alive.lock())
                resolved(addresses, error);
        });
}

void VLQSBonjourClient::finish(bool failed)
{
    m_failed = m_failed || failed;
    m_done = true;
}

void VLQSBonjourClient::resolved(const QList<platform::ServiceAddress> &addresses, const QString &error)
{
    if (addresses.isEmpty()) {
        VLQSLog(QStringLiteral("netServiceDidNotResolve: %1 %2").arg(m_service.name, error));
        m_didResolve = false;
        finish(true);
        return;
    }
    QString failure;
    platform::SocketFactory *sockets = platform::socketFactory(&failure);
    if (!sockets) {
        finish(true);
        return;
    }
    const platform::ServiceAddress &address = addresses.first();
    m_peerAddress = address.host;
    m_stream = sockets->connectToHost(address.host, address.port);
    const std::weak_ptr<bool> alive = m_alive;
    m_stream->setEvents({
        {},
        [this, alive] { alive.lock() ? hasBytes() : void(); },
        [this, alive] { alive.lock() ? hasSpace() : void(); },
        [this, alive](const QString &error) {
            if (!alive.lock())
                return;
            VLQSLog(QStringLiteral("stream error: %1").arg(error));
            dropStream();
            finish(true);
        },
        [this, alive] { alive.lock() ? ended() : void(); },
    });
    m_didResolve = true;
}

QByteArray VLQSBonjourClient::requestBody() const
{
    QVariantMap body {{QStringLiteral("_po"), qint64(m_currentOp)}};
    if (m_currentOp == VLBonjourOpSendGroup)
        body.insert(QStringLiteral("groupPlist"), m_sentGroup.value_or(QVariantMap()));
    if (m_currentOp == VLBonjourOpRequestGroup || m_currentOp == VLBonjourOpDenyGroup)
        body.insert(QStringLiteral("uuid"), m_currentUUID);
    if (m_currentOp == VLBonjourOpRequestGroup)
        body.insert(QStringLiteral("serviceName"), m_ownServiceName);
    platform::Error error;
    const QByteArray data = platform::PropertyList::writeBinary(body, &error);
    if (data.isEmpty())
        VLQSLog(QStringLiteral("Bonjour data deserialization error: %1").arg(error.description()));
    return data;
}

void VLQSBonjourClient::hasSpace()
{
    if (m_opCompleted || !m_stream || m_currentOp < VLBonjourOpPing || m_currentOp > VLBonjourOpDenyGroup)
        return;
    if (m_packet.isEmpty()) {
        // The length goes first, once, in the same buffer as the body.
        const QByteArray body = requestBody();
        VLQSLogChatty(QStringLiteral("sendDataLength: %1").arg(body.size()));
        m_packet.resize(4);
        qToBigEndian<quint32>(quint32(body.size()), m_packet.data());
        m_packet.append(body);
        m_actualWrite = 0;
    }
    while (m_actualWrite < m_packet.size()) {
        const qint64 written = m_stream->write(m_packet.mid(m_actualWrite, kWriteChunk));
        if (written < 0) {
            platform::SystemLog::write(QStringLiteral("Stream send error"));
            return;
        }
        if (written == 0)
            return;
        m_actualWrite += written;
    }
    VLQSLogChatty(QStringLiteral("actualWrite == dataLength"));
    m_packet.clear();
    m_opCompleted = true;
    m_stream->closeOutput();
}

void VLQSBonjourClient::hasBytes()
{
    while (m_stream) {
        const QByteArray chunk = m_stream->read(kReadChunk);
        if (chunk.isEmpty())
            return;
        m_streamData.append(chunk);
        if (m_streamData.size() > kMaxReplyLength) {
            VLQSLog(QStringLiteral("Bonjour reply too long from %1").arg(m_service.name));
            m_streamData.clear();
            dropStream();
            finish(true);
            return;
        }
    }
}

void VLQSBonjourClient::ended()
{
    hasBytes();
    if (!m_stream)
        return;
    bool failed = !m_opCompleted || m_streamData.isEmpty();
    if (m_currentOp == VLBonjourOpGetAvailableGroups && !failed) {
        platform::Error error;
        m_groups = groupListFrom(platform::PropertyList::read(m_streamData, &error));
        if (!m_groups)
            VLQSLog(QStringLiteral("Bonjour dictionary deserialization error: %1").arg(error.description()));
        failed = !m_groups;
        VLQSLogChatty(QStringLiteral("groups: %1").arg(VLQSBoundedDescription(m_groups.value_or(QVariantList()))));
    } else if (m_currentOp == VLBonjourOpSendGroup) {
        VLQSLogChatty(QStringLiteral("VLBonjourOpSendGroup"));
    }
    if (failed)
        VLQSLog(QStringLiteral("Bonjour: %1 closed without a reply").arg(m_service.name));
    m_streamData.clear();
    dropStream();
    finish(failed);
}

void VLQSBonjourClient::dropStream()
{
    if (!m_stream)
        return;
    m_stream->close();
    platform::DispatchQueue::main().async([stream = std::move(m_stream)] {});
    m_stream.reset();
}
