/*
 * Types keys into real text views, fields and search bars while the controller sits between each
 * widget and a recording host delegate, then compares the shown text, selection, undo steps, key
 * log and host calls with what is expected. A usual test installs snippets, empties the widget,
 * calls focus() to begin an editing session with a clean call record, and only then types. One
 * undo manager serves the widgets, so tests clear it before they read undo names. Other tests skip
 * typing and hand an abbreviation straight to the controller, or look at loading, logging, scripts
 * and sound. Switches that outlive the fixture, such as expansion and logging, are put back in
 * TearDown().
 */
#include "qstouch/SDK/VLQSDelegateController.h"

#include "qstouch/SDK/VLQSBubbleSound.h"

#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/Services/System/SystemSound.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/TextView.h"
#include "Platform/UI/text/UndoManager.h"
#include "Platform/UI/views/ScrollView.h"
#include "Platform/UI/views/SearchBar.h"
#include "tests/Common/Expansion/ExpansionTestSupport.h"
#include "tests/Common/Library/LogLines.h"

#include "tests/Common/Storage/StoreTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QScrollBar>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace {

using platform::Range;
using qstest::makeSnippet;
using ui::testing::compose;
using ui::testing::pressKey;
using ui::testing::pumpMainQueue;
using ui::testing::typeText;

// Gives location and length as one string, so that a caret after five characters reads "5,0" and a
// failed comparison prints both numbers.
QString describe(const Range &range)
{
    return QStringLiteral("%1,%2").arg(range.location).arg(range.length);
}

// The host's own delegate: records every call with its answer; answers come from `answer` (yes by default).
class Host : public ui::TextViewDelegate,
             public ui::TextFieldDelegate,
             public ui::SearchBarDelegate,
             public ui::ScrollViewDelegate,
             public ui::NamedCallTarget
{
public:
    // With asks off the host claims every text view call but the change query, so the controller
    // finds no one to ask before it expands. The field and search bar overloads do the same for
    // their own query.
    bool implements(ui::TextViewDelegate::Call call) const override
    {
        return asks || call != ui::TextViewDelegate::Call::ShouldChangeText;
    }
    bool implements(ui::TextFieldDelegate::Call call) const override
    {
        return asks || call != ui::TextFieldDelegate::Call::ShouldChangeCharacters;
    }
    bool implements(ui::SearchBarDelegate::Call call) const override
    {
        return asks || call != ui::SearchBarDelegate::Call::ShouldChangeText;
    }
    // view.text() is read while the change is still a question, so the record shows the text as it
    // was before it: a refused expansion of "xy" is logged with 'xy', not 'hello'.
    bool shouldChangeText(ui::TextView &view, const Range &range, const QString &text) override
    {
        return record(QStringLiteral("view"), view.text(), range, text);
    }
    void didChange(ui::TextView &view) override { calls << QStringLiteral("change '%1'").arg(view.text()); }
    void didChangeSelection(ui::TextView &view) override
    {
        calls << QStringLiteral("selection %1").arg(describe(view.selectedRange()));
    }
    bool shouldChangeCharacters(ui::TextField &field, const Range &range, const QString &text) override
    {
        return record(QStringLiteral("field"), field.text(), range, text);
    }
    // Answered by its own flag and not through record(), so a custom answer function has no say in
    // clearing.
    bool shouldClear(ui::TextField &) override
    {
        calls << QStringLiteral("clear");
        return clears;
    }
    bool shouldChangeText(ui::SearchBar &bar, const Range &range, const QString &text) override
    {
        return record(QStringLiteral("bar"), bar.text(), range, text);
    }
    // One flag rules both starting and ending an edit, so turning it off while a bar has focus
    // keeps the focus there.
    bool shouldBeginEditing(ui::SearchBar &) override { return barEdits; }
    bool shouldEndEditing(ui::SearchBar &) override { return barEdits; }
    void didScroll(ui::ScrollView &view) override
    {
        calls << QStringLiteral("scroll %1").arg(view.contentOffset().y());
    }
    bool respondsToCall(const QString &name) const override { return name == QStringLiteral("hostOnly"); }
    // Doubles the first argument, so a result that came back through the controller can be told
    // from the argument passed in. A missing argument counts as 0.
    QVariant performCall(const QString &name, const QVariantList &arguments) override
    {
        calls << name + u' ' + arguments.value(0).toString();
        return arguments.value(0).toInt() * 2;
    }

    // Asks the answer function first and writes the line afterwards, so anything that function
    // adds to calls stands before the line of its own query.
    bool record(const QString &kind, const QString &shown, const Range &range, const QString &text)
    {
        const bool yes = answer ? answer(text) : true;
        // The strings are filled in by one arg() call, so a percent sign inside the typed or shown
        // text is not taken for a placeholder.
        calls << QStringLiteral("%1 '%2' %3 '%4' -> %5").arg(kind, shown, describe(range), text, yes ? "yes" : "no");
        return yes;
    }

    bool asks = true;
    bool clears = true;
    bool barEdits = true;
    // Gets the proposed new text, not the text already shown. When empty, record() says yes.
    std::function<bool(const QString &)> answer;
    // Calls of all kinds share this list in the order they came; focus() empties it.
    QStringList calls;
};

