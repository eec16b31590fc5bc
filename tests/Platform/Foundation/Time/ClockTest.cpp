#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/Time/TimerSource.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 10s; // only ever reached when the code under test is wrong
const QDateTime kFixed = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);

// Fixes the clock and notes, on one serial queue, what the delayed blocks and timers did.
class FixedClockTest : public ::testing::Test
{
protected:
    void SetUp() override { Clock::setNowForTesting(kFixed); }
    void TearDown() override { Clock::setNowForTesting(QDateTime()); }

    void after(std::chrono::milliseconds delay, const QString &name)
    {
        queue.after(delay, [this, name] { fired.append(name); });
    }
    TimerSource timer(const QString &name)
    {
        const TimerSource made = TimerSource::create(queue);
        made.setEventHandler([this, name] { fired.append(name); });
        made.setCancelHandler([this, name] { fired.append(name + QStringLiteral(" cancelled")); });
        return made;
    }
    // What has run once the blocks queued so far are done.
    std::string firedSoFar()
    {
        QStringList copy;
        queue.sync([&] { copy = fired; });
        return copy.join(QStringLiteral(", ")).toStdString();
    }

    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.clock"));
    QStringList fired; // touched only on the queue
};

} // namespace

TEST(ClockTest, FixedTimeMovesOnlyWhenAdvancedAndRealTimeComesBack)
{
    const QDateTime fixed = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    Clock::setNowForTesting(fixed);
    EXPECT_EQ(Clock::now(), fixed);
    EXPECT_EQ(Clock::now().timeSpec(), Qt::UTC);
    Clock::advanceForTesting(250);
    EXPECT_EQ(Clock::now(), fixed.addMSecs(250));
    Clock::advanceForTesting(1500us);
    Clock::advanceForTesting(std::chrono::nanoseconds(500us));
    EXPECT_EQ(Clock::now(), fixed.addMSecs(252));
    Clock::advanceForTesting(-2000);
    EXPECT_EQ(Clock::now(), fixed.addMSecs(252 - 2000));

    Clock::setNowForTesting(QDateTime());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime now = Clock::now();
    EXPECT_GE(now, before);
    EXPECT_EQ(now.timeSpec(), Qt::UTC);
    Clock::advanceForTesting(1000000); // ignored on the real clock
    EXPECT_LT(Clock::now(), before.addSecs(100));
}

TEST_F(FixedClockTest, DelayedBlocksAndTimersWaitForAdvancesAndFireInDueOrder)
{
    std::atomic<bool> ranOnMain {false};
    DispatchQueue::main().after(20ms, [&] { ranOnMain = true; });
    after(30ms, QStringLiteral("after 30"));
    const TimerSource timer10 = timer(QStringLiteral("timer 10"));
    timer10.schedule(10ms, 0ms);
    timer10.start();
    after(10ms, QStringLiteral("after 10")); // due with the timer, scheduled after it
    after(20ms, QStringLiteral("after 20"));

    // Real time passing, or the date jumping, lets no delay pass.
    EXPECT_FALSE(Semaphore(0).wait(50ms));
    Clock::setNowForTesting(kFixed.addDays(1));
    EXPECT_EQ(firedSoFar(), "");

    Clock::advanceForTesting(9ms);
    EXPECT_EQ(firedSoFar(), "");
    Clock::advanceForTesting(1ms);
    EXPECT_EQ(firedSoFar(), "timer 10, after 10");
    EXPECT_FALSE(ranOnMain.load());

    Clock::advanceForTesting(1s);
    EXPECT_EQ(firedSoFar(), "timer 10, after 10, after 20, after 30");
    EXPECT_TRUE(MainQueue::runUntil([&] { return ranOnMain.load(); }, 10000));
    EXPECT_EQ(Clock::now(), kFixed.addDays(1).addMSecs(1010));
}

TEST_F(FixedClockTest, ReArmedAndCancelledTimersFollowTheFixedClock)
{
    const TimerSource rearmed = timer(QStringLiteral("rearmed"));
    rearmed.schedule(10ms, 0ms);
    rearmed.start();
    const TimerSource dropped = timer(QStringLiteral("dropped"));
    dropped.schedule(20ms, 0ms);
    dropped.start();
    Clock::advanceForTesting(5ms);
    rearmed.schedule(50ms, 0ms); // now due at 55
    dropped.cancel();

    Clock::advanceForTesting(49ms);
    EXPECT_EQ(firedSoFar(), "dropped cancelled");
    Clock::advanceForTesting(1ms);
    EXPECT_EQ(firedSoFar(), "dropped cancelled, rearmed");

    // Fired once; armed again it fires again, and a cancelled arming never does.
    rearmed.schedule(10ms, 0ms);
    Clock::advanceForTesting(10ms);
    EXPECT_EQ(firedSoFar(), "dropped cancelled, rearmed, rearmed");
    rearmed.schedule(10ms, 0ms);
    rearmed.cancel();
    Clock::advanceForTesting(1s);
    EXPECT_EQ(firedSoFar(), "dropped cancelled, rearmed, rearmed, rearmed cancelled");
}

TEST_F(FixedClockTest, BackOnTheRealClockWhatIsLeftWaitsOutTheRestOfItsDelay)
{
    // These blocks may outlive the test.
    const Semaphore soon(0);
    auto late = std::make_shared<std::atomic<bool>>(false);
    const Semaphore onRealClock(0);
    queue.after(30ms, [soon] { soon.signal(); });
    queue.after(1h, [late] { *late = true; });
    Clock::advanceForTesting(20ms);

    const auto released = std::chrono::steady_clock::now();
    Clock::setNowForTesting(QDateTime());
    ASSERT_TRUE(soon.wait(kPatience));
    EXPECT_GE(std::chrono::steady_clock::now() - released, 10ms);
    EXPECT_FALSE(late->load());

    // Scheduled on the real clock, a delay keeps to it when a test fixes the clock.
    queue.after(10ms, [onRealClock] { onRealClock.signal(); });
    Clock::setNowForTesting(kFixed);
    EXPECT_TRUE(onRealClock.wait(kPatience));
}
