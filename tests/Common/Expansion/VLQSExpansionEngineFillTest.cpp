/*
 * Checks the step that puts a form's answers into an expanded text. In that text %%N marks field
 * N, and an optional section runs from %%N to %end%N; the answers come as percent-encoded
 * "name=value" entries. Each test builds a record holding marked text and field descriptions, then
 * calls doFillReplacements, which writes the outputs whose pointers are given and updates the
 * cursor, the selection end and the script values in the record. Tables cover plain text and
 * cursor movement, and single tests cover script values, failures, formatted text and the
 * replacement of one marker.
 */
#include "Common/Expansion/VLQSExpansion.h"
#include "Common/Expansion/VLQSExpansionEngine.h"
#include "Platform/Foundation/Text/AttributeName.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

constexpr qsizetype NotFound = VLQSExpansion::NotFound;

QVariantMap textField(const QString &name, const QString &type = QStringLiteral("text"))
{
    return {{QStringLiteral("type"), type}, {QStringLiteral("variableName"), name}};
}

// The number must equal the section's place in the field list, as the same number stands in its
// opening and end markers. A section without an entry counts as unticked.
QVariantMap section(const QString &name, quint64 number)
{
    return {{QStringLiteral("type"), QStringLiteral("part")}, {QStringLiteral("variableName"), name},
        {QStringLiteral("default"), QStringLiteral("no")}, {QStringLiteral("fillIndex"), number}};
}

VLQSExpansion::Ptr markedUp(const QString &plain, const QVariantList &fields)
{
    auto expansion = VLQSExpansion::expansionWithPlainText(plain);
    expansion->setPlainText(plain);
    expansion->setFillFieldInfo(fields);
    return expansion;
}

// Each case gives a marked text with its fields and entries, and the text expected once they are
// filled in.
struct FillCase
{
    const char *label;
    QString plain;
    QVariantList fields;
    QStringList entries;
    QString filled;
    // When set, an unticked section that stands on its own line takes one line break away with it.
    bool adjustLinebreaks = true;
};

// GoogleTest finds this by name and prints the label instead of the bytes of the struct.
void PrintTo(const FillCase &fill, std::ostream *out)
{
    *out << fill.label;
}

class FillValuesTest : public ::testing::TestWithParam<FillCase>
{ };

TEST_P(FillValuesTest, FillsThePlainText)
{
    const FillCase &fill = GetParam();
    VLQSExpansionEngine engine;
    engine.setAdjustLinebreaksAfterOptionalParts(fill.adjustLinebreaks);
    auto expansion = markedUp(fill.plain, fill.fields);
    QString filled;
    ASSERT_TRUE(engine.doFillReplacements(expansion, fill.entries, &filled, nullptr, nullptr));
    EXPECT_EQ(filled, fill.filled);
}

// Twelve fields reach numbers of two digits, where %%1 is also the beginning of %%10 and %%11.
QVariantList twelveFields()
{
    QVariantList fields;
    for (int index = 0; index < 12; ++index)
        fields.append(textField(QStringLiteral("F%1").arg(index)));
    return fields;
}

QStringList twelveEntries()
{
    QStringList entries;
    for (int index = 0; index < 12; ++index)
        entries.append(QStringLiteral("F%1=v%1").arg(index));
    return entries;
}

// The section stands alone on the middle line. Removing only the section would leave "Line1", an
// empty line and "Line2", which is what the case without line break adjustment expects.
const QString lines = QStringLiteral("Line1\n%%0Optional%end%0\nLine2");

