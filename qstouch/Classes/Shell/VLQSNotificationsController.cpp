#include "qstouch/Classes/Shell/VLQSNotificationsController.h"

#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"

const QString kVLQSLastFetchedNotificationsKey = QStringLiteral("Date Last Fetched Notifications");

bool VLQSNotificationsController::shouldFetchNotifications()
{
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    const QDateTime last = defaults.dateForKey(kVLQSLastFetchedNotificationsKey);
    const QDateTime now = platform::Clock::now();
    // A date in the future (the clock was set back) holds until a day after it.
    if (last.isValid() && last.addSecs(86400) >= now)
        return false;
    defaults.setObject(now, kVLQSLastFetchedNotificationsKey);
    return true;
}
