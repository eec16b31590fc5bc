/*
 * Drives a TextView in a shown window with keys, input method events, drops and the pasteboard, as
 * well as through its own setters, and checks the text, selection, undo steps and delegate calls
 * that result. The fixture ties the view to an undo manager and a recording delegate, whose log
 * shows the order in which the view asks, edits and reports. Typing asks the delegate first, then
 * reports the selection and the change, while setText replaces the text without a change call.
 * Offsets and lengths count UTF-16 units. The last two tests do without the fixture.
 */
#include "Platform/UI/text/TextView.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/kernel/KeyboardNotifications.h"
#include "Platform/UI/text/TextViewDelegate.h"
#include "Platform/UI/text/UndoManager.h"

#include <QApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>

using platform::AttributedString;
using platform::Range;
using ui::TextView;
using ui::testing::compose;
using ui::testing::pressKey;
using ui::testing::pumpMainQueue;
using ui::testing::typeText;

namespace {

// Gives the form used in the expected log lines: Range {7, 2} becomes "7,2".
QString describe(const Range &range)
{
    return QStringLiteral("%1,%2").arg(range.location).arg(range.length);
}

// Records every call in order; the should-change answer comes from `answer` (yes by default).
class RecordingDelegate : public ui::TextViewDelegate
{
public:
    // The call is logged before `answer` runs, so a refused edit still leaves its line and a
    // callback finds that line already in the log. "marked" tells whether a composition was open
    // when the view asked, before the edit was applied.
    bool shouldChangeText(TextView &view, const Range &range, const QString &text) override
    {
        const auto marked = view.markedTextRange();
        calls.append(QStringLiteral("should %1 '%2'%3")
                         .arg(describe(range), text, marked ? QStringLiteral(" marked") : QString()));
        return answer ? answer(view, range, text) : true;
    }
    void didChange(TextView &view) override { calls.append(QStringLiteral("change '%1'").arg(view.text())); }
    void didChangeSelection(TextView &view) override
    {
        calls.append(QStringLiteral("selection %1").arg(describe(view.selectedRange())));
    }
    void didBeginEditing(TextView &) override { calls.append(QStringLiteral("begin")); }
    void didEndEditing(TextView &) override { calls.append(QStringLiteral("end")); }

    QStringList calls;
    // Left empty it means yes. A test may edit the view from inside it, since it receives the view
    // itself.
    std::function<bool(TextView &, const Range &, const QString &)> answer;
};

class TextViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(480, 320);
        view = new TextView(&window);
        view->setGeometry(10, 10, 460, 300);
        view->setUndoManager(&undo);
        view->setDelegate(delegate);
        window.show();
        // The typing and composing helpers are given no widget, so the view must hold the focus in
        // the active window before a test uses them.
        QApplication::setActiveWindow(&window);
        view->setFocus();
        // The queue runs before the log is cleared, so calls still waiting from the setup cannot
        // show up in a test's expected list. The general pasteboard is shared, so it is emptied
        // too.
        pumpMainQueue();
        platform::Pasteboard::general().clear();
        delegate->calls.clear();
    }

    // Members go in reverse order: the window first, taking its child view with it, then the
    // delegate, the undo manager and the session. The view can thus still reach its undo manager
    // and delegate while it is destroyed.
    ui::testing::Session session;
    ui::UndoManager undo;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    QWidget window;
    TextView *view = nullptr;
};

// "\r" cannot live in a document: it reads back as "\n", but every offset stays where it was.
QString expectedText(QString text)
{
    // One unit replaces one unit, so "a\r\nb" becomes "a\n\nb" and is still 4 units long.
    return text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

// Characters that QTextDocument's plain text alters, such as the line separator and the no-break
// space, or that are easily miscounted: the emoji takes two units and "\r\n" must stay two. The
// last entry puts them side by side, 11 units in all.
const QString utf16Cases[] = {
    QStringLiteral("a\U0001F600b"),
    QStringLiteral("a\r\nb"),
    QStringLiteral("a\rb"),
    QStringLiteral("a\nb"),
    QStringLiteral("a\u2028b"),
    QStringLiteral("a\u00A0b"),
    QStringLiteral("a\uFFFCb"),
    QStringLiteral("\U0001F600\r\n\u2028\u00A0\uFFFC\r\r\n\n"),
};

} // namespace

