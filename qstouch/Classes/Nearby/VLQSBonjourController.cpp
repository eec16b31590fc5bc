/*
 * Fetches a nearby device's group list and requests single groups from it, polling on the main
 * queue until the client is done or a deadline passes. A fetch reports through its completion. A
 * request first waits for this device's own server to publish, because the answer arrives there
 * and reaches this class as a notification. m_pendingUUID marks the open request and
 * m_requestClient the device asked; each outcome clears both before the delegate hears of it.
 */
#include "qstouch/Classes/Nearby/VLQSBonjourController.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Nearby/VLQSBonjourClient.h"
#include "Common/Nearby/VLQSBonjourServer.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto kClientPoll = 250ms;
constexpr auto kPublicationPoll = 50ms;

// Fractional seconds, so 1500 ms gives 1.5 and kDeadlineSeconds can be added directly.
double secondsNow()
{
    return double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0;
}

platform::NetService peerService(const QString &name)
{
    return {QStringLiteral("local."), QStringLiteral("_quillspinner._tcp."), name};
}

} // namespace

// Observing is a second step because weak_from_this() is still empty inside the constructor; the
// handlers would never reach the controller.
std::shared_ptr<VLQSBonjourController> VLQSBonjourController::initWithServiceName(const QString &serviceName)
{
    auto controller = std::make_shared<VLQSBonjourController>(Private(), serviceName);
    controller->observe();
    return controller;
}

VLQSBonjourController::VLQSBonjourController(Private, const QString &serviceName)
    : m_serviceName(serviceName)
{ }

