#include "Common/Nearby/VLQSBonjourServer.h"
#include "Common/Library/VLQSUserDefaults.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Nearby/VLQSReceivedGroupCheck.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/Serialization/PropertyListValue.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Network/ByteStream.h"
#include "Platform/Services/Network/NetServiceDirectory.h"

#include <QtEndian>

#include <exception>

const QString VLQSBonjourRequestGroupNotification = QStringLiteral("VLQSBonjourRequestGroup");
const QString VLQSBonjourGroupReceivedNotification = QStringLiteral("VLQSBonjourGroupReceived");
const QString VLQSBonjourGroupDeniedNotification = QStringLiteral("VLQSBonjourGroupDenied");

namespace {

const QString kNetworkPort = QStringLiteral("networkPort");
constexpr qint64 kReadChunk = 64 * 1024;
const QByteArray kReplyByte("\r", 1);

std::shared_ptr<VLQSBonjourServer> &sharedServer()
{
    static std::shared_ptr<VLQSBonjourServer> server;
    return server;
}

QString &publishedNameForTesting()
{
    static QString name;
    return name;
}

bool sharingEnabled()
{
    return VLQSUserDefaults::boolValue(VLQSUserDefault::BonjourSendEnabled);
}

// A missing or non-numeric code counts as 0.
qint64 operationOf(const QVariantMap &request)
{
    const QVariant op = request.value(QStringLiteral("_po"));
    return platform::PropertyListValue::isNumber(op) ? op.toLongLong() : 0;
}

bool isNonEmptyString(const QVariant &value)
{
    return value.typeId() == QMetaType::QString && !value.toString().isEmpty();
}

// A peer's body is read within bounds far above any real group, so that a crafted one cannot take the process.
platform::ReadLimits peerReadLimits()
{
    platform::ReadLimits limits;
    limits.maxNodes = 5'000'000;
    limits.maxBytes = qint64(512) << 20;
    return limits;
}

// Streams are let go from the event loop, never inside their own reports.
void releaseLater(std::shared_ptr<platform::ByteStream> stream)
{
    platform::DispatchQueue::main().async([stream = std::move(stream)] {});
}

} // namespace

VLQSBonjourServer::VLQSBonjourServer() = default;

VLQSBonjourServer::~VLQSBonjourServer()
{
    for (auto &[id, connection] : m_connections)
        connection.stream->abort();
}

std::shared_ptr<VLQSBonjourServer> VLQSBonjourServer::bonjourServer()
{
    auto &server = sharedServer();
    if (!server)
        server = std::make_shared<VLQSBonjourServer>();
    return server;
}

void VLQSBonjourServer::stopBonjourActivities()
{
    if (const auto server = std::exchange(sharedServer(), nullptr))
        server->stop();
}

void VLQSBonjourServer::resetForTesting()
{
    stopBonjourActivities();
    publishedNameForTesting().clear();
}

void VLQSBonjourServer::setPublishedNameForTesting(const QString &name)
{
    publishedNameForTesting() = name;
}

void VLQSBonjourServer::startListening(const void *)
{
    start(true);
}

void VLQSBonjourServer::stopListening(const void *)
{
    stop();
}

bool VLQSBonjourServer::isListening() const
{
    return m_publication && m_listener;
}

std::optional<platform::NetService> VLQSBonjourServer::netService() const
{
    return m_service;
}

