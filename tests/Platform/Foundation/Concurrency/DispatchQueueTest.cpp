/*
 * Exercises serial, concurrent and main queues: order, overlap, barriers, queue-specific values,
 * delays and the reporting of waits that could never end. Blocks capture locals of the test by
 * reference, so a test waits for its blocks, through a closing sync, barrier, semaphore or join,
 * before it reads the results and lets the locals go. Semaphore waits are bounded by kPatience, so
 * a missed signal fails the test instead of hanging it.
 */
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/System/Assertion.h"
#include "tests/Platform/Foundation/Concurrency/OverlapProbe.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {
constexpr auto kPatience = 10s; // only ever reached when the code under test is wrong
}

TEST(DispatchQueueTest, SerialQueueRunsBlocksOneAtATimeInOrder)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.serial"));
    std::vector<int> order; // touched only on the queue: ThreadSanitizer checks that
    qstest::OverlapProbe overlap;
    for (int i = 0; i < 200; ++i) {
        auto block = [&, i] {
            overlap.enter();
            order.push_back(i);
            overlap.leave();
        };
        // Every third block goes in as a barrier, which on a serial queue must make no difference
        // to the order.
        if (i % 3 == 0)
            queue.barrierAsync(block);
        else
            queue.async(block);
    }
    // The empty block runs after the 200 queued before it, so order is complete and can be read
    // from this thread.
    queue.sync([] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(overlap.most.load(), 1);
}

TEST(DispatchQueueTest, ReadersOnAConcurrentQueueOverlap)
{
    const DispatchQueue queue = DispatchQueue::concurrent(QStringLiteral("test.readers"));
    const Semaphore firstIn(0);
    const Semaphore released(0);
    std::atomic<bool> firstSawSecond {false};
    // The first reader stays in its block until the second signals released. If readers ran one at
    // a time, this wait would time out and firstSawSecond would stay false.
    queue.async([&] {
        firstIn.signal();
        firstSawSecond = released.wait(kPatience);
    });
    // Makes sure the first reader is inside its block before the second is submitted.
    ASSERT_TRUE(firstIn.wait(kPatience));
    // A second reader gets in while the first still runs; `sync` runs on this thread.
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ranOn;
    queue.sync([&] {
        ranOn = std::this_thread::get_id();
        released.signal();
    });
    // A barrier runs only after the readers before it, so firstSawSecond has its final value when
    // this returns.
    queue.barrierSync([] {});
    EXPECT_TRUE(firstSawSecond.load());
    EXPECT_EQ(ranOn, caller);
}

TEST(DispatchQueueTest, BarrierWaitsForEarlierReadersAndHoldsBackLaterOnes)
{
    const DispatchQueue queue = DispatchQueue::concurrent(QStringLiteral("test.barrier"));
    for (bool syncBarrier : {false, true}) {
        SCOPED_TRACE(syncBarrier ? "barrierSync" : "barrierAsync");
        const Semaphore gate(0);
        qstest::OverlapProbe readers;
        std::atomic<int> earlierDone {0};
        std::atomic<bool> barrierDone {false};
        std::atomic<int> laterBeforeBarrier {0};
        // Starts at -1 because 0 is the expected result: a barrier that never ran would otherwise
        // pass the check.
        int activeInBarrier = -1;
        int earlierSeenByBarrier = -1;
        constexpr int kEarlier = 4;
        for (int i = 0; i < kEarlier; ++i) {
            queue.async([&] {
                readers.enter();
                gate.wait(kPatience);
                readers.leave();
                ++earlierDone;
            });
        }
        // Records the state at the moment the barrier runs: no reader may be active and all 4
        // earlier ones must be done.
        auto barrier = [&] {
            activeInBarrier = readers.active.load();
            earlierSeenByBarrier = earlierDone.load();
            barrierDone = true;
        };
        if (syncBarrier) {
            // The gate opens while this thread waits in barrierSync (or just before).
            std::thread opener([&] {
                // Opens the gate only when all 4 readers are inside. Signalled sooner, some could
                // leave before others enter, and most might never reach 4.
                while (readers.most.load() < kEarlier)
                    std::this_thread::yield();
                for (int i = 0; i < kEarlier; ++i)
                    gate.signal();
            });
            queue.barrierSync(barrier);
            opener.join();
        } else {
            queue.barrierAsync(barrier);
            // These are queued behind the barrier; one that ran too early would find barrierDone
            // still false and count itself.
            for (int i = 0; i < 4; ++i) {
                queue.async([&] {
                    if (!barrierDone)
                        ++laterBeforeBarrier;
                });
            }
            // barrierAsync does not wait, so this thread can open the gate itself, once all
            // readers are in.
            while (readers.most.load() < kEarlier)
                std::this_thread::yield();
            for (int i = 0; i < kEarlier; ++i)
                gate.signal();
        }
        // Waits for the later readers as well, so laterBeforeBarrier is final and no block still
        // refers to locals of this round.
        queue.barrierSync([] {});
        EXPECT_EQ(readers.most.load(), kEarlier) << "the earlier readers ran side by side";
        EXPECT_EQ(activeInBarrier, 0);
        EXPECT_EQ(earlierSeenByBarrier, kEarlier);
        EXPECT_EQ(laterBeforeBarrier.load(), 0);
    }
}

