#pragma once

#include <functional>

namespace platform {

// State a class keeps for the life of the process (a shared instance, values read once). Each such class adds one
// reset point when that state first comes to be; a test program runs them between its cases, so each case finds the
// process as a new one would, without fixtures that list by hand what to put back.
class ProcessState
{
public:
    static void addResetPoint(std::function<void()> reset);
    // Runs the reset points, the last added first: a store built on the defaults is put back before them.
    static void resetForTesting();
};

} // namespace platform
