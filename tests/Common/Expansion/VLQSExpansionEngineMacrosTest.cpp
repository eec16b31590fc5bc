/*
 * Checks the scanner that replaces date codes, date arithmetic, clipboard and nested snippet
 * macros in a text. The fixture's scan() fixes the current date, prepares the engine and runs the
 * scanner in place on a copy of the text, and checkTable() does this for rows of input and
 * expected output. Locale, clipboard text and installed snippets are fixture state that a test
 * sets before it scans. The last test calls the scanner on attributed text directly, since there
 * the attributes of the replacement matter and not its wording.
 */
#include "Common/Expansion/VLQSExpansionEngine.h"

#include "ExpansionTestSupport.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "tests/Common/Library/LogLines.h"

namespace {

using qstest::ExpansionTest;
using qstest::makeSnippet;

// Adds a direct way to the scanner, so that the other steps of an expansion don't affect the
// results.
class VLQSExpansionEngineMacrosTest : public ExpansionTest
{
protected:
    // The scanner alone over a bare text, under the given base date.
    QString scan(const QString &text, const QString &base = QStringLiteral("2024-03-05T14:07:09-05:00"),
        bool scriptSource = false)
    {
        // The base date is set on each call, so rows can't influence one another through it. The
        // default is a Tuesday afternoon in New York winter time.
        setNow(base);
        QString result = text;
        const auto record = VLQSExpansion::expansionWithPlainText(text);
        m_engine.prep();
        // The scanner changes its first argument in place, which is why the caller's text is
        // copied beforehand.
        m_engine.qsReplaceMacrosIn(result, nullptr, record, scriptSource);
        return result;
    }

    struct Case
    {
        const char *text;
        // UTF-16 text, so that a table can spell out umlauts and Arabic digits directly.
        const char16_t *expected;
    };

    void checkTable(const QList<Case> &cases)
    {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(scan(QString::fromUtf8(c.text)), QString::fromUtf16(c.expected));
        }
    }
};

TEST_F(VLQSExpansionEngineMacrosTest, UsEnglishTable)
{
    // The clipboard text holds a date code on purpose: if the scanner read inserted text again,
    // "a%db" would turn into "a05b".
    m_pasteboard->text = QStringLiteral("a%db");
    // Rows near the edge of the syntax matter most. "%%%d" is an escaped percent sign followed by
    // a code and gives "%05". "%date" without a colon is read as %d plus "ate". A 1 after the
    // percent sign drops the leading zero, so %1m gives 3. Unknown words, fill-in and key macros
    // and cursor markers pass through unchanged, and scanning goes on after a closed one, as
    // "%key:tab% %d" shows.
    checkTable({
        {"100% and 50% off", u"100% and 50% off"},
        {"50%-", u"50%-"},
        {"%%d", u"%d"},
        {"%%%d", u"%05"},
        {"%Y-%m-%d", u"2024-03-05"},
        {"%dth", u"05th"},
        {"%A,", u"Tuesday,"},
        {"%a %b %B %e %1m %j %y", u"Tue Mar March 5 3 065 24"},
        {"%H:%M:%S %1H %I %1I %1M %1S %p", u"14:07:09 14 02 2 7 9 PM"},
        {"%Z %z", u"New York Time -0500"},
        {"%date:yyyy-MM-dd%", u"2024-03-05"},
        {"%DATE:yyyy-MM-dd%", u"2024-03-05"},
        {"%date:hh:mm a%", u"02:07 PM"},
        {"%date", u"05ate"},
        {"x%date", u"x05ate"},
        {"%datex", u"05atex"},
        {"%@+1D%A", u"Wednesday"},
        {"%@+1D-2h%date:yyyy-MM-dd HH:mm%", u"2024-03-05 12:07"},
        {"%@+1x%A", u"%@+1xTuesday"},
        {"%@%A", u"%@Tuesday"},
        {"%@+-1D%A", u"Monday"},
        {"%vacation", u"%vacation"},
        {"%filltext:name=x% %d", u"%filltext:name=x% 05"},
        {"%key:tab% %d", u"%key:tab% 05"},
        {"%fill %d", u"%fill %d"},
        {"%fill", u"%fill"},
        {"%|%\\%<%>%^%v", u"%|%\\%<%>%^%v"},
        {"%1", u"%1"},
        {"%clipboard", u"a%db"},
        {"[%Clipboards]", u"[a%dbs]"},
        {"%PASTEBOARD!", u"a%db!"},
    });
    // With no text on the clipboard the macro is removed, not left standing.
    m_pasteboard->text.reset();
    checkTable({{"<%clipboard>", u"<>"}});
}