void VLQSBonjourServer::start(bool byCaller)
{
    if (!m_listener) {
        QString failure;
        platform::SocketFactory *sockets = platform::socketFactory(&failure);
        if (!sockets)
            return;
        auto listener = sockets->makeListener();
        const QVariant fixed = platform::UserDefaults::standardUserDefaults().objectForKey(kNetworkPort);
        const qint64 wanted = fixed.isValid() ? fixed.toLongLong() : 0;
        if (wanted < 0 || wanted > 65535) {
            platform::SystemLog::write(QStringLiteral("Bonjour: networkPort %1 is no port").arg(wanted));
            return;
        }
        const quint16 port = listener->listen(quint16(wanted), &failure);
        if (!port) {
            platform::SystemLog::write(
                QStringLiteral("Bonjour: cannot listen on port %1: %2").arg(wanted).arg(failure));
            return;
        }
        m_listener = std::move(listener);
        m_port = port;
        m_registered = false;
    }
    if (!m_publication) {
        m_service = platform::NetService {
            QStringLiteral("local."), QStringLiteral("_quillspinner._tcp."), publishedNameForTesting()};
        m_publication = platform::NetServiceDirectory::current().makePublication(*m_service, m_port);
        if (byCaller)
            m_republishTries = 0;
        const auto publication = m_publication.get();
        // Reports come back through the queue, so that none drops its publication while it runs.
        const auto later = [weak = weak_from_this(), publication](auto work) {
            platform::DispatchQueue::main().async([weak, publication, work] {
                const auto self = weak.lock();
                if (self && (self->m_publication.get() == publication || self->m_stopping.get() == publication))
                    work(*self, publication);
            });
        };
        m_publication->publish({
            [later](const QString &name) {
                later([name](VLQSBonjourServer &self, platform::NetServicePublication *reported) {
                    if (self.m_publication.get() == reported)
                        self.netServiceDidPublish(name);
                });
            },
            [later](int code, const QString &reason) {
                later([code, reason](VLQSBonjourServer &self, platform::NetServicePublication *reported) {
                    if (self.m_publication.get() == reported)
                        self.netServiceDidNotPublish(code, reason);
                });
            },
            [later] {
                later([](VLQSBonjourServer &self, platform::NetServicePublication *reported) {
                    self.netServiceDidStop(reported);
                });
            },
        });
        VLQSLog(QStringLiteral("Bonjour: listening on %1 (%2)").arg(m_service->type).arg(m_port));
    }
    if (!m_registered) {
        m_registered = true;
        m_listener->setNewConnection([weak = weak_from_this()](std::unique_ptr<platform::ByteStream> stream) {
            if (const auto self = weak.lock())
                self->connectionReceived(std::move(stream));
            else
                stream->abort();
        });
    }
}

void VLQSBonjourServer::stop()
{
    // The stopping service is kept apart until its stop is reported, so that a start meanwhile publishes anew.
    if (m_publication) {
        m_publication->stop();
        m_stopping = std::move(m_publication);
        m_service.reset();
    }
    m_listener.reset();
    m_registered = false;
    m_port = 0;
    m_didPublish = false;
    if (m_retryPending) {
        m_retryPending = false;
        ++m_retryGeneration;
    }
}

void VLQSBonjourServer::netServiceDidPublish(const QString &name)
{
    if (m_service)
        m_service->name = name;
    VLQSLog(QStringLiteral("did publish: %1").arg(name));
    m_didPublish = true;
}

void VLQSBonjourServer::netServiceDidNotPublish(int code, const QString &reason)
{
    VLQSLog(QStringLiteral("did not publish: %1 (%2)").arg(code).arg(reason));
    if (code == platform::NetServicePublication::kNameCollisionError)
        VLQSLog(
            QStringLiteral("A name collision occurred. A service is already running with that name someplace else."));
    else
        VLQSLog(QStringLiteral("Some other unknown error occurred: %1").arg(reason));
    m_publication.reset();
    m_service.reset();
    m_listener.reset();
    m_registered = false;
    m_port = 0;
    m_didPublish = false;
    if (m_republishTries >= kMaxRepublishTries || m_retryPending)
        return;
    m_retryPending = true;
    platform::DispatchQueue::main().after(kRepublishDelay, [weak = weak_from_this(), generation = m_retryGeneration] {
        const auto self = weak.lock();
        if (self && self->m_retryPending && self->m_retryGeneration == generation)
            self->tryToRePublish();
    });
}

void VLQSBonjourServer::tryToRePublish()
{
    m_retryPending = false;
    ++m_republishTries;
    platform::SystemLog::write(QStringLiteral("Trying to re-publish Bonjour server"));
    start(false);
}

void VLQSBonjourServer::netServiceDidStop(platform::NetServicePublication *publication)
{
    VLQSLog(QStringLiteral("netServiceDidStop"));
    if (m_stopping.get() == publication) {
        m_stopping.reset();
        return;
    }
    m_publication.reset();
    m_service.reset();
    m_didPublish = false;
}

