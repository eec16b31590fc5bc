/*
 * Takes each failure to an alert, to a stored record or to a local notification, depending on
 * whether the application is active and whether a question is on screen. Records wait in a list
 * that is read from the user defaults once and written back after each change made here. They
 * leave it when their turn comes or when their notification is delivered, and are then shown
 * through the same alert as an immediate report. Delayed work locks a weak reference to the owning
 * delegate first, because this object lives no longer than its owner.
 */
#include "qstouch/Classes/Shell/VLQSFailureReports.h"

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/System/LocalNotifications.h"
#include "Platform/Services/System/UrlOpener.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/presentation/PopoverView.h"

#include <chrono>

using namespace std::chrono_literals;

const QString VLQSFailureReports::kNotifyAlert = QStringLiteral("notifyAlert");

namespace {

using Manager = VLPopoverAndSheetManager;

// These keys are stored in the user defaults and in notifications, so a record written by an
// earlier launch is read back by the same names.
const QString kReasonKey = QStringLiteral("reason");
const QString kTitleKey = QStringLiteral("errortitle");
const QString kMessageKey = QStringLiteral("errormsg");
const QString kNoteTextKey = QStringLiteral("notetext");
const QString kInfoURLKey = QStringLiteral("infoURL");

// Every notification the shell posts is a failure report, each counting one on the badge.
constexpr int kReportBadge = 1;

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

QVariantMap makeRecord(const QString &reason, const QString &title, const QString &message, const QString &infoURL)
{
    QVariantMap record {{kMessageKey, message}, {kTitleKey, title}, {kReasonKey, reason}};
    // An absent link is left out; reading the missing key later gives an empty string, which
    // alertForReason takes as no link.
    if (!infoURL.isEmpty())
        record.insert(kInfoURLKey, infoURL);
    return record;
}

// Accepts a URL or a string. An unset value becomes an empty string, so callers can pass nothing
// when there is no link.
QString addressOf(const QVariant &moreInfo)
{
    if (moreInfo.typeId() == QMetaType::QUrl)
        return moreInfo.toUrl().toString();
    return moreInfo.toString();
}

} // namespace

VLQSFailureReports::VLQSFailureReports(qsiphoneAppDelegate &owner)
    : m_owner(owner)
{ }

void VLQSFailureReports::handleFailReason(const QString &reason, const QString &title, const QString &message,
    const QString &noteText, const QVariant &moreInfo)
{
    if (reason.isEmpty() || title.isEmpty() || message.isEmpty()) {
        QS_ASSERTION_FAILURE(QStringLiteral("Must provide reason, title, and error message to be displayed"));
        return;
    }
    const QString infoURL = addressOf(moreInfo);
    if (ui::Application::shared().state() == ui::Application::State::Active) {
        // A report must not come up over a question that awaits an answer, so it is stored for
        // later, without a notification.
        if (qsiphoneAppDelegate::isQuestionAlert(Manager::identifierOfCurrentSheetOrAlert()))
            addOutstandingUserNotification(makeRecord(reason, title, message, infoURL));
        else
            alertForReason(reason, title, message, infoURL);
        return;
    }

    if (VLQSLogEnabled())
        VLQSLog(QStringLiteral("Local notification for failure %1: %2").arg(reason, message));
    // In the background one reason is announced once: while a record with it is waiting, a repeat
    // is dropped even if its title or message differs.
    for (const QVariant &stored : outstandingUserNotifications()) {
        if (stored.toMap().value(kReasonKey).toString() == reason)
            return;
    }
    // The notification shows the note text, or the title when there is none; the full message is
    // kept in the record for the alert.
    const QString note = noteText.isEmpty() ? title : noteText;
    QVariantMap record = makeRecord(reason, title, message, infoURL);
    record.insert(kNoteTextKey, note);
    platform::LocalNotification notification;
    notification.body = note;
    notification.badgeNumber = kReportBadge;
    notification.userInfo = record;
    // Stored before it is posted, so that didReceiveLocalNotification finds the record to remove
    // when the notification comes back.
    addOutstandingUserNotification(record);
    platform::LocalNotifications::shared().presentNow(notification);
    // The desktop keeps no badge: the number is ours to keep, as the system would on delivery.
    ui::Application::shared().setApplicationIconBadgeNumber(kReportBadge);
}

void VLQSFailureReports::alertForReason(
    const QString &, const QString &title, const QString &message, const QString &moreInfo)
{
    // A link needs a scheme to be offered. "example.org/help" parses as a relative address, so it
    // is reset to an empty URL and the alert has no More Info button.
    m_curNotifyMoreInfoURL = moreInfo.isEmpty() ? QUrl() : QUrl(moreInfo, QUrl::StrictMode);
    if (!m_curNotifyMoreInfoURL.isValid() || m_curNotifyMoreInfoURL.scheme().isEmpty())
        m_curNotifyMoreInfoURL = QUrl();
    QStringList others;
    if (!m_curNotifyMoreInfoURL.isEmpty())
        others.append(QStringLiteral("More Info"));
    // One alert and one link are remembered, those of the latest report; answerNotifyAlert
    // recognises the alert by this pointer.
    m_notifyAlert = m_owner.showOwnAlert(kNotifyAlert, title, message, QStringLiteral("OK"), others);
}