TEST_F(VLQSExpansionEngineMacrosTest, OtherLocales)
{
    // The locale changes month and day names, but adding a month still works on the calendar date,
    // so March 5 becomes April 5.
    setLocale(QStringLiteral("de_DE"));
    checkTable({
        {"%A, %e. %B %Y", u"Dienstag, 5. März 2024"},
        {"%date:EEEE, d. MMMM%", u"Dienstag, 5. März"},
        {"%@+1M%date:dd.MM.yyyy%", u"05.04.2024"},
    });
    // Only the 12-hour and K/k hour tokens keep Latin digits; every other field uses the locale's digits.
    setLocale(QStringLiteral("ar_EG"));
    checkTable({
        {"%date:hh:mm%", u"02:٠٧"},
        {"%date:h|k|KK%", u"2|14|02"},
        {"%date:HH|H|K%", u"١٤|١٤|٢"},
        {"%I %1I", u"02 2"},
        {"%H %1H %M %d", u"١٤ ١٤ ٠٧ ٠٥"},
    });
}

// Days, months and years move the calendar date and keep the clock time, while hours, minutes and
// seconds count as elapsed time. Noon on March 9, 2024 plus one day is noon, but plus 24 hours
// it's 13:00, since the clocks go forward in between. A day missing in the target month becomes
// its last day, so January 31 plus a month is February 29 or 28.
TEST_F(VLQSExpansionEngineMacrosTest, DateArithmeticTable)
{
    // The zone name is printed to make a change between winter and summer time visible in the
    // result.
    const QString pattern = QStringLiteral("%date:yyyy-MM-dd HH:mm z%");
    struct Arithmetic
    {
        const char *what;
        const char *base;
        const char *terms;
        const char *expected;
    };
    // The limits are the years 1 and 9999: from 2024, +7975Y is the last accepted step and +7976Y
    // the first refused. 4294967297 is 2 to the power of 32 plus 1, so cutting it to 32 bits would
    // add a single day. When a later term is refused, as in "%@+1D+9223372036854775808D", the
    // first still counts and only the text from the second plus sign remains.
    const QList<Arithmetic> cases {
        {"month end into a leap February", "2024-01-31T12:00:00-05:00", "%@+1M", "2024-02-29 12:00 EST"},
        {"month end into a common February", "2023-01-31T12:00:00-05:00", "%@+1M", "2023-02-28 12:00 EST"},
        {"leap day plus a year", "2024-02-29T12:00:00-05:00", "%@+1Y", "2025-02-28 12:00 EST"},
        {"onto the leap day", "2024-02-28T12:00:00-05:00", "%@+1D", "2024-02-29 12:00 EST"},
        {"back over a month end", "2024-03-01T12:00:00-05:00", "%@-1D", "2024-02-29 12:00 EST"},
        {"spring change, a day keeps the clock", "2024-03-09T12:00:00-05:00", "%@+1D", "2024-03-10 12:00 EDT"},
        {"spring change, 24 hours do not", "2024-03-09T12:00:00-05:00", "%@+24h", "2024-03-10 13:00 EDT"},
        {"autumn change, a day keeps the clock", "2024-11-02T12:00:00-04:00", "%@+1D", "2024-11-03 12:00 EST"},
        {"autumn change, 24 hours do not", "2024-11-02T12:00:00-04:00", "%@+24h", "2024-11-03 11:00 EST"},
        {"minutes and seconds", "2024-03-05T14:07:09-05:00", "%@+90m", "2024-03-05 15:37 EST"},
        {"only the last term counts", "2024-03-05T14:07:09-05:00", "%@+1D-2h", "2024-03-05 12:07 EST"},
        {"seconds beyond 32 bits as elapsed time", "2024-03-05T14:07:09-05:00", "%@+3000000000s",
            "2119-03-30 20:27 EDT"},
        {"to the last year", "2024-03-05T14:07:09-05:00", "%@+7975Y", "9999-03-05 14:07 EST"},
        {"to the first year", "2024-03-05T14:07:09-05:00", "%@-2023Y", "0001-03-05 14:07 GMT-4:56:02"},
        // Terms out of range count for nothing and stop the reading; the text after them stays.
        {"years past 9999", "2024-03-05T14:07:09-05:00", "%@+7976Y", "%@+7976Y2024-03-05 14:07 EST"},
        {"years before 1", "2024-03-05T14:07:09-05:00", "%@-2024Y", "%@-2024Y2024-03-05 14:07 EST"},
        {"ICU would wrap this", "2024-03-05T14:07:09-05:00", "%@+2000000000Y", "%@+2000000000Y2024-03-05 14:07 EST"},
        {"more than 64 bits", "2024-03-05T14:07:09-05:00", "%@+1D+9223372036854775808D",
            "+9223372036854775808D2024-03-06 14:07 EST"},
        {"64 bits of hours", "2024-03-05T14:07:09-05:00", "%@-9223372036854775808h",
            "%@-9223372036854775808h2024-03-05 14:07 EST"},
        {"days that 32 bits would cut to one", "2024-03-05T14:07:09-05:00", "%@+4294967297D",
            "%@+4294967297D2024-03-05 14:07 EST"},
        {"days past 9999", "2024-03-05T14:07:09-05:00", "%@+3000000D", "%@+3000000D2024-03-05 14:07 EST"},
        {"hours past 9999", "2024-03-05T14:07:09-05:00", "%@+80000000h", "%@+80000000h2024-03-05 14:07 EST"},
    };
    for (const Arithmetic &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scan(QString::fromUtf8(c.terms) + pattern, QString::fromUtf8(c.base)), QString::fromUtf8(c.expected));
    }
}