class VLQSDelegateControllerTypingTest : public qstest::ExpansionTest
{
protected:
    void SetUp() override
    {
        ExpansionTest::SetUp();
        window.resize(480, 320);
        // The widgets are children of the window, which deletes them, so the raw pointers in the
        // fixture own nothing.
        view = new ui::TextView(&window);
        view->setGeometry(10, 10, 460, 120);
        view->setUndoManager(&undo);
        field = new ui::TextField(&window);
        field->setGeometry(10, 140, 460, 30);
        field->setUndoManager(&undo);
        bar = new ui::SearchBar(&window);
        bar->setGeometry(10, 180, 460, 40);
        bar->textField()->setUndoManager(&undo);
        // Builds the chain widget, controller, host. The host gets its calls through the
        // controller, unless a test sets it as a widget's delegate directly.
        controller->setNextDelegate(host);
        view->setDelegate(controller);
        field->setDelegate(controller);
        bar->setDelegate(controller);
        window.show();
        // Qt gives keyboard focus only inside the active window, so without this the setFocus()
        // calls in the tests would not take effect.
        QApplication::setActiveWindow(&window);
        pumpMainQueue();
        platform::UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("VLQSLogChatty"));
    }
    void TearDown() override
    {
        // Expansion and logging are switched through static functions and a shared logger, so a
        // test that changed them would otherwise carry its setting into the next one.
        VLQSDelegateController::setExpansionEnabled(true);
        VLQSLogging::logger()->setChattyLoggingEnabled(false);
        VLQSLogging::logger()->setLoggingEnabled(false);
        ExpansionTest::TearDown();
    }

    // The library and the settings: "ExpandImmediately" off is the delimiter mode.
    static void install(const QList<qstest::SnippetPtr> &snippets, const QVariantMap &settings = {})
    {
        installWithSettings(snippets, settings);
    }
    // The queue is pumped before the record is cleared, so calls caused by the focus change itself
    // do not show up among those caused by typing. If the widget already has focus no new editing
    // session begins, which is why the loops clear focus after each round.
    void focus(QWidget *widget)
    {
        widget->setFocus();
        pumpMainQueue();
        host->calls.clear();
    }

    // Declared first, so it is built before the window and destroyed after it.
    ui::testing::Session session;
    QWidget window;
    ui::UndoManager undo;
    ui::TextView *view = nullptr;
    ui::TextField *field = nullptr;
    ui::SearchBar *bar = nullptr;
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<VLQSDelegateController> controller = std::make_shared<VLQSDelegateController>();
};

