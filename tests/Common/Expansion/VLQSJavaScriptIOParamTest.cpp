/*
 * Runs scripts against a record and checks the text they yield, what they see and change through
 * the Quillspinner object, and how failures end. run() hands a source straight to the record,
 * while expand() reaches scripts through snippets installed beforehand. Scripts of one record
 * share their globals, the clipboard text once read and the time budget; a new record starts
 * afresh. Script errors, time-outs and failures of the host come back as text, so the tests
 * compare strings and expect no exception.
 */
#include "Common/Expansion/VLQSJavaScriptIOParam.h"

#include "ExpansionTestSupport.h"

#include <chrono>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using qstest::ExpansionTest;
using qstest::makeSnippet;
using qstest::SnippetPtr;

// Counts what scripts read and write, and fails on demand.
class CountingPasteboard : public VLQSPasteboardProvider
{
public:
    // Without a value the clipboard holds no text, which differs from holding an empty one.
    std::optional<QString> text;
    int reads = 0;
    int writes = 0;
    bool failReads = false;
    // Counts the read before it can fail.
    std::optional<QString> pasteboardStringContent() override
    {
        ++reads;
        if (failReads)
            throw std::runtime_error("clipboard gone");
        return text;
    }
    // A missing value is stored as an empty text, so after a write the clipboard holds text
    // whatever was passed.
    void updatePasteboard(const std::optional<QString> &value) override
    {
        ++writes;
        text = value.value_or(QString(""));
    }
};

class VLQSJavaScriptIOParamTest : public ExpansionTest
{
protected:
    // The limit belongs to the class and not to a record, so the 250 ms set in one test would
    // otherwise hold for the tests that follow.
    void TearDown() override
    {
        VLQSExpansion::setScriptTimeLimit(0ms);
        ExpansionTest::TearDown();
    }

    // The abbreviation entered is the word typed, unlike the snippet's own, so a test can tell
    // which of the two a script sees. The clipboard is shared by the records of a test, so its
    // counters add up across them.
    VLQSExpansion::Ptr record(const SnippetPtr &snippet = nullptr)
    {
        auto expansion = snippet ? VLQSExpansion::expansionWithSnippet(snippet, QStringLiteral("typed"))
                                 : VLQSExpansion::expansionWithPlainText(QString());
        expansion->setPasteboardDelegate(m_clipboard);
        return expansion;
    }
    // Passes no snippet, which is why the failure text expected further down has an empty name
    // between its quotes.
    static QString run(const VLQSExpansion::Ptr &expansion, const QString &source)
    {
        return expansion->doJavaScriptInContext(source, nullptr);
    }

    std::shared_ptr<CountingPasteboard> m_clipboard = std::make_shared<CountingPasteboard>();
};

TEST_F(VLQSJavaScriptIOParamTest, ScriptsSeeOnlyTheFunctionAndTheSevenProperties)
{
    const auto expansion = record();
    // Names are listed in the order in which the object got them, so reordering the properties
    // changes this text as well.
    EXPECT_EQ(run(expansion, QStringLiteral("Object.getOwnPropertyNames(Quillspinner).join()")),
        QStringLiteral("appendOutput,triggeringAbbreviation,ignoreOutput,baseDate,adjustedDate,pasteboardText,"
                       "expansionContext,filledValues"));
    // The object is plain and frozen: names a Qt object would offer, such as deleteLater, are
    // undefined, and the assignment to extra is dropped without an error because the script is not
    // in strict mode. Freezing leaves setters working, so assignments to ignoreOutput and the like
    // still take effect.
    EXPECT_EQ(run(expansion,
                  QStringLiteral("var q = Quillspinner, p = Object.getPrototypeOf(q);"
                                 "[Object.isFrozen(q), p === Object.prototype, q.appendOutput.length,"
                                 " typeof q.objectName, typeof q.deleteLater, typeof q.expansionOutput,"
                                 " typeof q.applyPasteboardChanges, (q.extra = 1, typeof q.extra)].join()")),
        QStringLiteral("true,true,1,undefined,undefined,undefined,undefined,undefined"));
}

