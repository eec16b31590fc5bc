/*
 * Checks timers that run a handler on a dispatch queue: when they fire, what scheduling again
 * does, and what cancelling promises. The fixture's tests stop the clock and move it by hand, so
 * delays are checked to the millisecond without waiting them out. The last two tests use the real
 * clock, where a firing can overlap with a cancel. Each test sets the handlers first, then the
 * schedule, then starts the timer.
 */
#include "Platform/Foundation/Time/TimerSource.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/Time/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace platform;
using namespace std::chrono_literals;

namespace {
// Bounds the semaphore waits, so a signal that never comes fails the test and doesn't hang it.
constexpr auto kPatience = 10s;

// The delays below pass on a fixed clock: each advance queues what falls due.
class TimerSourceFixedClockTest : public ::testing::Test
{
protected:
    void SetUp() override { Clock::setNowForTesting(QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC)); }
    // An invalid date brings the real clock back, which the tests outside this fixture need for
    // their delays to pass.
    void TearDown() override { Clock::setNowForTesting(QDateTime()); }

    // Moves the clock on and returns once what fell due has run on `queue`.
    static void advance(const DispatchQueue &queue, std::chrono::milliseconds by)
    {
        Clock::advanceForTesting(by);
        // The empty block lines up behind the handlers just queued, so on a serial queue they have
        // finished when it returns. A concurrent queue would give no such promise.
        queue.sync([] {});
    }
};
} // namespace

TEST_F(TimerSourceFixedClockTest, FiresOnceOnItsQueueNoEarlierThanItsDelay)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.timer"));
    const TimerSource timer = TimerSource::create(queue);
    std::atomic<int> fired {0};
    // Written on the queue and read here only after advance() has waited for the queue, so it
    // needs no atomic.
    DispatchQueue firedOn;
    timer.setEventHandler([&] {
        firedOn = DispatchQueue::current();
        ++fired;
    });
    timer.schedule(50ms, 5ms);
    timer.start();
    advance(queue, 49ms);
    EXPECT_EQ(fired.load(), 0);
    advance(queue, 1ms);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(firedOn, queue);
    advance(queue, 1s);
    EXPECT_EQ(fired.load(), 1);
}

TEST_F(TimerSourceFixedClockTest, SchedulingAgainPushesTheFiringBack)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.timer.rearm"));
    const TimerSource timer = TimerSource::create(queue);
    std::atomic<int> fired {0};
    timer.setEventHandler([&] { ++fired; });
    timer.schedule(30ms, 0ms);
    timer.start();
    advance(queue, 20ms);
    // Replaces the first arming, which was due at 30; the advance to 139 passes that moment
    // without a firing.
    timer.schedule(120ms, 0ms); // from now: due at 140
    advance(queue, 119ms);
    EXPECT_EQ(fired.load(), 0);
    advance(queue, 1ms);
    EXPECT_EQ(fired.load(), 1);
}

TEST_F(TimerSourceFixedClockTest, CancelledTimerNeverFiresAndRunsItsCancelHandler)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.timer.cancel"));
    const TimerSource timer = TimerSource::create(queue);
    std::atomic<bool> fired {false};
    const Semaphore cancelHandled(0);
    timer.setEventHandler([&] { fired = true; });
    // The captured copy signals the same semaphore the test waits on.
    timer.setCancelHandler([cancelHandled] { cancelHandled.signal(); });
    timer.schedule(30ms, 0ms);
    timer.start();
    timer.cancel();
    EXPECT_TRUE(timer.isCancelled());
    ASSERT_TRUE(cancelHandled.wait(kPatience));
    advance(queue, 100ms);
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
        // The round's own state is captured by value, so it lives as long as the handler does.
        // `lateRuns` can be a reference because the barrier at the end waits for the handlers.
        timer.setEventHandler([&lateRuns, handlerBegan, cancelCalled, cancelReturned] {
            handlerBegan.signal();
            // Holds the handler until the cancel is under way, so the two overlap; the limit ends
            // the spin if the other thread is held up.
            const auto until = std::chrono::steady_clock::now() + 50ms;
            while (!cancelCalled->load() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            // Gives cancel() a chance to return too early, which the next check would count.
            std::this_thread::yield();
            if (cancelReturned->load())
                ++lateRuns;
        });
        // The delay runs from 0 to 300 microseconds in steps of 50, so the firing falls at varying
        // points around the cancel.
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
    // A second handle to the same timer; copies compare equal, which the cancel handler uses
    // below.
    const TimerSource timer = current;
    std::atomic<int> fired {0};
    const Semaphore cancelHandled(0);
    timer.setEventHandler([&, timer] {
        // Called from within the handler, cancel() can't wait for that handler to end, or it would
        // deadlock. The rest of the handler still runs, so the count reaches 1.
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
    // The signal is sent from inside the cancel handler; this lets the queue finish with the
    // locals before they are read and destroyed.
    queue.sync([] {});
    EXPECT_EQ(fired.load(), 1);
    EXPECT_FALSE(current.isValid());
}
