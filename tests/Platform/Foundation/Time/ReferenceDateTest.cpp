/*
 * Checks that a date converts to seconds since the start of 2001 in UTC, with fractions, and
 * negative before it.
 */
#include "Platform/Foundation/Time/ReferenceDate.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using platform::ReferenceDate;

TEST(ReferenceDateTest, CountsFromTheStartOf2001InUTC)
{
    EXPECT_EQ(ReferenceDate::date(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    // From 1970 it is 31 × 365 + 8 leap days = 11323 days of 86400 seconds, or 978307200. An
    // invalid date counts as 0, the same as the reference date.
    const struct
    {
        QDateTime date;
        double seconds;
    } cases[] = {
        {QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC), 0},
        {QDateTime(QDate(2001, 1, 1), QTime(0, 0, 0, 1), Qt::UTC), 0.001},
        {QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59, 500), Qt::UTC), -0.5},
        {QDateTime(QDate(2001, 1, 1), QTime(1, 0), QTimeZone(3600)), 0}, // the same instant elsewhere
        {QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC), -978307200},
        {QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC), 252423993599},
        {QDateTime(), 0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(ReferenceDate::secondsSince(c.date), c.seconds)
            << c.date.toString(Qt::ISODateWithMs).toStdString();
}
