#pragma once

#include <QDateTime>

namespace platform {

// The epoch that stored dates and transaction numbers count from: 2001-01-01T00:00:00Z.
class ReferenceDate
{
public:
    static constexpr qint64 msecsSinceEpoch = 978307200000;

    static QDateTime date();
    // Seconds from the epoch to `date`, milliseconds kept; 0 for an invalid date.
    static double secondsSince(const QDateTime &date);
};

} // namespace platform