// Entries are matched to fields by name and in order: with "A=top", "A=a" and "B=b" for fields A
// and B, the extra first entry is passed over. Names are decoded twice, so "Shipping%2520Address"
// becomes "Shipping%20Address" and then "Shipping Address". Values are decoded once, so "%25%250"
// becomes the literal text "%%0", which must then stay as it is. A field without an entry becomes
// empty.
INSTANTIATE_TEST_SUITE_P(Cases, FillValuesTest,
    ::testing::Values(
        FillCase {"PlusIsSpace", "Dear %%0,", {textField("Name")}, {"Name=Ada+Lovelace"}, "Dear Ada Lovelace,"},
        FillCase {
            "CarriageReturnsDropped", "%%0", {textField("Notes", "area")}, {"Notes=Line1%0D%0ALine2"}, "Line1\nLine2"},
        FillCase {"NameDecodedTwice", "%%0", {textField("Shipping Address")}, {"Shipping%2520Address=x"}, "x"},
        FillCase {"SameNameTwice", "%%0 %%1", {textField("A"), textField("A")}, {"A=x", "A=x"}, "x x"},
        FillCase {"UntickedSectionTakesItsLineBreak", lines, {section("S", 0)}, {}, "Line1\nLine2"},
        FillCase {"UntickedSectionKeepsLineBreaks", lines, {section("S", 0)}, {}, "Line1\n\nLine2", false},
        FillCase {"InlineSection", "a %%0b%end%0 c", {section("S", 0)}, {"S="}, "a  c"},
        FillCase {"TickedSection", lines, {section("S", 0)}, {"S=on"}, "Line1\nOptional\nLine2"},
        FillCase {"NestedSections", "%%0x%%1y%end%1z%end%0", {section("A", 0), section("B", 1)}, {"A=on"}, "xz"},
        FillCase {"SectionWithoutEndKeepsContent", "a%%0b", {section("S", 0)}, {}, "ab"},
        FillCase {"TwelveFields", "%%1|%%10|%%11|%%0", twelveFields(), twelveEntries(), "v1|v10|v11|v0"},
        FillCase {"ValueHoldingItsOwnMarker", "%%0!", {textField("A")}, {"A=%25%250"}, "%%0!"},
        FillCase {"FewerEntriesThanFields", "%%0-%%1", {textField("A"), textField("B")}, {"B=b"}, "-b"},
        FillCase {
            "CopiesAtTheTopPassedOver", "%%0-%%1", {textField("A"), textField("B")}, {"A=top", "A=a", "B=b"}, "a-b"},
        FillCase {"EmptyEntryIsNoValue", "[%%0]", {textField("A")}, {""}, "[]"},
        // A value is never read as a marker of an earlier field or section.
        FillCase {"EarlierMarkerInValue", "%%0 %%1", {textField("A"), textField("B")}, {"A=a", "B=%25%250"}, "a %%0"},
        FillCase {"EndMarkerInValueOfUntickedSection", "%%0|%%1[%%2]tail%end%1|end",
            {textField("T"), section("S", 1), textField("V")}, {"T=x", "V=%25end%251"}, "x||end"},
        FillCase {"EndMarkerInValueOfTickedSection", "%%0[%%1]%end%0", {section("S", 0), textField("V")},
            {"S=on", "V=%25end%250"}, "[%end%0]"}),
    [](const ::testing::TestParamInfo<FillCase> &info) { return std::string(info.param.label); });

TEST(FillValuesForScriptsTest, KeyedByNameLowestFieldWins)
{
    VLQSExpansionEngine engine;
    auto expansion = markedUp(QStringLiteral("%%0 %%1 %%2%%3x%end%3%%4y%end%4"),
        {textField("Name"), textField("A"), textField("A"), section("On", 3), section("Off", 4)});
    // The outputs are all null here, as the script values are stored in the record whether or not
    // a filled text is wanted.
    ASSERT_TRUE(engine.doFillReplacements(
        expansion, {"Name=Ada+Lovelace", "A=first", "A=second", "On=on"}, nullptr, nullptr, nullptr));
    // Text fields give strings and sections give booleans. Of the two fields named A, the first
    // one's value is kept.
    const QVariantMap expected {
        {"Name", QString("Ada Lovelace")}, {"A", QString("first")}, {"On", true}, {"Off", false}};
    EXPECT_EQ(expansion->fillValuesForJS(), expected);

    // A second fill replaces the earlier values: without entries, Name is present but empty, and
    // "Ada Lovelace" is gone.
    ASSERT_TRUE(engine.doFillReplacements(expansion, {}, nullptr, nullptr, nullptr));
    EXPECT_EQ(expansion->fillValuesForJS()->value("Name"), QVariant(QString("")));
}

// Qt takes a plain function as its message handler, which cannot carry a captured variable, so the
// lines have to be kept in a global.
QStringList g_logLines;

void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_logLines.append(message);
}

