#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class qsiphoneAppDelegate;

namespace ui {
class AlertView;
} // namespace ui

// The failure reports the shell shows: an alert while the application is in front and no question is up, else kept
// (in the user defaults, across launches) and, in the background, posted as a local notification. Owned by the
// application delegate, whose alert the report's is; main thread.
class VLQSFailureReports
{
public:
    // The identifier of the report's alert.
    static const QString kNotifyAlert;

    explicit VLQSFailureReports(qsiphoneAppDelegate &owner);
    VLQSFailureReports(const VLQSFailureReports &) = delete;
    VLQSFailureReports &operator=(const VLQSFailureReports &) = delete;

    void handleFailReason(const QString &reason, const QString &title, const QString &message, const QString &noteText,
        const QVariant &moreInfo);
    void alertForReason(const QString &reason, const QString &title, const QString &message, const QString &moreInfo);
    QVariantList &outstandingUserNotifications();
    void addOutstandingUserNotification(const QVariantMap &record);
    void removeOutstandingUserNotificationWithReason(const QString &reason);
    void alertForFirstOutstandingUserNotification();
    void didReceiveLocalNotification(const QVariantMap &notification);
    void showNextReportSoon();
    // Closes the report's alert when `alert` is it, opening its link on `moreInfo`; false when it is not.
    bool answerNotifyAlert(const ui::AlertView &alert, bool moreInfo);

    std::shared_ptr<ui::AlertView> notifyAlert() const { return m_notifyAlert; }
    const QUrl &curNotifyMoreInfoURL() const { return m_curNotifyMoreInfoURL; }

private:
    void writeOutstandingUserNotifications();

    qsiphoneAppDelegate &m_owner;
    // Read from the user defaults at first use.
    std::optional<QVariantList> m_outstandingUserNotifications;
    QUrl m_curNotifyMoreInfoURL;
    std::shared_ptr<ui::AlertView> m_notifyAlert;
};
