#pragma once

#include <QString>

// "Date Last Fetched Notifications": when the announcements were last fetched (a date in the standard defaults).
extern const QString kVLQSLastFetchedNotificationsKey;

// Whether this launch may fetch the announcements: at most once a day.
class VLQSNotificationsController
{
public:
    VLQSNotificationsController() = delete;

    // YES when none were fetched yet or more than a day has passed since; a YES records now as the last fetch.
    static bool shouldFetchNotifications();
};