TEST_F(VLQSDelegateControllerTypingTest, TextViewEdgeCases)
{
    const auto delimited = QVariantMap {{QStringLiteral("ExpandImmediately"), false}};
    struct Case
    {
        const char *name;
        QString abbreviation;
        QString snippet;
        QVariantMap settings;
        // Sets Host::asks. It decides whether the completing key enters the text before the
        // expansion, and so what undo brings back.
        bool hostAsks;
        std::function<void()> type;
        QString shown;
        // In the form of describe(). For "he%|ll%\o" the caret marker stands after 2 characters
        // and the selection end after 4, which selects "ll": "2,2".
        QString selection;
        // Read only for cases that expand; the others carry their text here but never undo.
        QString afterUndo;
        // Empty means the case is expected to expand, as an expansion uses up the log. Otherwise
        // it holds the characters still waiting for a match.
        QString keyLog;
    };
    // In the first two cases the same keys give different undo text. With no host to ask, "y" is
    // held back and "hello" replaces the lone "x", so undo shows "x". When the host is asked, "y"
    // goes in first and undo shows "xy". In the delimiter cases the space after "xy" triggers the
    // lookup: on a match it is not kept ("a hello", 7 characters), without one it is typed as
    // usual ("a xy ", 5 characters).
    const QList<Case> cases {
        {"no host query: y never enters", "xy", "hello", {}, false, [] { typeText("xy"); }, "hello", "5,0", "x", ""},
        {"host answers yes", "xy", "hello", {}, true, [] { typeText("xy"); }, "hello", "5,0", "xy", ""},
        {"delimiter with a match", "xy", "hello", delimited, false, [] { typeText("a xy "); }, "a hello", "7,0", "a xy",
            ""},
        {"delimiter without a match", "zz", "hello", delimited, false, [] { typeText("a xy "); }, "a xy ", "5,0",
            "a xy", "a xy "},
        {"cursor and selection markers", "xy", "he%|ll%\\o", {}, false, [] { typeText("xy"); }, "hello", "2,2", "x",
            ""},
        {"backspace in the key log", "xyy", "hello", {}, false,
            [] {
                // Backspace has to take "z" out of the log as well as out of the view. The log
                // then goes from "xyz" to "xy" to "xyy" and matches; with "z" left in it would end
                // in "zy".
                typeText("xyz");
                pressKey(Qt::Key_Backspace);
                typeText("y");
            },
            "hello", "5,0", "xy", ""},
        {"paste of 20 is not followed", "xy", "hello", {}, false,
            [] {
                // The pasted text is 20 characters long and ends in "x". As it does not reach the
                // log, the "y" typed after it is logged alone and "xy" is not found, though the
                // view does end in "xy".
                ui::testing::paste(QStringLiteral("0123456789012345678x"));
                typeText("y");
            },
            "0123456789012345678xy", "21,0", "0123456789012345678x", "y"},
        {"typing over a one-character selection", "y", "hello", {}, false,
            [] {
                // Shift and Left select the "a". The typed "y" matches at once and the expansion
                // takes the place of the selection; since "y" never entered, undo brings back
                // "xa".
                typeText("xa");
                pressKey(Qt::Key_Left, Qt::ShiftModifier);
                typeText("y");
            },
            "xhello", "6,0", "xa", ""},
        {"composition replaces the last logged character", "y", "hello", {}, false,
            [] {
                typeText("x");
                // The marked "q" is in the text and in the log when "y" is committed. The commit
                // replaces it in the log, so "y" matches, while undo returns to the marked state
                // "xq".
                compose({QStringLiteral("q")}, QStringLiteral("y"));
            },
            "xhello", "6,0", "xq", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install({makeSnippet(c.abbreviation, c.snippet)}, c.settings);
        view->setText(QString(""));
        // Setting the text and the case before may have left undo steps; they must go, or the name
        // and the step checked below could belong to them.
        undo.removeAllActions();
        host->asks = c.hostAsks;
        focus(view);
        c.type();
        EXPECT_EQ(view->text(), c.shown);
        EXPECT_EQ(describe(view->selectedRange()), c.selection);
        // The log is optional: having none is treated like an empty one here.
        EXPECT_EQ(controller->keyLog().value_or(QString()), c.keyLog);
        // Expanded: one undo step brings back what the view held before it.
        if (c.keyLog.isEmpty()) {
            EXPECT_EQ(undo.undoActionName(), QStringLiteral("Quillspinner"));
            undo.undo();
            pumpMainQueue();
            EXPECT_EQ(view->text(), c.afterUndo);
        }
        // Ends the editing session, so the next focus() starts one with an empty key log.
        view->clearFocus();
        pumpMainQueue();
    }
}

TEST_F(VLQSDelegateControllerTypingTest, HostQueryIsMarkedAndItsNoKeepsTheTypedText)
{
    install({makeSnippet(QStringLiteral("xy"), QStringLiteral("hello"))});
    // Says yes to plain typing and no only while the controller marks the query as its own. "x"
    // and "y" therefore enter normally, and just the change to "hello" is refused.
    host->answer = [this](const QString &) {
        if (controller->isAttemptingToExpandText())
            host->calls << QStringLiteral("(expansion query)");
        return !controller->isAttemptingToExpandText();
    };
    focus(view);
    typeText("xy");
    EXPECT_EQ(view->text(), QStringLiteral("xy"));
    EXPECT_TRUE(host->calls.contains(QStringLiteral("(expansion query)")));
    // The query covers range 0,2 with 'xy' shown, so the last key was already in the text when the
    // expansion was put to the host. A refusal then costs the user no typed character.
    EXPECT_TRUE(host->calls.contains(QStringLiteral("view 'xy' 0,2 'hello' -> no")))
        << host->calls.join('\n').toStdString();

    focus(field);
    typeText("xy");
    EXPECT_EQ(field->text(), QStringLiteral("xy"));
    EXPECT_TRUE(host->calls.contains(QStringLiteral("field 'xy' 0,2 'hello' -> no")));
}

TEST_F(VLQSDelegateControllerTypingTest, FieldsAndSearchBars)
{
    install({makeSnippet(QStringLiteral("xy"), QStringLiteral("hello")),
        makeSnippet(QStringLiteral("q"), QStringLiteral("Q%|uote"))});
    // The search bar is driven through its inner text field, but its changes are put to the host
    // as search bar queries.
    for (ui::TextField *input : {field, bar->textField()}) {
        SCOPED_TRACE(input == field ? "field" : "search bar");
        input->setText(QString(""));
        undo.removeAllActions();
        focus(input);
        // Only the end of what was typed has to match: "a " stays and "xy" is replaced.
        typeText("a xy");
        EXPECT_EQ(input->text(), QStringLiteral("a hello"));
        EXPECT_EQ(undo.undoActionName(), QStringLiteral("Quillspinner"));
        undo.undo();
        EXPECT_EQ(input->text(), QStringLiteral("a xy"));
        if (input == field) {
            EXPECT_EQ(describe(field->selectedRange()), QStringLiteral("4,0"));
        }
        undo.redo();
        EXPECT_EQ(input->text(), QStringLiteral("a hello"));

        // Typing over one selected character replaces it.
        input->setText(QString(""));
        focus(input);
        typeText("ab");
        pressKey(Qt::Key_Home);
        // Home and then Shift with Right select the "a" of "ab". "q" replaces it and expands to
        // "Quote", giving "Quoteb", with the caret after the "Q" where the marker stood.
        pressKey(Qt::Key_Right, Qt::ShiftModifier);
        typeText("q");
        EXPECT_EQ(input->text(), QStringLiteral("Quoteb"));
        if (input == field) {
            EXPECT_EQ(describe(field->selectedRange()), QStringLiteral("1,0"));
        }
        input->clearFocus();
    }

    // A composition in a field replaces the last logged character; a search bar takes only the commit.
    field->setText(QString(""));
    focus(field);
    typeText("x");
    // The composition overwrites the logged "x", so the log ends as "y" and nothing expands
    // although the field reads "xy". The same keys in the search bar below leave "xy" in the log
    // and do expand.
    compose({QStringLiteral("z")}, QStringLiteral("y"));
    EXPECT_EQ(field->text(), QStringLiteral("xy"));
    EXPECT_EQ(controller->keyLog(), QStringLiteral("y"));
    bar->setText(QString(""));
    focus(bar->textField());
    typeText("x");
    compose({QStringLiteral("z")}, QStringLiteral("y"));
    EXPECT_EQ(bar->text(), QStringLiteral("hello"));
}

TEST_F(VLQSDelegateControllerTypingTest, ClearAnsweredNoKeepsTheKeyLog)
{
    install({makeSnippet(QStringLiteral("xyz"), QStringLiteral("hello"))});
    field->setClearButtonMode(ui::TextField::ClearButtonMode::Always);
    focus(field);
    // "xy" is only the start of the abbreviation "xyz", so it stays in the log without expanding.
    typeText("xy");
    host->clears = false;
    field->clearAction()->trigger();
    // A refused clear leaves the text in place, so the log must still match it; dropping the log
    // here would make a following "z" fail to expand.
    EXPECT_EQ(controller->keyLog(), QStringLiteral("xy"));
    host->clears = true;
    field->clearAction()->trigger();
    // The log still exists but holds nothing: comparing with an empty string would fail for a log
    // that is absent.
    EXPECT_EQ(controller->keyLog(), QString(""));
}

TEST_F(VLQSDelegateControllerTypingTest, SwitchedOffTheHostSeesWhatItWouldWithoutTheController)
{
    install({makeSnippet(QStringLiteral("xy"), QStringLiteral("hello"))});
    // Plays the same keys with the given delegate on the view and returns the host's calls in
    // order. Run once with the host alone and once through the switched-off controller, it must
    // give equal lists.
    const auto run = [&](bool withController) {
        view->setDelegate(withController ? std::static_pointer_cast<ui::TextViewDelegate>(controller)
                                         : std::static_pointer_cast<ui::TextViewDelegate>(host));
        view->setText(QString(""));
        // Refusing "n" puts a denied change into the sequence. The accepted keys still bring the
        // view to "xy", the installed abbreviation, so an expansion that was not switched off
        // could show.
        host->answer = [](const QString &text) { return text != QStringLiteral("n"); };
        focus(view);
        typeText("xnyz");
        pressKey(Qt::Key_Backspace);
        pressKey(Qt::Key_Left);
        // Copied before focus is cleared, so calls made when editing ends are not part of the
        // comparison.
        const QStringList calls = host->calls;
        view->clearFocus();
        pumpMainQueue();
        return calls;
    };
    const QStringList without = run(false);
    VLQSDelegateController::setExpansionEnabled(false);
    EXPECT_EQ(run(true), without);
    // Two empty lists would be equal too; this makes sure that the host was called at all.
    EXPECT_FALSE(without.isEmpty());
}

TEST_F(VLQSDelegateControllerTypingTest, HostOnlyCallsAreForwarded)
{
    // The controller answers for names its next delegate knows, and says no to a name that the
    // host does not know either.
    EXPECT_TRUE(controller->respondsToCall(QStringLiteral("hostOnly")));
    EXPECT_FALSE(controller->respondsToCall(QStringLiteral("nobody")));
    EXPECT_EQ(controller->performCall(QStringLiteral("hostOnly"), {21}), QVariant(42));
    EXPECT_EQ(host->calls, QStringList {QStringLiteral("hostOnly 21")});
}

TEST_F(VLQSDelegateControllerTypingTest, TypedCommandsAndStatus)
{
    install({makeSnippet(QStringLiteral("zz"), QStringLiteral("Z"))},
        {{QStringLiteral("ExpandImmediately"), false}, {QStringLiteral("KeepDelimiter"), true}});
    // The rows run in order and leave their settings behind, so the checks after the loop see the
    // last word on each: OFF is the last of the logging answers, and "iCloud only" follows "any
    // file provider".
    struct Case
    {
        QString typed;
        // A null string, as opposed to an empty one, means that no expansion is expected. The row
        // with "x" before the OFF command is such a case, while other commands are found behind
        // leading letters.
        QString inserted;
        // Only the command itself: for "abQorvbun.kavom718" the leading "ab" is not part of what
        // gets replaced.
        QString replaced;
    };
    const QList<Case> cases {
        {QStringLiteral("Qorvbun.nim.fhurskow"), QStringLiteral("DETAILED "), QStringLiteral("Qorvbun.nim.fhurskow")},
        {QStringLiteral("Qorvbun.nim.quwdaxr"), QStringLiteral("ENABLED "), QStringLiteral("Qorvbun.nim.quwdaxr")},
        {QStringLiteral("xQorvbun.nim.zup"), QString(), QString()},
        {QStringLiteral("Qorvbun.nim.zup"), QStringLiteral("OFF "), QStringLiteral("Qorvbun.nim.zup")},
        {QStringLiteral("abQorvbun.kavom718"), QStringLiteral("RESET323"), QStringLiteral("Qorvbun.kavom718")},
        {QStringLiteral("Qorvbun.wixrk.jag"), QStringLiteral("any file provider"), QStringLiteral("Qorvbun.wixrk.jag")},
        {QStringLiteral("aQorvbun.wixrk.um"), QStringLiteral("iCloud only"), QStringLiteral("Qorvbun.wixrk.um")},
    };
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    // Stored beforehand so that its absence after the loop shows that a command removed it.
    defaults.setBool(true, QStringLiteral("checked_for_quillSpinner"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const VLQSExpansion::Ptr record = controller->handleAbbreviation(c.typed, nullptr);
        if (c.inserted.isNull()) {
            EXPECT_FALSE(record);
            continue;
        }
        // Stops the test on a null record, as the next lines read through it.
        ASSERT_TRUE(record);
        EXPECT_EQ(record->plainText(), c.inserted);
        EXPECT_EQ(record->enteredAbbreviation(), c.replaced);
    }
    EXPECT_FALSE(VLQSLogEnabled());
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("checked_for_quillSpinner")).isValid());
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("allow_any_file_provider")));

    // No shared copy here: sharing is on by default, so the status says so.
    const VLQSExpansion::Ptr status = controller->handleAbbreviation(QStringLiteral("xQorvbun.glimpf"), nullptr);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->plainText(), QStringLiteral("Quillspinner touch v. 3.5.\nNo Shared Snippet data found. "));
    EXPECT_EQ(status->enteredAbbreviation(), QStringLiteral("Qorvbun.glimpf"));
    // With sharing off the status no longer speaks of shared data but of snippets that are not
    // loaded.
    defaults.setBool(false, QStringLiteral("ShareSnippetsEnabled"));
    EXPECT_EQ(controller->expansionStatus(), QStringLiteral("Quillspinner touch v. 3.5.\nSnippets not loaded."));
    // A stored "no" is off here too, as the settings screen shows it.
    defaults.setObject(QStringLiteral("no"), QStringLiteral("ShareSnippetsEnabled"));
    EXPECT_EQ(controller->expansionStatus(), QStringLiteral("Quillspinner touch v. 3.5.\nSnippets not loaded."));
    // Without a stored value the setting falls back to its default of on.
    defaults.removeObjectForKey(QStringLiteral("ShareSnippetsEnabled"));
}