QVariantList &VLQSFailureReports::outstandingUserNotifications()
{
    // After this first read the list in memory is the one that counts, and a caller that changes
    // it through the reference must have it written back.
    if (!m_outstandingUserNotifications) {
        m_outstandingUserNotifications.emplace(
            defaults().arrayForKey(qsiphoneAppDelegate::kOutstandingUserNotificationsKey));
        m_outstandingUserNotifications->reserve(2);
    }
    return *m_outstandingUserNotifications;
}

void VLQSFailureReports::addOutstandingUserNotification(const QVariantMap &record)
{
    // The reason is what a record is later found and removed by, so one without it is not
    // accepted.
    if (record.value(kReasonKey).toString().isEmpty()) {
        QS_ASSERTION_FAILURE(QStringLiteral("Must provide a notification reason"));
        return;
    }
    outstandingUserNotifications().append(record);
    writeOutstandingUserNotifications();
}

void VLQSFailureReports::removeOutstandingUserNotificationWithReason(const QString &reason)
{
    QVariantList &records = outstandingUserNotifications();
    // Searches from the end and removes one record, the newest with this reason. Several can
    // exist, because reports stored during a question are appended without a look for duplicates.
    for (qsizetype i = records.size() - 1; i >= 0; --i) {
        if (records.at(i).toMap().value(kReasonKey).toString() == reason) {
            records.removeAt(i);
            writeOutstandingUserNotifications();
            return;
        }
    }
}

void VLQSFailureReports::alertForFirstOutstandingUserNotification()
{
    QVariantList &records = outstandingUserNotifications();
    if (records.isEmpty())
        return;
    // The oldest report comes first. It is removed and the list written before the alert opens, so
    // it is not shown again at the next launch.
    const QVariantMap record = records.takeFirst().toMap();
    writeOutstandingUserNotifications();
    alertForReason(record.value(kReasonKey).toString(), record.value(kTitleKey).toString(),
        record.value(kMessageKey).toString(), record.value(kInfoURLKey).toString());
}

void VLQSFailureReports::didReceiveLocalNotification(const QVariantMap &notification)
{
    const QVariantMap record = notification.value(qsiphoneAppDelegate::kNotificationUserInfoKey).toMap();
    const QString reason = record.value(kReasonKey).toString();
    if (!reason.isEmpty()) {
        // With a question on screen the record stays in the list, where
        // alertForFirstOutstandingUserNotification can pick it up later.
        if (!qsiphoneAppDelegate::isQuestionAlert(Manager::identifierOfCurrentSheetOrAlert())) {
            // The alert waits for a later turn of the main queue, while the record is removed
            // right away below; the handler therefore works on its own copies.
            platform::DispatchQueue::main().async([weak = m_owner.weak_from_this(), this, record, reason] {
                if (const auto self = weak.lock())
                    alertForReason(reason, record.value(kTitleKey).toString(), record.value(kMessageKey).toString(),
                        record.value(kInfoURLKey).toString());
            });
            removeOutstandingUserNotificationWithReason(reason);
        }
    } else {
        platform::SystemLog::write(QStringLiteral("Unexpected local notification."));
    }
    const int badge = notification.value(qsiphoneAppDelegate::kNotificationBadgeNumberKey).toInt();
    ui::Application &application = ui::Application::shared();
    // Takes off what the notification had added, but not below zero: 1 less 1 gives 0, while a
    // number already at 0 is left alone. This also runs for a notification without a reason.
    if (badge > 0 && application.applicationIconBadgeNumber() >= badge)
        application.setApplicationIconBadgeNumber(application.applicationIconBadgeNumber() - badge);
}

void VLQSFailureReports::writeOutstandingUserNotifications()
{
    const QVariantList &records = outstandingUserNotifications();
    // An empty list is stored as no key at all.
    if (records.isEmpty())
        defaults().removeObjectForKey(qsiphoneAppDelegate::kOutstandingUserNotificationsKey);
    else
        defaults().setObject(records, qsiphoneAppDelegate::kOutstandingUserNotificationsKey);
}

void VLQSFailureReports::showNextReportSoon()
{
    platform::DispatchQueue::main().after(100ms, [weak = m_owner.weak_from_this(), this] {
        const auto self = weak.lock();
        // The list is looked at again after the delay, since the waiting report may have been
        // shown or removed in those 100 ms.
        if (self && !outstandingUserNotifications().isEmpty())
            alertForFirstOutstandingUserNotification();
    });
}

bool VLQSFailureReports::answerNotifyAlert(const ui::AlertView &alert, bool moreInfo)
{
    // Compared by identity, so an alert of another kind, or an earlier report's alert, is left to
    // the caller.
    if (m_notifyAlert.get() != &alert)
        return false;
    m_notifyAlert.reset();
    Manager::itemWithIdentifierWasDismissed(kNotifyAlert);
    if (moreInfo && m_curNotifyMoreInfoURL.isValid() && !m_curNotifyMoreInfoURL.isEmpty()) {
        // The link is copied into the handler, because another report may replace the member
        // before the queue gets to it.
        platform::DispatchQueue::main().async([url = m_curNotifyMoreInfoURL] { platform::UrlOpener::openURL(url); });
    }
    return true;
}
