#include "Platform/Foundation/Time/Clock.h"

#include <gtest/gtest.h>

using platform::Clock;

TEST(ClockTest, FixedTimeMovesOnlyWhenAdvancedAndRealTimeComesBack)
{
    const QDateTime fixed = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    Clock::setNowForTesting(fixed);
    EXPECT_EQ(Clock::now(), fixed);
    EXPECT_EQ(Clock::now().timeSpec(), Qt::UTC);
    Clock::advanceForTesting(250);
    EXPECT_EQ(Clock::now(), fixed.addMSecs(250));

    Clock::setNowForTesting(QDateTime());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime now = Clock::now();
    EXPECT_GE(now, before);
    EXPECT_EQ(now.timeSpec(), Qt::UTC);
    Clock::advanceForTesting(1000000); // ignored on the real clock
    EXPECT_LT(Clock::now(), before.addSecs(100));
}