TEST_F(VLQSDelegateControllerTypingTest, LongestMatchKeepsTheTypedCase)
{
    VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(true);
    install({makeSnippet(QStringLiteral("y"), QStringLiteral("short"), 1),
        makeSnippet(QStringLiteral("xy"), QStringLiteral("[%abbrev]"), 1)});
    // Ignoring case, both "y" and "xy" match the end of "aXY". The longer one must win, and the
    // record keeps the letters as typed, "XY", and not as stored.
    const VLQSExpansion::Ptr record = controller->handleAbbreviation(QStringLiteral("aXY"), nullptr);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->enteredAbbreviation(), QStringLiteral("XY"));
    // A selection end before the cursor selects nothing and is logged; the caret still goes where its marker
    // stood. The cursor offset is taken before the earlier selection marker goes, so a cursor marker at the very
    // end lies beyond the text and leaves the caret at the end.
    install({makeSnippet(QStringLiteral("s"), QStringLiteral("ab%\\c%|def")),
        makeSnippet(QStringLiteral("t"), QStringLiteral("ab%\\c%|d"))});
    // The warning looked for below is written to the log, so logging has to be on before the
    // abbreviations are handled.
    VLQSLogging::logger()->setLoggingEnabled(true);
    qstest::startCapturingLog();
    const VLQSExpansion::Ptr invalid = controller->handleAbbreviation(QStringLiteral("s"), nullptr);
    const VLQSExpansion::Ptr atEnd = controller->handleAbbreviation(QStringLiteral("t"), nullptr);
    qstest::stopCapturingLog();
    ASSERT_TRUE(invalid && atEnd);
    EXPECT_EQ(invalid->plainText(), QStringLiteral("abcdef"));
    // Counted with "%\\" still in the text, the cursor offset is 5: one step back from the end.
    EXPECT_EQ(invalid->cursorPosStrokes(), 1);
    EXPECT_EQ(invalid->selRangeLength(), 0);
    // The offset is 5 here as well, but "abcd" has just 4 characters. The step count stops at 0
    // and does not go negative.
    EXPECT_EQ(atEnd->cursorPosStrokes(), 0);
    EXPECT_EQ(atEnd->selRangeLength(), 0);
    EXPECT_EQ(qstest::takeLogLines().filter(QStringLiteral("QSt: Snippet 's' has invalid selection end")).size(), 1);
}

