/*
 * Exercises attributed strings through their public calls: edits go in, and the result comes out
 * as a printed run layout or an equality check against a string built another way. Two helpers
 * support this, one producing a six-character string with a bold middle and one printing runs as
 * text. Much of the checking rests on runs being kept in one normal form, with equal neighbours
 * merged, so that strings edited along different paths can compare equal. The value types stored
 * as attributes are checked too, along with range errors and RTF reading.
 */
#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/AttributedStringCodec.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"
#include "Platform/Foundation/Text/Shadow.h"
#include "Platform/Foundation/Text/TextAttachment.h"
#include "tests/support/TestCase.h"

#include <gtest/gtest.h>

#include <cmath>

using platform::AttributedString;
using platform::Range;
namespace name = platform::AttributeName;

namespace {

const QVariantMap bold {{name::Font, QVariant::fromValue(platform::Font {"Helvetica-Bold", "Helvetica", 12, true})}};
const QVariantMap red {{name::ForegroundColor, QVariant::fromValue(platform::Color {1, 0, 0, 1})}};
const QVariantMap plain;

// "[text|attribute names]" per run, so failures show the whole layout.
QString layout(const AttributedString &string)
{
    QStringList parts;
    for (qsizetype index = 0; index < string.length();) {
        // Receives the extent of the run containing index. The lookup must set it to a non-empty
        // range for an index inside the text, or the loop would not advance.
        Range range;
        const QVariantMap attributes = string.attributesAtIndex(index, &range);
        // QVariantMap keeps its keys sorted, so the printed names have a fixed order whatever
        // order the attributes were added in: NSColor comes before NSFont.
        QStringList keys = attributes.keys();
        parts << QStringLiteral("[%1|%2]").arg(string.string().mid(range.location, range.length), keys.join(','));
        index = range.end();
    }
    return parts.join(QString());
}

// Range takes a location and a length, so {2, 2} covers "cd". The result has three runs: plain
// "ab", bold "cd" and plain "ef".
AttributedString makeBoldMiddle()
{
    AttributedString string(QStringLiteral("abcdef"));
    string.addAttributes(bold, Range {2, 2});
    return string;
}

} // namespace

TEST(AttributedString, ValueTypesCompareThroughQVariant)
{
    const platform::Font font {"Helvetica-Bold", "Helvetica", 12, true, false};
    // The two variants are built separately, so this passes by comparing the stored fonts by
    // value. Attribute maps hold variants, and comparing maps depends on this.
    EXPECT_EQ(QVariant::fromValue(font), QVariant::fromValue(font));
    EXPECT_NE(QVariant::fromValue(font), QVariant::fromValue(platform::Font {"Helvetica-Bold", "Helvetica", 13, true}));

    platform::ParagraphStyle style;
    EXPECT_EQ(QVariant::fromValue(style), QVariant::fromValue(platform::ParagraphStyle {}));
    style.alignment = platform::TextAlignment::Center;
    EXPECT_NE(QVariant::fromValue(style), QVariant::fromValue(platform::ParagraphStyle {}));

    // The explicit length fixes the data at four bytes, and the hex escape ends at P because P is
    // not a hex digit.
    const platform::TextAttachment attachment {"image.png", QByteArray("\x89PNG", 4), "public.png"};
    EXPECT_EQ(QVariant::fromValue(attachment), QVariant::fromValue(attachment));
    EXPECT_NE(QVariant::fromValue(attachment), QVariant::fromValue(platform::TextAttachment {"image.png", "x", ""}));

    EXPECT_EQ(QVariant::fromValue(platform::Shadow {}), QVariant::fromValue(platform::Shadow {}));
    EXPECT_NE(QVariant::fromValue(platform::Shadow {}), QVariant::fromValue(platform::Shadow {0, -1, 2}));
}

