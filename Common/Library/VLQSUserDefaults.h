#pragma once

#include "Platform/Foundation/System/UserDefaults.h"

#include <QString>
#include <QVariant>

// The user defaults read in more than one place, each with the value it reads as while absent: one table, so a
// key is spelled once and "absent" means the same wherever it is read.
enum class VLQSUserDefault {
    ShareSnippetsEnabled, // other applications may read the library; on until the user turns it off
    BonjourSendEnabled, // nearby devices may ask for groups; off until turned on
    AllowAnyFileProvider, // settings may be linked in any folder; on unless turned off
};

class VLQSUserDefaults
{
public:
    // The key the value is stored under.
    static QString key(VLQSUserDefault setting);
    // What the setting reads as while nothing is stored.
    static QVariant valueWhenAbsent(VLQSUserDefault setting);
    static bool isStored(VLQSUserDefault setting,
        const platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults());
    // The stored value read as UserDefaults::boolForKey reads it, or the value when absent.
    static bool boolValue(VLQSUserDefault setting,
        const platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults());
};
