/*
 * Guards a count with a mutex and lets callers sleep on a condition variable until it is above
 * zero; copies of a handle meet in one shared State, and a test and its decrement share one lock,
 * so two waiters cannot take the same unit.
 */
#include "Platform/Foundation/Concurrency/Semaphore.h"

#include <condition_variable>
#include <mutex>

namespace platform {

struct Semaphore::State
{
    std::mutex mutex;
    std::condition_variable available;
    long count = 0;
};

Semaphore::Semaphore(int count)
    : d(std::make_shared<State>())
{
    d->count = count;
}

void Semaphore::wait() const
{
    std::unique_lock lock(d->mutex);
    // The condition is tested again after each wake-up, so a spurious one, or a unit already taken
    // by tryWait(), just puts the waiter back to sleep.
    d->available.wait(lock, [this] { return d->count > 0; });
    --d->count;
}

bool Semaphore::wait(std::chrono::nanoseconds timeout) const
{
    std::unique_lock lock(d->mutex);
    if (!d->available.wait_for(lock, timeout, [this] { return d->count > 0; }))
        return false;
    --d->count;
    return true;
}

bool Semaphore::tryWait() const
{
    std::lock_guard lock(d->mutex);
    if (d->count <= 0)
        return false;
    --d->count;
    return true;
}

void Semaphore::signal() const
{
    std::lock_guard lock(d->mutex);
    ++d->count;
    d->available.notify_one();
}

} // namespace platform
