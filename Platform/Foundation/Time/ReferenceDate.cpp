/*
 * Converts between dates and the reference epoch; subtracting whole milliseconds before dividing
 * keeps fractions, so 1500 ms gives 1.5.
 */
#include "Platform/Foundation/Time/ReferenceDate.h"

namespace platform {

QDateTime ReferenceDate::date()
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC);
}

double ReferenceDate::secondsSince(const QDateTime &date)
{
    if (!date.isValid())
        return 0;
    return double(date.toMSecsSinceEpoch() - msecsSinceEpoch) / 1000.0;
}

} // namespace platform
