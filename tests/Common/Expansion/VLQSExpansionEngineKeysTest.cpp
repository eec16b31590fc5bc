/*
 * Checks how expansion treats key macros such as %key:tab% and the cursor markers at the end of a
 * snippet. A test hands text, and where needed a mode, a snippet and formatted text, to the
 * fixture's expand(), then reads the plain text, the formatted text, the key presses and the
 * cursor position from the result. Engine settings persist within a test, so they're set before
 * the expansion that depends on them. Some tests also capture the log, because mismatched or
 * malformed input is reported there while the expansion still gives a result.
 */
#include "Common/Expansion/VLQSExpansionEngine.h"

#include "ExpansionTestSupport.h"
#include "tests/Common/Library/LogLines.h"

namespace {

using qstest::ExpansionTest;
using qstest::makeSnippet;

// Cursor position expected when the text holds no %| marker.
constexpr qsizetype NF = VLQSExpansion::NotFound;

// Builds one expected key press. The insertion point is an offset into the expanded text, not into
// the source.
QVariantMap press(const char *name, quint64 at)
{
    return {{QStringLiteral("keyName"), QString::fromLatin1(name)}, {QStringLiteral("insertionPoint"), at}};
}

using VLQSExpansionEngineKeysTest = ExpansionTest;

// A key press is recorded whether or not the target supports key presses; the setting decides only
// if a character is put into the text too. So "Name%key:tab%Address" records tab at 4 both ways,
// but the tab character appears only without support. Esc has no character and leaves nothing in
// the text either way.
TEST_F(VLQSExpansionEngineKeysTest, KeyMacrosBothWays)
{
    struct Case
    {
        QString text;
        bool keyPresses;
        QString expected;
        QVariantList presses;
        qsizetype cursor = NF;
    };
    // Offsets count UTF-16 units: each emoji takes two, so the tab after the first one is at 2 and
    // the cursor after the second at 4. An inserted tab counts as well, which puts the cursor of
    // "x%key:tab%y%|" at 3. A macro without its closing percent sign stays in the text.
    const QList<Case> cases {
        {QStringLiteral("Name%key:tab%Address"), false, QStringLiteral("Name\tAddress"), {press("tab", 4)}},
        {QStringLiteral("Name%key:tab%Address"), true, QStringLiteral("NameAddress"), {press("tab", 4)}},
        {QStringLiteral("a%key:return%b"), true, QStringLiteral("ab"), {press("return", 1)}},
        {QStringLiteral("a%key:return%\nb"), true, QStringLiteral("ab"), {press("return", 1)}},
        {QStringLiteral("a%key:enter%\nb"), false, QStringLiteral("a\rb"), {press("enter", 1)}},
        {QStringLiteral("%KEY:Return%"), false, QStringLiteral("\r"), {press("return", 0)}},
        {QStringLiteral("%keyboard:tab%"), false, QStringLiteral("\t"), {press("tab", 0)}},
        {QStringLiteral("a%key:esc%b"), false, QStringLiteral("ab"), {press("esc", 1)}},
        {QStringLiteral("a%key:esc%b"), true, QStringLiteral("ab"), {press("esc", 1)}},
        {QStringLiteral("a%key:space%b"), false, QStringLiteral("a%key:space%b"), {}},
        {QStringLiteral("a%key%b"), false, QStringLiteral("a%key%b"), {}},
        {QStringLiteral("x%key:tab%y%|"), false, QStringLiteral("x\ty"), {press("tab", 1)}, 3},
        {QStringLiteral("%|x%key:tab%y"), false, QStringLiteral("x\ty"), {press("tab", 1)}, 0},
        {QStringLiteral("\U0001F600%key:tab%\U0001F601%|"), true, QStringLiteral("\U0001F600\U0001F601"),
            {press("tab", 2)}, 4},
        {QStringLiteral("a%key:tab%b%key:tab"), false, QStringLiteral("a\tb%key:tab"), {press("tab", 1)}},
        {QStringLiteral("%key:tab and 50% off"), false, QStringLiteral("%key:tab and 50% off"), {}},
        {QStringLiteral("%key:space%%key:tab%"), false, QStringLiteral("\t"), {press("tab", 0)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.text + (c.keyPresses ? " with key presses" : "")).toStdString());
        // Set for every row, since the engine would otherwise keep the value of the row before.
        m_engine.setSupportsKeyPresses(c.keyPresses);
        const Result result = expand(c.text);
        EXPECT_EQ(result.plain, c.expected);
        EXPECT_EQ(result.keyPresses, c.presses);
        EXPECT_EQ(result.record->cursorPosition(), c.cursor);
    }
}

TEST_F(VLQSExpansionEngineKeysTest, LineBreakAfterAMacroCanStay)
{
    m_engine.setSupportsKeyPresses(true);
    // By default the line break straight after a return macro is swallowed, as the table above
    // expects; with this off it stays in the text.
    m_engine.setAdjustLinebreaksAfterKeyMacros(false);
    EXPECT_EQ(expand(QStringLiteral("a%key:return%\nb")).plain, QStringLiteral("a\nb"));
}

TEST_F(VLQSExpansionEngineKeysTest, FormattedTextFollowsAndShortOneIsRepaired)
{
    Result result = expand(QStringLiteral("a%key:tab%b"), 0, nullptr, std::nullopt,
        platform::AttributedString(QStringLiteral("a%key:tab%b")));
    ASSERT_TRUE(result.formatted);
    EXPECT_EQ(result.formatted->string(), QStringLiteral("a\tb"));

    qstest::startCapturingLog();
    // The formatted text ends inside the macro, with 5 characters against 12 in the plain text.
    // The macro starts at 3, so the leftover "%k" gives way to the tab and both texts agree again.
    result = expand(QStringLiteral("abc%key:tab%"), 0, nullptr, std::nullopt, platform::AttributedString("abc%k"));
    qstest::stopCapturingLog();
    EXPECT_EQ(result.formatted->string(), QStringLiteral("abc\t"));
    EXPECT_TRUE(
        qstest::takeLogLines().join('\n').contains(QStringLiteral("Formatted snippet text shorter than plain?")));

    // Comparing the whole list means that one unclosed macro must produce this one line and no
    // other.
    qstest::startCapturingLog();
    expand(QStringLiteral("a%key:tab"));
    qstest::stopCapturingLog();
    EXPECT_EQ(qstest::takeLogLines(), QStringList {QStringLiteral("Malformed %key macro: a%key:tab")});
}

TEST_F(VLQSExpansionEngineKeysTest, CursorRoutes)
{
    const auto route = makeSnippet(QStringLiteral("r"), QStringLiteral("ab%<%<"));
    // The snippet itself reports two markers, and the expansion below has to remove both from the
    // end of the plain and the formatted text.
    ASSERT_EQ(route->cursor().value_or(QStringList()).size(), 2);
    Result result = expand(QStringLiteral("ab%<%<"), 0, route, std::nullopt, platform::AttributedString("ab%<%<"));
    EXPECT_EQ(result.plain, QStringLiteral("ab"));
    EXPECT_EQ(result.formatted->string(), QStringLiteral("ab"));

    // The emoji is a surrogate pair, so cutting one unit too many would leave half a character.
    const auto astral = makeSnippet(QStringLiteral("r"), QStringLiteral("\U0001F600%v"));
    EXPECT_EQ(expand(QStringLiteral("\U0001F600%v"), 0, astral).plain, QStringLiteral("\U0001F600"));
    // An expansion that no longer ends with a marker keeps its end.
    EXPECT_EQ(expand(QStringLiteral("abcd"), 0, route).plain, QStringLiteral("abcd"));

    // Modes: 2 keeps the markers but still presses keys; 1 takes the markers but keeps the key macros.
    const auto both = makeSnippet(QStringLiteral("r"), QStringLiteral("a%key:tab%b%<"));
    EXPECT_EQ(expand(QStringLiteral("a%key:tab%b%<"), 2, both).plain, QStringLiteral("a\tb%<"));
    EXPECT_EQ(expand(QStringLiteral("a%key:tab%b%<"), 1, both).plain, QStringLiteral("a%key:tab%b"));
}

// Plain and formatted text have the same length here, 4, but the formatted one ends in "XY"
// instead of the marker. Cutting by length alone would lose real text, so it stays whole and the
// mismatch gives one log line.
TEST_F(VLQSExpansionEngineKeysTest, FormattedRouteIsCutOnlyWhereItMatches)
{
    const auto route = makeSnippet(QStringLiteral("r"), QStringLiteral("ab%<"));
    qstest::startCapturingLog();
    const Result result = expand(QStringLiteral("ab%<"), 0, route, std::nullopt, platform::AttributedString("abXY"));
    qstest::stopCapturingLog();
    EXPECT_EQ(result.plain, QStringLiteral("ab"));
    EXPECT_EQ(result.formatted->string(), QStringLiteral("abXY"));
    EXPECT_EQ(qstest::takeLogLines().size(), 1);
}

} // namespace