TEST(AttributedString, ColorConversions)
{
    // 128 becomes a fraction of about 0.502 on the 0 to 1 scale and must come back as 128, not
    // 127.
    const platform::Color color = platform::Color::fromRgba8(255, 128, 0);
    EXPECT_EQ(color.red8(), 255);
    EXPECT_EQ(color.green8(), 128);
    EXPECT_EQ(color.blue8(), 0);
    // An opaque colour prints six digits. The next check has alpha 128, which adds two more digits
    // at the end.
    EXPECT_EQ(color.hexName(), "#FF8000");
    EXPECT_EQ(platform::Color::fromRgba8(0, 0, 0, 128).hexName(), "#00000080");
    // Parsing accepts lowercase digits, and the next line shows that the leading # may be left
    // out.
    EXPECT_EQ(platform::Color::fromHexName("#ff8000"), color);
    EXPECT_EQ(platform::Color::fromHexName("00000080")->alpha8(), 128);
    // Wrong lengths are refused, and so are strings of the right length that are not pure hex:
    // "0x1234" has six characters, while the space and the plus sign are things a lenient number
    // parser might let through.
    for (const char *bad : {"", "#", "#12345", "#1234567", "0x1234", "#12 456", "#+12345", "#GG0000"})
        EXPECT_FALSE(platform::Color::fromHexName(bad).has_value()) << bad;
    // Out-of-range and NaN components clamp instead of wrapping.
    EXPECT_EQ((platform::Color {2.0, -1.0, std::nan(""), 1.0}).hexName(), "#FF0000");
}

TEST(AttributedString, RunsCoalesceAndEffectiveRangesStopAtRunEdges)
{
    AttributedString string = makeBoldMiddle();
    EXPECT_EQ(layout(string), "[ab|][cd|NSFont][ef|]");

    Range range;
    // An index on a boundary belongs to the run that starts there: 1 is still plain, 2 is already
    // bold, and 4 is plain again.
    EXPECT_EQ(string.attributesAtIndex(1, &range), plain);
    EXPECT_EQ(range, (Range {0, 2}));
    EXPECT_EQ(string.attributesAtIndex(2, &range), bold);
    EXPECT_EQ(range, (Range {2, 2}));
    EXPECT_EQ(string.attributesAtIndex(3, &range), bold);
    EXPECT_EQ(range, (Range {2, 2}));
    EXPECT_EQ(string.attributesAtIndex(4, &range), plain);
    EXPECT_EQ(range, (Range {4, 2}));
    // Limited to a range: clipped on both sides.
    string.attributesAtIndex(3, &range, Range {3, 3});
    // The bold run covers 2 and 3, the limit covers 3 to 5, and their overlap is the single
    // position 3.
    EXPECT_EQ(range, (Range {3, 1}));

    // Making the neighbours bold joins the three runs into one.
    string.addAttributes(bold, Range {0, 2});
    // The call before has already merged "ab" with "cd"; this one brings in "ef".
    string.addAttributes(bold, Range {4, 2});
    EXPECT_EQ(layout(string), "[abcdef|NSFont]");
    EXPECT_EQ(string, AttributedString("abcdef", bold));

    // Removing in the middle splits it again, and removing the rest brings back the plain string.
    string.removeAttribute(name::Font, Range {1, 1});
    EXPECT_EQ(layout(string), "[a|NSFont][b|][cdef|NSFont]");
    // The range includes "b", which no longer has a font, so removing an attribute that is absent
    // must be harmless.
    string.removeAttribute(name::Font, Range {0, 6});
    EXPECT_EQ(string, AttributedString("abcdef"));

    // A second attribute over part of a run; one attribute's range spans runs split by the other.
    string.addAttribute(name::Font, bold.value(name::Font), Range {0, 6});
    string.addAttributes(red, Range {1, 2});
    EXPECT_EQ(layout(string), "[a|NSFont][bc|NSColor,NSFont][def|NSFont]");
    EXPECT_EQ(string.attributeAtIndex(name::Font, 4, &range), bold.value(name::Font));
    EXPECT_EQ(range, (Range {0, 6}));
    // For an absent attribute the range describes the stretch that lacks it. Here that is "a"
    // alone, because red starts at 1.
    EXPECT_FALSE(string.attributeAtIndex(name::ForegroundColor, 0, &range).isValid());
    EXPECT_EQ(range, (Range {0, 1}));

    // Unlike addAttributes, which merges into what is there, setAttributes replaces the whole map,
    // so an empty map clears both font and colour.
    string.setAttributes(plain, Range {0, 6});
    EXPECT_EQ(string, AttributedString("abcdef"));
}