TEST(DispatchQueueTest, SyncOntoTheQueueOneIsOnIsReportedNotADeadlock)
{
    const DispatchQueue serial = DispatchQueue::serial(QStringLiteral("test.reenter.serial"));
    const DispatchQueue other = DispatchQueue::serial(QStringLiteral("test.reenter.other"));
    const DispatchQueue concurrent = DispatchQueue::concurrent(QStringLiteral("test.reenter.concurrent"));
    // One way of waiting for a queue from inside itself. The outer block runs on outer, through
    // barrierSync if outerBarrier is set; inner then makes the offending call with the block it is
    // given, and innerRuns tells whether that block is still expected to run after the report.
    struct Case
    {
        const char *name;
        DispatchQueue outer;
        bool outerBarrier;
        std::function<void(const std::function<void()> &)> inner;
        bool innerRuns;
    };
    // In the first four cases the inner block runs in spite of the report. A barrier inside a
    // reader does not: it would have to wait for the very reader that is waiting for it. The
    // second case puts another queue in between, so looking at the current queue alone would not
    // find the cycle.
    const std::vector<Case> cases {
        {"serial in serial", serial, false, [&](const auto &b) { serial.sync(b); }, true},
        {"serial through another queue", serial, false, [&](const auto &b) { other.sync([&] { serial.sync(b); }); },
            true},
        {"reader in reader", concurrent, false, [&](const auto &b) { concurrent.sync(b); }, true},
        {"barrier in barrier", concurrent, true, [&](const auto &b) { concurrent.barrierSync(b); }, true},
        {"barrier in reader", concurrent, false, [&](const auto &b) { concurrent.barrierSync(b); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The failure count is shared by the process, so each case starts from zero and sees just
        // its own report.
        Assertion::resetForTesting();
        bool innerRan = false;
        auto outer = [&] { c.inner([&] { innerRan = true; }); };
        if (c.outerBarrier)
            c.outer.barrierSync(outer);
        else
            c.outer.sync(outer);
        EXPECT_EQ(Assertion::failureCount(), 1);
        // The report must name the queue waited for, which in each case is the outer one.
        EXPECT_TRUE(Assertion::lastMessage().contains(c.outer.label()));
        EXPECT_EQ(innerRan, c.innerRuns);
    }
    Assertion::resetForTesting();
}

TEST(DispatchQueueTest, QueueSpecificValuesBelongToTheQueueABlockRunsOn)
{
    // Its address is the key and its value is never read. Being static, it keeps that address for
    // as long as a queue may hold a value under it.
    static const int key = 0;
    const DispatchQueue marked = DispatchQueue::serial(QStringLiteral("test.marked"));
    const DispatchQueue unmarked = DispatchQueue::concurrent(QStringLiteral("test.unmarked"));
    auto mark = std::make_shared<int>(42);
    marked.setSpecific(&key, mark);
    EXPECT_EQ(marked.specific(&key), mark);

    std::shared_ptr<void> onMarked, insideSyncOnUnmarked, afterSync;
    DispatchQueue currentOnMarked;
    marked.sync([&] {
        onMarked = DispatchQueue::getSpecific(&key);
        currentOnMarked = DispatchQueue::current();
        // Entered from a block on marked, whose value must not show through while unmarked is the
        // current queue; afterSync checks that it is visible again once this call has returned.
        unmarked.sync([&] { insideSyncOnUnmarked = DispatchQueue::getSpecific(&key); });
        afterSync = DispatchQueue::getSpecific(&key);
    });
    EXPECT_EQ(onMarked, mark);
    EXPECT_EQ(currentOnMarked, marked);
    EXPECT_EQ(insideSyncOnUnmarked, nullptr) << "a block run synchronously inherits nothing";
    EXPECT_EQ(afterSync, mark);

    // Starts out as mark, so a null afterwards proves that the lookup on a plain thread took place
    // and found nothing.
    std::shared_ptr<void> offAnyQueue = mark;
    std::thread([&] { offAnyQueue = DispatchQueue::getSpecific(&key); }).join();
    EXPECT_EQ(offAnyQueue, nullptr);

    // The application thread outside any block counts as the main queue.
    auto mainMark = std::make_shared<int>(7);
    DispatchQueue::main().setSpecific(&key, mainMark);
    EXPECT_EQ(DispatchQueue::getSpecific(&key), mainMark);
    EXPECT_TRUE(DispatchQueue::current().isMain());
    // Setting null clears the value, which would otherwise stay on the shared main queue for later
    // tests.
    DispatchQueue::main().setSpecific(&key, nullptr);
    EXPECT_EQ(DispatchQueue::getSpecific(&key), nullptr);
}

TEST(DispatchQueueTest, AfterRunsOnItsQueueNoEarlierThanAsked)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.after"));
    const Semaphore ran(0);
    // Taken before after is called, so the measured time includes the whole delay and cannot come
    // out shorter than it.
    const auto asked = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited {};
    DispatchQueue ranOn;
    queue.after(60ms, [&] {
        waited = std::chrono::steady_clock::now() - asked;
        ranOn = DispatchQueue::current();
        ran.signal();
    });
    ASSERT_TRUE(ran.wait(kPatience));
    EXPECT_GE(waited, 60ms);
    EXPECT_EQ(ranOn, queue);
}

TEST(DispatchQueueTest, BlocksWaitingForOtherBlocksDoNotStarveThePool)
{
    // Many blocks wait for one queued behind them: a small fixed pool would hang.
    const DispatchQueue queue = DispatchQueue::concurrent(QStringLiteral("test.starve"));
    const Semaphore release(0);
    const Semaphore finished(0);
    constexpr int kWaiters = 40;
    std::atomic<int> released {0};
    for (int i = 0; i < kWaiters; ++i) {
        queue.async([&] {
            if (release.wait(kPatience))
                ++released;
            finished.signal();
        });
    }
    // Queued last, so it runs only if the queue finds a thread besides those held by up to 40
    // waiting blocks.
    queue.async([&] {
        for (int i = 0; i < kWaiters; ++i)
            release.signal();
    });
    for (int i = 0; i < kWaiters; ++i)
        ASSERT_TRUE(finished.wait(kPatience));
    // finished is signalled even by a block whose wait timed out, but released counts only those
    // that were let go, so a stalled queue shows here.
    EXPECT_EQ(released.load(), kWaiters);
}

TEST(DispatchQueueTest, MainQueueRunsBlocksOnTheApplicationThreadInOrder)
{
    const DispatchQueue main = DispatchQueue::main();
    QThread *appThread = QCoreApplication::instance()->thread();
    std::vector<int> order;
    std::atomic<bool> allOnAppThread {true};
    std::atomic<bool> syncReturned {false};
    // Posts from a second thread, because this one has to be free to run the main queue's blocks
    // in runUntil below.
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i) {
            main.async([&, i] {
                order.push_back(i);
                // Once false it stays false, so a single block on the wrong thread is enough to
                // fail the test.
                allOnAppThread = allOnAppThread && QThread::currentThread() == appThread;
            });
        }
        // Waits until the application thread has run it, after the blocks before it.
        main.sync([&] { order.push_back(50); });
        syncReturned = true;
    });
    // Runs the posted blocks on this thread until the poster is through or 10000 ms have passed.
    // The blocks are the only ones to write order, so it needs no lock.
    EXPECT_TRUE(MainQueue::runUntil([&] { return syncReturned.load(); }, 10000));
    poster.join();
    ASSERT_EQ(order.size(), 51u);
    for (int i = 0; i <= 50; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(allOnAppThread.load());

    // On the application thread the main queue cannot wait for itself.
    Assertion::resetForTesting();
    bool ran = false;
    main.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(Assertion::failureCount(), 1);
    Assertion::resetForTesting();
}

TEST(DispatchQueueTest, RunUntilGivesUpAtItsTimeLimit)
{
    const auto began = std::chrono::steady_clock::now();
    // The condition never holds, so only the limit of 50 ms can end the call, and false reports
    // that.
    EXPECT_FALSE(MainQueue::runUntil([] { return false; }, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 50ms);
}
