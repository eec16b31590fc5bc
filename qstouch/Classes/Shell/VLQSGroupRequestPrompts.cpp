/*
 * Asks the user whether a nearby device may have a group, sends the group or a refusal, and waits
 * for the exchange to end. Each request is one shared object that goes with its question, then
 * with the delayed answer, then with the polling of the client. That object's pointer is the
 * request's identity, so ending one request does not clear the state of a newer one. The latest
 * request is mirrored in separate members for outside readers until its exchange finishes or times
 * out.
 */
#include "qstouch/Classes/Shell/VLQSGroupRequestPrompts.h"

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Nearby/VLQSBonjourClient.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/presentation/PopoverView.h"

#include <chrono>
#include <exception>

using namespace std::chrono_literals;

namespace {

constexpr double kAnswerTimeoutSeconds = 60.0;

// Wall-clock seconds since the epoch. A deadline passed to checkIfBonjourClient must be on this
// scale, as it is compared with this value.
double secondsNow()
{
    return double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

VLQSGroupRequestPrompts::VLQSGroupRequestPrompts(qsiphoneAppDelegate &owner)
    : m_owner(owner)
{ }

void VLQSGroupRequestPrompts::bonjourRequestGroup(const platform::Notification &notification)
{
    const QVariantMap request = notification.object.toMap();
    VLQSLog(QStringLiteral("request group notification: %1").arg(VLQSBoundedDescription(request)));
    auto state = std::make_shared<GroupRequest>();
    state->uuid = request.value(QStringLiteral("uuid")).toString();
    const auto store = VLQSSnippetsController::snippetsController();
    // The name is fetched inside the store's read block. An unknown group gives an empty name and
    // the question is still asked; answering it with Send then ends in a refusal, if the group is
    // still unknown.
    const QString groupName = store->read([&] {
        const auto group = store->groupByUUID(state->uuid);
        return group ? group->name() : QString();
    });
    state->serviceName = request.value(QStringLiteral("serviceName")).toString();
    m_latestGroupRequest = state;
    m_groupRequestUUID = state->uuid;
    m_groupRequestServiceName = state->serviceName;

    m_groupRequestAlert = m_owner.showOwnAlert(QStringLiteral("groupRequestAlert"),
        VLQSLocalizedString(QStringLiteral("Group Requested")),
        qsiphoneAppDelegate::localizedFormat(
            QStringLiteral("Device \"%@\" has requested group \"%@\"."), {state->serviceName, groupName}),
        QStringLiteral("Deny"), {QStringLiteral("Send")});
    // Questions closed without an answer (the manager dismissed them) ask nothing any more.
    m_groupRequestQuestions.removeIf([](const auto &question) { return question.first.expired(); });
    // The list holds the alert weakly, so a dismissed question can expire and be dropped by the
    // sweep above; the request itself is held strongly until it is answered.
    m_groupRequestQuestions.append({m_groupRequestAlert, state});
}

bool VLQSGroupRequestPrompts::answerGroupRequestQuestion(const ui::AlertView &alert, bool send)
{
    for (qsizetype i = 0; i < m_groupRequestQuestions.size(); ++i) {
        if (m_groupRequestQuestions.at(i).first.lock().get() != &alert)
            continue;
        // Taken out of the list before it is answered, so a second call for the same alert finds
        // nothing and returns false.
        const std::shared_ptr<GroupRequest> request = m_groupRequestQuestions.takeAt(i).second;
        // With two questions open, answering the older one must not release the newer alert held
        // here.
        if (m_groupRequestAlert.get() == &alert)
            m_groupRequestAlert.reset();
        VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(QStringLiteral("groupRequestAlert"));
        // The answer goes out after this call has returned; the request travels in the handler,
        // since the list no longer holds it.
        platform::DispatchQueue::main().after(10ms, [weak = m_owner.weak_from_this(), this, request, send] {
            if (const auto self = weak.lock())
                answerGroupRequest(request, send);
        });
        return true;
    }
    return false;
}

void VLQSGroupRequestPrompts::sendGroup(bool send)
{
    // Without a latest request a new object stands in, so the code below has something to read. It
    // is not the latest one, so forgetting it at the end changes nothing.
    answerGroupRequest(m_latestGroupRequest
            ? m_latestGroupRequest
            : std::make_shared<GroupRequest>(GroupRequest {m_groupRequestUUID, m_groupRequestServiceName}),
        send);
}

void VLQSGroupRequestPrompts::answerGroupRequest(const std::shared_ptr<GroupRequest> &request, bool send)
{
    const auto store = VLQSSnippetsController::snippetsController();
    // No value comes back in three cases: the user denied, the group no longer exists, or building
    // its data threw. All three lead to a refusal below, so the asking device gets an answer and
    // does not wait for data that will not come.
    const std::optional<QVariantMap> plist = store->read([&]() -> std::optional<QVariantMap> {
        const auto group = store->groupByUUID(request->uuid);
        if (!send || !group)
            return std::nullopt;
        try {
            return group->plistWithSnippets();
        } catch (const std::exception &exception) {
            platform::SystemLog::write(
                QStringLiteral("Encountered exception building group plist for bonjour send: %1, %2 %3")
                    .arg(QString::fromUtf8(typeid(exception).name()), QString::fromUtf8(exception.what()),
                        QStringLiteral("{}")));
            return std::nullopt;
        }
    });
    const platform::NetService service {
        QStringLiteral("local."), QStringLiteral("_quillspinner._tcp."), request->serviceName};
    const auto client = VLQSBonjourClient::bonjourClientWithNetService(service);
    if (plist)
        client->sendGroup(*plist);
    else
        client->denyGroup(request->uuid);
    // The 60 seconds start here, once the answer is handed to the client, and not when the
    // question was asked.
    waitForBonjourClient(client, secondsNow() + kAnswerTimeoutSeconds, request);
}

void VLQSGroupRequestPrompts::checkIfBonjourClient(const std::shared_ptr<VLQSBonjourClient> &client, double deadline)
{
    // Waits on behalf of whichever request is the latest at the time of the call.
    waitForBonjourClient(client, deadline, m_latestGroupRequest);
}

void VLQSGroupRequestPrompts::waitForBonjourClient(
    const std::shared_ptr<VLQSBonjourClient> &client, double deadline, const std::shared_ptr<GroupRequest> &request)
{
    // Looks again each 500 ms, so a client that never finishes is asked about 120 times before the
    // deadline. The handler's shared pointer keeps the client alive between two looks.
    if (!client->done() && secondsNow() < deadline) {
        platform::DispatchQueue::main().after(
            500ms, [weak = m_owner.weak_from_this(), this, client, deadline, request] {
                if (const auto self = weak.lock())
                    waitForBonjourClient(client, deadline, request);
            });
        return;
    }
    if (!client->done())
        platform::SystemLog::write(QStringLiteral("Send/refuse group did not finish before timeout"));
    // Reached on completion and on timeout alike, so a stalled exchange does not leave its request
    // as the latest for good.
    forgetGroupRequest(request);
}

void VLQSGroupRequestPrompts::forgetGroupRequest(const std::shared_ptr<GroupRequest> &request)
{
    // Only this request's state goes: a later request keeps its own.
    if (!request || request != m_latestGroupRequest)
        return;
    m_latestGroupRequest.reset();
    m_groupRequestUUID.clear();
    m_groupRequestServiceName.clear();
}
