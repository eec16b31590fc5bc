/*
 * Drives a text field and a search bar with simulated keys, pastes, compositions and button
 * presses, and checks the resulting text along with what was reported. The delegates write each
 * call into a list of strings, and the fixture does the same for the field's events, so a single
 * comparison covers content, number and order. Keys go to the widget that has the focus, so each
 * window is shown, made active and given a focused field before anything is typed.
 */
#include "Platform/UI/text/TextField.h"

#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/text/TextFieldDelegate.h"
#include "Platform/UI/text/UndoManager.h"
#include "Platform/UI/views/SearchBar.h"
#include "Platform/UI/views/SearchBarDelegate.h"

#include <QAction>
#include <QApplication>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using platform::Range;
using ui::SearchBar;
using ui::TextField;
using ui::testing::compose;
using ui::testing::pressKey;
using ui::testing::pumpMainQueue;
using ui::testing::typeText;

namespace {

// Logs each question before it is answered, so refused changes show up in the list as well.
class FieldDelegate : public ui::TextFieldDelegate
{
public:
    bool shouldChangeCharacters(TextField &, const Range &range, const QString &string) override
    {
        calls.append(QStringLiteral("should %1,%2 '%3'").arg(range.location).arg(range.length).arg(string));
        // Compares the whole inserted string. A typed "#" is refused, while "a#" inserted in one
        // piece would pass.
        return string != refused;
    }
    bool shouldClear(TextField &) override
    {
        calls.append(QStringLiteral("clear?"));
        return allowClear;
    }
    bool shouldReturn(TextField &) override
    {
        calls.append(QStringLiteral("return?"));
        return true;
    }
    void didBeginEditing(TextField &) override { calls.append(QStringLiteral("begin")); }
    void didEndEditing(TextField &) override { calls.append(QStringLiteral("end")); }

    QStringList calls;
    QString refused = QStringLiteral("#");
    bool allowClear = true;
};

// Agrees to every change, so its list shows when the bar asks and what it reports afterwards.
class BarDelegate : public ui::SearchBarDelegate
{
public:
    bool shouldChangeText(SearchBar &, const Range &range, const QString &text) override
    {
        calls.append(QStringLiteral("should %1,%2 '%3'").arg(range.location).arg(range.length).arg(text));
        return true;
    }
    void textDidChange(SearchBar &, const QString &text) override { calls.append(QStringLiteral("changed ") + text); }
    void searchButtonClicked(SearchBar &) override { calls.append(QStringLiteral("search")); }
    void cancelButtonClicked(SearchBar &) override { calls.append(QStringLiteral("cancel")); }
    void textDidBeginEditing(SearchBar &) override { calls.append(QStringLiteral("begin")); }

    QStringList calls;
};

class TextFieldTest : public ::testing::Test
{
protected:
    // The delegate and the event handlers are attached before the field gets the focus. Otherwise
    // the first "begin" and its event would be missing from the lists.
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        field = new TextField(&window);
        // Gives the focus somewhere to go, so that a test can end the editing of the first field.
        other = new TextField(&window);
        layout->addWidget(field);
        layout->addWidget(other);
        field->setUndoManager(&undo);
        field->setDelegate(delegate);
        for (const auto event : {TextField::Event::EditingDidBegin, TextField::Event::EditingChanged,
                 TextField::Event::EditingDidEnd, TextField::Event::EditingDidEndOnExit}) {
            // Stored as a number, to be compared with the constants below.
            field->addTarget(event, [this, event] { events.append(int(event)); });
        }
        window.show();
        QApplication::setActiveWindow(&window);
        field->setFocus();
        pumpMainQueue();
    }

    ui::testing::Session session;
    // The undo manager and the delegate stand above the window, so they outlive the fields that
    // use them: members are destroyed in reverse order.
    ui::UndoManager undo;
    std::shared_ptr<FieldDelegate> delegate = std::make_shared<FieldDelegate>();
    QWidget window;
    TextField *field = nullptr;
    TextField *other = nullptr;
    QList<int> events;
};

constexpr int didBegin = int(TextField::Event::EditingDidBegin);
constexpr int changed = int(TextField::Event::EditingChanged);
constexpr int didEnd = int(TextField::Event::EditingDidEnd);
constexpr int onExit = int(TextField::Event::EditingDidEndOnExit);

} // namespace

