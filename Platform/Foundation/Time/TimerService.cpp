/*
 * Holds callbacks until their deadlines and calls them in deadline order. Entries on the real
 * clock are served by a detached thread running run(); entries on the fixed clock are called by
 * whichever thread advances it, or move to the real map when the clock is released. A third map
 * leads from an id to its deadline, which is the key needed to cancel. The service's mutex is
 * taken before the Clock's, never the other way round, and callbacks run with it let go.
 */
#include "Platform/Foundation/Time/TimerService.h"

#include "Platform/Foundation/Time/Clock.h"

#include <algorithm>
#include <thread>

namespace platform {

namespace {

// Real time for what is left of a delay on the fixed clock; none when it is already due.
TimerService::SteadyClock::time_point realDeadline(std::chrono::nanoseconds due, std::chrono::nanoseconds elapsed)
{
    return TimerService::SteadyClock::now() + std::max(due - elapsed, std::chrono::nanoseconds::zero());
}

} // namespace

template<typename Pending> void TimerService::callFirst(Pending &pending, std::unique_lock<std::mutex> &lock)
{
    auto first = pending.begin();
    std::function<void()> callback = std::move(first->second);
    // Erased before the pending entry, since the id is read from that entry's key.
    m_deadlines.erase(first->first.second);
    pending.erase(first);
    lock.unlock();
    callback();
    // The callback's captures are destroyed before locking again, because their destructors may
    // call back into the service. Entries may have changed meanwhile, so callers must fetch
    // begin() anew.
    callback = nullptr;
    lock.lock();
}

TimerService &TimerService::shared()
{
    // Never destroyed: its detached thread may still be waiting at exit.
    static TimerService *service = new TimerService;
    return *service;
}

TimerService::TimerService()
{
    std::thread([this] { run(); }).detach();
}

TimerService::Deadline TimerService::deadlineAfter(std::chrono::nanoseconds delay)
{
    const Clock::TimerTime time = Clock::timerTime();
    if (time.fixed)
        return {true, {}, time.elapsed + delay};
    return {false, SteadyClock::now() + delay, {}};
}

std::uint64_t TimerService::schedule(const Deadline &deadline, std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_nextId++;
    if (!deadline.onFixedClock) {
        scheduleReal(deadline.real, id, std::move(callback));
        return id;
    }
    // The clock may have moved on, or back to real time, since the deadline was taken.
    const Clock::TimerTime time = Clock::timerTime();
    // Such an entry goes to the real thread, since no later advance is certain to come for it. A
    // deadline at 5 s with 4 s elapsed on a released clock waits 1 s more; with 6 s elapsed it is
    // due at once.
    if (!time.fixed || deadline.fixed <= time.elapsed) {
        scheduleReal(realDeadline(deadline.fixed, time.elapsed), id, std::move(callback));
        return id;
    }
    m_pendingOnFixedClock.emplace(std::make_pair(deadline.fixed, id), std::move(callback));
    m_deadlines.emplace(id, deadline);
    return id;
}

void TimerService::scheduleReal(SteadyClock::time_point deadline, std::uint64_t id, std::function<void()> callback)
{
    // The thread needs waking only for a new earliest deadline; otherwise it already wakes soon
    // enough.
    const bool earliest = m_pending.empty() || deadline < m_pending.begin()->first.first;
    m_pending.emplace(std::make_pair(deadline, id), std::move(callback));
    // Assigns as well as inserts, because an id moved over from the fixed clock is already listed.
    m_deadlines.insert_or_assign(id, Deadline {false, deadline, {}});
    if (earliest)
        m_changed.notify_one();
}

void TimerService::cancel(std::uint64_t id)
{
    // Declared before the lock, so the callback is destroyed after the mutex is released.
    std::function<void()> dropped;
    std::lock_guard lock(m_mutex);
    auto found = m_deadlines.find(id);
    // The id is unknown once its callback has been taken out to be called; cancelling does not
    // wait for that call.
    if (found == m_deadlines.end())
        return;
    if (found->second.onFixedClock) {
        auto pending = m_pendingOnFixedClock.find(std::make_pair(found->second.fixed, id));
        dropped = std::move(pending->second);
        m_pendingOnFixedClock.erase(pending);
    } else {
        auto pending = m_pending.find(std::make_pair(found->second.real, id));
        dropped = std::move(pending->second);
        m_pending.erase(pending);
    }
    m_deadlines.erase(found);
}

void TimerService::fireDueOnFixedClock()
{
    std::unique_lock lock(m_mutex);
    while (!m_pendingOnFixedClock.empty()) {
        auto first = m_pendingOnFixedClock.begin();
        // Read anew each round, as a callback may itself move or release the clock. With entries
        // at 1, 2 and 5 s and 3 s elapsed, the first two are called.
        const Clock::TimerTime time = Clock::timerTime();
        if (!time.fixed || time.elapsed < first->first.first)
            return;
        callFirst(m_pendingOnFixedClock, lock);
    }
}

void TimerService::releaseFixedClock()
{
    std::lock_guard lock(m_mutex);
    const Clock::TimerTime time = Clock::timerTime();
    if (time.fixed)
        return; // fixed again meanwhile: what waits keeps waiting on it
    // Ids are kept, so callers can still cancel. Only the other two maps change inside the loop.
    for (auto &[key, callback] : m_pendingOnFixedClock)
        scheduleReal(realDeadline(key.first, time.elapsed), key.second, std::move(callback));
    m_pendingOnFixedClock.clear();
}

void TimerService::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_pending.empty()) {
            m_changed.wait(lock);
            continue;
        }
        auto first = m_pending.begin();
        // A copy: the entry may be cancelled while this thread waits.
        const SteadyClock::time_point deadline = first->first.first;
        if (SteadyClock::now() < deadline) {
            // Woken by time, by an earlier entry or for no reason, the loop starts over and looks
            // at the first entry again.
            m_changed.wait_until(lock, deadline);
            continue;
        }
        callFirst(m_pending, lock);
    }
}

} // namespace platform
