#pragma once

#include "Platform/Foundation/Concurrency/DispatchQueue.h"

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// A one-shot timer whose event handler runs on a queue. Made idle: `schedule`
// sets when it fires, `start` arms it. Scheduling again re-arms it from now,
// dropping a firing that has not run its handler yet. After `cancel` returns the
// event handler never runs again (a handler already running on another thread is
// waited for); the cancel handler is then queued on the timer's queue.
// A handle: copies refer to the same timer.
class TimerSource
{
public:
    using Block = std::function<void()>;

    TimerSource() = default; // no timer
    static TimerSource create(const DispatchQueue &queue);

    bool isValid() const { return d != nullptr; }
    explicit operator bool() const { return isValid(); }
    bool operator==(const TimerSource &other) const { return d == other.d; }

    void setEventHandler(Block handler) const;
    void setCancelHandler(Block handler) const;

    // Fires once, no earlier than `delay` from now (a fixed Clock's now in tests). The leeway is how late it may be;
    // the timer fires as soon as it can after the delay, well within it.
    void schedule(std::chrono::nanoseconds delay, std::chrono::nanoseconds leeway) const;
    void start() const;
    void cancel() const;
    bool isCancelled() const;

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace platform