// Follows one whole edit, from the focus given in SetUp to its loss.
TEST_F(TextFieldTest, EditsAskTheDelegateAndSendTheEvents)
{
    EXPECT_EQ(delegate->calls, QStringList({QStringLiteral("begin")}));
    // The refused "#" leaves the cursor at 1, so the emoji is asked about at 1,0 as well. It
    // arrives as one string although it is two UTF-16 units long.
    typeText(QStringLiteral("a#\U0001F600"));
    EXPECT_EQ(field->text(), QStringLiteral("a\U0001F600"));
    pressKey(Qt::Key_Return);
    other->setFocus();
    pumpMainQueue();
    EXPECT_EQ(delegate->calls,
        QStringList({QStringLiteral("begin"), QStringLiteral("should 0,0 'a'"), QStringLiteral("should 1,0 '#'"),
            QStringLiteral("should 1,0 '\U0001F600'"), QStringLiteral("return?"), QStringLiteral("end")}));
    // Three strings were typed but only two changes are reported, since the refused one sends no
    // event. Return adds the exit event before editing ends.
    EXPECT_EQ(events, QList<int>({didBegin, changed, changed, onExit, didEnd}));
}

// The typed "abc" is one undo step and the paste another, so two undos lead from "abcXY" through
// "abc" to an empty field, and one redo brings back "abc".
TEST_F(TextFieldTest, UndoIsOursAndTypingIsOneStep)
{
    typeText(QStringLiteral("abc"));
    ui::testing::paste(QStringLiteral("XY"));
    EXPECT_EQ(field->text(), QStringLiteral("abcXY"));
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QString());
    pressKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    field->setText(QStringLiteral("set"));
    // The redo had just left a step to undo, so this shows that setText clears the history.
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(TextFieldTest, TheClearButtonAsksShouldClear)
{
    field->setClearButtonMode(TextField::ClearButtonMode::WhileEditing);
    // Editing alone does not show the button. The field must have text too.
    EXPECT_FALSE(field->clearAction()->isVisible());
    typeText(QStringLiteral("xy"));
    EXPECT_TRUE(field->clearAction()->isVisible());
    delegate->allowClear = false;
    field->clearAction()->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("xy"));
    delegate->allowClear = true;
    field->clearAction()->trigger();
    EXPECT_EQ(field->text(), QString());
    // The delegate was asked both times, also when it said no.
    EXPECT_EQ(delegate->calls.filter(QStringLiteral("clear?")).size(), 2);
    EXPECT_FALSE(field->clearAction()->isVisible());
}

TEST_F(TextFieldTest, SecureTextIsNeverCopied)
{
    field->setSecureTextEntry(true);
    // A known value on the pasteboard makes any copy visible as a change.
    platform::Pasteboard::general().setString(QStringLiteral("before"));
    typeText(QStringLiteral("secret"));
    // Without a selection, copy and cut would have nothing to act on and the test would prove
    // nothing.
    pressKey(Qt::Key_A, Qt::ControlModifier);
    pressKey(Qt::Key_C, Qt::ControlModifier);
    pressKey(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(platform::Pasteboard::general().string(), QStringLiteral("before"));
    // The cut must not delete the text either.
    EXPECT_EQ(field->text(), QStringLiteral("secret"));
}

// Each stage of a composition replaces the one before and is asked about in turn: "k" goes in at
// 0,0, "ka" replaces that one character at 0,1, and the final character replaces both at 0,2.
TEST_F(TextFieldTest, MarkedTextLivesInTheField)
{
    compose({QStringLiteral("k"), QStringLiteral("ka")}, QStringLiteral("\u304B"));
    EXPECT_EQ(delegate->calls.filter(QStringLiteral("should")),
        QStringList({QStringLiteral("should 0,0 'k'"), QStringLiteral("should 0,1 'ka'"),
            QStringLiteral("should 0,2 '\u304B'")}));
    EXPECT_EQ(field->text(), QStringLiteral("\u304B"));
    EXPECT_FALSE(field->markedTextRange());
}

// Unlike the plain field above, the bar does not ask about "k" and "ka". Its delegate sees just
// the finished character, inserted at 0,0.
TEST(SearchBarTest, CommitsCompositionsWholeAndReportsItsButtons)
{
    ui::testing::Session session;
    QWidget window;
    auto *bar = new SearchBar(&window);
    bar->setShowsCancelButton(true);
    auto delegate = std::make_shared<BarDelegate>();
    bar->setDelegate(delegate);
    window.show();
    QApplication::setActiveWindow(&window);
    bar->textField()->setFocus();
    pumpMainQueue();

    compose({QStringLiteral("k"), QStringLiteral("ka")}, QStringLiteral("\u304B"));
    EXPECT_FALSE(bar->textField()->markedTextRange());
    typeText(QStringLiteral("x"));
    pressKey(Qt::Key_Return);
    bar->cancelButton()->click();
    // Pressing cancel reports to the delegate and leaves the text in place.
    EXPECT_EQ(bar->text(), QStringLiteral("\u304Bx"));
    // Each accepted change is asked about first and then reported with the full new text. Return
    // arrives as a search.
    EXPECT_EQ(delegate->calls,
        QStringList({QStringLiteral("begin"), QStringLiteral("should 0,0 '\u304B'"), QStringLiteral("changed \u304B"),
            QStringLiteral("should 1,0 'x'"), QStringLiteral("changed \u304Bx"), QStringLiteral("search"),
            QStringLiteral("cancel")}));
}