void VLQSBonjourServer::connectionReceived(std::unique_ptr<platform::ByteStream> stream)
{
    if (!m_listener) {
        VLQSLog(QStringLiteral("Connection received, but we're no longer serving"));
        stream->abort();
        return;
    }
    if (qsizetype(m_connections.size()) >= kMaxConnectionsInFlight) {
        // The longest idle goes, so that silent peers cannot keep out the ones that talk.
        auto idlest = m_connections.end();
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (!it->second.replying
                && (idlest == m_connections.end() || it->second.lastActivity < idlest->second.lastActivity))
                idlest = it;
        }
        if (idlest != m_connections.end()) {
            VLQSLog(QStringLiteral("Bonjour: too many connections, closing the longest idle"));
            closeConnection(idlest->first);
        }
    }
    const quint64 id = m_nextConnection++;
    Connection &connection = m_connections[id];
    connection.stream = std::shared_ptr<platform::ByteStream>(std::move(stream));
    connection.lastActivity = ++m_activity;
    VLQSLog(QStringLiteral("connectionReceived: %1").arg(connection.stream->peerAddress()));
    const std::weak_ptr<VLQSBonjourServer> weak = weak_from_this();
    connection.stream->setEvents({
        {},
        [weak, id] {
            if (const auto self = weak.lock())
                self->readAvailable(id);
        },
        [weak, id] {
            if (const auto self = weak.lock())
                self->writeReply(id);
        },
        [weak, id](const QString &error) {
            if (const auto self = weak.lock())
                self->connectionEnded(id, error);
        },
        [weak, id] {
            if (const auto self = weak.lock())
                self->connectionEnded(id, QString());
        },
    });
    platform::DispatchQueue::main().after(kReadDeadline, [weak, id] {
        if (const auto self = weak.lock())
            self->deadlinePassed(id);
    });
}

void VLQSBonjourServer::readAvailable(quint64 id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end() || found->second.replying)
        return;
    Connection &connection = found->second;
    connection.lastActivity = ++m_activity;
    for (;;) {
        qint64 wanted = 4 - connection.data.size();
        if (wanted <= 0) {
            const quint32 length = qFromBigEndian<quint32>(connection.data.constData());
            if (length > kMaxRequestLength) {
                platform::SystemLog::write(QStringLiteral("Received absurd data length (>100MB). Bailing"));
                closeConnection(id);
                return;
            }
            wanted = 4 + qint64(length) - connection.data.size();
        }
        if (wanted == 0) {
            handleRequest(id);
            return;
        }
        // Memory follows what arrives, never the length announced.
        const QByteArray chunk = connection.stream->read(qMin(wanted, kReadChunk));
        if (chunk.isEmpty())
            return;
        connection.data.append(chunk);
    }
}

void VLQSBonjourServer::connectionEnded(quint64 id, const QString &why)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    if (!found->second.replying) {
        // Bytes that came with the end are still to be read.
        readAvailable(id);
        const auto still = m_connections.find(id);
        if (still == m_connections.end() || still->second.replying)
            return;
        if (still->second.data.isEmpty())
            VLQSLog(QStringLiteral("zero packet"));
        else
            VLQSLog(QStringLiteral("Bonjour: incomplete request (%1 bytes) closed").arg(still->second.data.size()));
    }
    if (!why.isEmpty())
        VLQSLog(QStringLiteral("Bonjour connection error: %1").arg(why));
    closeConnection(id);
}

void VLQSBonjourServer::deadlinePassed(quint64 id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end() || found->second.replying)
        return;
    VLQSLog(QStringLiteral("Bonjour incoming timeout"));
    closeConnection(id);
}

void VLQSBonjourServer::closeConnection(quint64 id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    std::shared_ptr<platform::ByteStream> stream = std::move(found->second.stream);
    m_connections.erase(found);
    stream->abort();
    releaseLater(std::move(stream));
}

void VLQSBonjourServer::handleRequest(quint64 id)
{
    Connection &connection = m_connections.at(id);
    VLQSLog(QStringLiteral("inPacket length: %1").arg(connection.data.size()));
    const QByteArray body = connection.data.mid(4);
    connection.data.clear();
    connection.replying = true;
    const QString peer = connection.stream->peerAddress();
    platform::Error error;
    const QVariant parsed = platform::PropertyList::read(body, &error, peerReadLimits());
    QVariantMap request;
    if (parsed.typeId() == QMetaType::QVariantMap)
        request = parsed.toMap();
    else
        VLQSLog(QStringLiteral("Bonjour server dictionary deserialization error: %1")
                    .arg(error.isNull() ? QStringLiteral("not a dictionary") : error.description()));
    dispatch(id, request, peer);
}