TEST_F(VLQSJavaScriptIOParamTest, ResultRules)
{
    // ignoreOutput empties the result. Otherwise appended output, if not empty, wins over both the
    // value and an exception; failing that, the exception gives its text or the value is
    // converted, with undefined giving nothing. So appending a and then throwing gives a, while an
    // empty append followed by 5 gives 5. The base date of 14:07:09, five hours behind UTC, reads
    // 19:07:09 in UTC.
    const struct
    {
        const char *source;
        const char *result;
    } cases[] = {
        {"Quillspinner.appendOutput('a'); 'b'", "a"},
        {"6 * 7", "42"},
        {"null", "null"},
        {"undefined", ""},
        {"var unused = 1", ""},
        {"Quillspinner.appendOutput('a'); throw new Error('late')", "a"},
        {"throw new Error('early')", "JavaScript Exception: Error: early"},
        {"throw 'plain'", "JavaScript Exception: plain"},
        {"throw {toString: function () { return 'object'; }}", "JavaScript Exception: object"},
        {"}{", "JavaScript Exception: SyntaxError: Unexpected token `}'"},
        {"Quillspinner.appendOutput('a'); Quillspinner.ignoreOutput = true; 'b'", ""},
        {"Quillspinner.appendOutput(''); 5", "5"},
        // Appended values convert as String() does.
        {"var q = Quillspinner; q.appendOutput(12); q.appendOutput(null); q.appendOutput(undefined);"
         "q.appendOutput([1, 2]); q.appendOutput({toString: function () { return 'o'; }}); q.appendOutput(true)",
            "12nullundefined1,2otrue"},
        {"Quillspinner.triggeringAbbreviation + '|' + Quillspinner.expansionContext", "|"},
        {"var b = Quillspinner.baseDate; [b instanceof Date, b.toISOString(),"
         " Quillspinner.adjustedDate.getTime() === b.getTime()].join()",
            "true,2024-03-05T19:07:09.000Z,true"},
        {"Quillspinner.filledValues", "null"},
        // The value or exception is converted after the output is read, so output its conversion makes is lost.
        {"({toString: function () { Quillspinner.appendOutput('x'); return 'v'; }})", "v"},
        {"throw {toString: function () { Quillspinner.appendOutput('x'); return 'e'; }}", "JavaScript Exception: e"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        // A new record per row keeps globals such as q out of the next row.
        const auto expansion = record();
        EXPECT_EQ(run(expansion, QString::fromUtf8(c.source)), QString::fromUtf8(c.result));
        // An empty source makes no context.
        EXPECT_EQ(expansion->javaScriptContext() == nullptr, *c.source == '\0');
    }
}

TEST_F(VLQSJavaScriptIOParamTest, RecordValuesReachTheScript)
{
    const auto expansion = record(makeSnippet(QStringLiteral("sig"), QString(), 0, 4));
    expansion->setTargetApplicationBundleID(QStringLiteral("com.quillspinner.preview"));
    expansion->setFillValuesForJS(QVariantMap {{QStringLiteral("name"), QStringLiteral("Ann")}});
    // triggeringAbbreviation gives sig, the abbreviation of the snippet, and not the one entered.
    // The filled values arrive as an ordinary object.
    EXPECT_EQ(run(expansion,
                  QStringLiteral("var v = Quillspinner.filledValues;"
                                 "[Quillspinner.triggeringAbbreviation, Quillspinner.expansionContext,"
                                 " Object.getPrototypeOf(v) === Object.prototype, v.name].join()")),
        QStringLiteral("sig,com.quillspinner.preview,true,Ann"));
}

TEST_F(VLQSJavaScriptIOParamTest, ScriptsOfOneExpansionShareGlobalsButNotResults)
{
    const auto expansion = record();
    EXPECT_EQ(run(expansion,
                  QStringLiteral("var count = 1; Quillspinner.appendOutput('one'); Quillspinner.ignoreOutput = true")),
        QString(""));
    // ignoreOutput and the output of the first run are reset, or this would give nothing or start
    // with one; the global count survives.
    EXPECT_EQ(run(expansion, QStringLiteral("Quillspinner.appendOutput('two' + count); Quillspinner.ignoreOutput")),
        QStringLiteral("two1"));
    EXPECT_EQ(run(expansion, QStringLiteral("throw 'x'")), QStringLiteral("JavaScript Exception: x"));
    // The exception of the run before is not read again.
    EXPECT_EQ(run(expansion, QStringLiteral("undefined")), QString(""));
    EXPECT_EQ(run(record(), QStringLiteral("typeof count")), QStringLiteral("undefined"));
}

TEST_F(VLQSJavaScriptIOParamTest, LaterExpansionsStartFromAFreshEngine)
{
    // One expansion after the other, so that the second may run where the first ran.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto expansion = record();
        // var count is hoisted without a value, so typeof count gives undefined in a new engine,
        // but would give number if a global of an earlier round were left.
        EXPECT_EQ(run(expansion,
                      QStringLiteral("var seen = typeof count; var count = 1; Object.prototype.mark = 1;"
                                     " Array.prototype.join = function () { return 'changed'; }; seen")),
            QStringLiteral("undefined"));
        // Within the same record the replaced join() and the global count are still in force.
        EXPECT_EQ(run(expansion, QStringLiteral("[1, 2].join() + count")), QStringLiteral("changed1"));
    }
}

