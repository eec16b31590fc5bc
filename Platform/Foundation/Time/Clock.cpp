/*
 * Answers the current time, either from the system or from a process-wide fixed clock that tests
 * set and advance. Two counters share its mutex: one moves the date and restarts with each new
 * base, the other only grows and measures timer delays. Changes are made under that mutex first,
 * and the timer service is told afterwards.
 */
#include "Platform/Foundation/Time/Clock.h"

#include "Platform/Foundation/Time/TimerService.h"

#include <mutex>

namespace platform {

namespace {

struct FixedClock
{
    std::mutex mutex;
    QDateTime base; // invalid while the real clock runs
    std::chrono::nanoseconds sinceBase {0};
    std::chrono::nanoseconds elapsed {0};
};

FixedClock &fixedClock()
{
    // Never destroyed: the timer thread may still ask at exit.
    static FixedClock *clock = new FixedClock;
    return *clock;
}

} // namespace

QDateTime Clock::now()
{
    {
        FixedClock &fixed = fixedClock();
        std::lock_guard lock(fixed.mutex);
        // Rounds down on both sides of zero: 1.5 ms after the base adds 1, 1.5 ms before it adds
        // -2.
        if (fixed.base.isValid())
            return fixed.base.addMSecs(std::chrono::floor<std::chrono::milliseconds>(fixed.sinceBase).count());
    }
    return QDateTime::currentDateTimeUtc();
}

void Clock::setNowForTesting(const QDateTime &date)
{
    bool released = false;
    {
        FixedClock &fixed = fixedClock();
        std::lock_guard lock(fixed.mutex);
        released = fixed.base.isValid() && !date.isValid();
        fixed.base = date.isValid() ? date.toUTC() : QDateTime();
        fixed.sinceBase = {};
    }
    // Called with the clock's mutex let go: the service takes its own mutex and then asks
    // timerTime(), so holding this one here would deadlock.
    if (released)
        TimerService::shared().releaseFixedClock();
}

void Clock::advanceForTesting(std::chrono::nanoseconds by)
{
    {
        FixedClock &fixed = fixedClock();
        std::lock_guard lock(fixed.mutex);
        if (!fixed.base.isValid())
            return;
        fixed.sinceBase += by;
        // Moving back leaves elapsed alone, so a delay that has partly passed does not grow again.
        if (by > std::chrono::nanoseconds::zero())
            fixed.elapsed += by;
    }
    TimerService::shared().fireDueOnFixedClock();
}

void Clock::advanceForTesting(qint64 milliseconds)
{
    advanceForTesting(std::chrono::milliseconds(milliseconds));
}

Clock::TimerTime Clock::timerTime()
{
    FixedClock &fixed = fixedClock();
    std::lock_guard lock(fixed.mutex);
    return {fixed.base.isValid(), fixed.elapsed};
}

} // namespace platform
