#pragma once

#include <QString>

namespace platform {

// The application's move to the front and away from it, on the default notification centre: ui::Application posts
// them under these names, and so do hosts on a plain Qt application (from the GUI application's state changes).
// Here, below the UI layer, so that the library can observe them.
struct ApplicationStateNotifications
{
    inline static const QString WillEnterForeground = QStringLiteral("ApplicationWillEnterForegroundNotification");
    inline static const QString WillResignActive = QStringLiteral("ApplicationWillResignActiveNotification");
    // Posted by ui::Application only: a plain Qt application has no such moment.
    inline static const QString WillTerminate = QStringLiteral("ApplicationWillTerminateNotification");
};

} // namespace platform
