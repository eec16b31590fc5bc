/*
 * Drives the SDK's delegate controller through its ways of expanding snippets and checks the text,
 * cursor, script runs and usage counts that result. Whole strings, plain or attributed, come back
 * with their abbreviations replaced; typed text yields an expansion record, or null when nothing
 * expands; static calls expand one given snippet directly. Fill-ins take two steps: a form record
 * is prepared first, then the submitted entries are stored into that same record. The tests
 * install snippets before asking for expansions, and they share process-wide state such as the
 * expansion switch, the script runner, the pasteboards and the snippet store.
 */
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Platform/Services/System/Pasteboard.h"
#include "tests/Common/Expansion/ExpansionTestSupport.h"
#include "tests/Common/Library/LogLines.h"

namespace {

using qstest::makeSnippet;
using qstest::SnippetPtr;

// A preset for the cursor output that equals neither 8 nor NotFound, so finding it afterwards
// proves the call did not write the cursor at all.
constexpr quint64 untouched = 77;

// Fixture that swaps script evaluation for a recorder, so tests can tell whether a script ran, how
// often and with which source text.
class VLQSDelegateControllerTest : public qstest::ExpansionTest
{
protected:
    void SetUp() override
    {
        ExpansionTest::SetUp();
        // The runner echoes its input: a script whose text is "source" yields "ran(source)". It
        // captures this fixture object, so it has to be set again for each test.
        VLQSExpansion::setJavaScriptRunner([this](VLQSExpansion &, const QString &source, const SnippetPtr &) {
            ++m_scriptRuns;
            return QStringLiteral("ran(") + source + u')';
        });
    }
    void TearDown() override
    {
        // The switch is static and one test turns it off; without this reset, later tests in the
        // same process would find expansion disabled.
        VLQSDelegateController::setExpansionEnabled(true);
        ExpansionTest::TearDown();
    }

    static platform::AttributedString plain(const QString &text) { return platform::AttributedString(text); }

    // Starts at zero in each test, because the framework builds a new fixture object per test; the
    // expected counts below are therefore running totals within one test.
    int m_scriptRuns = 0;
};

TEST_F(VLQSDelegateControllerTest, PlainStringExpandsTheAbbreviationThatEndsIt)
{
    // Expands after whitespace only; the longest abbreviation has six characters.
    installSnippets({makeSnippet(QStringLiteral("ttyl"), QStringLiteral("talk to %|you later")),
                        makeSnippet(QStringLiteral("abcdef"), QStringLiteral("six")),
                        makeSnippet(QStringLiteral("yl"), QStringLiteral("YL"))},
        0);
    struct Case
    {
        QString text;
        QString expected;
        // Offset within the expansion, not within the returned string; NotFound when the snippet
        // expands but has no cursor mark.
        quint64 cursor;
    };
    // "talk to " has eight characters before the cursor mark, so the first two rows both expect 8,
    // although in "note ttyl" the expansion itself begins at index 5. "ttyl note" stays as it is
    // because a plain string is expanded at its end, not at its start.
    const QList<Case> cases {
        {QStringLiteral("note ttyl"), QStringLiteral("note talk to you later"), 8},
        {QStringLiteral("ttyl"), QStringLiteral("talk to you later"), 8},
        {QStringLiteral("x abcdef"), QStringLiteral("x six"), quint64(VLQSDelegateController::NotFound)},
        // Refused by the group's rule: the shorter "yl" does not step in.
        {QStringLiteral("notettyl"), QStringLiteral("notettyl"), untouched},
        {QStringLiteral("ttyl note"), QStringLiteral("ttyl note"), untouched},
        {QString(""), QString(""), untouched},
    };
    VLQSDelegateController controller;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Reset for each row, so a cursor written by an earlier row cannot pass for one written by
        // this call.
        quint64 cursor = untouched;
        EXPECT_EQ(controller.stringByExpandingAbbreviations(c.text, &cursor, 0), c.expected);
        EXPECT_EQ(cursor, c.cursor);
    }
    // The text is the first row of the table, which did expand, so the unchanged result can be put
    // down to the switch alone.
    VLQSDelegateController::setExpansionEnabled(false);
    EXPECT_EQ(controller.stringByExpandingAbbreviations(QStringLiteral("note ttyl")), QStringLiteral("note ttyl"));
}

