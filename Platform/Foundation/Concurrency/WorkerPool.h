#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

// The threads that run the blocks of every dispatch queue. A thread is added
// whenever no idle one is left, up to a generous limit: blocks that wait on a
// semaphore for work on another queue must not starve that work of a thread.
// Built on the standard library so ThreadSanitizer sees every hand-over.
class WorkerPool
{
public:
    static WorkerPool &shared();

    void submit(std::function<void()> task);

    int maxThreadCount() const { return m_maxThreads; }

private:
    WorkerPool(int maxThreads);
    void work();

    const int m_maxThreads;
    std::mutex m_mutex;
    std::condition_variable m_taskAvailable;
    std::deque<std::function<void()>> m_tasks;
    int m_threads = 0;
    int m_idle = 0;
};

} // namespace platform
