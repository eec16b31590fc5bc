/*
 * Checks that dates become text, and text becomes dates, as a pattern or a locale's own style
 * asks. A fixed instant runs through the tests, and its expected text follows from the current
 * locale and time zone or from those given to the formatter. The later tests hold the static
 * cached calls against newly built formatters: case by case, after the current locale and zone
 * change, and from several threads at once. The expected strings rest on ICU's locale data, so
 * other data can change them.
 */
#include "Platform/Foundation/Time/DateFormatter.h"
#include "Platform/Foundation/Text/Locale.h"
#include "Platform/Foundation/Time/TimeZone.h"

#include "tests/FixedLocaleTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::DateFormatter;

namespace {

// The instant is kept in UTC, eight hours ahead of the local time expected below, so a formatter
// that skipped the zone conversion would show 22:07.
class DateFormatterTest : public qstest::FixedLocaleTest
{
protected:
    // Tuesday 5 March 2024, 14:07:09.250 in Los Angeles (standard time, -0800).
    const QDateTime date = QDateTime(QDate(2024, 3, 5), QTime(22, 7, 9, 250), Qt::UTC);
};

} // namespace

TEST_F(DateFormatterTest, PatternsInTheCurrentLocaleAndTimeZone)
{
    // In the last pattern single quotes enclose literal text and a doubled quote stands for one
    // quote. DDD pads the day of the year, 31 + 29 + 5, to three digits.
    const struct
    {
        const char *pattern;
        QString expected;
    } cases[] = {
        {"EEEE, MMMM d, y", QStringLiteral("Tuesday, March 5, 2024")},
        {"h:mm a", QStringLiteral("2:07 PM")},
        {"HH:mm:ss.SSS", QStringLiteral("14:07:09.250")},
        {"VVVV", QStringLiteral("Los Angeles Time")},
        {"ZZZ", QStringLiteral("-0800")},
        {"DDD 'day' ''yy", QStringLiteral("065 day '24")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DateFormatter(QString::fromLatin1(c.pattern)).format(date), c.expected) << c.pattern;
}

TEST_F(DateFormatterTest, FixedLocaleAndTimeZone)
{
    EXPECT_EQ(DateFormatter(QStringLiteral("EEEE d MMMM"), QStringLiteral("de_DE")).format(date),
        QStringLiteral("Dienstag 5 März"));
    // The locale is left empty, so only the zone is overridden: 22:07 UTC is 23:07 in Paris in
    // winter.
    EXPECT_EQ(DateFormatter(QStringLiteral("HH:mm ZZZ"), QString(), QStringLiteral("Europe/Paris")).format(date),
        QStringLiteral("23:07 +0100"));
    // After the change to daylight-saving time the offset follows.
    EXPECT_EQ(DateFormatter(QStringLiteral("ZZZ")).format(date.addDays(7)), QStringLiteral("-0700"));
}

TEST_F(DateFormatterTest, Styles)
{
    using Style = DateFormatter::Style;
    EXPECT_EQ(DateFormatter(Style::Short, Style::None).format(date), QStringLiteral("3/5/24"));
    EXPECT_EQ(DateFormatter(Style::Medium, Style::None).format(date), QStringLiteral("Mar 5, 2024"));
    EXPECT_EQ(DateFormatter(Style::Long, Style::None).format(date), QStringLiteral("March 5, 2024"));
    EXPECT_EQ(DateFormatter(Style::Full, Style::None).format(date), QStringLiteral("Tuesday, March 5, 2024"));
    // ICU puts a narrow no-break space before the day period.
    EXPECT_EQ(DateFormatter(Style::None, Style::Short).format(date), QStringLiteral("2:07\u202FPM"));
    EXPECT_EQ(DateFormatter(Style::None, Style::Short, QStringLiteral("de_DE")).format(date), QStringLiteral("14:07"));
    // With neither part asked for the text is empty; no default format steps in.
    EXPECT_EQ(DateFormatter(Style::None, Style::None).format(date), QString());
}

TEST_F(DateFormatterTest, RelativeDatesNameTodayAndYesterday)
{
    using Style = DateFormatter::Style;
    // Today and Yesterday are relative to the real date, so the fixture's instant can't serve
    // here.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const DateFormatter relative(Style::Medium, Style::Short, {}, {}, DateFormatter::Relative::Yes);
    // Formatting the time alone gives the ending to look for, without spelling out the words the
    // locale puts between day and time.
    const QString time = DateFormatter(Style::None, Style::Short).format(now);
    EXPECT_TRUE(relative.format(now).startsWith(QStringLiteral("Today"))) << relative.format(now).toStdString();
    EXPECT_TRUE(relative.format(now).endsWith(time));
    EXPECT_TRUE(relative.format(now.addDays(-1)).startsWith(QStringLiteral("Yesterday")));
    // Further back the style's own form; without a date style nothing is relative.
    EXPECT_EQ(DateFormatter(Style::Medium, Style::None, {}, {}, DateFormatter::Relative::Yes).format(date),
        QStringLiteral("Mar 5, 2024"));
    EXPECT_EQ(DateFormatter(Style::None, Style::Short, {}, {}, DateFormatter::Relative::Yes).format(date),
        QStringLiteral("2:07\u202FPM"));
}

TEST_F(DateFormatterTest, PatternOfAPatternOrAStyle)
{
    using Style = DateFormatter::Style;
    EXPECT_EQ(DateFormatter(QStringLiteral("EEEE d")).pattern(), QStringLiteral("EEEE d"));
    // A style resolves to a pattern of the locale, in the same notation the pattern constructor
    // takes.
    EXPECT_EQ(DateFormatter(Style::Short, Style::None).pattern(), QStringLiteral("M/d/yy"));
    EXPECT_EQ(
        DateFormatter(Style::Full, Style::None, QStringLiteral("de_DE")).pattern(), QStringLiteral("EEEE, d. MMMM y"));
    EXPECT_EQ(DateFormatter(Style::None, Style::Medium, QStringLiteral("de_DE")).pattern(), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(DateFormatter(Style::None, Style::None).pattern(), QString());
}

TEST_F(DateFormatterTest, InvalidDateAndReuse)
{
    // Not const, because it is moved from below.
    DateFormatter formatter(QStringLiteral("yyyy"));
    EXPECT_EQ(formatter.format(QDateTime()), QString());
    EXPECT_EQ(formatter.format(date), QStringLiteral("2024"));
    // A second formatter with the same pattern is independent of the first.
    DateFormatter moved = std::move(formatter);
    // The moved-to formatter must work on its own: 2024 - 30 = 1994.
    EXPECT_EQ(moved.format(date.addYears(-30)), QStringLiteral("1994"));
    EXPECT_EQ(DateFormatter(QStringLiteral("yyyy")).format(date), QStringLiteral("2024"));
}

TEST_F(DateFormatterTest, ReadsTextInItsPatternAndTimeZone)
{
    const DateFormatter formatter(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Noon in Los Angeles: 20:00 UTC in winter, 19:00 UTC in summer.
    EXPECT_EQ(
        formatter.date(QStringLiteral("2024-03-05 12:00:00")), QDateTime(QDate(2024, 3, 5), QTime(20, 0), Qt::UTC));
    EXPECT_EQ(
        formatter.date(QStringLiteral("2024-07-01 12:00:00")), QDateTime(QDate(2024, 7, 1), QTime(19, 0), Qt::UTC));
    // The pattern has no fraction of a second, so the fixture's 250 ms are lost on the way through
    // text.
    EXPECT_EQ(formatter.date(formatter.format(date)), date.addMSecs(-250));
    // Reading is strict: the text must match the pattern to its end, with nothing missing, and the
    // day must exist. 30 February is refused, not rolled over to 1 March.
    for (const char *text : {"", "2024-03-05", "2024-03-05 12:00:00 trailing", "2024-02-30 12:00:00", "x"})
        EXPECT_FALSE(formatter.date(QString::fromLatin1(text)).isValid()) << text;
}

TEST_F(DateFormatterTest, FormattersMadeOnSeveralThreadsAtOnce)
{
    // Formatters come from shared prototypes; each thread must get its own copy.
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it while threads run. The
        // references stay valid because the threads are joined before the test returns.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Each thread has its own range of days, 0 to 49, 100 to 149 and so on, so state
                // shared between formatters would show as another thread's date.
                const QDateTime when = date.addDays(t * 100 + i);
                const QString text
                    = DateFormatter(QStringLiteral("yyyy-MM-dd"), QStringLiteral("en_US"), QStringLiteral("UTC"))
                          .format(when);
                // Date and formatter are both in UTC, so Qt's own formatting gives the expected
                // day.
                if (text != when.toString(QStringLiteral("yyyy-MM-dd")))
                    ++wrong;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

namespace {

// One request for a format, which a new formatter and the cached calls can both carry out. A
// non-empty pattern wins and the styles are then ignored.
struct CachedCase
{
    QString pattern;
    DateFormatter::Style dateStyle = DateFormatter::Style::None;
    DateFormatter::Style timeStyle = DateFormatter::Style::None;
    QString locale;
    QString timeZone;

    // Builds a formatter for this one call; the result is the reference that cached() is held
    // against.
    QString fresh(const QDateTime &date) const
    {
        if (pattern.isEmpty())
            return DateFormatter(dateStyle, timeStyle, locale, timeZone).format(date);
        return DateFormatter(pattern, locale, timeZone).format(date);
    }
    // Has to choose between pattern and styles just as fresh() does, or the two would compare
    // different formats.
    QString cached(const QDateTime &date) const
    {
        if (pattern.isEmpty())
            return DateFormatter::formatCached(dateStyle, timeStyle, locale, timeZone, date);
        return DateFormatter::formatCached(pattern, locale, timeZone, date);
    }
};

// The same pattern in other locales and zones, and the same styles, so that a formatter kept for one and used for
// another shows.
std::vector<CachedCase> cachedCases()
{
    using Style = DateFormatter::Style;
    // Three locales, two zones and four formats give 24 cases.
    std::vector<CachedCase> cases;
    for (const QString &locale : {QStringLiteral("en_US"), QStringLiteral("de_DE"), QStringLiteral("ar_EG")}) {
        for (const QString &zone : {QStringLiteral("America/New_York"), QStringLiteral("Asia/Tokyo")}) {
            cases.push_back({QStringLiteral("EEEE d MMMM y HH:mm VVVV"), Style::None, Style::None, locale, zone});
            cases.push_back({QStringLiteral("h:mm a"), Style::None, Style::None, locale, zone});
            cases.push_back({QString(), Style::Full, Style::Short, locale, zone});
            // The styles of the case before, swapped: a cache that mixed up date and time style
            // would return the wrong formatter.
            cases.push_back({QString(), Style::Short, Style::Full, locale, zone});
        }
    }
    return cases;
}

} // namespace

TEST_F(DateFormatterTest, CachedFormatsAreThoseOfAFreshFormatter)
{
    const std::vector<CachedCase> cases = cachedCases();
    // Twice in turn, so the second round comes from the kept formatters, and on dates that differ.
    for (int round = 0; round < 2; ++round) {
        for (const CachedCase &c : cases) {
            // The second round is 40 days and an hour later, so a cache that kept the text would
            // fail. It also takes New York from winter to daylight-saving time, 5 March to 14
            // April.
            const QDateTime when = date.addDays(round * 40).addSecs(round * 3600);
            EXPECT_EQ(c.cached(when), c.fresh(when)) << qPrintable(c.pattern + " " + c.locale + " " + c.timeZone);
        }
    }
    EXPECT_EQ(DateFormatter::formatCached(QStringLiteral("HH:mm"), QStringLiteral("en_US"), QStringLiteral("UTC"), {}),
        QString());
    EXPECT_EQ(DateFormatter::formatCached(DateFormatter::Style::None, DateFormatter::Style::None,
                  QStringLiteral("en_US"), QStringLiteral("UTC"), date),
        QString());
}

TEST_F(DateFormatterTest, CachedFormatsFollowTheCurrentLocaleAndZone)
{
    const QString pattern = QStringLiteral("EEEE HH:mm");
    // Empty arguments have to be resolved at each call. A cache that filed this formatter under
    // the empty names would still answer in English after the switch below.
    EXPECT_EQ(DateFormatter::formatCached(pattern, {}, {}, date), QStringLiteral("Tuesday 14:07"));
    platform::Locale::setCurrentForTesting(QStringLiteral("de_DE"));
    platform::TimeZone::setCurrentForTesting(QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(DateFormatter::formatCached(pattern, {}, {}, date), QStringLiteral("Dienstag 23:07"));
}

TEST_F(DateFormatterTest, CachedFormatsOnSeveralThreadsAtOnce)
{
    const std::vector<CachedCase> cases = cachedCases();
    // Filled before the threads start; from then on they only read it, so it needs no lock.
    std::vector<QString> expected;
    for (const CachedCase &c : cases)
        expected.push_back(c.fresh(date));
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // The factor 7 starts the threads at cases 0, 7, 14 and 21, so different formats
                // are wanted at the same time. The remainder wraps 100 steps about four times
                // round the 24 cases.
                const size_t n = (t * 7 + size_t(i)) % cases.size();
                if (cases[n].cached(date) != expected[n])
                    ++wrong;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(DateFormatterTest, PatternOfStyles)
{
    using Style = DateFormatter::Style;
    EXPECT_EQ(DateFormatter::patternFor(Style::Short, Style::None, QStringLiteral("en_US")), QStringLiteral("M/d/yy"));
    EXPECT_EQ(
        DateFormatter::patternFor(Style::Medium, Style::None, QStringLiteral("de_DE")), QStringLiteral("dd.MM.y"));
    EXPECT_EQ(DateFormatter::patternFor(Style::None, Style::Short), QStringLiteral("h:mm\u202Fa"));
    EXPECT_EQ(DateFormatter::patternFor(Style::None, Style::None), QString());
    // Every pattern formats as its styles do.
    for (const CachedCase &c : cachedCases()) {
        // Cases with a pattern of their own leave both styles at None, so there is no style
        // pattern to compare.
        if (!c.pattern.isEmpty())
            continue;
        const QString pattern = DateFormatter::patternFor(c.dateStyle, c.timeStyle, c.locale);
        // The pattern fixes only the layout. Names, digits and day periods still come from the
        // locale, so the same one has to be passed again.
        EXPECT_EQ(DateFormatter(pattern, c.locale, c.timeZone).format(date), c.fresh(date)) << qPrintable(pattern);
    }
}
