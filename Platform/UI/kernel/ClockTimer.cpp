/*
 * Runs a block once or repeatedly on the main queue through a TimerSource. Both start methods drop
 * the earlier timer, store the block and arm a new source.
 */
#include "Platform/UI/kernel/ClockTimer.h"

#include <chrono>
#include <cmath>

namespace ui {

namespace {

// Negative delays count as zero; 0.25 becomes 250,000,000 ns.
std::chrono::nanoseconds toNanoseconds(double seconds)
{
    return std::chrono::nanoseconds(std::llround(std::max(0.0, seconds) * 1e9));
}

} // namespace

ClockTimer::~ClockTimer()
{
    stop();
}

void ClockTimer::start(double seconds, Block block)
{
    stop();
    m_block = std::move(block);
    m_interval = 0.0;
    arm(seconds);
}

void ClockTimer::startRepeating(double interval, Block block, double firstDelay)
{
    stop();
    m_block = std::move(block);
    // At least a millisecond, since an interval of zero would mean one shot.
    m_interval = std::max(interval, 0.001);
    arm(firstDelay < 0.0 ? m_interval : firstDelay);
}

void ClockTimer::stop()
{
    if (m_timer.isValid()) {
        m_timer.cancel();
        m_timer = {};
    }
}

void ClockTimer::arm(double seconds)
{
    m_timer = platform::TimerSource::create(platform::DispatchQueue::main());
    const quint64 generation = ++m_generation;
    // The block may delete this timer's owner: nothing here touches `this` after it ran.
    m_timer.setEventHandler([this, generation] {
        if (generation != m_generation || !m_timer.isValid())
            return;
        // A copy, because the block may restart this timer and so replace m_block while running.
        Block block = m_block;
        if (m_interval > 0.0)
            m_timer.schedule(toNanoseconds(m_interval), std::chrono::milliseconds(1));
        else
            m_timer = {};
        // A one-shot timer is already inactive here, so its block can start it again.
        block();
    });
    m_timer.schedule(toNanoseconds(seconds), std::chrono::milliseconds(1));
    m_timer.start();
}

} // namespace ui
