/*
 * Does date arithmetic and splits dates into fields through an ICU calendar that is set up once
 * for a locale and zone. The two date methods clone that prototype, set the clone to the given
 * instant and read the result from it, so the shared object is not changed by a call. If ICU could
 * not make the calendar, the pointer stays null and the methods answer an invalid date or zeroed
 * components.
 */
#include "Platform/Foundation/Time/Calendar.h"

#include "Platform/Foundation/Text/IcuSupport.h"

#include <unicode/calendar.h>

namespace platform {

namespace {

UCalendarDateFields icuField(Calendar::Unit unit)
{
    switch (unit) {
    case Calendar::Unit::Year:
        return UCAL_YEAR;
    case Calendar::Unit::Month:
        return UCAL_MONTH;
    case Calendar::Unit::Day:
        return UCAL_DATE;
    case Calendar::Unit::Hour:
        return UCAL_HOUR_OF_DAY;
    case Calendar::Unit::Minute:
        return UCAL_MINUTE;
    case Calendar::Unit::Second:
        return UCAL_SECOND;
    }
    return UCAL_DATE;
}

} // namespace

Calendar::Calendar(const QString &locale, const QString &timeZone)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU takes ownership of the zone, hence the release().
    m_calendar.reset(
        icu::Calendar::createInstance(icu_support::timeZone(timeZone).release(), icu_support::locale(locale), status));
    if (U_FAILURE(status))
        m_calendar.reset();
}

// Defined here, where icu::Calendar is a complete type; the header only declares it.
Calendar::~Calendar() = default;

Calendar::Calendar(const Calendar &other)
    : m_calendar(other.m_calendar ? other.m_calendar->clone() : nullptr)
{ }

Calendar &Calendar::operator=(const Calendar &other)
{
    if (this != &other)
        m_calendar.reset(other.m_calendar ? other.m_calendar->clone() : nullptr);
    return *this;
}

QDateTime Calendar::dateByAdding(Unit unit, int amount, const QDateTime &date) const
{
    if (!m_calendar || !date.isValid())
        return QDateTime();
    std::unique_ptr<icu::Calendar> calendar(m_calendar->clone());
    UErrorCode status = U_ZERO_ERROR;
    // ICU calls do nothing once status holds a failure, so one check after the last call covers
    // the whole chain.
    calendar->setTime(UDate(date.toMSecsSinceEpoch()), status);
    calendar->add(icuField(unit), amount, status);
    const UDate result = calendar->getTime(status);
    if (U_FAILURE(status))
        return QDateTime();
    // The result is in UTC whatever time spec the given date had; the calendar's zone only steers
    // the arithmetic.
    return QDateTime::fromMSecsSinceEpoch(qint64(result), Qt::UTC);
}

Calendar::Components Calendar::components(const QDateTime &date) const
{
    Components components;
    if (!m_calendar || !date.isValid())
        return components;
    std::unique_ptr<icu::Calendar> calendar(m_calendar->clone());
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(UDate(date.toMSecsSinceEpoch()), status);
    components.era = calendar->get(UCAL_ERA, status);
    components.year = calendar->get(UCAL_YEAR, status);
    // ICU counts months from 0, so January comes back as 0 and is given out as 1.
    components.month = calendar->get(UCAL_MONTH, status) + 1;
    components.day = calendar->get(UCAL_DATE, status);
    components.hour = calendar->get(UCAL_HOUR_OF_DAY, status);
    components.minute = calendar->get(UCAL_MINUTE, status);
    components.second = calendar->get(UCAL_SECOND, status);
    components.weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
    components.dayOfYear = calendar->get(UCAL_DAY_OF_YEAR, status);
    // A failure part of the way drops the fields already read, so callers get either a full set or
    // all zeros.
    return U_FAILURE(status) ? Components() : components;
}

} // namespace platform