// In script source a percent sign may belong to the script, so %Y stays, while the long %date:…%
// form and the arithmetic before it still work: the 5th plus one day gives 6.
TEST_F(VLQSExpansionEngineMacrosTest, ScriptSourceKeepsOldStyleCodes)
{
    EXPECT_EQ(scan(QStringLiteral("%Y %date:yyyy% %@+1D%date:d%"), QStringLiteral("2024-03-05T14:07:09-05:00"), true),
        QStringLiteral("%Y 2024 6"));
}

TEST_F(VLQSExpansionEngineMacrosTest, InsertedTextIsNotRescanned)
{
    // A clipboard text holding macros comes in as it is.
    m_pasteboard->text = QStringLiteral("%Y %snippet:n% %%");
    // The snippet named on the clipboard really exists, so a second scan would show up as "nested"
    // in the result.
    installSnippets({makeSnippet(QStringLiteral("n"), QStringLiteral("nested"))});
    EXPECT_EQ(scan(QStringLiteral("%clipboard %d")), QStringLiteral("%Y %snippet:n% %% 05"));
    // Nor is a nested snippet's result searched for codes again.
    installSnippets({makeSnippet(QStringLiteral("n"), QStringLiteral("%%d"))});
    // The nested expansion turns "%%d" into "%d". Reading that once more would give 05.
    EXPECT_EQ(scan(QStringLiteral("%snippet:n%")), QStringLiteral("%d"));
}

