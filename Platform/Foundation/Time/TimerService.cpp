#include "Platform/Foundation/Time/TimerService.h"

#include <thread>

namespace platform {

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

std::uint64_t TimerService::schedule(Clock::time_point deadline, std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_nextId++;
    const bool earliest = m_pending.empty() || deadline < m_pending.begin()->first.first;
    m_pending.emplace(std::make_pair(deadline, id), std::move(callback));
    m_deadlines.emplace(id, deadline);
    if (earliest)
        m_changed.notify_one();
    return id;
}

void TimerService::cancel(std::uint64_t id)
{
    std::function<void()> dropped;
    std::lock_guard lock(m_mutex);
    auto found = m_deadlines.find(id);
    if (found == m_deadlines.end())
        return;
    auto pending = m_pending.find(std::make_pair(found->second, id));
    dropped = std::move(pending->second);
    m_pending.erase(pending);
    m_deadlines.erase(found);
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
        const Clock::time_point deadline = first->first.first;
        if (Clock::now() < deadline) {
            m_changed.wait_until(lock, deadline);
            continue;
        }
        std::function<void()> callback = std::move(first->second);
        m_deadlines.erase(first->first.second);
        m_pending.erase(first);
        lock.unlock();
        callback();
        callback = nullptr;
        lock.lock();
    }
}

} // namespace platform
