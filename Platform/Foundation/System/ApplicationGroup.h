#pragma once

#include <QString>

namespace platform {

// The folder shared by the programs of an application group: $QUILLSPINNER_HOME/Groups/<identifier>.
class ApplicationGroup
{
public:
    // Empty when the identifier is empty or the container cannot be had (it is created when missing).
    static QString containerPath(const QString &identifier);
    // Makes every container unavailable, as on a device that refuses the group.
    static void setUnavailableForTesting(bool unavailable);
};

} // namespace platform
