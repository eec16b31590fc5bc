/*
 * Pins the exact output of VLQSStringExtensions for percent-token date formatting, case checks,
 * shortening by length or word count, literal replacement and XML escaping. The date tests share
 * one fixture holding a fixed instant, and most of them send text through its helper, which
 * formats a copy. The remaining tests are independent and call the functions directly. Several
 * tests pass one string through successive in-place edits, so the order of those calls matters.
 */
#include "Common/Library/VLQSStringExtensions.h"

#include "Platform/Foundation/Text/Locale.h"
#include "Platform/Foundation/Time/TimeZone.h"

#include "tests/FixedLocaleTest.h"

#include <gtest/gtest.h>

namespace {

// The stored instant is in UTC while the expected texts are in Los Angeles time, so the formatter
// has to convert to the zone in force instead of printing the zone carried by the date.
class OldStyleDateFormat : public qstest::FixedLocaleTest
{
protected:
    // The formatter edits its argument in place, so this works on a copy and lets each expectation
    // start from an untouched pattern.
    QString formatted(const QString &text) const
    {
        QString result = text;
        VLQSStringExtensions::formatOldStyleDateFormatWith(result, date);
        return result;
    }

    // Tuesday 5 March 2024, 14:07:09 in Los Angeles (-0800).
    const QDateTime date = QDateTime(QDate(2024, 3, 5), QTime(22, 7, 9), Qt::UTC);
};

} // namespace

