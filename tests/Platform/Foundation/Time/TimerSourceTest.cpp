#include "Platform/Foundation/Time/TimerSource.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace platform;
using namespace std::chrono_literals;

namespace {
constexpr auto kPatience = 10s;

// Returns once every block queued on `queue` before `delay` from now has run: a
// firing due earlier is queued ahead of this one.
void waitPast(const DispatchQueue &queue, std::chrono::milliseconds delay)
{
    const Semaphore passed(0);
    queue.after(delay, [passed] { passed.signal(); });
    ASSERT_TRUE(passed.wait(kPatience));
}
} // namespace

TEST(TimerSourceTest, FiresOnceOnItsQueueNoEarlierThanItsDelay)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.timer"));
    const TimerSource timer = TimerSource::create(queue);
    std::atomic<int> fired {0};
    DispatchQueue firedOn;
    std::chrono::steady_clock::duration waited {};
    const auto armed = std::chrono::steady_clock::now();
    timer.setEventHandler([&] {
        waited = std::chrono::steady_clock::now() - armed;
        firedOn = DispatchQueue::current();
        ++fired;
    });
    timer.schedule(50ms, 5ms);
    timer.start();
    waitPast(queue, 150ms);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_GE(waited, 50ms);
    EXPECT_EQ(firedOn, queue);
}

TEST(TimerSourceTest, SchedulingAgainPushesTheFiringBack)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.timer.rearm"));
    const TimerSource timer = TimerSource::create(queue);
    std::atomic<int> fired {0};
    std::chrono::steady_clock::time_point firedAt;
    timer.setEventHandler([&] {
        firedAt = std::chrono::steady_clock::now();
        ++fired;
    });
    timer.schedule(30ms, 0ms);
    timer.start();
    const auto rearmed = std::chrono::steady_clock::now();
    timer.schedule(120ms, 0ms);
    waitPast(queue, 250ms);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_GE(firedAt - rearmed, 120ms);
}

TEST(TimerSourceTest, CancelledTimerNeverFiresAndRunsItsCancelHandler)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.timer.cancel"));
    const TimerSource timer = TimerSource::create(queue);
    std::atomic<bool> fired {false};
    const Semaphore cancelHandled(0);
    timer.setEventHandler([&] { fired = true; });
    timer.setCancelHandler([cancelHandled] { cancelHandled.signal(); });
    timer.schedule(30ms, 0ms);
    timer.start();
    timer.cancel();
    EXPECT_TRUE(timer.isCancelled());
    ASSERT_TRUE(cancelHandled.wait(kPatience));
    waitPast(queue, 100ms);
    EXPECT_FALSE(fired.load());
}

TEST(TimerSourceTest, HandlerNeverRunsAfterCancelReturnsEvenWhenRacingAFiring)
{
    const DispatchQueue queue = DispatchQueue::concurrent(QStringLiteral("test.timer.race"));
    std::atomic<int> lateRuns {0};
    for (int round = 0; round < 200; ++round) {
        // Even rounds cancel at about the time of the firing; odd rounds cancel while
        // the handler runs, so cancel has to wait for it.
        const bool whileRunning = round % 2;
        const TimerSource timer = TimerSource::create(queue);
        const Semaphore handlerBegan(0);
        auto cancelCalled = std::make_shared<std::atomic<bool>>(false);
        auto cancelReturned = std::make_shared<std::atomic<bool>>(false);
        timer.setEventHandler([&lateRuns, handlerBegan, cancelCalled, cancelReturned] {
            handlerBegan.signal();
            const auto until = std::chrono::steady_clock::now() + 50ms;
            while (!cancelCalled->load() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            std::this_thread::yield();
            if (cancelReturned->load())
                ++lateRuns;
        });
        timer.schedule(std::chrono::microseconds(round % 7 * 50), 0ms);
        timer.start();
        if (whileRunning) {
            ASSERT_TRUE(handlerBegan.wait(kPatience));
        }
        *cancelCalled = true;
        timer.cancel();
        *cancelReturned = true;
    }
    queue.barrierSync([] {});
    EXPECT_EQ(lateRuns.load(), 0);
}

TEST(TimerSourceTest, HandlerMayCancelItsOwnTimer)
{
    // The save timer's pattern: on firing it cancels itself, and its cancel handler
    // forgets it only when it is still the current timer.
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.timer.self"));
    TimerSource current = TimerSource::create(queue);
    const TimerSource timer = current;
    std::atomic<int> fired {0};
    const Semaphore cancelHandled(0);
    timer.setEventHandler([&, timer] {
        timer.cancel();
        ++fired;
    });
    timer.setCancelHandler([&, timer, cancelHandled] {
        if (current == timer)
            current = TimerSource();
        cancelHandled.signal();
    });
    timer.schedule(10ms, 50ms);
    timer.start();
    ASSERT_TRUE(cancelHandled.wait(kPatience));
    queue.sync([] {});
    EXPECT_EQ(fired.load(), 1);
    EXPECT_FALSE(current.isValid());
}
