/*
 * Checks an activity indicator driven by a shared count: enabling adds one, disabling takes one
 * away but stops at zero, and the application's indicator shows while the count is above zero. The
 * count is static, so each test brings it back to zero before it ends.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQActivityIndicator.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Application.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Pumps first so that a change still waiting on the main queue is applied before the flag is read.
bool indicatorVisible()
{
    ui::testing::pumpMainQueue();
    return ui::Application::shared().isNetworkActivityIndicatorVisible();
}

} // namespace

TEST(WQActivityIndicatorTest, ShowsWhileTransfersRunAndASurplusDisableLeavesZero)
{
    ui::testing::Session session;
    WQActivityIndicator::enable();
    WQActivityIndicator::enable();
    EXPECT_TRUE(indicatorVisible());
    WQActivityIndicator::disable();
    EXPECT_EQ(WQActivityIndicator::count(), 1);
    EXPECT_TRUE(indicatorVisible());
    WQActivityIndicator::disable();
    // The count goes 2, 1, 0 and stays there. At -1, the enable below would only reach 0 and the
    // indicator would stay off.
    WQActivityIndicator::disable();
    EXPECT_EQ(WQActivityIndicator::count(), 0);
    EXPECT_FALSE(indicatorVisible());

    WQActivityIndicator::enable();
    EXPECT_TRUE(indicatorVisible());
    WQActivityIndicator::disable();
    EXPECT_FALSE(indicatorVisible());
}

TEST(WQActivityIndicatorTest, TransfersOnManyThreadsLoseNoCountAndLeaveTheIndicatorOff)
{
    ui::testing::Session session;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                WQActivityIndicator::enable();
                WQActivityIndicator::disable();
            }
        });
    // Overlaps with the workers' 8 × 500 = 4000 balanced pairs, so any lost update would leave the
    // count at something other than 1.
    WQActivityIndicator::enable();
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(WQActivityIndicator::count(), 1);
    EXPECT_TRUE(indicatorVisible());
    WQActivityIndicator::disable();
    EXPECT_EQ(WQActivityIndicator::count(), 0);
    EXPECT_FALSE(indicatorVisible());
}