TEST_F(OldStyleDateFormat, EveryToken)
{
    // The instant has a one-digit month, day, minute and second, so padded and unpadded tokens
    // give different texts: "%m" is 03 but "%1m" is 3. For "%j", 2024 is a leap year, so 5 March
    // is 31 + 29 + 5 = 65, padded to 065.
    const struct
    {
        const char *token;
        QString expected;
    } cases[] = {
        {"%Y", "2024"},
        {"%y", "24"},
        {"%B", "March"},
        {"%b", "Mar"},
        {"%m", "03"},
        {"%1m", "3"},
        {"%A", "Tuesday"},
        {"%a", "Tue"},
        {"%d", "05"},
        {"%e", "5"},
        {"%j", "065"},
        {"%H", "14"},
        {"%I", "02"},
        {"%1H", "14"},
        {"%1I", "2"},
        {"%M", "07"},
        {"%1M", "7"},
        {"%S", "09"},
        {"%1S", "9"},
        {"%p", "PM"},
        {"%Z", "Los Angeles Time"},
        {"%z", "-0800"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatted(QString::fromLatin1(c.token)), c.expected) << c.token;
}

TEST_F(OldStyleDateFormat, TextsWithSeveralTokens)
{
    EXPECT_EQ(formatted(QStringLiteral("%Y-%m-%d")), QStringLiteral("2024-03-05"));
    EXPECT_EQ(formatted(QStringLiteral("%1m/%e")), QStringLiteral("3/5"));
    // "%d" appears twice to show that every occurrence of a token is replaced, not just the first.
    EXPECT_EQ(
        formatted(QStringLiteral("%1I:%M %p, %d.%m. and again %d")), QStringLiteral("2:07 PM, 05.03. and again 05"));
    // A percent sign followed by a space is no token and must survive.
    EXPECT_EQ(formatted(QStringLiteral("no tokens, 100% sure")), QStringLiteral("no tokens, 100% sure"));
    // Tokens are case-sensitive and literal: "%q" and "%%" are left alone.
    EXPECT_EQ(formatted(QStringLiteral("%q %% %")), QStringLiteral("%q %% %"));
}

TEST_F(OldStyleDateFormat, TwelveHourTokensUseThePosixLocale)
{
    // Arabic (Egypt) writes Arabic-Indic digits; the 12-hour tokens keep Western ones.
    platform::Locale::setCurrentForTesting(QStringLiteral("ar_EG"));
    // 14:07 becomes 2 on the 12-hour clock, padded or not. The locale changed just before this
    // call, so a formatter cached under an earlier locale would break these expectations.
    EXPECT_EQ(formatted(QStringLiteral("%I|%1I")), QStringLiteral("02|2"));
    EXPECT_EQ(formatted(QStringLiteral("%H")), QStringLiteral("١٤"));
    EXPECT_EQ(formatted(QStringLiteral("%p")), QStringLiteral("م"));
}

TEST_F(OldStyleDateFormat, ReplaceOldDateFormatWithAnyPattern)
{
    QString text = QStringLiteral("[X] and [X]");
    VLQSStringExtensions::replaceOldDateFormat(text, QStringLiteral("[X]"), QStringLiteral("EEEE"), date);
    EXPECT_EQ(text, QStringLiteral("Tuesday and Tuesday"));
    // Continues with the text produced above; a search string that does not occur leaves it
    // unchanged.
    VLQSStringExtensions::replaceOldDateFormat(text, QStringLiteral("[Y]"), QStringLiteral("EEEE"), date);
    EXPECT_EQ(text, QStringLiteral("Tuesday and Tuesday"));
}

TEST(VLQSStringExtensions, CaseTests)
{
    // The two checks are not opposites. Mixed case fails both, while text without cased letters,
    // including the empty string, counts as lowercase only. Digits and punctuation do not stop
    // "ÉTÉ 2024!" from being uppercase.
    const struct
    {
        QString text;
        bool upper;
        bool lower;
    } cases[] = {
        {QStringLiteral("ABC"), true, false},
        {QStringLiteral("abc"), false, true},
        {QStringLiteral("123"), false, true},
        {QString(), false, true},
        {QStringLiteral("Abc"), false, false},
        {QStringLiteral("ÉTÉ 2024!"), true, false},
        {QStringLiteral("straße"), false, true},
        {QStringLiteral("日本"), false, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VLQSStringExtensions::isUppercaseString(c.text), c.upper) << c.text.toStdString();
        EXPECT_EQ(VLQSStringExtensions::isLowercaseString(c.text), c.lower) << c.text.toStdString();
    }
}

TEST(VLQSStringExtensions, TrimmingToLength)
{
    const QString ten = QStringLiteral("0123456789");
    EXPECT_EQ(VLQSStringExtensions::stringByTrimmingToLength(ten, 10), ten);
    // This limit exceeds the signed 32-bit maximum of 2147483647, so narrowing it to int would
    // turn it negative and cut the text.
    EXPECT_EQ(VLQSStringExtensions::stringByTrimmingToLength(ten, 4000000000u), ten);
    // The limit counts only the kept characters; the dots come on top, so a limit of 4 yields 7
    // characters.
    EXPECT_EQ(VLQSStringExtensions::stringByTrimmingToLength(ten, 4), QStringLiteral("0123..."));
    EXPECT_EQ(VLQSStringExtensions::stringByTrimmingToLength(ten, 0), QStringLiteral("..."));
    // Lengths are UTF-16 code units: a non-BMP character counts two.
    EXPECT_EQ(VLQSStringExtensions::stringByTrimmingToLength(QStringLiteral("😀😀"), 2), QStringLiteral("😀..."));
}

TEST(VLQSStringExtensions, LimitingToWordCount)
{
    const QString five = QStringLiteral("One two, three four five.");
    // Limit 0 still keeps everything up to the first word boundary: "One" in one case, the two
    // leading spaces in another. With limit 5 all five words fit, yet the final period lies beyond
    // the last word and gives way to the ellipsis. "exactly two" ends with its second word, so
    // nothing is cut and no ellipsis is added.
    const struct
    {
        QString text;
        quint32 limit;
        QString expected;
    } cases[] = {
        {five, 2, QStringLiteral("One two…")},
        {five, 9, five},
        {five, 5, QStringLiteral("One two, three four five…")},
        {five, 0, QStringLiteral("One…")},
        {QStringLiteral("  leading space"), 0, QStringLiteral("  …")},
        {QStringLiteral("  leading space"), 1, QStringLiteral("  leading…")},
        {QStringLiteral("exactly two"), 2, QStringLiteral("exactly two")},
        {QString(), 0, QString()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VLQSStringExtensions::stringByLimitingToWordCount(c.text, c.limit), c.expected)
            << c.text.toStdString() << " / " << c.limit;
    }
    EXPECT_EQ(VLQSStringExtensions::wordCount(five), 5u);
    // Spaces and punctuation alone do not count as words.
    EXPECT_EQ(VLQSStringExtensions::wordCount(QStringLiteral(" ,.! ")), 0u);
    EXPECT_EQ(VLQSStringExtensions::wordCount(QString()), 0u);
}

TEST(VLQSStringExtensions, ReplaceOccurrences)
{
    QString text = QStringLiteral("a.b.c");
    VLQSStringExtensions::replaceOccurrencesOfString(text, QStringLiteral("."), QStringLiteral("::"));
    EXPECT_EQ(text, QStringLiteral("a::b::c"));
    VLQSStringExtensions::replaceOccurrencesOfString(text, QStringLiteral("A"), QStringLiteral("x"));
    EXPECT_EQ(text, QStringLiteral("a::b::c")); // literal, case-sensitive
    // An empty search string must change nothing, whereas QString::replace would insert the
    // replacement between the characters.
    VLQSStringExtensions::replaceOccurrencesOfString(text, QString(), QStringLiteral("x"));
    EXPECT_EQ(text, QStringLiteral("a::b::c"));
}

TEST(VLQSStringExtensions, XmlEscaping)
{
    for (char16_t c : {u'"', u'&', u'\'', u'<', u'>'})
        EXPECT_TRUE(VLQSStringExtensions::charNeedsEscaping(c));
    // The semicolon ends an entity but is not itself escaped; NUL and non-ASCII characters also
    // pass through.
    for (char16_t c : {u'a', u';', u'\0', u'\u00e9'})
        EXPECT_FALSE(VLQSStringExtensions::charNeedsEscaping(c));
    EXPECT_EQ(VLQSStringExtensions::escapeStringFor(u'\''), QStringLiteral("&apos;"));
    // An empty result means no replacement exists, so a caller appending it without checking
    // charNeedsEscaping would lose the character.
    EXPECT_EQ(VLQSStringExtensions::escapeStringFor(u'x'), QString());

    EXPECT_EQ(VLQSStringExtensions::escapeString(QStringLiteral("a<b & \"c\"")),
        QStringLiteral("a&lt;b &amp; &quot;c&quot;"));
    EXPECT_EQ(VLQSStringExtensions::escapeString(QStringLiteral("'>'")), QStringLiteral("&apos;&gt;&apos;"));
    // Existing entities are not recognised: the ampersand is escaped again, so escaping the same
    // text twice changes it twice.
    EXPECT_EQ(VLQSStringExtensions::escapeString(QStringLiteral("&amp;")), QStringLiteral("&amp;amp;"));

    // Nothing to escape: the same string data comes back, not a copy.
    const QString plain = QString::fromUtf8("Nothing to escape here, 😀");
    EXPECT_FALSE(VLQSStringExtensions::needsEscaping(plain));
    const QString escaped = VLQSStringExtensions::escapeString(plain);
    EXPECT_TRUE(escaped.isSharedWith(plain));
    EXPECT_TRUE(VLQSStringExtensions::escapeString(QString()).isEmpty());
}