TEST_F(VLQSJavaScriptIOParamTest, NestedScriptRunsOncePerDateAndMovesLaterDates)
{
    installSnippets(
        {makeSnippet(QStringLiteral("js"),
             QStringLiteral("runs = (typeof runs == 'undefined' ? 0 : runs) + 1; 'run' + runs + ' %date:d%'"), 0, 4),
            makeSnippet(QStringLiteral("tomorrow"),
                QStringLiteral("var d = Quillspinner.adjustedDate; d.setDate(d.getDate() + 1);"
                               "Quillspinner.adjustedDate = d; ''"),
                0, 4)});
    // The counter lives in the globals of the expansion, so it shows real runs: the second
    // reference reuses run1, and the shifted date causes run2 with day 6.
    EXPECT_EQ(expand(QStringLiteral("%snippet:js% %snippet:js% %@+1D%snippet:js%")).plain,
        QStringLiteral("run1 5 run1 5 run2 6"));
    // The script writes back the date it moved, so the %date:d% after it follows. The new date
    // also makes the second reference run again rather than reuse the first result: 5, 6, 7. The
    // closing '' keeps the script from adding text.
    EXPECT_EQ(expand(QStringLiteral("%date:d% %snippet:tomorrow%%date:d% %snippet:tomorrow%%date:d%")).plain,
        QStringLiteral("5 6 7"));
}

TEST_F(VLQSJavaScriptIOParamTest, PasteboardIsReadOnceAndWrittenOnlyWhenSet)
{
    m_clipboard->text = QStringLiteral("clip");
    auto expansion = record();
    EXPECT_EQ(run(expansion, QStringLiteral("Quillspinner.pasteboardText + Quillspinner.pasteboardText")),
        QStringLiteral("clipclip"));
    m_clipboard->text = QStringLiteral("changed");
    // The record keeps the text it read first, so a change made outside between two scripts stays
    // unseen.
    EXPECT_EQ(run(expansion, QStringLiteral("Quillspinner.pasteboardText")), QStringLiteral("clip"));
    EXPECT_EQ(m_clipboard->reads, 1);
    EXPECT_EQ(m_clipboard->writes, 0);

    const struct
    {
        const char *source;
        const char *read;
        const char *clipboard;
    } writes[] = {
        {"Quillspinner.pasteboardText = 'new'; Quillspinner.pasteboardText", "new", "new"},
        {"Quillspinner.pasteboardText = null; Quillspinner.pasteboardText", "", ""},
    };
    // A write reaches the clipboard once and is read back by the same script. null is stored as an
    // empty text, and the script reads an empty text too.
    for (const auto &c : writes) {
        SCOPED_TRACE(c.source);
        m_clipboard->text = QStringLiteral("clip");
        m_clipboard->writes = 0;
        EXPECT_EQ(run(record(), QString::fromUtf8(c.source)), QString::fromUtf8(c.read));
        EXPECT_EQ(m_clipboard->text, QString::fromUtf8(c.clipboard));
        EXPECT_EQ(m_clipboard->writes, 1);
    }

    // No text yet: asked again at the next read.
    m_clipboard->text.reset();
    m_clipboard->reads = 0;
    expansion = record();
    EXPECT_EQ(run(expansion, QStringLiteral("Quillspinner.pasteboardText")), QStringLiteral("null"));
    m_clipboard->text = QStringLiteral("late");
    EXPECT_EQ(run(expansion, QStringLiteral("Quillspinner.pasteboardText")), QStringLiteral("late"));
    EXPECT_EQ(m_clipboard->reads, 2);

    // Without a clipboard nothing is read or written.
    expansion = VLQSExpansion::expansionWithPlainText(QString());
    // The script still gets back its own assignment, although there is no clipboard to write it
    // to.
    EXPECT_EQ(run(expansion, QStringLiteral("Quillspinner.pasteboardText = 'x'; typeof Quillspinner.pasteboardText")),
        QStringLiteral("string"));
}

TEST_F(VLQSJavaScriptIOParamTest, HostFailureStopsTheScriptAndBecomesItsText)
{
    m_clipboard->failReads = true;
    // The first source shows that a host failure outranks output appended before it, unlike a
    // script's own exception. The second catches the error inside the script, yet the run still
    // ends with the failure text.
    for (const char *source : {"Quillspinner.appendOutput('a'); Quillspinner.pasteboardText; 'b'",
             "try { Quillspinner.pasteboardText; } catch (e) {} 'swallowed'"}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(run(record(), QString::fromUtf8(source)),
            QStringLiteral("Exception during JavaScript snippet '': std::runtime_error - clipboard gone"));
    }
}

