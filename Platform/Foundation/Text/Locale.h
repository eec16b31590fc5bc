#pragma once

#include <QString>

namespace platform {

// The user's locale as an ICU identifier ("en_US", "de_DE", "en_US_POSIX").
// It comes from LC_ALL, LC_TIME or LANG, in that order; tests can fix it.
class Locale
{
public:
    static QString currentIdentifier();

    // An empty identifier goes back to the environment.
    static void setCurrentForTesting(const QString &identifier);

    // "de_DE.UTF-8@euro" -> "de_DE"; "C", "POSIX" and "" -> "en_US_POSIX".
    static QString identifierFromPosixName(const QString &posixName);
};

} // namespace platform