TEST(FillValuesFailureTest, BadEntryLeavesEverythingUntouched)
{
    // Two kinds of bad entry are covered: one without "=", and one whose bytes are not UTF-8. %C3
    // opens a two-byte sequence that never gets its second byte. "%25C3" passes the first decoding
    // of the name as "%C3" and fails in the second.
    for (const QString &bad : {QString("A=x&B"), QString("nothing"), QString("A=%C3"), QString("%25C3=x")}) {
        SCOPED_TRACE(bad.toStdString());
        VLQSExpansionEngine engine;
        auto expansion = markedUp(QStringLiteral("%%0 and %%1"), {textField("A"), textField("B")});
        // The record and all three outputs start with known contents, so that a fill which stopped
        // halfway would show.
        expansion->setFormattedText(platform::AttributedString(QStringLiteral("%%0 and %%1")));
        expansion->setCursorPosition(4);
        expansion->setSelectionEnd(5);
        QString plain("before");
        platform::AttributedString formatted(QStringLiteral("formatted before"));
        platform::AttributedString rtfd(QStringLiteral("rtfd before"));
        // The first case stands for two entries with the bad one last, so the failure comes when
        // one field already has a good value.
        const QStringList entries = bad == "A=x&B" ? QStringList {"A=x", "B"} : QStringList {bad, "B=y"};
        g_logLines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureLog);
        EXPECT_FALSE(engine.doFillReplacements(expansion, entries, &plain, &formatted, &rtfd));
        // The old handler goes back before the assertions, because a failed ASSERT returns at once
        // and would leave the capturing one installed.
        qInstallMessageHandler(previous);
        ASSERT_EQ(g_logLines.size(), 1);
        EXPECT_TRUE(g_logLines.first().startsWith("Encountered exception filling variables: "))
            << g_logLines.first().toStdString();
        EXPECT_EQ(plain, "before");
        EXPECT_EQ(formatted.string(), "formatted before");
        EXPECT_EQ(rtfd.string(), "rtfd before");
        EXPECT_EQ(expansion->cursorPosition(), 4);
        EXPECT_EQ(expansion->selectionEnd(), 5);
        EXPECT_FALSE(expansion->fillValuesForJS().has_value());
    }
}

struct CursorCase
{
    const char *label;
    QString plain;
    QVariantList fields;
    QStringList entries;
    // Positions before the fill count the text with its markers left out; the moved positions
    // below refer to the filled text. NotFound stands for no position.
    qsizetype cursor;
    qsizetype selectionEnd;
    // Decides the tie when a position lies exactly at a field: set, it lands behind the value,
    // otherwise in front. With "Hello" filled in at 0, that is 5 or 0. The selection end has a
    // flag of its own.
    bool cursorAfterFill;
    bool selectionEndAfterFill;
    qsizetype movedCursor;
    qsizetype movedSelectionEnd;
};

void PrintTo(const CursorCase &fill, std::ostream *out)
{
    *out << fill.label;
}

class FillCursorTest : public ::testing::TestWithParam<CursorCase>
{ };

TEST_P(FillCursorTest, MovesIntoTheFilledText)
{
    // In "%%0 %%1|" the bare text is " |", with the cursor at 2 and the selection end at 1.
    // Filling in "aa" and "bbb" moves the cursor to 2 + 2 + 3 = 7, and the selection end, which
    // lies in front of the second field, to 1 + 2 = 3.
    const CursorCase &fill = GetParam();
    VLQSExpansionEngine engine;
    // No expansion pass runs in this test, so the flags that a pass would set are given by hand.
    engine.setPositionAfterFillForTesting(fill.cursorAfterFill, fill.selectionEndAfterFill);
    auto expansion = markedUp(fill.plain, fill.fields);
    expansion->setCursorPosition(fill.cursor);
    expansion->setSelectionEnd(fill.selectionEnd);
    // Removing the section takes its 8 characters and one line break, so position 20 becomes 11,
    // while a position at its start or inside it becomes NotFound. Once the cursor is lost or was
    // never set, the selection end keeps its old number. A field inside a removed section adds
    // nothing: its value's length must not be counted.
    ASSERT_TRUE(engine.doFillReplacements(expansion, fill.entries, nullptr, nullptr, nullptr));
    EXPECT_EQ(expansion->cursorPosition(), fill.movedCursor);
    EXPECT_EQ(expansion->selectionEnd(), fill.movedSelectionEnd);
}

