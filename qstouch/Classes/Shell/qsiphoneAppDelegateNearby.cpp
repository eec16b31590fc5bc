#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "qstouch/Classes/Nearby/DXAddViaBonjourViewController.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Nearby/VLQSBonjourClient.h"
#include "Common/Nearby/VLQSReceivedGroupCheck.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/UI/PopoverView.h"

#include <chrono>
#include <exception>

using namespace std::chrono_literals;

namespace {

constexpr double kAnswerTimeoutSeconds = 60.0;

double secondsNow()
{
    return double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

void qsiphoneAppDelegate::bonjourRequestGroup(const platform::Notification &notification)
{
    const QVariantMap request = notification.object.toMap();
    VLQSLog(QStringLiteral("request group notification: %1").arg(VLQSBoundedDescription(request)));
    auto state = std::make_shared<GroupRequest>();
    state->uuid = request.value(QStringLiteral("uuid")).toString();
    const auto store = VLQSSnippetsController::snippetsController();
    const QString groupName = store->read([&] {
        const auto group = store->groupByUUID(state->uuid);
        return group ? group->name() : QString();
    });
    state->serviceName = request.value(QStringLiteral("serviceName")).toString();
    m_latestGroupRequest = state;
    m_groupRequestUUID = state->uuid;
    m_groupRequestServiceName = state->serviceName;

    m_groupRequestAlert = showOwnAlert(QStringLiteral("groupRequestAlert"),
        VLQSLocalizedString(QStringLiteral("Group Requested")),
        localizedFormat(QStringLiteral("Device \"%@\" has requested group \"%@\"."), {state->serviceName, groupName}),
        QStringLiteral("Deny"), {QStringLiteral("Send")});
    // Questions closed without an answer (the manager dismissed them) ask nothing any more.
    m_groupRequestQuestions.removeIf([](const auto &question) { return question.first.expired(); });
    m_groupRequestQuestions.append({m_groupRequestAlert, state});
}

bool qsiphoneAppDelegate::answerGroupRequestQuestion(const ui::AlertView &alert, bool send)
{
    for (qsizetype i = 0; i < m_groupRequestQuestions.size(); ++i) {
        if (m_groupRequestQuestions.at(i).first.lock().get() != &alert)
            continue;
        const std::shared_ptr<GroupRequest> request = m_groupRequestQuestions.takeAt(i).second;
        if (m_groupRequestAlert.get() == &alert)
            m_groupRequestAlert.reset();
        VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(QStringLiteral("groupRequestAlert"));
        platform::DispatchQueue::main().after(10ms, [weak = weak_from_this(), request, send] {
            if (const auto self = weak.lock())
                self->answerGroupRequest(request, send);
        });
        return true;
    }
    return false;
}

void qsiphoneAppDelegate::sendGroup(bool send)
{
    answerGroupRequest(m_latestGroupRequest
            ? m_latestGroupRequest
            : std::make_shared<GroupRequest>(GroupRequest {m_groupRequestUUID, m_groupRequestServiceName}),
        send);
}

void qsiphoneAppDelegate::answerGroupRequest(const std::shared_ptr<GroupRequest> &request, bool send)
{
    const auto store = VLQSSnippetsController::snippetsController();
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
    waitForBonjourClient(client, secondsNow() + kAnswerTimeoutSeconds, request);
}

void qsiphoneAppDelegate::checkIfBonjourClient(const std::shared_ptr<VLQSBonjourClient> &client, double deadline)
{
    waitForBonjourClient(client, deadline, m_latestGroupRequest);
}

void qsiphoneAppDelegate::waitForBonjourClient(
    const std::shared_ptr<VLQSBonjourClient> &client, double deadline, const std::shared_ptr<GroupRequest> &request)
{
    if (!client->done() && secondsNow() < deadline) {
        platform::DispatchQueue::main().after(500ms, [weak = weak_from_this(), client, deadline, request] {
            if (const auto self = weak.lock())
                self->waitForBonjourClient(client, deadline, request);
        });
        return;
    }
    if (!client->done())
        platform::SystemLog::write(QStringLiteral("Send/refuse group did not finish before timeout"));
    forgetGroupRequest(request);
}

void qsiphoneAppDelegate::forgetGroupRequest(const std::shared_ptr<GroupRequest> &request)
{
    // Only this request's state goes: a later request keeps its own.
    if (!request || request != m_latestGroupRequest)
        return;
    m_latestGroupRequest.reset();
    m_groupRequestUUID.clear();
    m_groupRequestServiceName.clear();
}

void qsiphoneAppDelegate::groupReceived(const platform::Notification &notification)
{
    if (m_terminated || DeviceIsPad())
        return;
    if (m_navigationController
        && dynamic_cast<DXAddViaBonjourViewController *>(m_navigationController->topViewController()))
        return;
    const QVariantMap &plist = notification.userInfo;
    if (const QString fault = VLQSReceivedGroupCheck::fault(plist); !fault.isEmpty()) {
        platform::SystemLog::write(QStringLiteral("Refused a received group: %1.").arg(fault));
        return;
    }
    const QVariant name = plist.value(QStringLiteral("name"));
    m_groupToAddPlist = plist;
    m_groupAddAlert
        = showOwnAlert(QStringLiteral("groupAddAlert"), VLQSLocalizedString(QStringLiteral("Group Received")),
            localizedFormat(
                QStringLiteral("You have received the snippet group \"%@\". Do you want to add it to your groups?"),
                {name.typeId() == QMetaType::QString ? name.toString() : QString()}),
            QStringLiteral("Cancel"), {QStringLiteral("Add")});
}
