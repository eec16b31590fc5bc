/*
 * Renders dates through a cached formatter and moves them by one signed term of a date macro.
 * Days, months and years go through the calendar, while hours, minutes and seconds are added to
 * the epoch milliseconds. Both ways end in the same check of the result, and a failure gives no
 * date rather than a clamped one.
 */
#include "Common/Expansion/VLQSExpansionDates.h"

#include "Platform/Foundation/Time/Calendar.h"
#include "Platform/Foundation/Time/DateFormatter.h"
#include "Platform/Foundation/Time/TimeZone.h"

#include <QTimeZone>

namespace {

constexpr int minimumYear = 1;
constexpr int maximumYear = 9999;

bool yearInRange(const QDateTime &date)
{
    // The year is judged in the current zone, or in UTC when the identifier names no valid zone.
    // So 9999-12-31 23:30 UTC is refused one hour east of UTC, where it is already the year 10000.
    const QTimeZone zone(platform::TimeZone::currentIdentifier().toUtf8());
    const int year = (zone.isValid() ? date.toTimeZone(zone) : date.toUTC()).date().year();
    return year >= minimumYear && year <= maximumYear;
}

} // namespace

QString VLQSFormatExpansionDate(const QDateTime &date, const QString &pattern, const QString &locale)
{
    return platform::DateFormatter::formatCached(pattern, locale, QString(), date);
}

std::optional<QDateTime> VLQSDateByAddingTerm(const QDateTime &date, QChar unit, qint64 amount)
{
    qint64 millisecondsPerUnit = 0;
    platform::Calendar::Unit calendarUnit = platform::Calendar::Unit::Day;
    // Calendar amounts beyond these cannot land within the years 1 to 9999; checking first keeps ICU from pinning
    // or wrapping them into a valid-looking year.
    qint64 limit = 0;
    switch (unit.unicode()) {
    case u'Y':
        calendarUnit = platform::Calendar::Unit::Year;
        limit = maximumYear;
        break;
    case u'M':
        calendarUnit = platform::Calendar::Unit::Month;
        limit = qint64(maximumYear) * 12;
        break;
    case u'D':
        calendarUnit = platform::Calendar::Unit::Day;
        // No year is longer than 366 days, so no reachable date is cut off; 9999 * 366 = 3659634
        // also keeps the int cast below lossless.
        limit = qint64(maximumYear) * 366;
        break;
    case u'h':
        millisecondsPerUnit = 3600000;
        break;
    case u'm':
        millisecondsPerUnit = 60000;
        break;
    case u's':
        millisecondsPerUnit = 1000;
        break;
    default:
        return std::nullopt;
    }
    QDateTime result;
    if (millisecondsPerUnit) {
        // Elapsed milliseconds, so ICU's 32-bit amounts never cut a valid term.
        qint64 milliseconds = 0;
        qint64 sum = 0;
        if (__builtin_mul_overflow(amount, millisecondsPerUnit, &milliseconds)
            || __builtin_add_overflow(date.toMSecsSinceEpoch(), milliseconds, &sum))
            return std::nullopt;
        result = QDateTime::fromMSecsSinceEpoch(sum, Qt::UTC);
    } else {
        if (amount > limit || amount < -limit)
            return std::nullopt;
        result = platform::Calendar().dateByAdding(calendarUnit, int(amount), date);
    }
    if (!result.isValid() || !yearInRange(result))
        return std::nullopt;
    return result;
}
