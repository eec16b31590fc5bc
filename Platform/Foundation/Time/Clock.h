#pragma once

#include <QDateTime>

#include <chrono>

namespace platform {

// The one source of "now" for records and stores, so tests can fix or move time.
// While a test fixes the clock, delayed blocks and timer sources scheduled meanwhile wait on it: only
// advancing lets their delays pass, firing what falls due in order. Back on the real clock, what is left
// waits out the rest of its delay in real time.
class Clock
{
public:
    // The current time in UTC, milliseconds kept.
    static QDateTime now();

    // Fixes the time that now() answers; an invalid date puts back the real clock. Setting
    // another fixed time moves the date only: delays keep what is left of them.
    static void setNowForTesting(const QDateTime &fixed);
    // Moves a fixed time on and queues the delayed blocks and timers that fall due (no effect
    // while the real clock runs). Moving it back changes the date only.
    static void advanceForTesting(std::chrono::nanoseconds by);
    static void advanceForTesting(qint64 milliseconds);

private:
    friend class TimerService;

    struct TimerTime
    {
        bool fixed = false;
        // What advancing has added up over every fixed period; the delays on fixed clocks count on it.
        std::chrono::nanoseconds elapsed {0};
    };
    static TimerTime timerTime();
};

} // namespace platform
