/*
 * Checks how the statistics controller turns running snippet totals into day records, and those
 * records into chart points and a list of recently used snippets. The fixture pins the clock and
 * the device identifier, so the day and device keys in the expectations are known. Update tests
 * pass a map to updateStatistics and look at the record written for the day; chart tests hand
 * ready-made records to plotDataForDevice. Both overrides are set through static functions, so a
 * test that changes them relies on TearDown to undo it.
 */
#include "Common/Storage/VLQSStatsController.h"

#include "Common/Library/VLQSSnippet.h"
#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/Text/Locale.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Foundation/Time/TimeZone.h"

#include "tests/FixedLocaleTest.h"

#include <gtest/gtest.h>

namespace {

const QString kDevice = QStringLiteral("11111111-2222-3333-4444-555555555555");

// Takes the start pair before the end pair, while updateStatistics takes the current totals first:
// a call with 12, 340, 10, 300 is checked against dayRecord(10, 300, 12, 340).
QVariantMap dayRecord(quint64 startCount, quint64 startChars, quint64 endCount, quint64 endChars)
{
    return {{"startSnippetCount", startCount}, {"startCharactersSaved", startChars}, {"endSnippetCount", endCount},
        {"endCharactersSaved", endChars}};
}

QVariantMap deviceWithDays(const QVariantMap &days)
{
    return {{"DeviceName", "other"}, {"DeviceStats", days}};
}

class VLQSStatsControllerTest : public qstest::FixedLocaleTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the overrides made here are
        // undone in reverse order.
        FixedLocaleTest::SetUp();
        // 2024-03-05 in Los Angeles, already 2024-03-06 in UTC.
        platform::Clock::setNowForTesting(QDateTime(QDate(2024, 3, 6), QTime(5, 0), Qt::UTC));
        VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return kDevice; });
    }
    void TearDown() override
    {
        // An empty function brings back the platform's own identifier, as
        // DeviceIdentifierIsKeptOnceKnown shows.
        VLQSStatsController::setDeviceIdentifierSourceForTesting({});
        platform::Clock::setNowForTesting(QDateTime());
        FixedLocaleTest::TearDown();
    }

    // A missing device, day list or day gives an empty map at each step, so a record that was not
    // written shows up as a failed comparison and not as a crash.
    static QVariantMap todayRecord(const QVariantMap &statistics, const QString &day = QStringLiteral("2024-03-05"))
    {
        return statistics.value(kDevice).toMap().value("DeviceStats").toMap().value(day).toMap();
    }

    VLQSStatsController &controller = *VLQSStatsController::statsController();
};

// The divisor is words per minute times 300: 60 gives 18000 characters an hour, and 120 gives
// 36000, which halves the result.
TEST(VLCalculateHoursSavedTest, CharactersOverWordsPerMinuteTimes300)
{
    EXPECT_FLOAT_EQ(VLCalculateHoursSaved(18000, 0), 1.0f); // 0 means 60 words per minute
    EXPECT_FLOAT_EQ(VLCalculateHoursSaved(18000, 60), 1.0f);
    EXPECT_FLOAT_EQ(VLCalculateHoursSaved(18000, 120), 0.5f);
    EXPECT_FLOAT_EQ(VLCalculateHoursSaved(0, 40), 0.0f);
    // A single character must still give a small fraction; integer division would round it down to
    // 0.
    EXPECT_FLOAT_EQ(VLCalculateHoursSaved(1, 0), 1.0f / 18000.0f);
}

TEST_F(VLQSStatsControllerTest, DeviceIdentifierIsKeptOnceKnown)
{
    int asked = 0;
    QString answer;
    VLQSStatsController::setDeviceIdentifierSourceForTesting([&] {
        ++asked;
        return answer;
    });
    EXPECT_TRUE(VLQSStatsController::deviceUUID().isEmpty());
    EXPECT_TRUE(VLQSStatsController::deviceUUID().isEmpty());
    EXPECT_EQ(asked, 2); // none yet: every call asks again
    answer = kDevice;
    EXPECT_EQ(VLQSStatsController::deviceUUID(), kDevice);
    answer = QStringLiteral("changed");
    EXPECT_EQ(VLQSStatsController::deviceUUID(), kDevice);
    // Two calls got an empty answer and one got kDevice; the last deviceUUID call did not ask at
    // all.
    EXPECT_EQ(asked, 3);

    // Setting a source also forgets the kept identifier; otherwise deviceUUID would still return
    // kDevice here.
    VLQSStatsController::setDeviceIdentifierSourceForTesting({});
    const QString platformIdentifier = VLQSStatsController::deviceUUID();
    EXPECT_EQ(platformIdentifier, platform::Device::vendorIdentifier());
    EXPECT_EQ(platformIdentifier.size(), 36);
    EXPECT_EQ(platformIdentifier, platformIdentifier.toUpper());
}