TEST_F(VLQSJavaScriptIOParamTest, RunawayScriptsOfOneExpansionStopWithinOneLimit)
{
    VLQSExpansion::setScriptTimeLimit(250ms);
    // This script appends before it loops for ever, so its output is returned instead of the
    // time-out text. The four that follow append nothing and give the error text.
    QList<SnippetPtr> loops {makeSnippet(
        QStringLiteral("partial"), QStringLiteral("Quillspinner.appendOutput('partial'); for (;;) {}"), 0, 4)};
    QString text = QStringLiteral("%snippet:partial%");
    const QString stopped = QStringLiteral("JavaScript Exception: Error: The script ran too long and was stopped");
    QString expected = QStringLiteral("partial");
    for (int loop = 0; loop < 4; ++loop) {
        loops.append(makeSnippet(QStringLiteral("loop%1").arg(loop), QStringLiteral("while (true) {}"), 0, 4));
        text += QStringLiteral("|%snippet:loop%1%").arg(loop);
        expected += QStringLiteral("|") + stopped;
    }
    installSnippets(loops);
    // A helper process started and waiting, as after any earlier script: its start is no script's time.
    ASSERT_EQ(run(record(), QStringLiteral("1 + 1")), QStringLiteral("2"));
    const auto started = std::chrono::steady_clock::now();
    // One expansion means one record, so the five scripts draw on the same 250 ms.
    const Result result = expand(text);
    // Five limits would be 1250 ms; the budget is shared.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
    EXPECT_EQ(result.plain, expected);

    // The next expansion has a budget of its own.
    EXPECT_EQ(run(record(), QStringLiteral("1 + 1")), QStringLiteral("2"));
    EXPECT_EQ(expand(QStringLiteral("%snippet:partial%")).plain, QStringLiteral("partial"));
}

TEST_F(VLQSJavaScriptIOParamTest, ScriptsThatBreakTheEngineEndWithinTheBudgetAndHarmNothing)
{
    struct Case
    {
        const char *name;
        const char *source;
    };
    // Each of these crashed the expanding process, or held it for ever, when scripts ran inside it.
    const Case cases[] = {
        {"cyclic join", "var a = ['x']; a.push(a); a.join(',')"},
        // This engine has no flat(); joining the same nesting recurses as deep.
        {"deep flat", "var a = []; for (var i = 0; i < 1000000; ++i) a = [a]; a.flat ? a.flat(Infinity) : a.join()"},
        {"looping toString", "({toString() { for (;;) {} }})"},
        {"thrown looping toString", "throw {toString() { for (;;) {} }}"},
        {"proxy", "new Proxy({}, {get() { for (;;) {} }})"},
        {"huge split", "'a'.repeat(1 << 25).split('')"},
    };
    // This test sets no limit of its own and works with the one in force.
    const auto budget = VLQSExpansion::scriptTimeLimit();
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const auto started = std::chrono::steady_clock::now();
        const QString result = run(record(), QString::fromUtf8(test.source));
        // The extra half second allows for the work around the script, such as handing back its
        // text.
        EXPECT_LT(std::chrono::steady_clock::now() - started, budget + 500ms);
        // Compares the start alone, so a row may end in a time-out or in another engine failure.
        EXPECT_TRUE(result.startsWith(QStringLiteral("JavaScript Exception: "))) << result.toStdString();
        // The process goes on, and so do scripts.
        const auto expansion = record();
        EXPECT_EQ(run(expansion, QStringLiteral("Quillspinner.appendOutput('still'); 'here'")).toStdString(), "still");
        EXPECT_EQ(
            run(expansion, QStringLiteral("[1, 2, 3].map(function (x) { return 2 * x; }).join('')")).toStdString(),
            "246");
    }
}

TEST_F(VLQSJavaScriptIOParamTest, AScriptThatBreaksTheEngineLeavesWhatItAppendedAndStopsLaterScripts)
{
    const auto expansion = record();
    // The array contains itself, so join() recurses without end. The text appended before that is
    // returned in place of an error, as with an ordinary exception.
    EXPECT_EQ(run(expansion, QStringLiteral("Quillspinner.appendOutput('before'); var a = [0]; a.push(a); a.join()")),
        QStringLiteral("before"));
    // Same record, whose engine has broken: the script gives an error text instead of its value.
    const QString later = run(expansion, QStringLiteral("'after'"));
    EXPECT_TRUE(later.startsWith(QStringLiteral("JavaScript Exception: "))) << later.toStdString();
    // The failed second script leaves the output of the first in place.
    EXPECT_EQ(expansion->javaScriptIOParam()->expansionOutput(), QStringLiteral("before"));
}

} // namespace
