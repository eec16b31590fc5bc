/*
 * Receives a snippet group sent from a nearby device and asks the user whether to add it. Nothing
 * is stored in the settings here: the group waits in m_groupToAddPlist until clickedButton handles
 * the answer.
 */
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "qstouch/Classes/Nearby/DXAddViaBonjourViewController.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Nearby/VLQSReceivedGroupCheck.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/SystemLog.h"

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
    // Set before the alert is shown, because the Add button reads it. A group received later
    // replaces it, which is why the answering code works on its own copy.
    m_groupToAddPlist = plist;
    // The identifier must match the one clickedButton dismisses and isQuestionAlert knows.
    m_groupAddAlert
        = showOwnAlert(QStringLiteral("groupAddAlert"), VLQSLocalizedString(QStringLiteral("Group Received")),
            localizedFormat(
                QStringLiteral("You have received the snippet group \"%@\". Do you want to add it to your groups?"),
                {name.typeId() == QMetaType::QString ? name.toString() : QString()}),
            QStringLiteral("Cancel"), {QStringLiteral("Add")});
}