TEST(AttributedString, ReplacedTextTakesTheAttributesThePlatformGivesIt)
{
    // One plain-text replacement on the bold-middle string, with the layout it should give. For
    // example, {1, 4} with "Z" replaces "bcde"; "b" was plain, so Z is plain and joins "a" and "f"
    // in one run.
    struct Case
    {
        Range range;
        const char *text;
        const char *expected;
    };
    // "ab" plain, "cd" bold, "ef" plain.
    const Case cases[] = {
        {{2, 1}, "XY", "[ab|][XYd|NSFont][ef|]"}, // first replaced character is bold
        {{1, 2}, "XY", "[aXY|][d|NSFont][ef|]"}, // first replaced character is plain
        {{4, 0}, "XY", "[ab|][cdXY|NSFont][ef|]"}, // insertion: the character before
        {{2, 0}, "XY", "[abXY|][cd|NSFont][ef|]"},
        {{0, 0}, "XY", "[XYab|][cd|NSFont][ef|]"}, // nothing before: the character after
        {{6, 0}, "XY", "[ab|][cd|NSFont][efXY|]"},
        {{2, 2}, "", "[abef|]"}, // the bold run goes, its neighbours join
        {{1, 4}, "Z", "[aZf|]"},
        {{0, 6}, "", ""},
    };
    for (const Case &c : cases) {
        // A fresh string per case keeps the ranges valid, since earlier replacements change the
        // length.
        AttributedString string = makeBoldMiddle();
        string.replaceCharacters(c.range, QString::fromUtf8(c.text));
        EXPECT_EQ(layout(string), c.expected) << c.range.location << "," << c.range.length << " " << c.text;
    }

    // Inserting into a bold-only string at the start takes bold from the character after.
    AttributedString allBold("cd", bold);
    allBold.replaceCharacters(Range {0, 0}, QStringLiteral("ab"));
    EXPECT_EQ(allBold, AttributedString("abcd", bold));

    AttributedString empty;
    // With no character on either side to copy from, the text arrives without attributes.
    empty.replaceCharacters(Range {0, 0}, QStringLiteral("x"));
    EXPECT_EQ(empty, AttributedString("x"));
}

TEST(AttributedString, AttributedEditsKeepTheirOwnAttributes)
{
    AttributedString string = makeBoldMiddle();
    // The replaced text starts at the plain "b", yet the new text stays red: an attributed
    // replacement does not inherit as plain text does.
    string.replaceCharacters(Range {1, 4}, AttributedString("RR", red));
    EXPECT_EQ(layout(string), "[a|][RR|NSColor][f|]");

    string.insert(0, AttributedString("cc", bold));
    EXPECT_EQ(layout(string), "[cc|NSFont][a|][RR|NSColor][f|]");

    string.append(AttributedString("R", red));
    string.append(QStringLiteral("R"), red); // joins the run before
    EXPECT_EQ(layout(string), "[cc|NSFont][a|][RR|NSColor][f|][RR|NSColor]");

    // The text is now "ccaRRfRR", so position 5 is the "f" that keeps the two red runs apart.
    string.deleteCharacters(Range {5, 1});
    EXPECT_EQ(layout(string), "[cc|NSFont][a|][RRRR|NSColor]");

    // Replacing with an equal-attributed text merges with both neighbours.
    AttributedString joined = makeBoldMiddle();
    joined.replaceCharacters(Range {2, 2}, AttributedString("xyz"));
    EXPECT_EQ(joined, AttributedString("abxyzef"));

    // A string inserted into itself.
    AttributedString self = makeBoldMiddle();
    // Source and destination are the same object, so the insertion must not read text or runs it
    // has already changed. The plain "ef" then meets the copy's plain "ab" and they merge.
    self.insert(6, self);
    EXPECT_EQ(layout(self), "[ab|][cd|NSFont][efab|][cd|NSFont][ef|]");
}

