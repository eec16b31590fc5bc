/*
 * Handles the state the application cannot recover from. tragicError marks the delegate as
 * terminated, stops the background services once and shows an alert; tragedyAlertClicked acts on
 * the answer, then queues tragicError again, so the alert keeps returning. A pending share failure
 * callback changes both the wording and what the button does.
 */
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Nearby/VLQSBonjourServer.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Deployment.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/System/UrlOpener.h"
#include "Platform/UI/presentation/PopoverView.h"

#include <utility>

namespace {

const QString kTragedyAlertID = QStringLiteral("tragedyAlert");

// The whole error, as a log or a report to the requesting application shows it.
QString fullDescription(const platform::Error &error)
{
    // The three values go in with one arg() call, so a "%1" inside a domain or description is not
    // taken for a slot. Code 9 in domain D with text "x" gives: Error Domain=D Code=9 "x".
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"")
        .arg(error.domain(), QString::number(error.code()), error.description());
}

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

void mailSupport()
{
    const QString address
        = platform::Deployment::value(qsiphoneAppDelegate::kSupportAddressDeploymentKey).toString().trimmed();
    // Trimming makes an address of blanks count as none.
    if (address.isEmpty()) {
        platform::SystemLog::write(QStringLiteral("No support address is configured: no mail was started"));
        return;
    }
    // The subject is already percent-encoded. Strict parsing makes a malformed address an invalid
    // URL instead of quietly repairing it.
    const QUrl url(QStringLiteral("mailto:") + address + QStringLiteral("?subject=Quillspinner%20touch%20problem"),
        QUrl::StrictMode);
    if (!platform::UrlOpener::openURL(url))
        platform::SystemLog::write(QStringLiteral("Could not start a mail to the support address"));
}

} // namespace

void qsiphoneAppDelegate::tragicError(const platform::Error &error)
{
    // Errors that arrive while the alert is up are ignored, so alerts do not stack and the first
    // message stays readable.
    if (m_terminated && VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet() == kTragedyAlertID)
        return;
    const bool wasTerminated = std::exchange(m_terminated, true);
    if (!wasTerminated) {
        VLQSDropboxController::stopDropboxActivities();
        VLQSBonjourServer::stopBonjourActivities();
    }

    QString message;
    QString button = VLQSLocalizedString(QStringLiteral("Mail"));
    // The order of the cases matters. A waiting share request comes first, then the error's own
    // text. The return after a click carries no error and finds the state already terminated, so
    // it shows the advice to re-install.
    if (m_shareFailure) {
        const platform::Error shown = error.isNull() ? store()->loadError() : error;
        message = localizedFormat(QStringLiteral("Failed to load snippets for sharing.\n%@"), {fullDescription(shown)});
        button = VLQSLocalizedString(QStringLiteral("OK"));
    } else if (!error.isNull()) {
        message = localizedFormat(
            QStringLiteral("%@\nChoose \"Mail\" to send email to Quillspinner touch support."), {error.description()});
    } else if (wasTerminated) {
        message = VLQSLocalizedString(QStringLiteral(
            "Try removing then re-installing the app.\nChoose \"Mail\" to send email to Quillspinner touch support."));
    } else {
        message = VLQSLocalizedString(
            QStringLiteral("Unable to continue.\nChoose \"Mail\" to send email to Quillspinner touch support."));
    }
    m_tragedyAlert = ui::AlertView::make(VLQSLocalizedString(QStringLiteral("Unrecoverable Error")), message,
        std::weak_ptr<ui::AlertViewDelegate>(shared_from_this()), QString(), {button});
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    VLPopoverAndSheetManager::showAlertView(m_tragedyAlert, kTragedyAlertID);
}

void qsiphoneAppDelegate::tragedyAlertClicked(int)
{
    // Copied into a local because the member is cleared below, before the queued block runs.
    if (const ShareFailure failure = m_shareFailure) {
        const platform::Error loadError = store()->loadError();
        platform::DispatchQueue::main().async([failure, loadError] {
            failure(platform::Error(kXCallbackErrorDomain, 9,
                localizedFormat(QStringLiteral("Unable to load settings: %@"), {loadError.description()})));
        });
    } else {
        platform::DispatchQueue::main().async([] { mailSupport(); });
    }
    m_shareFailure = nullptr;
    // The manager must forget the alert before tragicError runs again; while this ID is still
    // current, that call returns early and no alert comes back.
    VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(kTragedyAlertID);
    // The state never ends: the alert comes back.
    platform::DispatchQueue::main().async([self = shared_from_this()] { self->tragicError(platform::Error()); });
}
