#pragma once

#include <QString>

#include <functional>

namespace platform {

// Work the application asks to finish after it leaves the foreground. A desktop
// program is never suspended, so expiry only happens when a test asks for it.
class BackgroundTasks
{
public:
    using Identifier = quint64;
    static constexpr Identifier invalidIdentifier = 0;

    static Identifier beginTask(const QString &name, std::function<void()> expirationHandler);

    // Ending a task twice, or an identifier never handed out, does nothing.
    static void endTask(Identifier identifier);

    static bool isRunning(Identifier identifier);
    static int runningTaskCount();

    // Calls the expiration handler of every running task once, on the calling
    // thread; the tasks stay running until their owners end them.
    static void expireAllForTesting();
};

} // namespace platform