// For each key the view asks with the range before the edit, then reports the new caret and last
// the new text. Both letters share one undo step, so a single undo empties the view and leaves
// nothing to undo.
TEST_F(TextViewTest, TypedKeysPassTheFunnelAndCoalesceIntoOneStep)
{
    typeText(QStringLiteral("hi"));
    EXPECT_EQ(view->text(), QStringLiteral("hi"));
    EXPECT_EQ(delegate->calls,
        QStringList({QStringLiteral("should 0,0 'h'"), QStringLiteral("selection 1,0"), QStringLiteral("change 'h'"),
            QStringLiteral("should 1,0 'i'"), QStringLiteral("selection 2,0"), QStringLiteral("change 'hi'")}));
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->text(), QString());
    EXPECT_FALSE(undo.canUndo());
    pressKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->text(), QStringLiteral("hi"));
    EXPECT_EQ(view->selectedRange(), (Range {2, 0}));
}

TEST_F(TextViewTest, TypingStepsEndAtSpacesCaretMovesAndOtherEdits)
{
    struct Case
    {
        const char *name;
        std::function<void()> act;
        // The text left by one undo, which shows where the last step began.
        QString afterOneUndo;
    };
    // A space or return belongs to the step it ends: "ab cd" goes back to "ab ", not "ab". After
    // the caret move the "c" lands between the letters, giving "acb", and undo takes out just that
    // letter. A paste or deletion is a step of its own.
    const Case cases[] = {
        {"space", [] { typeText(QStringLiteral("ab cd")); }, QStringLiteral("ab ")},
        {"return", [] { typeText(QStringLiteral("ab\ncd")); }, QStringLiteral("ab\n")},
        {"caret move",
            [] {
                typeText(QStringLiteral("ab"));
                pressKey(Qt::Key_Left);
                typeText(QStringLiteral("c"));
            },
            QStringLiteral("ab")},
        {"paste",
            [] {
                typeText(QStringLiteral("ab"));
                ui::testing::paste(QStringLiteral("XY"));
                typeText(QStringLiteral("c"));
            },
            QStringLiteral("abXY")},
        {"backspace",
            [] {
                typeText(QStringLiteral("abc"));
                pressKey(Qt::Key_Backspace);
            },
            QStringLiteral("abc")},
        {"word backspace",
            [] {
                typeText(QStringLiteral("one two"));
                pressKey(Qt::Key_Backspace, Qt::ControlModifier);
            },
            QStringLiteral("one two")},
        {"another registration",
            [this] {
                typeText(QStringLiteral("ab"));
                // The registration does nothing when undone; it merely lies between the two typed
                // parts. Were "c" joined to the earlier typing, one undo would not give "ab".
                undo.registerUndo(&undo, [] {});
                typeText(QStringLiteral("c"));
            },
            QStringLiteral("ab")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view->setText(QString());
        // setText drops the view's own steps but keeps those of other targets, so the step
        // registered on the manager itself has to be cleared here.
        undo.removeAllActions();
        c.act();
        pressKey(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(view->text(), c.afterOneUndo);
    }
}

TEST_F(TextViewTest, DeleteKeysRemoveWholeCharactersAndWords)
{
    // setText leaves the caret at the end, offset 9. The emoji fills units 7 and 8, so one
    // Backspace must ask for range 7,2 and not for half a pair.
    view->setText(QStringLiteral("one two\U0001F600"));
    pressKey(Qt::Key_Backspace);
    EXPECT_EQ(view->text(), QStringLiteral("one two"));
    // Deleting a word backwards takes "two" and leaves the space before it; deleting forwards from
    // the start takes "one" and leaves the space after it.
    pressKey(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(view->text(), QStringLiteral("one "));
    pressKey(Qt::Key_Home);
    pressKey(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(view->text(), QStringLiteral(" "));
    pressKey(Qt::Key_Delete);
    EXPECT_EQ(view->text(), QString());
    EXPECT_TRUE(delegate->calls.contains(QStringLiteral("should 7,2 ''")));
}

TEST_F(TextViewTest, AVetoedEditChangesNothing)
{
    view->setText(QStringLiteral("keep"));
    view->setSelectedRange({0, 2});
    delegate->answer = [](TextView &, const Range &, const QString &) { return false; };
    typeText(QStringLiteral("x\U0001F600\n\t"));
    pressKey(Qt::Key_Backspace);
    pressKey(Qt::Key_Delete, Qt::ControlModifier);
    ui::testing::paste(QStringLiteral("pasted"));
    pressKey(Qt::Key_X, Qt::ControlModifier);
    compose({QStringLiteral("k")}, QStringLiteral("K"));
    EXPECT_EQ(view->text(), QStringLiteral("keep"));
    EXPECT_EQ(view->selectedRange(), (Range {0, 2}));
    EXPECT_FALSE(view->markedTextRange());
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(delegate->calls.filter(QStringLiteral("change")), QStringList())
        << delegate->calls.join(QLatin1Char(';')).toStdString();
    // Each attempt asks once: four typed characters, with the emoji as one, then Backspace, word
    // delete, paste and cut make eight; the composed "k" and its commit "K" make ten.
    EXPECT_EQ(delegate->calls.filter(QStringLiteral("should")).size(), 10);
}

TEST_F(TextViewTest, AnExpansionInsideShouldChangeLeavesOneUndoStep)
{
    bool changeDuringCall = false;
    delegate->answer = [&](TextView &v, const Range &range, const QString &text) {
        // Counted after the current question was logged, so a difference could come only from the
        // nested replaceRange. It must cause no call here, neither a second question nor a change
        // report, until the answer is given.
        const qsizetype before = delegate->calls.size();
        if (text == QLatin1String(" ") && v.text().left(range.location).endsWith(QLatin1String("ttyl"))) {
            // With "ttyl" typed the space arrives at offset 4, so range 0,4 is replaced. The new
            // text is 18 units long and has its own trailing space, hence the refusal: agreeing
            // would add a second one.
            v.replaceRange(Range {range.location - 4, 4}, QStringLiteral("talk to you later "));
            changeDuringCall = delegate->calls.size() != before;
            return false;
        }
        return true;
    };
    typeText(QStringLiteral("ttyl "));
    EXPECT_EQ(view->text(), QStringLiteral("talk to you later "));
    EXPECT_EQ(view->selectedRange(), (Range {18, 0}));
    EXPECT_FALSE(changeDuringCall);
    EXPECT_EQ(delegate->calls.mid(delegate->calls.size() - 2),
        QStringList({QStringLiteral("selection 18,0"), QStringLiteral("change 'talk to you later '")}));

    // The expansion is a step apart from the typing: the first undo brings back "ttyl" without the
    // space, and after a redo two undos are needed to empty the view.
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->text(), QStringLiteral("ttyl"));
    pressKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->text(), QStringLiteral("talk to you later "));
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->text(), QString());
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(TextViewTest, Utf16OffsetsSurviveEveryWayIn)
{
    for (const QString &text : utf16Cases) {
        SCOPED_TRACE(text.toUtf8().toPercentEncoding().toStdString());
        const QString expected = expectedText(text);
        view->setText(text);
        EXPECT_EQ(view->text(), expected);
        EXPECT_EQ(view->attributedText().string(), expected);
        // Runs through the end offset and also between the halves of a pair: in "a\U0001F600b" the
        // caret set to 2 must read back as 2, not snap to 1 or 3.
        for (qsizetype offset = 0; offset <= text.size(); ++offset) {
            view->setSelectedRange({offset, 0});
            EXPECT_EQ(view->selectedRange().location, offset);
        }

        platform::Font font;
        font.family = QStringLiteral("DejaVu Sans");
        font.name = font.family;
        font.pointSize = 15;
        view->setAttributedText(AttributedString(text, {{platform::AttributeName::Font, QVariant::fromValue(font)}}));
        EXPECT_EQ(view->text(), expected);
        EXPECT_EQ(view->attributedText().string(), expected);

        view->setText(QStringLiteral("[]"));
        // For "a\r\nb" the caret ends at 1 + 4 = 5, and removing range 1,4 restores the brackets.
        // This holds only if the stored text has as many units as the text put in.
        view->replaceRange(Range {1, 0}, text);
        EXPECT_EQ(view->text(), QLatin1Char('[') + expected + QLatin1Char(']'));
        EXPECT_EQ(view->selectedRange(), (Range {1 + text.size(), 0}));
        view->replaceRange(Range {1, text.size()}, QString());
        EXPECT_EQ(view->text(), QStringLiteral("[]"));
    }
}

TEST_F(TextViewTest, TypedNonAsciiTextKeepsItsUnits)
{
    typeText(QStringLiteral("\U0001F600\u00A0\u00E9\n"));
    EXPECT_EQ(view->text(), QStringLiteral("\U0001F600\u00A0\u00E9\n"));
    // Two units for the emoji and one each for the no-break space, the letter and the newline make
    // 5.
    EXPECT_EQ(view->selectedRange(), (Range {5, 0}));
    EXPECT_TRUE(delegate->calls.contains(QStringLiteral("should 0,0 '\U0001F600'")));
}

TEST_F(TextViewTest, MarkedTextLivesInTheTextUntilCommitted)
{
    view->setText(QStringLiteral("ab"));
    view->setSelectedRange({1, 0});
    QStringList seen;
    delegate->answer = [&](TextView &v, const Range &, const QString &) {
        seen.append(v.text());
        return true;
    };
    // Each stage replaces the marked range of the one before: 1,0 becomes "k", 1,1 becomes "ka",
    // and the commit replaces 1,2. The callback sees the text before each edit, so `seen` trails
    // one stage behind. The whole composition is one undo step.
    compose({QStringLiteral("k"), QStringLiteral("ka")}, QStringLiteral("\u304B"));
    EXPECT_EQ(delegate->calls.filter(QStringLiteral("should")),
        QStringList({QStringLiteral("should 1,0 'k' marked"), QStringLiteral("should 1,1 'ka' marked"),
            QStringLiteral("should 1,2 '\u304B' marked")}));
    EXPECT_EQ(seen, QStringList({QStringLiteral("ab"), QStringLiteral("akb"), QStringLiteral("akab")}));
    EXPECT_EQ(view->text(), QStringLiteral("a\u304Bb"));
    EXPECT_FALSE(view->markedTextRange());
    EXPECT_EQ(view->selectedRange(), (Range {2, 0}));
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->text(), QStringLiteral("ab"));
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(TextViewTest, KeysAndCaretMovesEndAComposition)
{
    view->setText(QStringLiteral("ab"));
    view->setSelectedRange({1, 0});
    QInputMethodEvent preedit(QStringLiteral("k"), {});
    QApplication::sendEvent(view, &preedit);
    // The open "k" is marked at 1,1, and the typed key replaces it instead of landing next to it:
    // "akb" becomes "axb".
    typeText(QStringLiteral("x"));
    EXPECT_EQ(delegate->calls.filter(QStringLiteral("should")).last(), QStringLiteral("should 1,1 'x' marked"));
    EXPECT_EQ(view->text(), QStringLiteral("axb"));
    EXPECT_FALSE(view->markedTextRange());

    QApplication::sendEvent(view, &preedit);
    ASSERT_TRUE(view->markedTextRange());
    // A caret move, unlike a key, keeps the marked letter as ordinary text. It is then a step of
    // its own, so undo removes the "k" and leaves the "x".
    pressKey(Qt::Key_End);
    EXPECT_FALSE(view->markedTextRange());
    EXPECT_EQ(view->text(), QStringLiteral("axkb"));
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->text(), QStringLiteral("axb"));
}

TEST_F(TextViewTest, ARefusedCommitTakesTheCompositionBack)
{
    view->setText(QStringLiteral("ab"));
    view->setSelectedRange({0, 1});
    // Agrees to the marked "ka", which replaces the selected "a", and refuses only the commit. The
    // view must then bring back both the "a" and its selection, and leave no undo step.
    delegate->answer = [](TextView &, const Range &, const QString &text) { return text != QStringLiteral("\u304B"); };
    compose({QStringLiteral("ka")}, QStringLiteral("\u304B"));
    EXPECT_EQ(view->text(), QStringLiteral("ab"));
    EXPECT_EQ(view->selectedRange(), (Range {0, 1}));
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(TextViewTest, ADelegateThatReplacesTheTextAndAgreesIsClamped)
{
    view->setText(QStringLiteral("hello"));
    // The key was asked for at offset 5 of "hello", but the text is one unit long once the
    // callback returns. The range is cut back to the new end, giving "x!".
    delegate->answer = [](TextView &v, const Range &, const QString &) {
        v.setText(QStringLiteral("x"));
        return true;
    };
    typeText(QStringLiteral("!"));
    EXPECT_EQ(view->text(), QStringLiteral("x!"));
}

TEST_F(TextViewTest, NewTextDropsOnlyTheViewsOwnSteps)
{
    typeText(QStringLiteral("ab"));
    int other = 0;
    bool othersUndone = false;
    undo.registerUndo(&other, [&] { othersUndone = true; });
    pumpMainQueue();
    // Removes the typing steps, which no longer fit the text, and keeps the step registered for
    // `other`. The delegate is not told of "new" either.
    view->setText(QStringLiteral("new"));
    EXPECT_TRUE(delegate->calls.filter(QStringLiteral("'new'")).isEmpty());
    ASSERT_TRUE(undo.canUndo());
    undo.undo();
    EXPECT_TRUE(othersUndone);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(view->text(), QStringLiteral("new"));
}

TEST_F(TextViewTest, FormatChangesAreOneUndoStepEach)
{
    view->setText(QStringLiteral("bold"));
    view->setSelectedRange({0, 4});
    view->toggleBoldface();
    // Ends the turn, so that the size change does not join the bold change in one undo step.
    pumpMainQueue();
    const auto fontAt = [this](qsizetype index) {
        return view->attributedText().attributeAtIndex(platform::AttributeName::Font, index).value<platform::Font>();
    };
    EXPECT_TRUE(fontAt(0).bold && fontAt(3).bold);
    view->increaseSize();
    pumpMainQueue();
    const double bigger = fontAt(0).pointSize;
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_LT(fontAt(0).pointSize, bigger);
    EXPECT_TRUE(fontAt(0).bold);
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(fontAt(0).bold);
    EXPECT_EQ(view->text(), QStringLiteral("bold"));
    // It answers for its own format actions only, so a screen's commands of like names reach the screen.
    view->setAllowsEditingTextAttributes(true);
    EXPECT_TRUE(view->canPerformAction(QStringLiteral("toggleItalics"), nullptr));
    EXPECT_TRUE(view->canPerformAction(QStringLiteral("decreaseSize"), nullptr));
    // These names begin like format actions, so accepting by the first word alone would wrongly
    // claim them.
    EXPECT_FALSE(view->canPerformAction(QStringLiteral("toggleViaKeyCommand"), nullptr));
    EXPECT_FALSE(view->canPerformAction(QStringLiteral("setSize"), nullptr));
}

TEST_F(TextViewTest, CopyCutAndPasteUseTheGeneralPasteboard)
{
    view->setText(QStringLiteral("one two"));
    view->setSelectedRange({0, 3});
    pressKey(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(platform::Pasteboard::general().string(), QStringLiteral("one"));
    EXPECT_EQ(view->text(), QStringLiteral(" two"));
    pressKey(Qt::Key_End);
    pressKey(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(view->text(), QStringLiteral(" twoone"));
    EXPECT_TRUE(view->canPerformAction(QStringLiteral("paste"), nullptr));
    // The caret has no selection after the paste, so there is nothing to copy.
    EXPECT_FALSE(view->canPerformAction(QStringLiteral("copy"), nullptr));
    view->setEditable(false);
    pressKey(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(view->text(), QStringLiteral(" twoone"));
}

TEST_F(TextViewTest, WritesAScreenshotWhenAsked)
{
    const QString folder = qEnvironmentVariable("QS_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "QS_SCREENSHOT_DIR is not set";
    AttributedString text(QStringLiteral("Quillspinner expands snippets.\n"));
    platform::Font bold;
    bold.family = QStringLiteral("DejaVu Sans");
    bold.name = QStringLiteral("DejaVuSans-Bold");
    bold.pointSize = 17;
    bold.bold = true;
    text.addAttribute(platform::AttributeName::Font, QVariant::fromValue(bold), {0, 12});
    text.append(QStringLiteral("Emoji \U0001F600, no-break\u00A0space, line\u2028break.\n"), {});
    view->setAttributedText(text);
    typeText(QStringLiteral("Typed: "));
    compose({QStringLiteral("e"), QStringLiteral("et")}, QString());
    compose({QStringLiteral("ete")}, QStringLiteral("\u00E9t\u00E9 "));
    compose({QStringLiteral("marked")}, QString());
    // Sent without a commit, so that the picture shows a composition still open.
    QInputMethodEvent open(QStringLiteral("still marked"), {});
    QApplication::sendEvent(view, &open);
    pumpMainQueue();
    ASSERT_TRUE(view->markedTextRange());
    EXPECT_TRUE(window.grab().save(QDir(folder).filePath(QStringLiteral("text-view.png"))));
}

TEST_F(TextViewTest, ADropPassesTheFunnelAsACopy)
{
    view->setText(QStringLiteral("end"));
    QMimeData data;
    data.setText(QStringLiteral("dropped "));
    // The drop goes to the widget that took the drag.
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    // The point lies at the start of the text while the caret is at its end, so the position of
    // the drop decides where the text goes. The events do not own `data`, which must outlive them.
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    pumpMainQueue();
    EXPECT_EQ(view->text(), QStringLiteral("dropped end"));
    EXPECT_EQ(delegate->calls.value(0), QStringLiteral("should 0,0 'dropped '"));
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->text(), QStringLiteral("end"));
}

TEST_F(TextViewTest, NewTextTakesTheTypingAttributesUntilTheCaretMoves)
{
    view->setText(QStringLiteral("plain"));
    platform::Font bold;
    bold.family = QStringLiteral("DejaVu Sans");
    bold.name = QStringLiteral("DejaVuSans-Bold");
    bold.pointSize = 20;
    bold.bold = true;
    view->setTypingAttributes({{platform::AttributeName::Font, QVariant::fromValue(bold)}});
    // The typing attributes apply to text put in by code as well. Moving the caret drops them, so
    // the "x" typed after Home is not bold.
    view->replaceRange(Range {5, 0}, QStringLiteral("!"));
    const auto fontAt = [this](qsizetype index) {
        return view->attributedText().attributeAtIndex(platform::AttributeName::Font, index).value<platform::Font>();
    };
    EXPECT_TRUE(fontAt(5).bold);
    EXPECT_FALSE(fontAt(0).bold);
    pressKey(Qt::Key_Home);
    typeText(QStringLiteral("x"));
    EXPECT_FALSE(fontAt(0).bold);
}

// A stand-in for the window: the last link of the chain, holding the undo manager.
class UndoHolder : public QWidget, public ui::Responder
{
public:
    ui::UndoManager *undoManager() const override { return &manager; }
    // Mutable because undoManager() is const yet hands out a pointer through which steps are
    // registered.
    mutable ui::UndoManager manager;
};

TEST(TextViewChainTest, TheUndoManagerComesFromTheChainAndOutlivesTheView)
{
    ui::testing::Session session;
    UndoHolder window;
    auto *view = new TextView(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    view->setFocus();
    pumpMainQueue();
    EXPECT_EQ(view->undoManager(), &window.manager);
    typeText(QStringLiteral("ab"));
    EXPECT_TRUE(window.manager.canUndo());
    EXPECT_LT(view->caretRect(0).left(), view->caretRect(2).left());
    // The steps act on the view, so it must take them out of a manager that lives on after it.
    delete view;
    EXPECT_FALSE(window.manager.canUndo());
}

TEST(KeyboardNotificationsTest, PostedWithFrameAndDuration)
{
    ui::testing::Session session;
    QStringList names;
    QRectF frame;
    auto &center = platform::NotificationCenter::defaultCenter();
    // An empty name asks for notifications of all names, so others are filtered out by their
    // prefix.
    const auto token = center.addObserver(QString(), [&](const platform::Notification &n) {
        if (!n.name.startsWith(QLatin1String("Keyboard")))
            return;
        names.append(n.name);
        frame = n.userInfo.value(ui::kKeyboardFrameEnd).toRectF();
    });
    ui::testing::postKeyboard(true, QRectF(0, 500, 1024, 268), 0.25);
    ui::testing::postKeyboard(false, QRectF(0, 768, 1024, 268), 0.25);
    // The center outlives this test, while the observer refers to its local variables.
    center.removeObserver(token);
    EXPECT_EQ(
        names, QStringList({ui::kKeyboardWillShow, ui::kKeyboardDidShow, ui::kKeyboardWillHide, ui::kKeyboardDidHide}));
    // The observer overwrites `frame` at each notification, so this is the frame of the hide,
    // whose top edge at 768 is where the shown keyboard ended (500 + 268).
    EXPECT_EQ(frame, QRectF(0, 768, 1024, 268));
}