// Offsets count the text without markers: "Line1\nOptional\nLine2" for the section below.
INSTANTIATE_TEST_SUITE_P(Cases, FillCursorTest,
    ::testing::Values(
        CursorCase {"AfterFieldWithFlag", "%%0", {textField("A")}, {"A=Hello"}, 0, NotFound, true, false, 5, NotFound},
        CursorCase {
            "AfterFieldWithoutFlag", "%%0", {textField("A")}, {"A=Hello"}, 0, NotFound, false, false, 0, NotFound},
        CursorCase {"SelectionEndOwnFlag", "%%0 end", {textField("A")}, {"A=Hello"}, 0, 0, false, true, 0, 5},
        CursorCase {"AfterTwoFields", "%%0 %%1|", {textField("A"), textField("B")}, {"A=aa", "B=bbb"}, 2, 1, false,
            false, 7, 3},
        CursorCase {"InsideUntickedSection", lines, {section("S", 0)}, {}, 8, 20, false, false, NotFound, 20},
        CursorCase {"AfterUntickedSection", lines, {section("S", 0)}, {}, 20, 8, false, false, 11, NotFound},
        CursorCase {"SelectionEndAtSectionStart", lines, {section("S", 0)}, {}, 3, 6, false, false, 3, NotFound},
        CursorCase {"TickedSectionMovesNothing", lines, {section("S", 0)}, {"S=on"}, 20, 8, false, false, 20, 8},
        CursorCase {"FieldAfterRemovedSection", "%%0xx%end%0%%1", {section("S", 0), textField("A")}, {"A=v"}, 2,
            NotFound, true, false, 1, NotFound},
        CursorCase {"FieldInsideRemovedSectionMovesNothing", "%%0[%%1]%end%0 tail", {section("S", 0), textField("A")},
            {"A=vvv"}, 7, NotFound, false, false, 5, NotFound},
        CursorCase {
            "NoCursorMovesNothing", "%%0 end", {textField("A")}, {"A=Hello"}, NotFound, 4, false, false, NotFound, 4}),
    [](const ::testing::TestParamInfo<CursorCase> &info) { return std::string(info.param.label); });

TEST(FillFormattedTextTest, ValuesTakeTheAttributesOfTheirMarker)
{
    // The two attributes only need to differ, so that the test can tell from which piece of text
    // the inserted value took its formatting.
    const QVariantMap bold {{platform::AttributeName::StrokeWidth, -3.0}};
    const QVariantMap plain {{platform::AttributeName::Kern, 0.5}};
    platform::AttributedString marked;
    marked.append(QStringLiteral("Dear "), plain);
    marked.append(QStringLiteral("%%0"), bold);
    marked.append(QStringLiteral(",\n%%1PS%end%1\nbye"), plain);

    VLQSExpansionEngine engine;
    // The plain text is taken from the formatted one, so both hold the same markers at the same
    // offsets.
    auto expansion = markedUp(marked.string(), {textField("Name"), section("PS", 1)});
    expansion->setFormattedText(marked);
    QString filledPlain;
    platform::AttributedString filled;
    platform::AttributedString rtfd(QStringLiteral("untouched"));
    ASSERT_TRUE(engine.doFillReplacements(expansion, {"Name=Ada"}, &filledPlain, &filled, &rtfd));

    platform::AttributedString expected;
    expected.append(QStringLiteral("Dear "), plain);
    expected.append(QStringLiteral("Ada"), bold);
    expected.append(QStringLiteral(",\nbye"), plain);
    EXPECT_EQ(filled, expected);
    // Both texts must lose the section and the same line break, or offsets into one would no
    // longer fit the other.
    EXPECT_EQ(filledPlain, expected.string());
    // The record was given no text of this third kind, so its output keeps what it held although a
    // pointer was passed.
    EXPECT_EQ(rtfd.string(), "untouched");
}

TEST(ReplaceMarkerTest, MovesKeyPressesAfterEachMarker)
{
    // "a%%0b%%0c": key presses before the text, at the first marker, at "b" and at "c".
    QVariantList keyPresses;
    // The value is one character shorter than its marker. The point at 4 follows one marker and
    // moves to 3, the point at 8 follows two and moves to 6, and the point at 1, right at the
    // first marker, stays.
    for (quint64 point : {0, 1, 4, 8})
        keyPresses.append(QVariantMap {{"keyName", "tab"}, {"insertionPoint", point}});
    QString text("a%%0b%%0c");
    platform::AttributedString formatted(text);
    VLQSExpansionEngine::replaceMarker("%%0", "XY", &text, &formatted, nullptr, &keyPresses);
    EXPECT_EQ(text, "aXYbXYc");
    EXPECT_EQ(formatted.string(), "aXYbXYc");
    QList<quint64> points;
    for (const QVariant &keyPress : keyPresses)
        points.append(keyPress.toMap().value("insertionPoint").toULongLong());
    EXPECT_EQ(points, (QList<quint64> {0, 1, 3, 6}));

    // A value holding the marker is not searched again.
    QString repeated("a%%0b");
    // Starting the search again from the beginning would never end, as each replacement brings in
    // two more markers. The null arguments show that the formatted texts and key presses are
    // optional.
    VLQSExpansionEngine::replaceMarker("%%0", "%%0%%0", &repeated, nullptr, nullptr, nullptr);
    EXPECT_EQ(repeated, "a%%0%%0b");
}

} // namespace