TEST_F(VLQSDelegateControllerTypingTest, TypedTextIsNeverLoggedSecureOrNot)
{
    install({makeSnippet(QStringLiteral("zz"), QStringLiteral("Z"))});
    VLQSLogging::logger()->setLoggingEnabled(true);
    VLQSLogging::logger()->setChattyLoggingEnabled(true);
    // Detailed logs are kept on disk by sessions: what the user types shows only as lengths.
    for (const bool secure : {true, false}) {
        SCOPED_TRACE(secure ? "secure" : "plain");
        // Both passes make the same demands: a plain field must keep its text out of the log just
        // as a secure one does.
        field->setSecureTextEntry(secure);
        view->traits().secureTextEntry = secure;
        qstest::startCapturingLog();
        focus(field);
        typeText("pw");
        // Selects "pw" so that "q" replaces text. This covers the logging of a replacement as well
        // as that of appended keys.
        field->setSelectedRange({0, 2});
        typeText("q");
        focus(view);
        typeText("pw");
        qstest::stopCapturingLog();
        const QStringList lines = qstest::takeLogLines();
        // With no lines at all the loop below would pass without checking anything.
        EXPECT_FALSE(lines.isEmpty());
        for (const QString &line : lines)
            EXPECT_FALSE(line.contains(QStringLiteral("pw")) || line.endsWith(QStringLiteral(": p"))
                || line.endsWith(QStringLiteral(": w")) || line.contains(QStringLiteral(": q")))
                << line.toStdString();
        // Shows that the line about typed characters was really written, with a count in place of
        // the character.
        EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("QSt: appending: (1 characters)")))
            << lines.join('\n').toStdString();
        EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("appending: p")));
        field->setText(QString());
        view->setText(QString());
    }
}