TEST_F(VLQSDelegateControllerTest, LookupsDecideBeforeAnythingExpands)
{
    // The trailing 4 makes this a script snippet: its content goes to the runner instead of being
    // inserted as text.
    auto script = makeSnippet(QStringLiteral("a"), QStringLiteral("source"), 0, 4);
    auto longer = makeSnippet(QStringLiteral("ab"), QStringLiteral("AB"));
    installSnippets({script, longer});
    VLQSDelegateController controller;
    // Both maps begin empty so that the exact comparisons below see just the expansions made in
    // this test.
    controller.setUseCount(QVariantMap());
    controller.setLastUsed(QVariantMap());

    // "a" is a candidate at the same position as "ab": it must not run.
    EXPECT_EQ(controller.stringByExpandingAbbreviations(QStringLiteral("x ab")), QStringLiteral("x AB"));
    EXPECT_EQ(m_scriptRuns, 0);
    EXPECT_EQ(*controller.useCount(), (QVariantMap {{longer->uuidString(), 1}}));
    // The time is read again here, after the expansion, so the equality holds only while the clock
    // stands still between the two.
    EXPECT_EQ(*controller.lastUsed(), (QVariantMap {{longer->uuidString(), platform::Clock::now()}}));

    // A script snippet in a whole string runs once.
    EXPECT_EQ(controller.stringByExpandingAbbreviations(QStringLiteral("x a")), QStringLiteral("x ran(source)"));
    EXPECT_EQ(m_scriptRuns, 1);
    // Unlike the plain form, the attributed form also expands an abbreviation that is followed by
    // more text.
    EXPECT_EQ(controller.attributedStringByExpandingAbbreviations(plain(QStringLiteral("a x"))).string(),
        QStringLiteral("ran(source) x"));
    EXPECT_EQ(m_scriptRuns, 2);
    // One use from the plain string and one from the attributed string: both paths add to the same
    // count.
    EXPECT_EQ(controller.useCount()->value(script->uuidString()), 2);
}

TEST_F(VLQSDelegateControllerTest, TypedAbbreviationIsTheEndThatMatchesAfterCaseMapping)
{
    // "İ" lower-cases to "i" and a combining dot: two units for one.
    const QString dotted = QStringLiteral("i\u0307x");
    struct Case
    {
        QString abbreviation;
        qint32 mode;
        QString text;
        QString typed;
    };
    // The typed form cannot be cut out by the abbreviation's length. In the first row the
    // abbreviation has three units but the text ends in a two-unit match, so taking three would
    // include the space. In the second row the lengths are reversed, and taking two units would
    // lose the "i" and leave its combining dot behind.
    const QList<Case> cases {
        {dotted, 1, QStringLiteral("a \u0130x"), QStringLiteral("\u0130x")},
        {QStringLiteral("\u0130x"), 1, QStringLiteral("a ") + dotted, dotted},
        {QStringLiteral("ab"), 1, QStringLiteral("x AB"), QStringLiteral("AB")},
        {QStringLiteral("ab"), 0, QStringLiteral("x ab"), QStringLiteral("ab")},
    };
    VLQSDelegateController controller;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A longer abbreviation widens the whole strings' search window for the longer typed forms.
        installSnippets({makeSnippet(c.abbreviation, QStringLiteral("E"), c.mode),
            makeSnippet(QStringLiteral("zzzzzz"), QStringLiteral("Z"))});
        // The record keeps the letters as they stand in the text, "AB" for the abbreviation "ab",
        // not the snippet's own spelling.
        const VLQSExpansion::Ptr record = controller.handleAbbreviation(c.text, nullptr);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->enteredAbbreviation(), c.typed);
        // The expected string borrows the first letter of the text: "x AB" must give "x E", while
        // the dotted rows give "a E".
        EXPECT_EQ(
            controller.stringByExpandingAbbreviations(c.text), QStringLiteral("a E").replace(0, 1, c.text.left(1)));
        // Here the expected string is the text without its typed units, plus "E". For the second
        // row that is five units less three, leaving "a ".
        EXPECT_EQ(controller.attributedStringByExpandingAbbreviations(plain(c.text)).string(),
            c.text.left(c.text.size() - c.typed.size()) + u'E');
    }
}

