#pragma once

#include <chrono>
#include <memory>

namespace platform {

// A counting semaphore. A handle: copies share one count, so blocks on other
// queues can capture it by value.
class Semaphore
{
public:
    explicit Semaphore(int count = 0);

    // Waits as long as it takes for the count to be above zero, then takes one.
    void wait() const;
    // Waits at most `timeout`; answers whether one was taken.
    bool wait(std::chrono::nanoseconds timeout) const;
    // Takes one when the count is above zero, without waiting.
    bool tryWait() const;
    // Gives one back, waking a waiter when there is one.
    void signal() const;

    bool operator==(const Semaphore &other) const { return d == other.d; }

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace platform
