/*
 * Checks that concurrentPerform runs its block once for each index and returns only when all have
 * run, also when it is called from inside its own work items.
 */
#include "Platform/Foundation/Concurrency/ConcurrentPerform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(ConcurrentPerform, RunsEveryIndexOnceAndReturnsWhenAllHaveRun)
{
    for (const qsizetype count : {qsizetype(0), qsizetype(1), qsizetype(7), qsizetype(1000)}) {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
        std::atomic<int> finished {0};
        platform::concurrentPerform(count, [&](qsizetype i) {
            // Yielding on every third index mixes up the order in which items finish, so a return
            // that comes too early is likelier to show.
            if (i % 3 == 0)
                std::this_thread::yield();
            runs[size_t(i)].fetch_add(1);
            finished.fetch_add(1);
        });
        EXPECT_EQ(finished.load(), count);
        for (qsizetype i = 0; i < count; ++i)
            EXPECT_EQ(runs[size_t(i)].load(), 1) << count << " " << i;
    }
}

TEST(ConcurrentPerform, MakesProgressWhenCalledFromWorkItems)
{
    // Nested calls do not wait for threads that are all busy: each caller works through its own items.
    std::atomic<int> inner {0};
    platform::concurrentPerform(8, [&](qsizetype) { platform::concurrentPerform(8, [&](qsizetype) { ++inner; }); });
    // 8 outer items with 8 inner ones each.
    EXPECT_EQ(inner.load(), 64);
}