TEST_F(VLQSStatsControllerTest, EmptyStatsAndDayKeysInTheDevicesTimeZone)
{
    const QVariantMap empty = VLQSStatsController::emptyStatsForThisDevice();
    EXPECT_EQ(empty.keys(), (QStringList {"DeviceName", "DeviceStats", "SnippetLastUsed", "SnippetUseCount"}));
    EXPECT_EQ(empty.value("DeviceName").toString(), VLQSStatsController::deviceName());
    EXPECT_FALSE(VLQSStatsController::deviceName().isEmpty());
    for (const char *key : {"DeviceStats", "SnippetLastUsed", "SnippetUseCount"}) {
        // toMap() also gives an empty map for a missing value or another type, so the type has to
        // be checked on its own.
        EXPECT_EQ(empty.value(key).typeId(), QMetaType::QVariantMap) << key;
        EXPECT_TRUE(empty.value(key).toMap().isEmpty()) << key;
    }

    EXPECT_EQ(VLQSStatsController::dateForToday(), QStringLiteral("2024-03-05"));
    // The clock stays at 05:00 UTC on 6 March, which is 21:00 on 5 March in Los Angeles and 14:00
    // on 6 March in Tokyo; the zone alone moves the day key.
    platform::TimeZone::setCurrentForTesting(QStringLiteral("Asia/Tokyo"));
    EXPECT_EQ(VLQSStatsController::dateForToday(), QStringLiteral("2024-03-06"));
}

TEST_F(VLQSStatsControllerTest, UpdatesWriteStartOncePerDayAndEndEveryTime)
{
    QVariantMap statistics;
    ASSERT_TRUE(controller.updateStatistics(statistics, 12, 340, 10, 300));
    EXPECT_EQ(todayRecord(statistics), dayRecord(10, 300, 12, 340));
    EXPECT_EQ(statistics.value(kDevice).toMap().value("DeviceName").toString(), VLQSStatsController::deviceName());
    EXPECT_TRUE(statistics.value(kDevice).toMap().contains("SnippetUseCount"));

    // 99 and 999 must be ignored because the day already has its start values; just the end moves,
    // from 12 and 340 to 15 and 400.
    ASSERT_TRUE(controller.updateStatistics(statistics, 15, 400, 99, 999));
    EXPECT_EQ(todayRecord(statistics), dayRecord(10, 300, 15, 400));

    // The next local day starts a record of its own and keeps the last one.
    platform::Clock::setNowForTesting(QDateTime(QDate(2024, 3, 6), QTime(9, 0), Qt::UTC));
    // 09:00 UTC is 01:00 on 6 March in Los Angeles, so the day key changes and the start arguments
    // count again.
    ASSERT_TRUE(controller.updateStatistics(statistics, 16, 410, 15, 400));
    EXPECT_EQ(todayRecord(statistics, "2024-03-06"), dayRecord(15, 400, 16, 410));
    EXPECT_EQ(todayRecord(statistics), dayRecord(10, 300, 15, 400));
}

TEST_F(VLQSStatsControllerTest, UpdateRewritesAChangedDeviceNameAndKeepsTheRest)
{
    QVariantMap statistics {{kDevice,
        QVariantMap {{"DeviceName", "old name"}, {"SnippetUseCount", QVariantMap {{"uid", 3}}},
            {"DeviceStats", QVariantMap {{"2024-03-01", dayRecord(1, 2, 3, 4)}}}}}};
    ASSERT_TRUE(controller.updateStatistics(statistics, 5, 6, 5, 6));
    const QVariantMap device = statistics.value(kDevice).toMap();
    EXPECT_EQ(device.value("DeviceName").toString(), VLQSStatsController::deviceName());
    EXPECT_EQ(device.value("SnippetUseCount").toMap().value("uid").toInt(), 3);
    EXPECT_EQ(device.value("DeviceStats").toMap().size(), 2);
}

TEST_F(VLQSStatsControllerTest, UpdateWithoutDeviceIdentifierChangesNothing)
{
    VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return QString(); });
    QVariantMap statistics {{"Usage", QVariantMap {{"OtherHostSnippetCount", 1}}}};
    const QVariantMap before = statistics;
    EXPECT_FALSE(controller.updateStatistics(statistics, 5, 6, 5, 6));
    EXPECT_EQ(statistics, before);
}

