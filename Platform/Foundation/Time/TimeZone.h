#pragma once

#include <QString>

namespace platform {

// The user's time zone as an IANA identifier ("America/Los_Angeles").
// It comes from TZ or the system's zone; tests can fix it.
class TimeZone
{
public:
    static QString currentIdentifier();

    // An empty identifier goes back to the environment.
    static void setCurrentForTesting(const QString &identifier);
};

} // namespace platform
