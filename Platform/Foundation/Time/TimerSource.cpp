/*
 * Runs a handler once on a dispatch queue after a delay, and can be re-armed or cancelled.
 * Scheduling and starting both try to arm the shared state, which registers with the timer
 * service; when the deadline passes, the service's callback only queues fire(), and that runs the
 * handler on the queue. A firing number, raised by each re-arm and cancel, makes queued firings
 * that are out of date return without effect. The state's mutex is held while calling the service,
 * but not while a handler runs.
 */
#include "Platform/Foundation/Time/TimerSource.h"

#include "Platform/Foundation/Time/TimerService.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform {

struct TimerSource::State : std::enable_shared_from_this<TimerSource::State>
{
    explicit State(const DispatchQueue &target)
        : queue(target)
    { }

    void arm(); // with mutex held
    void disarm(); // with mutex held
    void fire(std::uint64_t firing);

    const DispatchQueue queue;
    std::mutex mutex;
    std::condition_variable handlerDone;
    Block eventHandler;
    Block cancelHandler;
    TimerService::Deadline deadline;
    bool scheduled = false;
    bool started = false;
    bool cancelled = false;
    // Tells a firing already queued that it has been overtaken by a re-arm or cancel.
    std::uint64_t firing = 0;
    // 0 means nothing is registered; the service's ids start at 1.
    std::uint64_t serviceId = 0;
    bool handlerRunning = false;
    std::thread::id handlerThread;
};

void TimerSource::State::arm()
{
    disarm();
    // Lets schedule() and start() come in either order: the one that completes the pair arms the
    // timer.
    if (!started || !scheduled || cancelled)
        return;
    const std::uint64_t current = firing;
    // A waiting entry does not keep the state alive; a block already queued does, so fire() can
    // rely on it.
    std::weak_ptr<State> weak = weak_from_this();
    serviceId = TimerService::shared().schedule(deadline, [weak, current] {
        if (std::shared_ptr<State> self = weak.lock()) {
            self->queue.async([self, current] { self->fire(current); });
        }
    });
}

void TimerSource::State::disarm()
{
    ++firing;
    if (serviceId) {
        TimerService::shared().cancel(serviceId);
        serviceId = 0;
    }
}

void TimerSource::State::fire(std::uint64_t current)
{
    Block handler;
    {
        std::lock_guard lock(mutex);
        // If a firing numbered 3 is queued and the timer is then re-armed as 4, number 3 stops
        // here.
        if (cancelled || current != firing)
            return;
        serviceId = 0;
        scheduled = false; // one shot
        handlerRunning = true;
        handlerThread = std::this_thread::get_id();
        // Copied, so the handler can be replaced while it runs; the new one serves the next
        // firing.
        handler = eventHandler;
    }
    struct Done
    {
        State *state;
        // A destructor, so that a cancel waiting for the handler is woken even if the handler
        // throws.
        ~Done()
        {
            std::lock_guard lock(state->mutex);
            state->handlerRunning = false;
            state->handlerDone.notify_all();
        }
    } done {this};
    if (handler)
        handler();
}

TimerSource TimerSource::create(const DispatchQueue &queue)
{
    TimerSource timer;
    timer.d = std::make_shared<State>(queue);
    return timer;
}

void TimerSource::setEventHandler(Block handler) const
{
    std::lock_guard lock(d->mutex);
    if (!d->cancelled)
        d->eventHandler = std::move(handler);
}

void TimerSource::setCancelHandler(Block handler) const
{
    std::lock_guard lock(d->mutex);
    if (!d->cancelled)
        d->cancelHandler = std::move(handler);
}

void TimerSource::schedule(std::chrono::nanoseconds delay, std::chrono::nanoseconds leeway) const
{
    Q_UNUSED(leeway);
    std::lock_guard lock(d->mutex);
    // The delay counts from here, not from start(): scheduled for 5 s and started 2 s later, it
    // fires 3 s after the start.
    d->deadline = TimerService::deadlineAfter(delay);
    d->scheduled = true;
    d->arm();
}

void TimerSource::start() const
{
    std::lock_guard lock(d->mutex);
    d->started = true;
    d->arm();
}

void TimerSource::cancel() const
{
    // Declared outside the locked block, so the captures of the dropped handler are destroyed with
    // the mutex free.
    Block eventHandler;
    Block cancelHandler;
    {
        std::unique_lock lock(d->mutex);
        if (d->cancelled)
            return;
        // Set before waiting, since the wait lets the mutex go and no new firing may begin
        // meanwhile.
        d->cancelled = true;
        d->disarm();
        // A handler running on another thread has already begun: wait for it, so
        // nothing of it runs after this returns. Its own thread may cancel freely.
        d->handlerDone.wait(
            lock, [this] { return !d->handlerRunning || d->handlerThread == std::this_thread::get_id(); });
        eventHandler = std::move(d->eventHandler);
        cancelHandler = std::move(d->cancelHandler);
    }
    // Queued rather than called here, and at most once, because later cancels return early.
    if (cancelHandler)
        d->queue.async(std::move(cancelHandler));
}

bool TimerSource::isCancelled() const
{
    std::lock_guard lock(d->mutex);
    return d->cancelled;
}

} // namespace platform
