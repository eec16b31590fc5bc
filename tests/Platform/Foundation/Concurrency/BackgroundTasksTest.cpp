/*
 * Follows background tasks from begin to end: beginning one hands out an identifier that counts as
 * running until it is ended, and expiry calls the handlers of tasks still running. The count of
 * running tasks belongs to the whole process, so the first test compares it with the value found
 * on entry, and both tests end what they began.
 */
#include "Platform/Foundation/Concurrency/BackgroundTasks.h"

#include <gtest/gtest.h>

using platform::BackgroundTasks;

TEST(BackgroundTasksTest, BeginHandsOutDistinctIdentifiersAndEndIsIdempotent)
{
    const int before = BackgroundTasks::runningTaskCount();
    const auto first = BackgroundTasks::beginTask(QStringLiteral("flush"), [] {});
    const auto second = BackgroundTasks::beginTask(QStringLiteral("stop server"), nullptr);
    EXPECT_NE(first, BackgroundTasks::invalidIdentifier);
    EXPECT_NE(second, BackgroundTasks::invalidIdentifier);
    EXPECT_NE(first, second);
    EXPECT_EQ(BackgroundTasks::runningTaskCount(), before + 2);

    BackgroundTasks::endTask(first);
    BackgroundTasks::endTask(first);
    BackgroundTasks::endTask(BackgroundTasks::invalidIdentifier);
    // An identifier this test was never given: ending it must leave the count alone, like the
    // repeated and the invalid one above.
    BackgroundTasks::endTask(second + 1000);
    EXPECT_FALSE(BackgroundTasks::isRunning(first));
    EXPECT_TRUE(BackgroundTasks::isRunning(second));
    BackgroundTasks::endTask(second);
    EXPECT_EQ(BackgroundTasks::runningTaskCount(), before);
}

TEST(BackgroundTasksTest, ExpiryCallsEachHandlerOnceAndHandlersMayEndTheirTask)
{
    int endingCalls = 0;
    int lingeringCalls = 0;
    // Declared before the call so that the handler, which captures it by reference, sees the
    // identifier assigned when beginTask returns.
    BackgroundTasks::Identifier ending = BackgroundTasks::invalidIdentifier;
    ending = BackgroundTasks::beginTask(QStringLiteral("ends itself"), [&] {
        ++endingCalls;
        BackgroundTasks::endTask(ending);
    });
    const auto lingering = BackgroundTasks::beginTask(QStringLiteral("lingers"), [&] { ++lingeringCalls; });

    BackgroundTasks::expireAllForTesting();
    BackgroundTasks::expireAllForTesting();
    EXPECT_EQ(endingCalls, 1);
    EXPECT_EQ(lingeringCalls, 1);
    EXPECT_FALSE(BackgroundTasks::isRunning(ending));
    EXPECT_TRUE(BackgroundTasks::isRunning(lingering));
    BackgroundTasks::endTask(lingering);
    BackgroundTasks::expireAllForTesting();
    EXPECT_EQ(lingeringCalls, 1) << "an ended task does not expire";
}
