#pragma once

#include "Platform/Foundation/Time/TimerSource.h"

#include <QtGlobal>

#include <functional>

namespace ui {

// A main-queue timer that waits on platform::Clock, so a test's fixed clock moves it (long press, delayed hides,
// grace times, stepper repeat, animation ticks). Stops when destroyed; main thread only.
class ClockTimer
{
public:
    using Block = std::function<void()>;

    ClockTimer() = default;
    ~ClockTimer();
    ClockTimer(const ClockTimer &) = delete;
    ClockTimer &operator=(const ClockTimer &) = delete;

    // Fires once after `seconds`; starting again drops the earlier start.
    void start(double seconds, Block block);
    // Fires every `interval`, the first time after `firstDelay` (the interval when negative).
    void startRepeating(double interval, Block block, double firstDelay = -1.0);
    void stop();
    bool isActive() const { return m_timer.isValid(); }

private:
    void arm(double seconds);

    platform::TimerSource m_timer;
    Block m_block;
    double m_interval = 0.0; // 0: one shot
    quint64 m_generation = 0;
};

} // namespace ui
