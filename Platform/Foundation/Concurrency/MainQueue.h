#pragma once

#include <functional>

namespace platform {

// For programs without a running event loop (tests, tools): serves the main
// queue and the rest of the application thread's events.
class MainQueue
{
public:
    // Runs the application thread's events until `condition` holds or `milliseconds`
    // have passed; answers the condition. Only on the application thread.
    static bool runUntil(const std::function<bool()> &condition, int milliseconds);
};

} // namespace platform