VLQSBonjourController::~VLQSBonjourController()
{
    for (const auto token : std::as_const(m_tokens))
        platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// The handlers hold the controller weakly, or the centre would keep it alive and the destructor
// would never remove them. The lock keeps it alive during a call, even if the delegate lets go of
// it there.
void VLQSBonjourController::observe()
{
    auto &center = platform::NotificationCenter::defaultCenter();
    m_tokens.append(center.addObserver(
        VLQSBonjourGroupReceivedNotification, [weak = weak_from_this()](const platform::Notification &note) {
            if (const auto self = weak.lock())
                self->groupReceivedNotification(note);
        }));
    m_tokens.append(center.addObserver(
        VLQSBonjourGroupDeniedNotification, [weak = weak_from_this()](const platform::Notification &note) {
            if (const auto self = weak.lock())
                self->groupDeniedNotification(note);
        }));
}

// On false no client could be made and the completion is not called, so the caller must report the
// failure.
bool VLQSBonjourController::fetchAvailableGroupsWithCompletion(FetchCompletion completion)
{
    const auto client = VLQSBonjourClient::bonjourClientWithNetService(peerService(m_serviceName));
    if (!client)
        return false;
    client->getAvailableGroups();
    checkIfBonjourClientDidFinish(client, secondsNow() + kDeadlineSeconds, completion);
    return true;
}

// The deadline is fixed at the start and handed from poll to poll, so polling does not extend it.
// Done is tested first: a client that finishes between the last poll and the deadline still
// counts.
void VLQSBonjourController::checkIfBonjourClientDidFinish(
    const std::shared_ptr<VLQSBonjourClient> &client, double deadline, const FetchCompletion &completion)
{
    if (!client->done() && secondsNow() < deadline) {
        // The poll holds the controller, so a fetch outlives an owner that let go.
        platform::DispatchQueue::main().after(kClientPoll, [self = shared_from_this(), client, deadline, completion] {
            self->checkIfBonjourClientDidFinish(client, deadline, completion);
        });
        return;
    }
    // A timeout, a failed client and a missing list all give false with an empty list. The list is
    // dereferenced only on success.
    const bool success = client->done() && !client->failed() && client->groups();
    completion(success, success ? *client->groups() : QVariantList());
}

// Replaces any open request: after A, asking for B makes A's publication poll stop, as B is now
// pending. The old client goes too, so that answers are not compared with its address. The result
// is always true; failures go to the delegate.
bool VLQSBonjourController::requestGroup(const QString &uuidString)
{
    m_pendingUUID = uuidString;
    m_requestClient.reset();
    const auto server = VLQSBonjourServer::bonjourServer();
    if (!server->didPublish())
        server->startListening(this);
    checkDidPublishServer(uuidString, secondsNow() + kDeadlineSeconds);
    return true;
}

// Checks at once, so a published server costs no wait. Publication and delivery each get a full
// deadline of their own.
void VLQSBonjourController::checkDidPublishServer(const QString &uuidString, double deadline)
{
    if (m_pendingUUID != uuidString)
        return;
    const auto server = VLQSBonjourServer::bonjourServer();
    if (server->didPublish() && server->netService()) {
        sendRequest(uuidString);
        return;
    }
    if (secondsNow() >= deadline) {
        platform::SystemLog::write(QStringLiteral("Bonjour server did not publish before timeout"));
        fail(uuidString);
        return;
    }
    platform::DispatchQueue::main().after(kPublicationPoll,
        [self = shared_from_this(), uuidString, deadline] { self->checkDidPublishServer(uuidString, deadline); });
}

// Relies on checkDidPublishServer having just found a service, since its name is read without a
// test.
void VLQSBonjourController::sendRequest(const QString &uuidString)
{
    const QString ownName = VLQSBonjourServer::bonjourServer()->netService()->name;
    VLQSLog(QStringLiteral("server: %1").arg(ownName));
    const auto client = VLQSBonjourClient::bonjourClientWithNetService(peerService(m_serviceName));
    if (!client) {
        fail(uuidString);
        return;
    }
    m_requestClient = client;
    client->requestGroup(uuidString, ownName);
    checkIfBonjourClientDidFinishGroupRequest(client, uuidString, secondsNow() + kDeadlineSeconds);
}

void VLQSBonjourController::checkIfBonjourClientDidFinishGroupRequest(
    const std::shared_ptr<VLQSBonjourClient> &client, const QString &uuidString, double deadline)
{
    if (client->done()) {
        // Delivered: the answer comes to the server, with no deadline. Undelivered: nothing will come.
        if (client->failed())
            fail(uuidString);
        return;
    }
    if (secondsNow() >= deadline) {
        fail(uuidString);
        return;
    }
    platform::DispatchQueue::main().after(kClientPoll, [self = shared_from_this(), client, uuidString, deadline] {
        self->checkIfBonjourClientDidFinishGroupRequest(client, uuidString, deadline);
    });
}

// The state is cleared before the delegate is called, so a new request made from groupFailed is
// not wiped out.
void VLQSBonjourController::fail(const QString &uuidString)
{
    // A request replaced meanwhile has nobody waiting on it.
    if (m_pendingUUID != uuidString)
        return;
    m_pendingUUID.reset();
    m_requestClient.reset();
    if (m_delegate)
        m_delegate->groupFailed(uuidString);
}

// The notification's object is the sender's address and its userInfo the group. Both the UUID and
// the address must match, and an unknown peer address matches nothing. A mismatch leaves the
// request open for the right answer.
void VLQSBonjourController::groupReceivedNotification(const platform::Notification &notification)
{
    VLQSLog(QStringLiteral("groupReceived: %1").arg(VLQSBoundedDescription(notification.userInfo)));
    if (!m_pendingUUID || notification.userInfo.value(QStringLiteral("uuidString")).toString() != *m_pendingUUID)
        return;
    const QString sender = notification.object.toString();
    if (!m_requestClient || m_requestClient->peerAddress().isEmpty() || sender != m_requestClient->peerAddress()) {
        VLQSLog(
            QStringLiteral("Bonjour: ignored group %1 from %2, not from the device asked").arg(*m_pendingUUID, sender));
        return;
    }
    m_pendingUUID.reset();
    m_requestClient.reset();
    if (m_delegate)
        m_delegate->groupReceived(notification.userInfo);
}

// Here the notification's object is the UUID itself. A denial for anything but the open request is
// dropped.
void VLQSBonjourController::groupDeniedNotification(const platform::Notification &notification)
{
    const QString uuid = notification.object.toString();
    VLQSLog(QStringLiteral("groupDenied: %1").arg(uuid));
    if (!m_pendingUUID || uuid != *m_pendingUUID)
        return;
    m_pendingUUID.reset();
    m_requestClient.reset();
    if (m_delegate)
        m_delegate->groupDenied(uuid);
}
