/*
 * Checks how locale and time zone identifiers are derived from environment variables, and that an
 * identifier set for testing wins until it is cleared with an empty string. The tests change the
 * environment of the whole process, so they save the variable first and put it back at the end.
 */
#include "Platform/Foundation/Text/Locale.h"
#include "Platform/Foundation/Time/TimeZone.h"

#include <gtest/gtest.h>

TEST(Locale, IdentifierFromPosixName)
{
    // Both the encoding after "." and the modifier after "@" are dropped.
    const struct
    {
        const char *posix;
        const char *expected;
    } cases[] = {
        {"de_DE.UTF-8", "de_DE"},
        {"de_DE.UTF-8@euro", "de_DE"},
        {"sr_RS@latin", "sr_RS"},
        {"en_GB", "en_GB"},
        {"C", "en_US_POSIX"},
        {"C.UTF-8", "en_US_POSIX"},
        {"POSIX", "en_US_POSIX"},
        {"", "en_US_POSIX"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(
            platform::Locale::identifierFromPosixName(QString::fromLatin1(c.posix)), QString::fromLatin1(c.expected))
            << c.posix;
    }
}

TEST(Locale, EnvironmentAndTestingOverride)
{
    const QByteArray savedAll = qgetenv("LC_ALL");
    // In POSIX, LC_ALL outranks the other locale variables, so the machine's own settings cannot
    // change the result.
    qputenv("LC_ALL", "fr_CA.UTF-8");
    EXPECT_EQ(platform::Locale::currentIdentifier(), QStringLiteral("fr_CA"));
    platform::Locale::setCurrentForTesting(QStringLiteral("ja_JP"));
    EXPECT_EQ(platform::Locale::currentIdentifier(), QStringLiteral("ja_JP"));
    platform::Locale::setCurrentForTesting(QString());
    EXPECT_EQ(platform::Locale::currentIdentifier(), QStringLiteral("fr_CA"));
    // A null array means the variable was unset, which differs from set but empty; each is
    // restored as it was.
    if (savedAll.isNull())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", savedAll);
}

TEST(TimeZone, EnvironmentAndTestingOverride)
{
    const QByteArray savedTz = qgetenv("TZ");
    // Two spellings of TZ must be reduced to the plain identifier: a leading colon, and a full
    // path into the zoneinfo folder.
    qputenv("TZ", ":Asia/Tokyo");
    EXPECT_EQ(platform::TimeZone::currentIdentifier(), QStringLiteral("Asia/Tokyo"));
    qputenv("TZ", "/usr/share/zoneinfo/Europe/Paris");
    EXPECT_EQ(platform::TimeZone::currentIdentifier(), QStringLiteral("Europe/Paris"));
    platform::TimeZone::setCurrentForTesting(QStringLiteral("America/Denver"));
    EXPECT_EQ(platform::TimeZone::currentIdentifier(), QStringLiteral("America/Denver"));
    // Left in place, the override would leak into later tests of this process.
    platform::TimeZone::setCurrentForTesting(QString());
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
}