void VLQSBonjourServer::dispatch(quint64 id, const QVariantMap &request, const QString &peer)
{
    switch (operationOf(request)) {
    case VLBonjourOpPing:
        VLQSLog(QStringLiteral("Bonjour: Ping!"));
        replyAndClose(id, kReplyByte);
        return;
    case VLBonjourOpGetAvailableGroups:
        VLQSLog(QStringLiteral("Bonjour: Get Available Groups"));
        if (!sharingEnabled()) {
            VLQSLog(QStringLiteral("empty reply -- sending not allowed"));
            replyAndClose(id, platform::PropertyList::writeBinary(QVariantList()));
            return;
        }
        sendGroupList(id);
        return;
    case VLBonjourOpRequestGroup: {
        const QVariant uuid = request.value(QStringLiteral("uuid"));
        const QVariant serviceName = request.value(QStringLiteral("serviceName"));
        VLQSLog(QStringLiteral("Bonjour: %1 requested group %2")
                    .arg(VLQSBoundedDescription(serviceName), VLQSBoundedDescription(uuid)));
        replyAndClose(id, kReplyByte);
        // A request nobody can answer is not put to the user.
        if (sharingEnabled() && isNonEmptyString(uuid) && isNonEmptyString(serviceName))
            platform::NotificationCenter::defaultCenter().postNotification(
                VLQSBonjourRequestGroupNotification, request);
        return;
    }
    case VLBonjourOpSendGroup: {
        const QVariant group = request.value(QStringLiteral("groupPlist"));
        if (const QString fault = VLQSReceivedGroupCheck::fault(group); !fault.isEmpty()) {
            platform::SystemLog::write(QStringLiteral("Bonjour: refused a group from %1: %2").arg(peer, fault));
            closeConnection(id);
            return;
        }
        VLQSLog(QStringLiteral("VLEBonjourServer: Received group %1")
                    .arg(group.toMap().value(QStringLiteral("uuidString")).toString()));
        platform::NotificationCenter::defaultCenter().postNotification(
            VLQSBonjourGroupReceivedNotification, peer, group.toMap());
        replyAndClose(id, kReplyByte);
        return;
    }
    case VLBonjourOpDenyGroup: {
        const QVariant uuid = request.value(QStringLiteral("uuid"));
        if (!isNonEmptyString(uuid)) {
            VLQSLog(QStringLiteral("Bonjour: a refusal without a group UID from %1").arg(peer));
            closeConnection(id);
            return;
        }
        VLQSLog(QStringLiteral("Bonjour: group denied %1").arg(uuid.toString()));
        platform::NotificationCenter::defaultCenter().postNotification(
            VLQSBonjourGroupDeniedNotification, uuid.toString());
        replyAndClose(id, kReplyByte);
        return;
    }
    default:
        closeConnection(id);
        return;
    }
}

void VLQSBonjourServer::sendGroupList(quint64 id)
{
    const auto store = VLQSSnippetsController::snippetsController();
    store->readAsync([weak = weak_from_this(), store, id] {
        QVariantList list;
        if (!store->haveSettingsLoaded()) {
            store->exclusiveAsync([store] {
                if (store->haveSettingsLoaded() || store->readingSettings())
                    return;
                store->loadSettingsThen([](const platform::Error &error) {
                    if (!error.isNull())
                        platform::SystemLog::write(
                            QStringLiteral("Could not load settings, not in position to report error: %1")
                                .arg(error.description()));
                });
            });
        } else {
            try {
                for (const auto &group : store->snippetGroups())
                    list.append(QVariantMap {
                        {QStringLiteral("uuidString"), group->uuidString()},
                        {QStringLiteral("name"), group->name()},
                    });
            } catch (const std::exception &exception) {
                platform::SystemLog::write(
                    QStringLiteral("Encountered exception building bonjour group listing: %1").arg(exception.what()));
            }
        }
        QByteArray reply = platform::PropertyList::writeBinary(list);
        VLQSLog(QStringLiteral("replyData : %1").arg(reply.size()));
        platform::DispatchQueue::main().async([weak, id, reply] {
            if (const auto self = weak.lock())
                self->replyAndClose(id, reply);
        });
    });
}

void VLQSBonjourServer::replyAndClose(quint64 id, const QByteArray &reply)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    found->second.replying = true;
    found->second.reply = reply;
    writeReply(id);
}

void VLQSBonjourServer::writeReply(quint64 id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end() || !found->second.replying)
        return;
    Connection &connection = found->second;
    while (!connection.reply.isEmpty()) {
        const qint64 written = connection.stream->write(connection.reply);
        if (written < 0) {
            closeConnection(id);
            return;
        }
        if (written == 0)
            return;
        connection.reply.remove(0, written);
    }
    // Bytes past the request are dropped; left unread they would turn the close into a reset.
    while (!connection.stream->read(kReadChunk).isEmpty()) { }
    std::shared_ptr<platform::ByteStream> stream = std::move(connection.stream);
    m_connections.erase(found);
    stream->close();
    releaseLater(std::move(stream));
}