TEST_F(VLQSDelegateControllerTypingTest, FormattedExpansionUndoesAndRedoesInTurn)
{
    // The length is tested first because an empty text has no character at index 0 to read
    // attributes from.
    const auto underlined = [](const platform::AttributedString &text) {
        return text.length() > 0 && text.attributesAtIndex(0).contains(platform::AttributeName::UnderlineStyle);
    };
    // The snippet carries "hello" both as plain and as underlined text, so the characters are
    // equal in both passes and only the underline tells which one was inserted.
    const auto snippet = makeSnippet(QStringLiteral("xy"), QStringLiteral("hello"));
    snippet->setIsFormattedSnippet(true);
    snippet->setFormattedText(
        platform::AttributedString(QStringLiteral("hello"), {{platform::AttributeName::UnderlineStyle, 1}}));
    install({snippet});
    // A view that does not edit formatting gets the plain text.
    for (const bool formatted : {true, false}) {
        SCOPED_TRACE(formatted ? "formatted" : "plain only");
        view->setAllowsEditingTextAttributes(formatted);
        view->setText(QString(""));
        undo.removeAllActions();
        focus(view);
        typeText("xy");
        EXPECT_EQ(view->text(), QStringLiteral("hello"));
        EXPECT_EQ(underlined(view->attributedText()), formatted);
        // The second round shows that redo registers an undo step again and that undo registers a
        // redo step, so the pair can go on in turn.
        for (int round = 0; round < 2; ++round) {
            undo.undo();
            pumpMainQueue();
            EXPECT_EQ(view->text(), QStringLiteral("xy"));
            EXPECT_EQ(undo.redoActionName(), QStringLiteral("Quillspinner"));
            undo.redo();
            pumpMainQueue();
            EXPECT_EQ(view->text(), QStringLiteral("hello"));
            // Redo has to bring back the formatting too, not just the characters.
            EXPECT_EQ(underlined(view->attributedText()), formatted);
        }
        view->clearFocus();
        pumpMainQueue();
    }
}