TEST_F(VLQSDelegateControllerTest, AttributedStringExpandsEveryAbbreviationOnce)
{
    // Installed without the second argument that the first test passes as 0, abbreviations here
    // also expand right after a letter, as "brbttyl" shows.
    installSnippets({makeSnippet(QStringLiteral("ttyl"), QStringLiteral("later")),
        makeSnippet(QStringLiteral("brb"), QStringLiteral("back, brb")),
        makeSnippet(QStringLiteral("e"), QStringLiteral("%clipboard"))});
    // With an empty pasteboard the snippet "e" expands to nothing, which is what the "ee x" row
    // depends on.
    platform::Pasteboard::general().setString(QString(""));
    struct Case
    {
        QString text;
        QString expected;
    };
    // In the first row "later" contains an "e", itself an abbreviation; it survives because
    // inserted text is not searched again.
    const QList<Case> cases {
        {QStringLiteral("ttyl brb"), QStringLiteral("later back, brb")},
        // An expansion that ends in an abbreviation is not expanded again.
        {QStringLiteral("brbttyl"), QStringLiteral("back, brblater")},
        // Empty expansions at the start: the position goes back before the text.
        {QStringLiteral("ee x"), QStringLiteral(" x")},
        {QStringLiteral("nix"), QStringLiteral("nix")},
        {QString(""), QString("")},
    };
    VLQSDelegateController controller;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(controller.attributedStringByExpandingAbbreviations(plain(c.text)).string(), c.expected);
    }

    // Plain expansions take the attributes of the first replaced character.
    platform::AttributedString styled(QStringLiteral("a ttyl"));
    // Covers "ttyl", indexes 2 to 5. The replacement "later" is one character longer and ends at
    // index 6, so finding bold there shows that the attribute spans the whole expansion, while
    // index 0 shows that it did not spread to the text before it.
    styled.addAttribute(QStringLiteral("bold"), true, {2, 4});
    const platform::AttributedString result = controller.attributedStringByExpandingAbbreviations(styled);
    EXPECT_EQ(result.string(), QStringLiteral("a later"));
    EXPECT_EQ(result.attributeAtIndex(QStringLiteral("bold"), 6), QVariant(true));
    EXPECT_FALSE(result.attributeAtIndex(QStringLiteral("bold"), 0).isValid());
}

TEST_F(VLQSDelegateControllerTest, TooLargeExpansionsLeaveTheirText)
{
    // A chain of snippets whose expansion grows past what the expander accepts, used to check that
    // each entry point gives up without side effects.
    const QList<SnippetPtr> levels = qstest::doublingChain();
    installSnippets(levels);
    VLQSDelegateController controller;
    controller.setUseCount(QVariantMap());
    qstest::startCapturingLog();
    // Typed, the abbreviation stays as typed.
    EXPECT_FALSE(controller.handleAbbreviation(QStringLiteral("x s0"), nullptr));
    EXPECT_EQ(controller.stringByExpandingAbbreviations(QStringLiteral("x s0")), QStringLiteral("x s0"));
    EXPECT_EQ(controller.attributedStringByExpandingAbbreviations(plain(QStringLiteral("s30 s0"))).string(),
        QStringLiteral("s30 s0"));
    // Both outputs start with values that a failed call must not leave standing: the text has to
    // be cleared and the flag set to false.
    std::optional<platform::AttributedString> formatted = plain(QStringLiteral("stale"));
    bool isFillin = true;
    EXPECT_EQ(VLQSDelegateController::expansionStringForSnippet(levels.first(), &formatted, &isFillin), QString(""));
    qstest::stopCapturingLog();
    // Takes the captured lines without checking them, so they do not remain for a later reader of
    // the log.
    qstest::takeLogLines();
    EXPECT_FALSE(formatted.has_value());
    EXPECT_FALSE(isFillin);
    // A refused expansion does not count as a use of the snippet.
    EXPECT_TRUE(controller.useCount()->isEmpty());
    // Giving up in the middle of nested snippets must also leave the link chain empty, since the
    // same expander serves the controller's next expansion.
    EXPECT_TRUE(controller.expander().linkChain().isEmpty());
}

