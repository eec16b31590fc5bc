/*
 * Checks calendar arithmetic and the splitting of an instant into its fields, with expected dates
 * built as Los Angeles wall-clock times. A default Calendar has to agree with those, so the
 * results depend on the locale and time zone in force during the test. Calendars given a zone or a
 * locale of their own show that the argument takes over.
 */
#include "Platform/Foundation/Time/Calendar.h"
#include "Platform/Foundation/Text/Locale.h"
#include "Platform/Foundation/Time/TimeZone.h"

#include <QTimeZone>

#include "tests/FixedLocaleTest.h"

#include <gtest/gtest.h>

using platform::Calendar;
using Unit = platform::Calendar::Unit;

namespace {

const QTimeZone losAngeles("America/Los_Angeles");

// Noon by default, so a case that gives only a date stays clear of midnight and of the
// early-morning clock change.
QDateTime local(int year, int month, int day, int hour = 12, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), losAngeles);
}

using CalendarTest = qstest::FixedLocaleTest;

} // namespace

TEST_F(CalendarTest, AddingPinsToTheMonthEnd)
{
    const Calendar calendar;
    // 31 January plus a month has no 31 February to land on, so it becomes the last day there is:
    // the 29th in 2024, the 28th in 2023.
    const struct
    {
        QDateTime from;
        Unit unit;
        int amount;
        QDateTime expected;
    } cases[] = {
        {local(2024, 1, 31), Unit::Month, 1, local(2024, 2, 29)},
        {local(2023, 1, 31), Unit::Month, 1, local(2023, 2, 28)},
        {local(2024, 3, 31), Unit::Month, -1, local(2024, 2, 29)},
        {local(2024, 2, 29), Unit::Year, 1, local(2025, 2, 28)},
        {local(2024, 12, 31), Unit::Day, 1, local(2025, 1, 1)},
        {local(2024, 1, 1, 23, 59), Unit::Minute, 2, local(2024, 1, 2, 0, 1)},
        {local(2024, 1, 1), Unit::Second, -3600, local(2024, 1, 1, 11)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(calendar.dateByAdding(c.unit, c.amount, c.from), c.expected)
            << c.from.toString(Qt::ISODate).toStdString();
    }
    EXPECT_FALSE(calendar.dateByAdding(Unit::Day, 1, QDateTime()).isValid());
}

TEST_F(CalendarTest, DaysKeepTheWallClockAcrossDaylightSavingButHoursDoNot)
{
    const Calendar calendar;
    const QDateTime before = local(2024, 3, 9, 12);
    const QDateTime nextDay = calendar.dateByAdding(Unit::Day, 1, before);
    EXPECT_EQ(nextDay, local(2024, 3, 10, 12));
    // Clocks skip from 2:00 to 3:00 on 10 March 2024, so noon to noon is 23 hours and 24 real
    // hours end at 13:00.
    EXPECT_EQ(before.secsTo(nextDay), 23 * 3600);
    EXPECT_EQ(calendar.dateByAdding(Unit::Hour, 24, before), local(2024, 3, 10, 13));

    // The same instant is another day in another zone.
    const Calendar tokyo(QString(), QStringLiteral("Asia/Tokyo"));
    // Noon on the 9th in Los Angeles is 20:00 UTC, already 05:00 on the 10th in Tokyo.
    EXPECT_EQ(tokyo.components(local(2024, 3, 9, 12)).day, 10);
}

TEST_F(CalendarTest, Components)
{
    const Calendar::Components c = Calendar().components(local(2024, 3, 5, 14, 7).addSecs(9));
    EXPECT_EQ(c.year, 2024);
    EXPECT_EQ(c.month, 3);
    EXPECT_EQ(c.day, 5);
    EXPECT_EQ(c.hour, 14);
    EXPECT_EQ(c.minute, 7);
    EXPECT_EQ(c.second, 9);
    // Counted from Sunday as 1, unlike QDate::dayOfWeek(), which gives 2 here.
    EXPECT_EQ(c.weekday, 3); // Tuesday
    // 31 + 29 + 5, as 2024 is a leap year.
    EXPECT_EQ(c.dayOfYear, 65);

    // The locale chooses the calendar: the Buddhist era is 543 years ahead.
    EXPECT_EQ(Calendar(QStringLiteral("th_TH")).components(local(2024, 3, 5)).year, 2567);
}
