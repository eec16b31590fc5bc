/*
 * Checks the conversion of attributed text to HTML: one piece of markup per run of equal
 * attributes, sizes relative to a default, escaping, and what a range selects. Tests build strings
 * with the small font helpers, convert them whole or by range, and compare the exact markup, so a
 * change of a single semicolon or of the tag order fails. Bad ranges are recognised by an empty
 * result and a captured log line. Two helpers, for colours and for stepped font sizes, are tested
 * directly.
 */
#include "Common/Expansion/VLQSAttributedStringHTML.h"

#include "tests/Common/Library/LogLines.h"

#include "Platform/Foundation/Text/AttributeName.h"

#include <gtest/gtest.h>

namespace {

using platform::AttributedString;
using platform::AttributeName::Font;
using platform::AttributeName::ForegroundColor;

// One string fills both of the first two fields, so these tests cannot show which of them the
// converter reads.
platform::Font font(const QString &family, double size, bool bold = false, bool italic = false)
{
    return {family, family, size, bold, italic};
}

QVariantMap fontAttributes(const platform::Font &value)
{
    return {{Font, QVariant::fromValue(value)}};
}

QString htmlOf(const AttributedString &text)
{
    return VLQS_HTMLFromRange(text, {0, text.length()});
}

TEST(VLQSAttributedStringHTML, WritesTheTwoRunExample)
{
    // The default size is 17, so Helvetica at 17 gets no font-size, while Courier at 20 gets one
    // near 20/17 = 1.176. The fixed-width family also brings in the tt tag.
    AttributedString text;
    text.append(QStringLiteral("Hello"),
        {{Font, QVariant::fromValue(font(QStringLiteral("Helvetica"), 17, true))},
            {ForegroundColor, QVariant::fromValue(platform::Color {1, 0, 0, 1})}});
    text.append(QStringLiteral("world"), fontAttributes(font(QStringLiteral("Courier"), 20)));
    EXPECT_EQ(htmlOf(text),
        QStringLiteral("<span style=\"font-family:'Helvetica';color:#FF0000\"><b>Hello</b></span>"
                       "<span style=\"font-family:'Courier';font-size:1.1764em;\"><tt>world</tt></span>"));
}

TEST(VLQSAttributedStringHTML, WritesOneRunPerStyle)
{
    // Half intensity comes out as 7F, since 0.5 × 255 = 127.5 is cut to 127. The alpha value
    // leaves no trace in the markup.
    const auto red = [](double alpha) {
        return QVariantMap {{ForegroundColor, QVariant::fromValue(platform::Color {1, 0.5, 0, alpha})}};
    };
    // A size is written once the difference reaches a whole point: 17.5 against 17 gives none,
    // while 18 and 16 do. In the family name quotes, angle brackets, the backslash and the
    // ampersand are dropped; the semicolon stays, because within the quotes it does not end the
    // style value.
    const struct
    {
        const char *name;
        QVariantMap attributes;
        QString html;
    } cases[] = {
        {"no size within a point", fontAttributes(font(QStringLiteral("Helvetica"), 17.5)),
            QStringLiteral("<span style=\"font-family:'Helvetica';\">a&lt;b</span>")},
        {"larger", fontAttributes(font(QStringLiteral("Helvetica"), 18)),
            QStringLiteral("<span style=\"font-family:'Helvetica';font-size:1.0594em;\">a&lt;b</span>")},
        {"smaller", fontAttributes(font(QStringLiteral("Helvetica"), 16)),
            QStringLiteral("<span style=\"font-family:'Helvetica';font-size:0.9414em;\">a&lt;b</span>")},
        {"opaque colour", red(1), QStringLiteral("<span style=\"color:#FF7F00\">a&lt;b</span>")},
        {"alpha ignored", red(0.25), QStringLiteral("<span style=\"color:#FF7F00\">a&lt;b</span>")},
        {"traits nest italic, bold, monospace",
            fontAttributes(font(QStringLiteral("DejaVu Sans Mono"), 17, true, true)),
            QStringLiteral("<span style=\"font-family:'DejaVu Sans Mono';\"><i><b><tt>a&lt;b</tt></b></i></span>")},
        {"other attributes dropped", {{platform::AttributeName::UnderlineStyle, 1}}, QStringLiteral("a&lt;b")},
        // A family from a received snippet must not end the style value or the attribute.
        {"hostile family", fontAttributes(font(QStringLiteral("x';\"><img src=x>\\&amp"), 17)),
            QStringLiteral("<span style=\"font-family:'x;img src=xamp';\">a&lt;b</span>")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The text holds a "<" in each case, so escaping is checked inside every kind of markup.
        EXPECT_EQ(htmlOf(AttributedString(QStringLiteral("a<b"), c.attributes)), c.html);
    }
}

TEST(VLQSAttributedStringHTML, PlainTextIsEscapedAlone)
{
    // Carriage return and line feed each become a break, so the pair gives two. The emoji is two
    // UTF-16 units but must come out as one reference, 128512 being 0x1F600.
    const AttributedString text(QStringLiteral("a<b & c\nd\r\n😀"));
    EXPECT_EQ(htmlOf(text), QStringLiteral("a&lt;b &amp; c<br>\nd<br>\n<br>\n&#128512;"));
}

TEST(VLQSAttributedStringHTML, WritesWholeRunsOverlappingTheRange)
{
    // The runs lie at 0 to 1, 2 to 3 and 4 to 5. A range only picks runs and never cuts them: {1,
    // 2} touches "b" and "c" and gives "ab" and "cd" whole, and the empty range at 3 still gives
    // the run around it.
    AttributedString text(QStringLiteral("ab"));
    text.append(QStringLiteral("cd"), fontAttributes(font(QStringLiteral("Helvetica"), 17, true)));
    text.append(QStringLiteral("ef"), {});
    const QString bold = QStringLiteral("<span style=\"font-family:'Helvetica';\"><b>cd</b></span>");
    EXPECT_EQ(VLQS_HTMLFromRange(text, {3, 0}), bold);
    EXPECT_EQ(VLQS_HTMLFromRange(text, {3, 1}), bold);
    EXPECT_EQ(VLQS_HTMLFromRange(text, {1, 2}), QStringLiteral("ab") + bold);
    EXPECT_EQ(VLQS_HTMLFromRange(text, {3, 2}), bold + QStringLiteral("ef"));
    // Sizes are relative to the given default.
    EXPECT_EQ(VLQS_HTMLFromRange(text, {2, 2}, 12),
        QStringLiteral("<span style=\"font-family:'Helvetica';font-size:1.4174em;\"><b>cd</b></span>"));
}

TEST(VLQSAttributedStringHTML, InvalidRangesGiveNothingAndAreLogged)
{
    const AttributedString text(QStringLiteral("ab"));
    qstest::startCapturingLog();
    EXPECT_EQ(VLQS_HTMLFromRange(AttributedString(), {0, 0}), QString());
    // An empty range in an empty text gives nothing but is no error, so the log must still be
    // empty here.
    EXPECT_EQ(qstest::takeLogLines(), QStringList());
    // A location equal to the length is already invalid, even for an empty range. The next range
    // starts inside but ends at 3, past the length of 2.
    EXPECT_EQ(VLQS_HTMLFromRange(text, {2, 0}), QString());
    EXPECT_EQ(VLQS_HTMLFromRange(text, {1, 2}), QString());
    EXPECT_EQ(VLQS_HTMLFromRange(text, {platform::Range::NotFound, 1}), QString());
    qstest::stopCapturingLog();
    const QStringList lines = qstest::takeLogLines();
    // The size must hold before the lines are indexed. The line for the NotFound range is only
    // counted, not compared.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(
        lines[0], QStringLiteral("Invalid range ({2, 0}) supplied to VLQS_HTMLFromRange: for string with length: 2"));
    EXPECT_EQ(
        lines[1], QStringLiteral("Invalid range ({1, 2}) supplied to VLQS_HTMLFromRange: for string with length: 2"));
}

TEST(VLQSAttributedStringHTML, ConvertsColoursAndSizes)
{
    EXPECT_EQ(VLQS_ColorToHTMLColor({1, 0, 0, 1}), QStringLiteral("#FF0000"));
    // Channels are cut, not rounded: 0.999 × 255 = 254.7 gives FE and 0.0625 × 255 = 15.9 gives
    // 0F. An alpha of zero changes nothing.
    EXPECT_EQ(VLQS_ColorToHTMLColor({0.5, 0.999, 0.0625, 0}), QStringLiteral("#7FFE0F"));

    // The pairs sit on both sides of a step: 15.9 against 17 gives "-1" but 16 gives "4", and 18.9
    // gives "4" but 19 gives "+1". Signed results are relative sizes in HTML, while "4" is an
    // absolute one.
    const struct
    {
        double points;
        double defaultSize;
        const char *size;
    } cases[] = {
        {13, 17, "-2"},
        {14, 17, "-1"},
        {15.9, 17, "-1"},
        {16, 17, "4"},
        {18.9, 17, "4"},
        {19, 17, "+1"},
        {20, 17, "+1"},
        {21, 17, "4"},
        {22, 17, "4"},
        {23, 17, "+2"},
        {23, 0, "+2"},
        {12, 12.9, "4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.points << " against " << c.defaultSize);
        EXPECT_EQ(
            VLQS_FontSizeToHTMLSize(font(QStringLiteral("Helvetica"), c.points), c.defaultSize), QLatin1String(c.size));
    }
}

} // namespace