TEST_F(VLQSDelegateControllerTest, OneOffExpansion)
{
    const SnippetPtr dated = makeSnippet(QStringLiteral("d"), QStringLiteral("on %Y-%m-%d%|"));
    installSnippets({dated, makeSnippet(QStringLiteral("empty"), QString(""))});
    std::optional<platform::AttributedString> formatted;
    // Starts as true so that the false expected below must have been written by the call.
    bool isFillin = true;
    EXPECT_EQ(VLQSDelegateController::expansionStringForSnippet(dated, &formatted, &isFillin),
        QStringLiteral("on 2024-03-05"));
    EXPECT_FALSE(isFillin);
    EXPECT_FALSE(formatted.has_value());
    // A separate object that is never installed: the static call works from the snippet it is
    // handed.
    const SnippetPtr empty = makeSnippet(QStringLiteral("empty"), QString(""));
    isFillin = true;
    EXPECT_EQ(VLQSDelegateController::expansionStringForSnippet(empty, &formatted, &isFillin), QString(""));
    EXPECT_FALSE(isFillin);

    // The typed path: the cursor as caret steps back from the end.
    VLQSDelegateController controller;
    const VLQSExpansion::Ptr record = controller.handleAbbreviation(QStringLiteral("xd"), nullptr);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->plainText(), QStringLiteral("on 2024-03-05"));
    // The cursor mark is the last thing in the snippet, so there are no steps to go back.
    EXPECT_EQ(record->cursorPosStrokes(), 0);
    // Typing the abbreviation of an empty snippet gives no record, whereas the one-off call above
    // returns an empty string.
    EXPECT_FALSE(controller.handleAbbreviation(QStringLiteral("empty"), nullptr));
}

TEST_F(VLQSDelegateControllerTest, FillInFormIsPreparedAndFilledWithOneEngine)
{
    const SnippetPtr letter
        = makeSnippet(QStringLiteral("dear"), QStringLiteral("Dear %filltext:name=Name%,%| <&>\nBye"));
    installSnippets({letter});
    VLQSDelegateController controller;
    controller.setAppGroupIdentifier(QStringLiteral("group.test"));
    // The abbreviation is passed in as typed, and the record must keep "DEAR" even though the
    // snippet spells it "dear".
    const VLQSExpansion::Ptr record = controller.htmlFormExpansionForSnippet(
        letter, QStringLiteral("DEAR"), QStringLiteral("Insert fill-in: dear"), false);
    ASSERT_TRUE(record);
    // The field is held as the placeholder %%0, its index in the field list, until a value is
    // stored; the cursor mark has already been taken out of the text.
    EXPECT_EQ(record->plainText(), QStringLiteral("Dear %%0, <&>\nBye"));
    EXPECT_EQ(record->enteredAbbreviation(), QStringLiteral("DEAR"));
    EXPECT_EQ(record->targetApplicationBundleID(), QStringLiteral("group.test"));
    ASSERT_TRUE(record->fillFieldInfo() && record->fillFieldInfo()->size() == 1);
    ASSERT_TRUE(record->fillinForm());
    const QString &form = *record->fillinForm();
    EXPECT_TRUE(form.contains(QStringLiteral("<form action=\"fillwindow://filled\">"))) << qPrintable(form);
    EXPECT_TRUE(form.contains(QStringLiteral("name=\"Name\""))) << qPrintable(form);
    // The text went through the HTML conversion before the controls went in.
    EXPECT_TRUE(form.contains(QStringLiteral("&lt;&amp;&gt;<br>"))) << qPrintable(form);
    EXPECT_EQ(controller.expander().fillURLScheme(), QStringLiteral("fillwindow"));
    EXPECT_TRUE(controller.expander().supportsFillins());

    // Entries that cannot be applied leave the record as it was.
    EXPECT_FALSE(controller.storeFillTextForExpansion(record, {QStringLiteral("Name")}, true));
    EXPECT_EQ(record->plainText(), QStringLiteral("Dear %%0, <&>\nBye"));

    // Entries arrive in form encoding, so the "+" becomes a space in both the text and the stored
    // value.
    ASSERT_TRUE(controller.storeFillTextForExpansion(record, {QStringLiteral("Name=Ada+Lovelace")}, true));
    EXPECT_EQ(record->plainText(), QStringLiteral("Dear Ada Lovelace, <&>\nBye"));
    EXPECT_EQ(record->fillValuesForJS(), QVariantMap({{QStringLiteral("Name"), QStringLiteral("Ada Lovelace")}}));
    // Steps back from the end to the mark after the comma: a space, "<&>", the line break and
    // "Bye" make 1 + 3 + 1 + 3 = 8. The length of the filled-in name does not matter, as it stands
    // before the mark.
    EXPECT_EQ(record->cursorPosStrokes(), 8);
    EXPECT_EQ(record->selRangeLength(), 0);
    // The result is on the fill pasteboard for the host to read.
    QString filled;
    EXPECT_TRUE(VLQSDelegateController::fetchFillPBText(&filled, nullptr, true, 0));
    EXPECT_EQ(filled, QStringLiteral("Dear Ada Lovelace, <&>\nBye"));
}

