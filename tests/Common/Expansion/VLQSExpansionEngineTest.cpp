/*
 * Puts the macro expansion engine through whole passes and checks the text, the cursor positions
 * and the state left behind. The usual path is expand(), which gives back the plain text, the
 * formatted text and the record of the expansion; expandSnippet() adds the snippet and the
 * abbreviation typed for it. References of the form %snippet:name% are resolved among the snippets
 * handed to installSnippets(), so that call comes first. Tests that call formatPlainText(),
 * qsReplaceMacrosIn() or the engine's own expandSnippet() run prep() beforehand. Expected days
 * count from a base date of 5 March 2024.
 */
#include "Common/Expansion/VLQSExpansionEngine.h"

#include "ExpansionTestSupport.h"
#include "tests/Common/Library/LogLines.h"

#include <stdexcept>

namespace {

using qstest::ExpansionTest;
using qstest::makeSnippet;
using qstest::SnippetPtr;

// Position the record reports when a text holds no such marker.
constexpr qsizetype NF = VLQSExpansion::NotFound;

// A clipboard that counts its reads: a nested snippet holding %clipboard shows each time it is scanned.
class CountingPasteboard : public qstest::TestPasteboard
{
public:
    // Set back to zero before a run, so that it counts the scans of that run alone.
    int reads = 0;
    // Returns the same text at each read, so a cached result and a fresh one look alike and the
    // counter is what tells them apart.
    std::optional<QString> pasteboardStringContent() override
    {
        ++reads;
        return QStringLiteral("c");
    }
};

class VLQSExpansionEngineTest : public ExpansionTest
{
protected:
    // The snippet must have a plain text, since the optional is dereferenced here. Runs in mode 0
    // and passes on the typed abbreviation, without which the case is not adapted.
    Result expandSnippet(const SnippetPtr &snippet, const QString &typed)
    {
        return expand(*snippet->plainText(), 0, snippet, typed);
    }
};

// The engine holds its clipboard weakly, so on a new engine lock() gives null until prep() has
// installed one, and the owner must live elsewhere. prep() can run again before a later expansion,
// so it must leave alone a clipboard already set, be it the shared one or the test's own.
TEST_F(VLQSExpansionEngineTest, PrepInstallsTheSharedClipboardOnlyWhenNoneIsSet)
{
    VLQSExpansionEngine engine;
    EXPECT_EQ(engine.fillURLScheme(), QStringLiteral("qstouch-xc"));
    EXPECT_EQ(engine.fillURLLocation(), QStringLiteral("filled"));
    EXPECT_TRUE(engine.adjustLinebreaksAfterKeyMacros());
    EXPECT_FALSE(engine.pasteboardDelegate().lock());
    engine.prep();
    const auto shared = engine.pasteboardDelegate().lock();
    ASSERT_TRUE(shared);
    engine.prep();
    EXPECT_EQ(engine.pasteboardDelegate().lock(), shared);
    m_engine.prep();
    EXPECT_EQ(m_engine.pasteboardDelegate().lock(), m_pasteboard);

    // A record without a clipboard takes the engine's.
    const Result result = expand(QStringLiteral("x"));
    EXPECT_EQ(result.record->pasteboardDelegate().lock(), m_pasteboard);
}

TEST_F(VLQSExpansionEngineTest, CursorAndSelectionMarkers)
{
    struct Case
    {
        QString text;
        QString expected;
        // Both positions count UTF-16 code units of the expanded text, not of the source.
        qsizetype cursor;
        qsizetype selectionEnd;
    };
    const QList<Case> cases {
        {QStringLiteral("ab%|cd"), QStringLiteral("abcd"), 2, NF},
        {QStringLiteral("ab%|c%\\d"), QStringLiteral("abcd"), 2, 3},
        {QStringLiteral("ab%\\cd"), QStringLiteral("ab%\\cd"), NF, NF},
        {QStringLiteral("a%|b%|c"), QStringLiteral("ab%|c"), 1, NF},
        {QStringLiteral("\U0001F600%|\U0001F601%\\x"), QStringLiteral("\U0001F600\U0001F601x"), 2, 4},
        {QStringLiteral("a\r\nb%|\rc"), QStringLiteral("a\nb\rc"), 3, NF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const Result result = expand(c.text);
        EXPECT_EQ(result.plain, c.expected);
        EXPECT_EQ(result.record->cursorPosition(), c.cursor);
        EXPECT_EQ(result.record->selectionEnd(), c.selectionEnd);
    }
    // No macros in mode 2, but the markers still go.
    const Result noMacros = expand(QStringLiteral("%Y%|"), 2);
    // %Y goes through unchanged and takes two characters, hence the cursor at 2.
    EXPECT_EQ(noMacros.plain, QStringLiteral("%Y"));
    EXPECT_EQ(noMacros.record->cursorPosition(), 2);
}

TEST_F(VLQSExpansionEngineTest, FormattedTextFollowsThePlainText)
{
    // The plain text moves the date on by a day and prints 06; the formatted text holds no shift
    // of its own and prints 05. The closing %- stays in the plain text but vanishes from the
    // formatted one, where CRLF also becomes a line feed. Both texts have two digits before the
    // marker, so the cursor is 2 in either.
    const Result result
        = expand(QStringLiteral("%@+1D%d%|x%-"), 0, nullptr, std::nullopt, platform::AttributedString("%d%|x\r\n%-"));
    // The formatted text's date arithmetic starts again from the base date.
    EXPECT_EQ(result.plain, QStringLiteral("06x%-"));
    ASSERT_TRUE(result.formatted);
    EXPECT_EQ(result.formatted->string(), QStringLiteral("05x\n"));
    EXPECT_EQ(result.record->cursorPosition(), 2);
}

TEST_F(VLQSExpansionEngineTest, CaseAdaptationTable)
{
    struct Case
    {
        QString text;
        QString typed;
        QString expected;
        // Rows without a %| can leave this out.
        qsizetype cursor = NF;
    };
    // Capitals in the typed abbreviation raise the first letter or the whole text, judged by its
    // letters: .Hw acts like Hw, and a single H raises the first letter alone. HW leaves alone a
    // text that starts with a capital or has one inside a word, but a capital at the start of a
    // later word does not stop it. Upper case can lengthen the text: ß becomes SS, so the cursor
    // moves from 6 to 7. The last row needs the surrogate pair treated as one letter.
    const QList<Case> cases {
        {QStringLiteral("hello world"), QStringLiteral("HW"), QStringLiteral("HELLO WORLD")},
        {QStringLiteral("hello world"), QStringLiteral("Hw"), QStringLiteral("Hello world")},
        {QStringLiteral("hello world"), QStringLiteral("hW"), QStringLiteral("hello world")},
        {QStringLiteral("hello world"), QStringLiteral(".Hw"), QStringLiteral("Hello world")},
        {QStringLiteral("hello world"), QStringLiteral("H"), QStringLiteral("Hello world")},
        {QStringLiteral("Hello world"), QStringLiteral("HW"), QStringLiteral("Hello world")},
        {QStringLiteral("helloWorld"), QStringLiteral("HW"), QStringLiteral("helloWorld")},
        {QStringLiteral("hello World"), QStringLiteral("HW"), QStringLiteral("HELLO WORLD")},
        {QStringLiteral("straße%|"), QStringLiteral("HW"), QStringLiteral("STRASSE"), 7},
        {QStringLiteral("%clipboard is here"), QStringLiteral("hw"), QStringLiteral("hello is here")},
        {QStringLiteral("\U00010428ello"), QStringLiteral("Hw"), QStringLiteral("\U00010400ello")},
    };
    // Used by the %clipboard row: the capital comes from the clipboard and typing hw still lowers
    // it, so the case is adapted after the macro is filled in.
    m_pasteboard->text = QStringLiteral("Hello");
    for (const Case &c : cases) {
        SCOPED_TRACE((c.text + " / " + c.typed).toStdString());
        const Result result = expandSnippet(makeSnippet(QStringLiteral("hw"), c.text, 2), c.typed);
        EXPECT_EQ(result.plain, c.expected);
        EXPECT_EQ(result.record->cursorPosition(), c.cursor);
    }
    // Mode 1 ignores case but keeps it; no abbreviation asks for nothing.
    EXPECT_EQ(expandSnippet(makeSnippet(QStringLiteral("hw"), QStringLiteral("hello"), 1), QStringLiteral("HW")).plain,
        QStringLiteral("hello"));
    EXPECT_EQ(expand(QStringLiteral("hello"), 0, makeSnippet(QStringLiteral("hw"), QStringLiteral("hello"), 2)).plain,
        QStringLiteral("hello"));
}

TEST_F(VLQSExpansionEngineTest, NestedSnippets)
{
    // Refers to itself; the inner reference expands to nothing, which leaves a and b.
    auto self = makeSnippet(QStringLiteral("me"), QStringLiteral("a%snippet:me%b"));
    // x and y refer to each other. Starting from x, y is expanded once and its reference back to x
    // gives nothing: X(Y()).
    auto x = makeSnippet(QStringLiteral("x"), QStringLiteral("X(%snippet:y%)"));
    auto y = makeSnippet(QStringLiteral("y"), QStringLiteral("Y(%snippet:x%)"));
    auto cased = makeSnippet(QStringLiteral("hw"), QStringLiteral("hello world"), 2);
    auto cursor = makeSnippet(QStringLiteral("n"), QStringLiteral("x%|y"));
    installSnippets({self, x, y, cased, cursor});

    EXPECT_EQ(expandSnippet(self, QStringLiteral("me")).plain, QStringLiteral("ab"));
    EXPECT_EQ(expandSnippet(x, QStringLiteral("x")).plain, QStringLiteral("X(Y())"));
    // The spelling inside the reference takes the place of the typed abbreviation, so one snippet
    // comes out in three different cases.
    EXPECT_EQ(expand(QStringLiteral("%snippet:HW% / %snippet:Hw% / %snippet:hw%")).plain,
        QStringLiteral("HELLO WORLD / Hello world / hello world"));
    const Result placed = expand(QStringLiteral("A %snippet:n% B"));
    EXPECT_EQ(placed.plain, QStringLiteral("A xy B"));
    // The nested cursor is given as a position in the outer text: A, the space and x come before
    // it.
    EXPECT_EQ(placed.record->cursorPosition(), 3);
    // Nothing may stay on the chain once the outermost pass is over, even after references that
    // ran in a circle.
    EXPECT_TRUE(m_engine.linkChain().isEmpty());
}

TEST_F(VLQSExpansionEngineTest, PassWithoutARecordMakesItsOwn)
{
    installSnippets({makeSnippet(QStringLiteral("n"), QStringLiteral("%d%|"))});
    QString text = QStringLiteral("<%snippet:n%>");
    std::optional<platform::AttributedString> none;
    m_engine.prep();
    // The null after the 1 is the place where other passes hand in their record. The engine still
    // resolves the nested snippet and takes out its %|, although the caller gets no cursor
    // position back. The text is rewritten in place.
    EXPECT_TRUE(m_engine.formatPlainText(text, none, nullptr, std::nullopt, 1, nullptr, nullptr, nullptr, 0, false));
    EXPECT_EQ(text, QStringLiteral("<05>"));
}

TEST_F(VLQSExpansionEngineTest, NestedResultsAreCachedPerDate)
{
    auto counting = std::make_shared<CountingPasteboard>();
    m_engine.setPasteboardDelegate(counting);
    // A real scan of this snippet reads the clipboard once, so the counter gives the number of
    // times the cache did not answer.
    auto n = makeSnippet(QStringLiteral("n"), QStringLiteral("[%clipboard]"));
    auto twice = makeSnippet(QStringLiteral("twice"), QStringLiteral("%snippet:n%%snippet:n%"));
    auto moved = makeSnippet(QStringLiteral("moved"), QStringLiteral("%snippet:n%%@+1D%snippet:n%%@+1D%snippet:n%"));
    installSnippets({n, twice, moved});
    const auto run = [&](const SnippetPtr &snippet, int mode) {
        counting->reads = 0;
        return expand(*snippet->plainText(), mode, snippet, QStringLiteral("x")).plain;
    };

    EXPECT_EQ(run(twice, 0), QStringLiteral("[c][c]"));
    EXPECT_EQ(counting->reads, 1);
    EXPECT_EQ(run(moved, 0), QStringLiteral("[c][c][c]"));
    // Three references with two date shifts between them cost two reads: a shift makes n scan
    // again, but repeating the same shift costs no third read.
    EXPECT_EQ(counting->reads, 2);
    // Nothing outlives an outermost pass in mode 0; a pass over a script's source (mode 1) keeps it for the next.
    EXPECT_TRUE(m_engine.plainEmbeddedResults().isEmpty());
    // The date that belongs to the cached results is cleared along with them.
    EXPECT_FALSE(m_engine.embeddedCacheTransTime().isValid());
    run(twice, 1);
    EXPECT_FALSE(m_engine.plainEmbeddedResults().isEmpty());
    EXPECT_TRUE(m_engine.embeddedCacheTransTime().isValid());

    // The next pass reuses what the mode 1 pass left, unless the library changed meanwhile.
    const auto record = VLQSExpansion::expansionWithSnippet(twice, QStringLiteral("x"));
    // Takes a fresh copy of the text, since formatPlainText() rewrites it in place, and calls the
    // engine directly so that the test places the prep() calls itself. Both modes work on the same
    // record.
    const auto pass = [&](int mode) {
        QString text = *twice->plainText();
        std::optional<platform::AttributedString> none;
        m_engine.formatPlainText(text, none, twice, QStringLiteral("x"), 0, record, nullptr, nullptr, mode, false);
    };
    // One read for two passes: the mode 1 pass scans n and leaves the result, and the mode 0 pass
    // takes it.
    m_engine.prep();
    counting->reads = 0;
    pass(1);
    pass(0);
    EXPECT_EQ(counting->reads, 1);
    m_engine.prep();
    counting->reads = 0;
    pass(1);
    // Moving the transaction time alone is enough; no snippet changes. The result kept by the mode
    // 1 pass then counts as stale, so n is scanned again and the count reaches 2.
    VLQSSnippetsController::snippetsController()->exclusive(
        [] { VLQSSnippetsController::snippetsController()->setLastTransactionTime(QDateTime::currentDateTimeUtc()); });
    pass(0);
    EXPECT_EQ(counting->reads, 2);
}

TEST_F(VLQSExpansionEngineTest, NestedScriptRunsOncePerDate)
{
    int runs = 0;
    // Takes the place of the script engine and marks its output with !, so the text shows what the
    // runner was given: %date:d% has already become 5 by then.
    VLQSExpansion::setJavaScriptRunner([&](VLQSExpansion &, const QString &source, const SnippetPtr &) {
        ++runs;
        return source + QStringLiteral("!");
    });
    installSnippets({makeSnippet(QStringLiteral("js"), QStringLiteral("run %date:d%"), 0, 4)});
    // The references name the same snippet on the same date, so the second takes the text of the
    // first run.
    EXPECT_EQ(expand(QStringLiteral("%snippet:js% %snippet:js%")).plain, QStringLiteral("run 5! run 5!"));
    EXPECT_EQ(runs, 1);
    runs = 0;
    // The shift to the next day forces a second run, with 6 in the source.
    EXPECT_EQ(expand(QStringLiteral("%snippet:js% %@+1D%snippet:js%")).plain, QStringLiteral("run 5! run 6!"));
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(m_engine.plainEmbeddedResults().isEmpty());
}

// An error thrown by the runner passes through the nested and the outer expansion up to the
// caller. Whatever the engine had put on the chain must come off on that way out too, not just
// after a normal return.
TEST_F(VLQSExpansionEngineTest, PassThatThrowsLeavesTheChainEmpty)
{
    VLQSExpansion::setJavaScriptRunner(
        [](VLQSExpansion &, const QString &, const SnippetPtr &) -> QString { throw std::runtime_error("script"); });
    auto outer = makeSnippet(QStringLiteral("o"), QStringLiteral("a %snippet:js% b"));
    installSnippets({outer, makeSnippet(QStringLiteral("js"), QStringLiteral("'x'"), 0, 4)});
    EXPECT_THROW(expandSnippet(outer, QStringLiteral("o")), std::runtime_error);
    EXPECT_TRUE(m_engine.linkChain().isEmpty());
    // The engine still serves the next expansion.
    VLQSExpansion::setJavaScriptRunner({});
    // With the runner cleared, the source is evaluated as JavaScript, where 'x' in quotes is a
    // string literal giving x.
    EXPECT_EQ(expandSnippet(outer, QStringLiteral("o")).plain, QStringLiteral("a x b"));
}

TEST_F(VLQSExpansionEngineTest, DeepChainStopsAtTheNestingLimit)
{
    QList<SnippetPtr> chain;
    for (int level = 0; level < 5000; ++level) {
        // A level puts the reference to the next one between angle brackets, so the brackets in
        // the result count the levels that were expanded. The last level would give end, which the
        // result must not reach.
        chain.append(makeSnippet(QStringLiteral("c%1").arg(level),
            level == 4999 ? QStringLiteral("end") : QStringLiteral("<%snippet:c%1%>").arg(level + 1)));
    }
    installSnippets(chain);
    qstest::startCapturingLog();
    const Result result = expandSnippet(chain.first(), QStringLiteral("c0"));
    qstest::stopCapturingLog();
    const qsizetype depth = VLQSExpansionEngine::maximumNestingDepth;
    // The limit is 256: c0 to c255 are expanded and give a pair of brackets apiece, and the
    // reference to c256 stays as text. The name c256 is written out here and in the log check, so
    // both must follow a change of the limit.
    EXPECT_EQ(result.plain, QString(depth, u'<') + QStringLiteral("%snippet:c256%") + QString(depth, u'>'));
    EXPECT_TRUE(m_engine.linkChain().isEmpty());
    EXPECT_TRUE(qstest::takeLogLines().join('\n').contains(QStringLiteral("c256")));
}

TEST_F(VLQSExpansionEngineTest, ExponentialNestingStopsAtTheSizeLimit)
{
    const QList<SnippetPtr> levels = qstest::doublingChain();
    installSnippets(levels);
    qstest::startCapturingLog();
    // A formatted text goes in as well, to show that it is dropped together with the plain one.
    const Result result = expand(*levels.first()->plainText(), 0, levels.first(), QStringLiteral("s0"),
        platform::AttributedString(*levels.first()->plainText()));
    qstest::stopCapturingLog();
    // Past the size limit the result is emptied rather than cut short, and the chain and the cache
    // are empty too. The flag stays set after the pass until prep() clears it.
    EXPECT_FALSE(result.complete);
    EXPECT_TRUE(m_engine.expansionTooLarge());
    EXPECT_EQ(result.plain, QString(""));
    EXPECT_FALSE(result.formatted.has_value());
    EXPECT_TRUE(m_engine.linkChain().isEmpty());
    EXPECT_TRUE(m_engine.plainEmbeddedResults().isEmpty());
    EXPECT_TRUE(qstest::takeLogLines().join('\n').contains(QStringLiteral("Expansion stopped")));

    // A scan that no pass started stops the same way.
    m_engine.prep();
    QString scanned = QStringLiteral("x %snippet:s0%");
    qstest::startCapturingLog();
    m_engine.qsReplaceMacrosIn(scanned, nullptr, VLQSExpansion::expansionWithPlainText(QString()), false);
    qstest::stopCapturingLog();
    qstest::takeLogLines();
    // The x before the reference goes as well, as the whole text given to the scan is emptied.
    EXPECT_EQ(scanned, QString(""));
    EXPECT_TRUE(m_engine.expansionTooLarge());

    // Eighteen levels stay within the limit.
    m_engine.prep();
    EXPECT_FALSE(m_engine.expansionTooLarge());
    const Result within = expand(QStringLiteral("%snippet:s12%"));
    EXPECT_TRUE(within.complete);
    // Ten characters doubled eighteen times: 2,621,440.
    EXPECT_EQ(within.plain.size(), 10 << 18);
}

TEST_F(VLQSExpansionEngineTest, ExpandSnippetFillsTheRecord)
{
    int runs = 0;
    // The runner adds a %| that the source does not have, so the cursor found later proves that
    // the output is scanned for markers too.
    VLQSExpansion::setJavaScriptRunner([&](VLQSExpansion &, const QString &source, const SnippetPtr &) {
        ++runs;
        EXPECT_EQ(source, QStringLiteral("out %Y"));
        return source + QStringLiteral("%|");
    });
    auto script = makeSnippet(QStringLiteral("js"), QStringLiteral("out %Y"), 0, 4);
    auto plain = makeSnippet(QStringLiteral("p"), QStringLiteral("<%d%|>"));
    installSnippets({script, plain});

    auto record = VLQSExpansion::expansionWithSnippet(script, QStringLiteral("js"));
    m_engine.prep();
    // The expanded text and the cursor go into the record, which must have been made with the
    // snippet beforehand.
    EXPECT_TRUE(m_engine.expandSnippet(record, 3, true));
    // Old-style codes of the source reach the script; its output is expanded.
    EXPECT_EQ(record->plainText(), QStringLiteral("out 2024"));
    // Three letters and the space, then the four digits of the year.
    EXPECT_EQ(record->cursorPosition(), 8);
    EXPECT_EQ(runs, 1);

    record = VLQSExpansion::expansionWithSnippet(plain, QStringLiteral("p"));
    m_engine.prep();
    EXPECT_TRUE(m_engine.expandSnippet(record, 3, true));
    EXPECT_EQ(record->plainText(), QStringLiteral("<05>"));
    // The cursor stands after the bracket and the two digits of the day.
    EXPECT_EQ(record->cursorPosition(), 3);
}

} // namespace
