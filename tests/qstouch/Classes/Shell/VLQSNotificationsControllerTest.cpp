/*
 * Checks the rule that lets a fetch through when more than a day has passed since the last one.
 * The question has a side effect: a yes stores the current time in the user defaults, and the
 * following question is measured against it. Each test sets the clock and the stored value by hand
 * and reads both the answer and the date left behind.
 */
#include "qstouch/Classes/Shell/VLQSNotificationsController.h"

#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"

#include <gtest/gtest.h>

namespace {

class VLQSNotificationsControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::Clock::setNowForTesting(m_now);
        defaults().removeObjectForKey(kVLQSLastFetchedNotificationsKey);
    }
    void TearDown() override
    {
        defaults().removeObjectForKey(kVLQSLastFetchedNotificationsKey);
        // The clock is shared by the process, so the fixed time is given up again with a null
        // date.
        platform::Clock::setNowForTesting(QDateTime());
    }
    static platform::UserDefaults &defaults() { return platform::UserDefaults::standardUserDefaults(); }

    // The 250 ms make the comparisons below show that the stored date keeps its milliseconds.
    const QDateTime m_now = QDateTime(QDate(2026, 3, 14), QTime(9, 30, 0, 250), Qt::UTC);
};

TEST_F(VLQSNotificationsControllerTest, AtMostOnceADay)
{
    EXPECT_TRUE(VLQSNotificationsController::shouldFetchNotifications());
    EXPECT_EQ(defaults().dateForKey(kVLQSLastFetchedNotificationsKey), m_now);
    EXPECT_FALSE(VLQSNotificationsController::shouldFetchNotifications());

    // Exactly a day later is not yet more than a day.
    platform::Clock::setNowForTesting(m_now.addSecs(86400));
    EXPECT_FALSE(VLQSNotificationsController::shouldFetchNotifications());
    platform::Clock::setNowForTesting(m_now.addMSecs(86400001));
    // 86400001 ms is one day and one millisecond, the first moment that counts as more than a day.
    EXPECT_TRUE(VLQSNotificationsController::shouldFetchNotifications());
    EXPECT_EQ(defaults().dateForKey(kVLQSLastFetchedNotificationsKey), m_now.addMSecs(86400001));
}

TEST_F(VLQSNotificationsControllerTest, AStoredDateInTheFutureHoldsUntilADayAfterIt)
{
    const QDateTime future = m_now.addDays(3);
    defaults().setObject(future, kVLQSLastFetchedNotificationsKey);
    // Before the stored date, at it, and exactly a day after it: none of them is more than a day
    // later.
    for (const QDateTime &now : {m_now, future, future.addSecs(86400)}) {
        platform::Clock::setNowForTesting(now);
        EXPECT_FALSE(VLQSNotificationsController::shouldFetchNotifications()) << now.toString().toStdString();
    }
    // A refusal leaves the stored date as it was; storing the time on each question would keep
    // pushing the next fetch away.
    EXPECT_EQ(defaults().dateForKey(kVLQSLastFetchedNotificationsKey), future);
    platform::Clock::setNowForTesting(future.addSecs(86401));
    EXPECT_TRUE(VLQSNotificationsController::shouldFetchNotifications());
}

TEST_F(VLQSNotificationsControllerTest, AValueThatIsNoDateCountsAsNoFetchYet)
{
    defaults().setObject(QStringLiteral("yesterday"), kVLQSLastFetchedNotificationsKey);
    EXPECT_TRUE(VLQSNotificationsController::shouldFetchNotifications());
    // The unusable value is replaced by a real date, so the daily limit works again from here on.
    EXPECT_EQ(defaults().dateForKey(kVLQSLastFetchedNotificationsKey), m_now);
}

} // namespace