TEST_F(VLQSDelegateControllerTest, FillInOfAScriptRunsTheFilledSource)
{
    const SnippetPtr script
        = makeSnippet(QStringLiteral("js"), QStringLiteral("hello %fillpopup:name=Who:a:default=b%"), 0, 4);
    const SnippetPtr empty = makeSnippet(QStringLiteral("none"), QString(""));
    installSnippets({script, empty});
    VLQSDelegateController controller;
    // An empty snippet still yields a record, but one without a form.
    EXPECT_FALSE(controller.htmlFormExpansionForSnippet(empty, QStringLiteral("none"), QString(), false)->fillinForm());

    const VLQSExpansion::Ptr record
        = controller.htmlFormExpansionForSnippet(script, QStringLiteral("js"), QStringLiteral("T"), true);
    ASSERT_TRUE(record->fillinForm());
    // Preparing the form must not run the script, since its source still lacks the chosen value.
    EXPECT_EQ(m_scriptRuns, 0);
    ASSERT_TRUE(controller.storeFillTextForExpansion(record, {QStringLiteral("Who=b")}, false));
    EXPECT_EQ(m_scriptRuns, 1);
    // The popup is replaced by the submitted "b" first, and the runner then receives "hello b" as
    // its source.
    EXPECT_EQ(record->plainText(), QStringLiteral("ran(hello b)"));
    EXPECT_FALSE(record->formattedText());
}

TEST_F(VLQSDelegateControllerTest, InitControllerStartsOneLoadAndEmptiesTheKeyLog)
{
    VLQSDelegateController controller;
    // No value and an empty string are different states here: the key log does not exist until
    // initController creates it empty.
    EXPECT_FALSE(controller.keyLog().has_value());
    EXPECT_EQ(controller.clientAppName(), QStringLiteral("Quillspinner SDK app"));
    controller.initController();
    controller.initController();
    EXPECT_EQ(controller.keyLog(), QString(""));
    EXPECT_EQ(controller.lastRange().location, VLQSDelegateController::NotFound);
    // The load runs as a barrier: a read after it sees it done.
    VLQSSnippetsController::snippetsController()->read([] {});
    EXPECT_TRUE(controller.triedLoad());
    // The store is shared and outlives this controller, so its settings are cleared here rather
    // than left to the tests that follow.
    VLQSSnippetsController::snippetsController()->exclusive(
        [] { VLQSSnippetsController::snippetsController()->clearSettings(); });
}

TEST_F(VLQSDelegateControllerTest, FillInFieldsReachTheRecord)
{
    const SnippetPtr letter = makeSnippet(QStringLiteral("dear"), QStringLiteral("Dear %filltext:name=Who%,"));
    const SnippetPtr script = makeSnippet(QStringLiteral("js"), QStringLiteral("say('%fillpopup:name=P:a:b%')"), 0, 4);
    installSnippets({letter, script});
    bool isFillin = false;
    // The one-off call leaves the placeholder in its text and reports the fill-in through the
    // flag; a caller that does not want formatted text passes null for it.
    EXPECT_EQ(
        VLQSDelegateController::expansionStringForSnippet(letter, nullptr, &isFillin), QStringLiteral("Dear %%0,"));
    EXPECT_TRUE(isFillin);
    // A script runs once its fields are filled in.
    const VLQSExpansion::Ptr record = VLQSDelegateController::oneOffExpansion(script, false);
    ASSERT_TRUE(record && record->fillFieldInfo());
    EXPECT_EQ(record->fillFieldInfo()->size(), 1);
    EXPECT_EQ(m_scriptRuns, 0);

    // Typed into a text object without fill-in support, a field shows its name.
    VLQSDelegateController controller;
    const VLQSExpansion::Ptr typed = controller.handleAbbreviation(QStringLiteral("dear"), nullptr);
    ASSERT_TRUE(typed);
    // The typed path resolves the field to its name in parentheses instead of %%0, and the record
    // then has no field list to fill.
    EXPECT_EQ(typed->plainText(), QStringLiteral("Dear (Who),"));
    EXPECT_FALSE(typed->fillFieldInfo());
}

} // namespace