TEST_F(VLQSDelegateControllerTypingTest, TwoTextObjectsStartOneLoadAndKeysTypedMeanwhileWaitForIt)
{
    // Something the starter library expands, learnt from a load of its own.
    qstest::resetStore();
    auto &store = qstest::store();
    store.loadSettingsThen([](const platform::Error &) {});
    ASSERT_TRUE(qstest::waitUntil([&] { return store.haveSettingsLoaded(); }));
    qstest::settleStore();
    QString abbreviation;
    QString expansion;
    store.read([&] {
        for (const auto &group : store.snippetGroups()) {
            for (const auto &snippet : group->snippets()) {
                const QString text = snippet->plainSnippetReplacementSimplifying(3).value_or(QString());
                // Takes the first snippet whose expansion is literal text. Markers, formatting and
                // scripts are left out because their result would differ from the stored text that
                // the view is compared with.
                if (abbreviation.isEmpty() && !text.isEmpty() && !text.contains(u'%') && !snippet->isFormattedSnippet()
                    && !snippet->isScriptSnippet() && !snippet->abbreviation().isEmpty()) {
                    abbreviation = snippet->abbreviation();
                    expansion = text;
                }
            }
        }
    });
    ASSERT_FALSE(abbreviation.isEmpty());
    // Drops the library just loaded, so that the controller below has to start a load itself.
    qstest::resetStore();
    // A controller that has not loaded yet.
    const auto fresh = std::make_shared<VLQSDelegateController>();
    view->setDelegate(fresh);
    field->setDelegate(fresh);

    VLQSLogging::logger()->setLoggingEnabled(true);
    VLQSLogging::logger()->setChattyLoggingEnabled(true);
    qstest::startCapturingLog();
    std::promise<void> gate;
    // Holds the store's queue until the gate opens. A shared future is used because it can be
    // copied along with the closure.
    store.exclusiveAsync([opened = gate.get_future().share()] { opened.wait(); });
    // Both begin editing while the queue is held: the load waits behind the gate.
    focus(field);
    focus(view);
    // The gate is opened from another thread while this one types. If typing had to wait for the
    // load on this thread, nothing here could open the gate any more.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate.set_value();
    });
    typeText(abbreviation.toUtf8().constData());
    // The thread uses the gate by reference and must be joined before either goes out of scope.
    opener.join();
    qstest::settleStore();
    qstest::stopCapturingLog();
    EXPECT_EQ(view->text(), expansion);
    const QStringList lines = qstest::takeLogLines();
    // Two text objects began editing, yet the groups may be set up only once; a second line would
    // mean that each had started its own load.
    EXPECT_EQ(lines.filter(QStringLiteral("init expander with groups")).size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("Could not init settings")).isEmpty());
    qstest::resetStore();
}

TEST_F(VLQSDelegateControllerTypingTest, ForegroundReloadsOnlyAChangedOrUnreadableFile)
{
    auto &store = qstest::store();
    const QString path = store.settingsURL().toLocalFile();
    struct Case
    {
        const char *name;
        bool file;
        qint64 offset;
        // Whether "xy" is expected to be gone afterwards, which is how a reload shows itself here.
        bool reloads;
    };
    const QList<Case> cases {
        {"same date", true, 0, false},
        {"a second apart", true, 1000, true},
        {"no file date", false, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install({makeSnippet(QStringLiteral("xy"), QStringLiteral("hello"))});
        QDir(path).removeRecursively();
        QFile::remove(path);
        if (c.file) {
            // Makes a directory where the settings file would be. It has a modification date to
            // compare, but cannot be read as settings, so a reload does not bring "xy" back.
            ASSERT_TRUE(QDir().mkpath(path));
            const QDateTime date = store.copySettingsLastModified();
            ASSERT_TRUE(date.isValid());
            // With 1000 the remembered time is one second later than the file's date. Even then a
            // reload is expected: what counts is that the two differ, not which is newer.
            store.setLastTransactionTime(date.addMSecs(c.offset));
        }
        controller->willEnterForeground();
        qstest::settleStore();
        // No record means that the installed snippet was lost to a reload; a record means that the
        // library was left alone.
        EXPECT_EQ(controller->handleAbbreviation(QStringLiteral("xy"), nullptr) == nullptr, c.reloads);
    }
    QDir(path).removeRecursively();
    qstest::resetStore();
}

TEST_F(VLQSDelegateControllerTypingTest, ScriptWithFieldsRunsNoScript)
{
    int runs = 0;
    // Stands in for the script engine: counts its runs and returns a fixed text that neither
    // script contains.
    VLQSExpansion::setJavaScriptRunner([&runs](VLQSExpansion &, const QString &, const qstest::SnippetPtr &) {
        ++runs;
        return QStringLiteral("ran");
    });
    install({makeSnippet(QStringLiteral("js"), QStringLiteral("say('%filltext:name=Who%')"), 0, 4),
        makeSnippet(QStringLiteral("jp"), QStringLiteral("say('plain')"), 0, 4)});
    // The script holds a fill-in field. The controller still returns a record, but must not run
    // the script.
    EXPECT_TRUE(controller->handleAbbreviation(QStringLiteral("js"), view));
    EXPECT_EQ(runs, 0);
    // The counterpart without a field: it shows that the runner is really connected, so the zero
    // above is not just a runner that is never reached.
    const VLQSExpansion::Ptr plain = controller->handleAbbreviation(QStringLiteral("jp"), view);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->plainText(), QStringLiteral("ran"));
    EXPECT_EQ(runs, 1);
}

