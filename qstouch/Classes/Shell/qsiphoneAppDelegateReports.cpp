#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

// Placeholder: the reports' developer replaces the bodies in this file.

const QString qsiphoneAppDelegate::kOutstandingUserNotificationsKey = QStringLiteral("OutstandingUserNotifications");

void qsiphoneAppDelegate::handleFailReason(const QString &reason, const QString &title, const QString &message,
    const QString &noteText, const QVariant &moreInfo)
{
    VLQSApplicationServices::handleFailReason(reason, title, message, noteText, moreInfo);
}

void qsiphoneAppDelegate::alertForReason(const QString &, const QString &, const QString &, const QString &) { }

QVariantList &qsiphoneAppDelegate::outstandingUserNotifications()
{
    if (!m_outstandingUserNotifications)
        m_outstandingUserNotifications.emplace();
    return *m_outstandingUserNotifications;
}

void qsiphoneAppDelegate::addOutstandingUserNotification(const QVariantMap &) { }

void qsiphoneAppDelegate::removeOutstandingUserNotificationWithReason(const QString &) { }

void qsiphoneAppDelegate::alertForFirstOutstandingUserNotification() { }

void qsiphoneAppDelegate::didReceiveLocalNotification(const QVariantMap &) { }

void qsiphoneAppDelegate::possiblyReinstalledAlert() { }

bool qsiphoneAppDelegate::isOldVersion() const
{
    return false;
}

void qsiphoneAppDelegate::displayOldVersionInstalledAlert() { }

void qsiphoneAppDelegate::clickedButton(ui::AlertView &, int) { }

void qsiphoneAppDelegate::writeOutstandingUserNotifications() { }

void qsiphoneAppDelegate::showNextReportSoon() { }
