#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace platform {

// Calendar arithmetic and date components in a locale's calendar and a time zone.
// An empty locale or time zone identifier stands for the user's current one, read
// when the calendar is made. Safe to share between threads: each call works on a copy.
class Calendar
{
public:
    enum class Unit { Year, Month, Day, Hour, Minute, Second };

    struct Components
    {
        int era = 0;
        int year = 0;
        int month = 0; // 1 to 12 (13 in calendars with a leap month)
        int day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
        int weekday = 0; // 1 is Sunday, 7 is Saturday
        int dayOfYear = 0;
    };

    explicit Calendar(const QString &locale = {}, const QString &timeZone = {});
    ~Calendar();
    Calendar(const Calendar &other);
    Calendar &operator=(const Calendar &other);

    // Larger fields are pinned: Jan 31 + 1 month is the last day of February.
    // Days keep the wall-clock time across a daylight-saving change; hours do not.
    // An invalid date gives an invalid date.
    QDateTime dateByAdding(Unit unit, int amount, const QDateTime &date) const;

    Components components(const QDateTime &date) const;

private:
    std::unique_ptr<icu::Calendar> m_calendar;
};

} // namespace platform