TEST_F(VLQSDelegateControllerTypingTest, ScrollViewsPassOnAndSearchBarsMayRefuseEditing)
{
    auto *scroll = new ui::ScrollView(&window);
    scroll->setGeometry(10, 230, 200, 60);
    auto *content = new QWidget;
    // 600 high inside a scroll view of 60, so that an offset of 50 can be reached.
    content->resize(180, 600);
    scroll->setWidget(content);
    scroll->setDelegate(controller);
    scroll->show();
    pumpMainQueue();
    // Showing and laying out the view may scroll it; only what follows the explicit offset counts.
    host->calls.clear();
    scroll->setContentOffset({0, 50});
    pumpMainQueue();
    EXPECT_TRUE(host->calls.contains(QStringLiteral("scroll 50"))) << host->calls.join('\n').toStdString();

    // The refusal has to travel from the host through the controller to the bar, which then does
    // not take focus.
    host->barEdits = false;
    focus(bar->textField());
    EXPECT_FALSE(bar->textField()->hasFocus());
    host->barEdits = true;
    focus(bar->textField());
    ASSERT_TRUE(bar->textField()->hasFocus());
    host->barEdits = false;
    // A refused end must be reported to the caller and must also leave the focus where it was.
    EXPECT_FALSE(bar->textField()->resignFirstResponder());
    EXPECT_TRUE(bar->textField()->hasFocus());
    host->barEdits = true;
}

namespace {

// Counts plays and plays nothing.
class CountingPlayer : public platform::SystemSound::Player
{
public:
    QString play(const platform::SystemSound::Samples &) override
    {
        ++plays;
        return {};
    }
    // Atomic, so a play on another thread can be counted while the test polls the value.
    std::atomic<int> plays {0};
};

} // namespace

TEST_F(VLQSDelegateControllerTypingTest, TheSoundPlaysAfterAnExpansionUnlessPlaySoundIsNo)
{
    struct Case
    {
        QVariantMap settings;
        bool plays;
    };
    // A missing PlaySound setting counts as yes; only a stored false silences the sound.
    const Case cases[]
        = {{{}, true}, {{{QStringLiteral("PlaySound"), true}}, true}, {{{QStringLiteral("PlaySound"), false}}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings.isEmpty() ? "missing" : c.settings.first().toBool() ? "YES" : "NO");
        // Drops the sound left by the case before. Otherwise exists() could still be true in the
        // silent case, and an earlier player could stay in use.
        VLQSBubbleSound::appWillTerminate();
        const auto player = std::make_shared<CountingPlayer>();
        platform::SystemSound::setPlayerForTesting(player);
        install({makeSnippet(QStringLiteral("xy"), QStringLiteral("hello"))}, c.settings);
        view->setText(QString());
        // A fresh editing session: the key log starts empty.
        focus(field);
        focus(view);
        typeText("xy");
        EXPECT_EQ(view->text(), QStringLiteral("hello"));
        if (c.plays) {
            // Waits for the count because the play need not have happened by the time the text is
            // replaced.
            EXPECT_TRUE(qstest::waitUntil([&] { return player->plays.load() == 1; }));
        } else {
            // NO never makes the player.
            EXPECT_FALSE(VLQSBubbleSound::exists());
            EXPECT_EQ(player->plays.load(), 0);
        }
    }
    // Lets go of the sound before the counting player is taken away, so neither reaches later
    // tests.
    VLQSBubbleSound::appWillTerminate();
    platform::SystemSound::setPlayerForTesting(nullptr);
}

} // namespace
