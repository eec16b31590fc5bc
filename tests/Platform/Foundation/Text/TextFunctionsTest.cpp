/*
 * Checks text operations that depend on language or on Unicode rules: case mapping, loose
 * searching, sorting, splitting into words and finding character boundaries. Most take an optional
 * or explicit locale name, and several cases run the same text under two locales to show that the
 * result changes. Positions and lengths are in UTF-16 units throughout, so one visible character
 * may span several.
 */
#include "Platform/Foundation/Text/TextFunctions.h"
#include "Platform/Foundation/Text/Locale.h"

#include <gtest/gtest.h>

using platform::TextFunctions;

// Turkish pairs i with İ and ı with I, so the same letters map differently once the locale is
// given. The result may also be longer than the input: "straße" has 6 letters and "STRASSE" 7.
TEST(TextFunctions, CaseMappingWithAndWithoutALocale)
{
    EXPECT_EQ(TextFunctions::uppercase(QStringLiteral("istanbul")), QStringLiteral("ISTANBUL"));
    EXPECT_EQ(
        TextFunctions::uppercase(QStringLiteral("istanbul"), QStringLiteral("tr_TR")), QStringLiteral("İSTANBUL"));
    EXPECT_EQ(TextFunctions::lowercase(QStringLiteral("DIŞ")), QStringLiteral("diş"));
    EXPECT_EQ(TextFunctions::lowercase(QStringLiteral("DIŞ"), QStringLiteral("tr")), QStringLiteral("dış"));
    EXPECT_EQ(TextFunctions::uppercase(QStringLiteral("straße")), QStringLiteral("STRASSE"));
    // Non-BMP letters map too.
    EXPECT_EQ(TextFunctions::uppercase(QStringLiteral("𐐨")), QStringLiteral("𐐀"));
    EXPECT_EQ(TextFunctions::lowercase(QString()), QString());
}

// Text and search string are both folded, so ß matches SS in either direction. An empty search
// string is never found.
TEST(TextFunctions, ContainsIgnoringCaseAndDiacritics)
{
    const struct
    {
        QString text;
        QString search;
        bool expected;
    } cases[] = {
        {QStringLiteral("Café crème"), QStringLiteral("CREME"), true},
        {QStringLiteral("resume"), QStringLiteral("Résumé"), true},
        {QStringLiteral("Straße"), QStringLiteral("STRASSE"), true},
        {QStringLiteral("STRASSE"), QStringLiteral("straße"), true},
        {QStringLiteral("İstanbul"), QStringLiteral("istan"), true},
        {QStringLiteral("naïve"), QStringLiteral("naive"), true},
        {QStringLiteral("abc"), QStringLiteral("abd"), false},
        {QStringLiteral("abc"), QString(), false},
        {QString(), QStringLiteral("a"), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TextFunctions::containsIgnoringCaseAndDiacritics(c.text, c.search), c.expected)
            << c.text.toStdString() << " / " << c.search.toStdString();
    }
}

// The tests look only at the sign of the result, and each call names its locale so that the
// machine's settings play no part.
TEST(TextFunctions, LocalizedCaseInsensitiveCompare)
{
    const QString en = QStringLiteral("en_US");
    EXPECT_EQ(TextFunctions::compareLocalizedCaseInsensitive(QStringLiteral("apple"), QStringLiteral("APPLE"), en), 0);
    EXPECT_LT(TextFunctions::compareLocalizedCaseInsensitive(QStringLiteral("apple"), QStringLiteral("Banana"), en), 0);
    EXPECT_GT(TextFunctions::compareLocalizedCaseInsensitive(QStringLiteral("b"), QStringLiteral("A"), en), 0);
    // Diacritics still count.
    EXPECT_NE(TextFunctions::compareLocalizedCaseInsensitive(QStringLiteral("e"), QStringLiteral("É"), en), 0);
    // Swedish sorts ö after z; German sorts it with o.
    EXPECT_GT(TextFunctions::compareLocalizedCaseInsensitive(
                  QStringLiteral("ö"), QStringLiteral("z"), QStringLiteral("sv_SE")),
        0);
    EXPECT_LT(TextFunctions::compareLocalizedCaseInsensitive(
                  QStringLiteral("ö"), QStringLiteral("z"), QStringLiteral("de_DE")),
        0);
    // A "C" environment still ignores case rather than sorting capitals first.
    EXPECT_GT(TextFunctions::compareLocalizedCaseInsensitive(
                  QStringLiteral("Mid"), QStringLiteral("alpha"), QStringLiteral("en_US_POSIX")),
        0);
}

TEST(TextFunctions, WordTokensCoverTheText)
{
    const QString text = QStringLiteral("Hello, world!  It's 42\u2026 日本");
    const QList<TextFunctions::WordToken> tokens = TextFunctions::wordTokens(text, QStringLiteral("en_US"));
    QStringList words;
    QStringList others;
    // Every token must start where the one before it ended, and the last must end at the end of
    // the text. Together these rule out gaps and overlaps.
    qsizetype position = 0;
    for (const TextFunctions::WordToken &token : tokens) {
        EXPECT_EQ(token.range.location, position);
        position = token.range.end();
        (token.isWord ? words : others).append(text.mid(token.range.location, token.range.length));
    }
    EXPECT_EQ(position, text.size());
    EXPECT_EQ(words, (QStringList {"Hello", "world", "It's", "42", "日本"}));
    // A run of spaces is one token, but a comma and the space after it are two.
    EXPECT_EQ(others, (QStringList {",", " ", "!", "  ", " ", "\u2026", " "}));
    EXPECT_TRUE(TextFunctions::wordTokens(QString()).isEmpty());
}

TEST(TextFunctions, WordTokensUseTheCurrentLocale)
{
    // The calls here pass no locale, so this setting is what they use. "a b" gives three tokens:
    // two words and the space between them.
    platform::Locale::setCurrentForTesting(QStringLiteral("en_US_POSIX"));
    EXPECT_EQ(TextFunctions::wordTokens(QStringLiteral("a b")).size(), 3);
    platform::Locale::setCurrentForTesting(QString());
}

TEST(TextFunctions, GraphemeBoundaryAtOrBeforeNeverSplitsACharacter)
{
    // "a", then 😀 (2 units), "e" with a combining acute, a flag of two regional indicators (4 units), "z".
    const QString text = QStringLiteral("a\U0001F600e\u0301\U0001F1E9\U0001F1EAz");
    // The characters start at 0, 1, 3, 5 and 9, and the length is 10. Position 2 is inside 😀 and
    // moves back to 1. Position 7 lies between the two halves of the flag, which is a whole code
    // point boundary, yet it still moves back to 5. Positions outside the text are brought to its
    // ends: -3 gives 0 and 99 gives 10.
    const std::pair<qsizetype, qsizetype> cases[]
        = {{-3, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 9}, {10, 10}, {99, 10}};
    for (const auto &[position, expected] : cases)
        EXPECT_EQ(TextFunctions::graphemeBoundaryAtOrBefore(text, position), expected) << position;
    // In an empty text every position ends at 0.
    EXPECT_EQ(TextFunctions::graphemeBoundaryAtOrBefore(QString(), 4), 0);
}
