#include "Platform/Foundation/Concurrency/WorkerPool.h"

#include <chrono>
#include <thread>

namespace platform {

namespace {
// Idle threads above this many leave after a while; the rest stay for the next burst.
constexpr int kKeptThreads = 4;
constexpr auto kIdleExpiry = std::chrono::seconds(30);
} // namespace

WorkerPool &WorkerPool::shared()
{
    // Never destroyed: detached workers may still be waiting on it at exit.
    static WorkerPool *pool = new WorkerPool(256);
    return *pool;
}

WorkerPool::WorkerPool(int maxThreads)
    : m_maxThreads(maxThreads)
{ }

void WorkerPool::submit(std::function<void()> task)
{
    std::unique_lock lock(m_mutex);
    m_tasks.push_back(std::move(task));
    if (m_idle > static_cast<int>(m_tasks.size()) - 1) {
        m_taskAvailable.notify_one();
        return;
    }
    if (m_threads < m_maxThreads) {
        ++m_threads;
        std::thread([this] { work(); }).detach();
    } else {
        m_taskAvailable.notify_one();
    }
}

void WorkerPool::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (m_tasks.empty()) {
            ++m_idle;
            const bool woken = m_taskAvailable.wait_for(lock, kIdleExpiry, [this] { return !m_tasks.empty(); });
            --m_idle;
            if (!woken && m_threads > kKeptThreads) {
                --m_threads;
                return;
            }
        }
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr; // release captured state outside the lock
        lock.lock();
    }
}

} // namespace platform
