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
class TimerService
{
public:
    using Clock = std::chrono::steady_clock;

    static TimerService &shared();

    // Calls `callback` on the service's thread no earlier than `deadline`; answers an
    // id for `cancel`.
    std::uint64_t schedule(Clock::time_point deadline, std::function<void()> callback);
    // Drops a callback that has not been called yet.
    void cancel(std::uint64_t id);

private:
    TimerService();
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Ordered by deadline, then by id, so equal deadlines fire in scheduling order.
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> m_pending;
    std::map<std::uint64_t, Clock::time_point> m_deadlines;
    std::uint64_t m_nextId = 1;
};

} // namespace platform
