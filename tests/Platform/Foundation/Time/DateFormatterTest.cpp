#include "Platform/Foundation/Time/DateFormatter.h"
#include "Platform/Foundation/Text/Locale.h"
#include "Platform/Foundation/Time/TimeZone.h"

#include "tests/FixedLocaleTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::DateFormatter;

namespace {

class DateFormatterTest : public qstest::FixedLocaleTest
{
protected:
    // Tuesday 5 March 2024, 14:07:09.250 in Los Angeles (standard time, -0800).
    const QDateTime date = QDateTime(QDate(2024, 3, 5), QTime(22, 7, 9, 250), Qt::UTC);
};

} // namespace

TEST_F(DateFormatterTest, PatternsInTheCurrentLocaleAndTimeZone)
{
    const struct
    {
        const char *pattern;
        QString expected;
    } cases[] = {
        {"EEEE, MMMM d, y", QStringLiteral("Tuesday, March 5, 2024")},
        {"h:mm a", QStringLiteral("2:07 PM")},
        {"HH:mm:ss.SSS", QStringLiteral("14:07:09.250")},
        {"VVVV", QStringLiteral("Los Angeles Time")},
        {"ZZZ", QStringLiteral("-0800")},
        {"DDD 'day' ''yy", QStringLiteral("065 day '24")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DateFormatter(QString::fromLatin1(c.pattern)).format(date), c.expected) << c.pattern;
}

TEST_F(DateFormatterTest, FixedLocaleAndTimeZone)
{
    EXPECT_EQ(DateFormatter(QStringLiteral("EEEE d MMMM"), QStringLiteral("de_DE")).format(date),
        QStringLiteral("Dienstag 5 März"));
    EXPECT_EQ(DateFormatter(QStringLiteral("HH:mm ZZZ"), QString(), QStringLiteral("Europe/Paris")).format(date),
        QStringLiteral("23:07 +0100"));
    // After the change to daylight-saving time the offset follows.
    EXPECT_EQ(DateFormatter(QStringLiteral("ZZZ")).format(date.addDays(7)), QStringLiteral("-0700"));
}

TEST_F(DateFormatterTest, Styles)
{
    using Style = DateFormatter::Style;
    EXPECT_EQ(DateFormatter(Style::Short, Style::None).format(date), QStringLiteral("3/5/24"));
    EXPECT_EQ(DateFormatter(Style::Medium, Style::None).format(date), QStringLiteral("Mar 5, 2024"));
    EXPECT_EQ(DateFormatter(Style::Long, Style::None).format(date), QStringLiteral("March 5, 2024"));
    EXPECT_EQ(DateFormatter(Style::Full, Style::None).format(date), QStringLiteral("Tuesday, March 5, 2024"));
    // ICU puts a narrow no-break space before the day period.
    EXPECT_EQ(DateFormatter(Style::None, Style::Short).format(date), QStringLiteral("2:07\u202FPM"));
    EXPECT_EQ(DateFormatter(Style::None, Style::Short, QStringLiteral("de_DE")).format(date), QStringLiteral("14:07"));
    EXPECT_EQ(DateFormatter(Style::None, Style::None).format(date), QString());
}

TEST_F(DateFormatterTest, PatternOfAPatternOrAStyle)
{
    using Style = DateFormatter::Style;
    EXPECT_EQ(DateFormatter(QStringLiteral("EEEE d")).pattern(), QStringLiteral("EEEE d"));
    EXPECT_EQ(DateFormatter(Style::Short, Style::None).pattern(), QStringLiteral("M/d/yy"));
    EXPECT_EQ(
        DateFormatter(Style::Full, Style::None, QStringLiteral("de_DE")).pattern(), QStringLiteral("EEEE, d. MMMM y"));
    EXPECT_EQ(DateFormatter(Style::None, Style::Medium, QStringLiteral("de_DE")).pattern(), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(DateFormatter(Style::None, Style::None).pattern(), QString());
}

TEST_F(DateFormatterTest, InvalidDateAndReuse)
{
    DateFormatter formatter(QStringLiteral("yyyy"));
    EXPECT_EQ(formatter.format(QDateTime()), QString());
    EXPECT_EQ(formatter.format(date), QStringLiteral("2024"));
    // A second formatter with the same pattern is independent of the first.
    DateFormatter moved = std::move(formatter);
    EXPECT_EQ(moved.format(date.addYears(-30)), QStringLiteral("1994"));
    EXPECT_EQ(DateFormatter(QStringLiteral("yyyy")).format(date), QStringLiteral("2024"));
}

TEST_F(DateFormatterTest, ReadsTextInItsPatternAndTimeZone)
{
    const DateFormatter formatter(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Noon in Los Angeles: 20:00 UTC in winter, 19:00 UTC in summer.
    EXPECT_EQ(
        formatter.date(QStringLiteral("2024-03-05 12:00:00")), QDateTime(QDate(2024, 3, 5), QTime(20, 0), Qt::UTC));
    EXPECT_EQ(
        formatter.date(QStringLiteral("2024-07-01 12:00:00")), QDateTime(QDate(2024, 7, 1), QTime(19, 0), Qt::UTC));
    EXPECT_EQ(formatter.date(formatter.format(date)), date.addMSecs(-250));
    for (const char *text : {"", "2024-03-05", "2024-03-05 12:00:00 trailing", "2024-02-30 12:00:00", "x"})
        EXPECT_FALSE(formatter.date(QString::fromLatin1(text)).isValid()) << text;
}

TEST_F(DateFormatterTest, FormattersMadeOnSeveralThreadsAtOnce)
{
    // Formatters come from shared prototypes; each thread must get its own copy.
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const QDateTime when = date.addDays(t * 100 + i);
                const QString text
                    = DateFormatter(QStringLiteral("yyyy-MM-dd"), QStringLiteral("en_US"), QStringLiteral("UTC"))
                          .format(when);
                if (text != when.toString(QStringLiteral("yyyy-MM-dd")))
                    ++wrong;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}
