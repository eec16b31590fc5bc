/*
 * Checks a counting semaphore: a wait takes one from the count, a signal gives one back, a timed
 * wait gives up when nothing comes, and copies share the count.
 */
#include "Platform/Foundation/Concurrency/Semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

TEST(SemaphoreTest, CountsTakesAndGivesBack)
{
    const Semaphore semaphore(2);
    EXPECT_TRUE(semaphore.tryWait());
    // Even a limit of zero succeeds while the count is above zero, here 1 left of 2.
    EXPECT_TRUE(semaphore.wait(0ms));
    EXPECT_FALSE(semaphore.tryWait());
    semaphore.signal();
    const Semaphore copy = semaphore; // shares the count
    EXPECT_TRUE(copy.tryWait());
    EXPECT_FALSE(semaphore.tryWait());
}

TEST(SemaphoreTest, TimedWaitGivesUpNoEarlierThanItsLimit)
{
    const Semaphore semaphore(0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(semaphore.wait(40ms));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 40ms);
}

TEST(SemaphoreTest, SignalFromAnotherThreadWakesAWaiter)
{
    const Semaphore semaphore(0);
    std::thread signaller([semaphore] { semaphore.signal(); });
    semaphore.wait();
    signaller.join();
    // The waiter used up the one signal, so nothing is left.
    EXPECT_FALSE(semaphore.tryWait());
}