TEST_F(VLQSStatsControllerTest, OtherDevicesTotalsAreTakenOffAndStopAtZero)
{
    struct Case
    {
        // These totals come off both the start and the end: 4 and 100 turn start 10, 300 into 6,
        // 200 and end 12, 400 into 8, 300. Each number stops at 0 by itself, so with 350
        // characters the start 300 becomes 0 while the end 400 becomes 50.
        quint64 otherCount, otherChars;
        QVariantMap expected;
    };
    const Case cases[] = {
        {4, 100, dayRecord(6, 200, 8, 300)},
        {10, 300, dayRecord(0, 0, 2, 100)},
        // More than the totals given (statistics merged in from elsewhere): 0, not a wrapped huge count.
        {9, 350, dayRecord(1, 0, 3, 50)},
        {50, 5000, dayRecord(0, 0, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.otherCount);
        // Each case needs a new map, since a second update on the same day would keep the start
        // values of the first.
        QVariantMap statistics {
            {"Usage", QVariantMap {{"OtherHostSnippetCount", c.otherCount}, {"OtherHostCharsSaved", c.otherChars}}}};
        ASSERT_TRUE(controller.updateStatistics(statistics, 12, 400, 10, 300));
        EXPECT_EQ(todayRecord(statistics), c.expected);
    }
}

TEST_F(VLQSStatsControllerTest, ChartOfEmptyStatisticsShowsFiveDaysEndingToday)
{
    for (const std::optional<QVariantMap> &statistics : {std::optional<QVariantMap>(), std::optional(QVariantMap())}) {
        const QVariantList records = controller.plotDataForDevice(QString(), statistics, 0);
        ASSERT_EQ(records.size(), 5);
        const QStringList days {"2024-03-01", "2024-03-02", "2024-03-03", "2024-03-04", "2024-03-05"};
        for (int i = 0; i < 5; ++i) {
            const QVariantMap record = records[i].toMap();
            SCOPED_TRACE(i);
            EXPECT_EQ(record.value("Date").toString(), days[i]);
            // X counts seconds from the first day shown, so the fifth point is at 4 * 86400 =
            // 345600.
            EXPECT_DOUBLE_EQ(record.value("CPTScatterPlotFieldX").toDouble(), 86400.0 * i);
            const bool today = i == 4;
            // Today gets one snippet and one character on top of what is recorded, so even a chart
            // without data has a point above zero. At the default 60 words per minute that
            // character is worth 60 / 18000 minutes.
            EXPECT_EQ(record.value("SnippetCount").toULongLong(), today ? 1u : 0u);
            EXPECT_EQ(record.value("CharactersSaved").toULongLong(), today ? 1u : 0u);
            EXPECT_FLOAT_EQ(record.value("MinutesSaved").toFloat(), today ? 60.0f / 18000.0f : 0.0f);
        }
    }
}

TEST_F(VLQSStatsControllerTest, ChartSumsDevicesDayByDay)
{
    // The Usage entry sits beside the devices but is not one: its 7 and 9000 must not be added to
    // the chart.
    const QVariantMap statistics {
        {kDevice,
            deviceWithDays({{"2024-03-05", dayRecord(10, 100, 13, 18100)}, {"2024-02-20", dayRecord(0, 0, 2, 50)}})},
        {"OTHER",
            deviceWithDays({{"2024-03-05", dayRecord(5, 0, 7, 9000)},
                // End below start counts as 0; missing start values read as 0.
                {"2024-03-04", dayRecord(9, 900, 3, 30)}, {"2024-03-03", QVariantMap {{"endSnippetCount", 4}}}})},
        {"Usage", QVariantMap {{"OtherHostSnippetCount", 7}, {"OtherHostCharsSaved", 9000}}},
    };

    const QVariantList all = controller.plotDataForDevice(QString(), statistics, 120);
    QStringList days;
    for (const QVariant &record : all)
        days << record.toMap().value("Date").toString();
    // Four days with data; the fill-in adds the latest missing day.
    EXPECT_EQ(days, (QStringList {"2024-02-20", "2024-03-02", "2024-03-03", "2024-03-04", "2024-03-05"}));
    ASSERT_EQ(all.size(), 5);
    EXPECT_DOUBLE_EQ(all[0].toMap().value("CPTScatterPlotFieldX").toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(all[4].toMap().value("CPTScatterPlotFieldX").toDouble(), 14 * 86400.0);
    const QVariantMap today = all[4].toMap();
    // 13 - 10 from this device, 7 - 5 from the other, and the extra 1 for today.
    EXPECT_EQ(today.value("SnippetCount").toULongLong(), 3u + 2u + 1u);
    EXPECT_EQ(today.value("CharactersSaved").toULongLong(), 18000u + 9000u + 1u);
    EXPECT_FLOAT_EQ(today.value("MinutesSaved").toFloat(), 30.0f + 15.0f + 60.0f / 36000.0f);
    EXPECT_EQ(all[1].toMap().value("SnippetCount").toULongLong(), 0u);
    EXPECT_EQ(all[2].toMap().value("SnippetCount").toULongLong(), 4u);
    EXPECT_EQ(all[3].toMap().value("SnippetCount").toULongLong(), 0u);
    EXPECT_EQ(all[3].toMap().value("CharactersSaved").toULongLong(), 0u);

    // One device alone.
    const QVariantList mine = controller.plotDataForDevice(kDevice, statistics, 120);
    ASSERT_EQ(mine.size(), 5);
    EXPECT_EQ(mine[0].toMap().value("Date").toString(), QStringLiteral("2024-02-20"));
    EXPECT_EQ(mine[4].toMap().value("SnippetCount").toULongLong(), 4u);
    EXPECT_EQ(mine[1].toMap().value("Date").toString(), QStringLiteral("2024-03-02")); // filled in back from today
}

TEST_F(VLQSStatsControllerTest, ChartFillsCalendarDaysAcrossADaylightSavingChange)
{
    // 00:30 on 11 March 2024 in Los Angeles, after the 23-hour day of 10 March.
    platform::Clock::setNowForTesting(QDateTime(QDate(2024, 3, 11), QTime(7, 30), Qt::UTC));
    // Going back 24 hours at a time from 00:30 on the 11th would reach 23:30 on the 9th and miss
    // the 10th, so the days have to be stepped by calendar date.
    const QVariantList records = controller.plotDataForDevice(QString(), QVariantMap(), 0);
    QStringList days;
    QList<double> xs;
    for (const QVariant &record : records) {
        days << record.toMap().value("Date").toString();
        xs << record.toMap().value("CPTScatterPlotFieldX").toDouble();
    }
    EXPECT_EQ(days, (QStringList {"2024-03-07", "2024-03-08", "2024-03-09", "2024-03-10", "2024-03-11"}));
    // The lost hour already shows at 10 March, 3 * 86400 - 3600 = 255600, so a day's X is not
    // taken at its midnight, which comes before the clocks change.
    EXPECT_EQ(xs, (QList<double> {0, 86400, 2 * 86400, 3 * 86400 - 3600, 4 * 86400 - 3600}));
}

TEST_F(VLQSStatsControllerTest, RecentlyUsedListsSnippetsUsedMoreThanOnceInThirtyDays)
{
    const QDateTime now = platform::Clock::now();
    const auto make = [&](const QString &abbreviation, const QString &text, quint32 useCount, qint64 ageDays) {
        const auto snippet = VLQSSnippet::create();
        snippet->setAbbreviation(abbreviation);
        snippet->setPlainText(text);
        snippet->setUseCount(useCount);
        snippet->setLastUsed(now.addDays(-ageDays));
        return snippet;
    };
    // The first and fourth pass. "once" is recent but used a single time, and "old" has 5 uses but
    // is a day too old; an age of exactly 30 days still counts.
    const VLQSStatsController::SnippetList snippets {
        make("zz", "used twice", 2, 1),
        make("once", "used once", 1, 1),
        make("old", "31 days ago", 5, 31),
        make("", "no abbreviation", 3, 30),
        make("never", "never used", 0, 0),
    };
    int reads = 0;
    const auto reader = [&] {
        ++reads;
        return snippets;
    };

    const QVariantList records = controller.countDataForDevice(kDevice, QVariantMap(), reader);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].toMap(), (QVariantMap {{"count", 2u}, {"string", "zz"}, {"date", now.addDays(-1)}}));
    // The plain text stands in for an empty abbreviation. The list is not ordered by falling
    // count, as 3 comes after 2.
    EXPECT_EQ(records[1].toMap().value("string").toString(), QStringLiteral("no abbreviation"));
    EXPECT_EQ(records[1].toMap().value("count").toUInt(), 3u);

    EXPECT_TRUE(controller.countDataForDevice(kDevice, std::nullopt, reader).isEmpty());
    // Without statistics the list is empty and the reader is not even called.
    EXPECT_EQ(reads, 1);
}

TEST_F(VLQSStatsControllerTest, AddBackslashesEscapesForQuotedLiterals)
{
    // Backslashes and both kinds of quote get a backslash in front, while newline, carriage return
    // and form feed become a backslash and a letter. A backslash added for a quote must not be
    // escaped again: the two characters \" become four, and escaping quotes before backslashes
    // would give five.
    const struct
    {
        QString in, out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\" it's", "say \\\"hi\\\" it\\'s"},
        {"l1\nl2\rl3\fend", "l1\\nl2\\rl3\\fend"},
        {"\\\"", "\\\\\\\""},
        {"tab\tstays", "tab\tstays"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(controller.addBackslashes(c.in), c.out) << c.in.toStdString();
}

} // namespace