TEST(AttributedString, SubstringsAndEquality)
{
    const AttributedString string = makeBoldMiddle();
    EXPECT_EQ(layout(string.attributedSubstring(Range {1, 4})), "[b|][cd|NSFont][e|]");
    // Runs in a substring are counted from its own start, so "cd" taken from position 2 equals a
    // string built from scratch.
    EXPECT_EQ(string.attributedSubstring(Range {2, 2}), AttributedString("cd", bold));
    EXPECT_EQ(string.attributedSubstring(Range {3, 0}), AttributedString());
    EXPECT_EQ(string.attributedSubstring(Range {0, 6}), string);

    // Equality looks at attributes as well as characters: the text is identical here.
    EXPECT_NE(string, AttributedString("abcdef"));
    EXPECT_NE(AttributedString("abc"), AttributedString("abd"));
    EXPECT_EQ(AttributedString("", bold), AttributedString()); // no characters, no runs

    // The same formatting reached by different edits is equal.
    AttributedString built("ab");
    built.append(QStringLiteral("cd"), bold);
    built.append(AttributedString("ef"));
    EXPECT_EQ(built, string);
}

TEST(AttributedString, PositionsAreUtf16CodeUnits)
{
    // U+1F600 is a surrogate pair: two units, both carrying the attribute, copied whole.
    const QString text = QStringLiteral("a\U0001F600b");
    // An assertion rather than an expectation, because the ranges below make sense only if the
    // text is four units long.
    ASSERT_EQ(text.size(), 4);
    AttributedString string(text);
    string.addAttributes(bold, Range {1, 2});
    EXPECT_EQ(layout(string), QStringLiteral("[a|][\U0001F600|NSFont][b|]"));
    EXPECT_EQ(string.attributedSubstring(Range {1, 2}).string(), QStringLiteral("\U0001F600"));

    // Position 3 lies just after the pair at 1 and 2. The unit before it is the second half of a
    // bold character, so the inserted one becomes bold and joins that run.
    string.replaceCharacters(Range {3, 0}, QStringLiteral("\U0001F601"));
    EXPECT_EQ(string.string(), QStringLiteral("a\U0001F600\U0001F601b"));
    EXPECT_EQ(layout(string), QStringLiteral("[a|][\U0001F600\U0001F601|NSFont][b|]"));
}

TEST(AttributedString, OutOfRangeIsReportedAndChangesNothing)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    // Clears the failure count so that the total at the end reflects this test's calls.
    platform::Assertion::resetForTesting();
    AttributedString string = makeBoldMiddle();
    const AttributedString before = string;
    // {5, 2} would end at 7 in a text of length 6. The edit is refused as a whole, not clipped to
    // colour "f".
    string.addAttributes(red, Range {5, 2});
    string.replaceCharacters(Range {7, 0}, QStringLiteral("x"));
    string.deleteCharacters(Range {-1, 1});
    EXPECT_EQ(string.attributedSubstring(Range {0, 7}), AttributedString());
    Range range;
    // Position 6 is a valid place to insert but has no character to read, so the lookup reports it
    // and sets the location to NotFound.
    EXPECT_TRUE(string.attributesAtIndex(6, &range).isEmpty());
    EXPECT_EQ(range.location, Range::NotFound);
    EXPECT_EQ(string, before);
    // Three edits, one substring and one lookup, each reported once.
    EXPECT_EQ(platform::Assertion::failureCount(), 5);
}

TEST(AttributedStringCodec, DefaultReadsRtfAndSaysWhenItCannot)
{
    platform::Error error;
    const auto codec = platform::AttributedStringCodec::current();
    EXPECT_EQ(codec->read("{\\rtf1 x}", platform::AttributedStringCodec::DocumentType::RTF, &error)->string(), "x");
    // The closing brace is missing, so the group never ends. The read yields no result and fills
    // in the error, which must carry both a domain and a description.
    EXPECT_FALSE(codec->read("{\\rtf1 x", platform::AttributedStringCodec::DocumentType::RTF, &error));
    EXPECT_FALSE(error.domain().isEmpty());
    EXPECT_FALSE(error.description().isEmpty());
}
