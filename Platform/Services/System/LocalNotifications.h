#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace platform {

class LocalNotificationsPrivate;

// A notification for the user while the application is not in front.
struct LocalNotification
{
    QString title;
    QString body;
    // The application's badge number once shown; 0 leaves it as it is.
    int badgeNumber = 0;
    // Ours only: kept here and handed back when the user opens the notification, never sent to the desktop.
    QVariantMap userInfo;
};

// Desktop notifications through the notification service of the session bus (org.freedesktop.Notifications).
// Main thread only. Without a bus or a service a notification is logged and not shown.
class LocalNotifications
{
public:
    inline static const QString ErrorDomain = QStringLiteral("platform.LocalNotifications");
    enum ErrorCode {
        NoSessionBus = 1,
    };

    // Runs on the main queue when the user opens one of our notifications (its default action).
    using ActivationHandler = std::function<void(const LocalNotification &)>;

    // The application's, on the session bus.
    static LocalNotifications &shared();

    explicit LocalNotifications(const QDBusConnection &bus);
    ~LocalNotifications();
    LocalNotifications(const LocalNotifications &) = delete;
    LocalNotifications &operator=(const LocalNotifications &) = delete;

    // Hands the notification to the service at once; false (and the error) when there is no bus. A service that is
    // missing or refuses it is logged when it answers.
    bool presentNow(const LocalNotification &notification, Error *error = nullptr);

    // Closes every notification we showed that is still up, and those the service has not answered for yet.
    void cancelAll();

    // Kept in memory for the application's life: the desktop has no common place for it.
    int badgeNumber() const;
    void setBadgeNumber(int number);

    void setActivationHandler(ActivationHandler handler);

private:
    std::unique_ptr<LocalNotificationsPrivate> d;
};

} // namespace platform
