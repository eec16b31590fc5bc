#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

// One thread that waits for the deadlines of every delayed block and timer
// source and then calls their callbacks, which only queue work and return.
// Deadlines taken while a test fixes the Clock wait on that clock instead: its
// advance calls them, on the advancing thread.
class TimerService
{
public:
    using SteadyClock = std::chrono::steady_clock;

    // The end of a delay, on the real clock or on the fixed one.
    struct Deadline
    {
        bool onFixedClock = false;
        SteadyClock::time_point real;
        std::chrono::nanoseconds fixed {0}; // on the fixed clock's elapsed time
    };

    static TimerService &shared();

    // The end of `delay` from now, on whichever clock runs now.
    static Deadline deadlineAfter(std::chrono::nanoseconds delay);

    // Calls `callback` no earlier than `deadline`; answers an id for `cancel`.
    std::uint64_t schedule(const Deadline &deadline, std::function<void()> callback);
    // Drops a callback that has not been called yet.
    void cancel(std::uint64_t id);

private:
    friend class Clock;

    TimerService();
    void run();
    // Called with m_mutex held.
    void scheduleReal(SteadyClock::time_point deadline, std::uint64_t id, std::function<void()> callback);
    // For Clock: calls, in order, what an advance made due; moves what is left to the real clock.
    void fireDueOnFixedClock();
    void releaseFixedClock();
    // Takes the first entry of `pending` and calls it with the mutex let go.
    template<typename Pending> void callFirst(Pending &pending, std::unique_lock<std::mutex> &lock);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Ordered by deadline, then by id, so equal deadlines fire in scheduling order.
    std::map<std::pair<SteadyClock::time_point, std::uint64_t>, std::function<void()>> m_pending;
    std::map<std::pair<std::chrono::nanoseconds, std::uint64_t>, std::function<void()>> m_pendingOnFixedClock;
    std::map<std::uint64_t, Deadline> m_deadlines;
    std::uint64_t m_nextId = 1;
};

} // namespace platform