TEST_F(VLQSExpansionEngineMacrosTest, NestedSnippetMacros)
{
    // The last argument is the snippet's type: 3 gives the shell script message below, 2 the
    // AppleScript one and 4 the one for JavaScript for Automation.
    auto shell = makeSnippet(QStringLiteral("sh"), QStringLiteral("ls"), 0, 3);
    auto apple = makeSnippet(QStringLiteral("as"), QStringLiteral("beep"), 0, 2);
    auto jsa = makeSnippet(QStringLiteral("jsa"), QStringLiteral("// JSA\nx"), 0, 4);
    installSnippets({makeSnippet(QStringLiteral("sig"), QStringLiteral("Best, %A%-")), shell, apple, jsa});
    // A nested snippet has its own codes expanded, and the "%-" at its end disappears. A name that
    // isn't installed leaves the macro in the text, though its keyword comes back in lower case.
    // Unclosed and empty macros stay too, and the scan continues after the empty one.
    checkTable({
        {"[%snippet:sig%]", u"[Best, Tuesday]"},
        {"[%SNIPPET:sig%]", u"[Best, Tuesday]"},
        {"[%snippet:nope%]", u"[%snippet:nope%]"},
        {"[%Snippet:nope%]", u"[%snippet:nope%]"},
        {"[%snippet:sig", u"[%snippet:sig"},
        {"[%snippet:%] %d", u"[%snippet:%] 05"},
        {"%snippet:sh%", u"(iOS does not support shell scripting)"},
        {"%snippet:as%", u"(iOS does not support AppleScript)"},
        {"%snippet:jsa%", u"(iOS does not support JavaScript for Automation)"},
    });
    // Set after the table because it stays on for the engine. The ban is checked ahead of the
    // platform limit, so the same snippet now gives a different message.
    m_engine.setProhibitScriptExec(true);
    EXPECT_TRUE(scan(QStringLiteral("%snippet:jsa%")).startsWith(QStringLiteral("(Script snippets are not allowed")));
}

// A macro can span several attribute runs, so the test fixes which one the replacement takes. A
// plain nested snippet takes the attributes found after the first character, a formatted one keeps
// its own, and a date code takes those of its percent sign.
TEST_F(VLQSExpansionEngineMacrosTest, AttributesOfReplacements)
{
    namespace Name = platform::AttributeName;
    const QVariantMap first {{Name::UnderlineStyle, 1}};
    const QVariantMap rest {{Name::StrikethroughStyle, 1}};
    const QVariantMap own {{Name::UnderlineStyle, 2}};
    auto formattedNested = makeSnippet(QStringLiteral("f"), QStringLiteral("F"), 0, 1);
    formattedNested->setFormattedText(platform::AttributedString(QStringLiteral("F"), own));
    installSnippets({makeSnippet(QStringLiteral("p"), QStringLiteral("P")), formattedNested});

    // Gives the percent sign one set of attributes and the rest of the macro another, so the
    // result tells which of them was used.
    const auto macro = [&](const QString &text) {
        platform::AttributedString result(text.left(1), first);
        result.append(text.mid(1), rest);
        return result;
    };
    const auto record = VLQSExpansion::expansionWithPlainText(QString());
    struct Case
    {
        QString text;
        QVariantMap expected;
    };
    for (const Case &c : QList<Case> {{QStringLiteral("%snippet:p%"), rest}, {QStringLiteral("%snippet:f%"), own},
             {QStringLiteral("%Y"), first}}) {
        SCOPED_TRACE(c.text.toStdString());
        platform::AttributedString text = macro(c.text);
        m_engine.prep();
        m_engine.qsReplaceMacrosIn(text, nullptr, record, false);
        // Reading attributes at index 0 needs at least one character, so an empty result has to
        // stop the test here.
        ASSERT_GT(text.length(), 0);
        platform::Range range;
        EXPECT_EQ(text.attributesAtIndex(0, &range), c.expected);
        // The run has to cover the whole replacement; a mix of attributes further on would
        // otherwise go unnoticed.
        EXPECT_EQ(range.length, text.length());
    }
}

} // namespace
