#pragma once

#include <QDateTime>

namespace platform {

// The one source of "now" for records and stores, so tests can fix or move time.
class Clock
{
public:
    // The current time in UTC, milliseconds kept.
    static QDateTime now();

    // Fixes the time that now() answers; an invalid date puts back the real clock.
    static void setNowForTesting(const QDateTime &fixed);
    // Moves a fixed time on (no effect while the real clock runs).
    static void advanceForTesting(qint64 milliseconds);
};

} // namespace platform
