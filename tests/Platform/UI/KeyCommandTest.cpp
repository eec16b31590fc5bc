// Keys go from the focus widget along the responder chain: a key command is taken only when an action runs.

#include "Platform/UI/kernel/KeyCommand.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/Toolbar.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using ui::KeyCommand;
using ui::Responder;

// A field that is a responder of its own, as the layer's editable widgets are.
class ResponderField : public QLineEdit, public Responder
{
public:
    using QLineEdit::QLineEdit;
    // Lets the field be first responder itself: once it has the focus, the chain starts here and
    // no longer at the screen.
    bool canBecomeFirstResponder() const override { return true; }

protected:
    // The method is const but returns a mutable QWidget, so the constness of this has to be cast
    // away. Responder and widget are one object here.
    QWidget *responderWidget() const override { return const_cast<ResponderField *>(this); }
};

// A screen with a plain text field and a responder field, and key commands of which it performs only one.
class NotesScreen : public ui::ViewController
{
public:
    NotesScreen()
    {
        setTitle(QStringLiteral("Notes"));
        // Of the three actions named in keyCommands(), the screen performs this one alone. The
        // lambda captures this, so it may run only while the screen lives.
        registerAction(QStringLiteral("addViaKeyCommand"), [this](QObject *) { ++added; });
    }
    // Builds both fields as children of one view. Their order in the layout is also the order in
    // which describeWindow() lists them, which two tests compare as text.
    void loadView() override
    {
        auto *view = new QWidget;
        auto *layout = new QVBoxLayout(view);
        field = new QLineEdit(view);
        responderField = new ResponderField(view);
        layout->addWidget(field);
        layout->addWidget(responderField);
        setView(view);
    }
    // Declares one command for each way a key can end: "n" has its action on the screen, Escape
    // has it on the application delegate, and "b" names an action that neither registers, so that
    // key must be left to the field.
    QList<KeyCommand> keyCommands() const override
    {
        return {KeyCommand(QStringLiteral("n"), Qt::ControlModifier, QStringLiteral("addViaKeyCommand")),
            KeyCommand(QStringLiteral("b"), Qt::NoModifier, QStringLiteral("boldViaKeyCommand")),
            KeyCommand(KeyCommand::kInputEscape, Qt::NoModifier, QStringLiteral("escapeViaKeyCommand"))};
    }

    int added = 0;
    // Both field pointers stay null until loadView() has run. The view owns the widgets, so the
    // pointers are good only as long as that view exists.
    QLineEdit *field = nullptr;
    ResponderField *responderField = nullptr;
};

// Stands at the far end of the responder chain and counts the Escape commands that reach it, which
// shows that a command declared by the screen can be performed by a later responder.
class RecordingDelegate : public ui::ApplicationDelegate
{
public:
    RecordingDelegate()
    {
        registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *) { ++escapes; });
    }
    int escapes = 0;
};

// Sets up a navigation controller with the notes screen on top and the focus in its plain field.
// The session is declared first, so it is built before the controllers and the delegate and
// destroyed after them.
class KeyCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui::Application::shared().setDelegate(delegate);
        screen = std::make_shared<NotesScreen>();
        // An empty controller lies below the screen, so the stack starts with two entries and the
        // tests have exactly one step back.
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        navigation->push(screen, false);
        session.window().setRootViewController(navigation);
        ui::testing::pumpMainQueue();
        // The field exists only once the screen's view is loaded, so the focus is set after the
        // window has its root and the queue has been pumped. The second pump lets the focus change
        // take effect before a test reads it.
        screen->field->setFocus();
        ui::testing::pumpMainQueue();
    }

    ui::testing::Session session;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<NotesScreen> screen;
    std::shared_ptr<ui::NavigationController> navigation;
};

TEST_F(KeyCommandTest, TheChainRunsFromTheFocusWidgetToTheApplicationDelegate)
{
    ASSERT_EQ(QApplication::focusWidget(), screen->field);
    QList<Responder *> chain;
    // The limit of 10 ends the walk if the chain ever loops back on itself; the comparison below
    // then fails and the test does not hang.
    for (Responder *r = ui::Application::shared().firstResponder(); r && chain.size() < 10; r = r->nextResponder())
        chain.append(r);
    // The focused QLineEdit is no Responder, so the chain begins with the screen around it.
    EXPECT_EQ(chain,
        (QList<Responder *> {
            screen.get(), navigation.get(), &session.window(), &ui::Application::shared(), delegate.get()}));

    // A responder widget starts the chain itself and leads to its screen.
    screen->responderField->setFocus();
    EXPECT_EQ(ui::testing::firstResponder(), screen->responderField);
    EXPECT_TRUE(screen->responderField->isFirstResponder());
    EXPECT_EQ(screen->responderField->nextResponder(), screen.get());

    // With no focus the key window's top screen begins it.
    QApplication::focusWidget()->clearFocus();
    EXPECT_EQ(ui::testing::firstResponder(), screen.get());
}

TEST_F(KeyCommandTest, CtrlNInAFieldReachesTheScreenAndOtherKeysStillType)
{
    EXPECT_TRUE(ui::testing::pressKeyCommand(QStringLiteral("n"), Qt::ControlModifier));
    EXPECT_EQ(screen->added, 1);
    // The command was taken, so its letter must not also land in the field.
    EXPECT_EQ(screen->field->text(), QString());

    // A command whose action nobody performs takes nothing: the key types.
    EXPECT_FALSE(ui::testing::pressKeyCommand(QStringLiteral("b"), Qt::NoModifier));
    // The return value was false and the key went on to the focused field as ordinary input.
    EXPECT_EQ(screen->field->text(), QStringLiteral("b"));
    // Shift makes another key command, so Ctrl+Shift+N is not Ctrl+N.
    EXPECT_FALSE(ui::testing::pressKeyCommand(QStringLiteral("n"), Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(screen->added, 1);

    // The action may sit further along: the application delegate takes Escape.
    EXPECT_TRUE(ui::testing::pressKeyCommand(KeyCommand::kInputEscape, Qt::NoModifier));
    EXPECT_EQ(delegate->escapes, 1);

    // From a responder field the same command reaches the same screen.
    screen->responderField->setFocus();
    EXPECT_TRUE(ui::testing::pressKeyCommand(QStringLiteral("n"), Qt::ControlModifier));
    // The count goes on from the first press: 1 before, 2 now.
    EXPECT_EQ(screen->added, 2);
}

TEST_F(KeyCommandTest, AltLeftAndTheBackButtonGoBackOnlyWhereThereIsSomewhereToGo)
{
    // Lines follow the window from top to bottom: size and title, navigation bar, then the two
    // fields. The application name is filled in at run time because it depends on the test
    // program.
    EXPECT_EQ(ui::testing::describeWindow(),
        QStringLiteral(
            "window 1024x768 \"%1\"\nbar \"Notes\" back \"‹ Back\" items []\nfield \"\" (focus)\nfield \"\"\n")
            .arg(QCoreApplication::applicationName()));
    // The stack goes from two controllers to one. The second press finds just the root, so it is
    // not taken and returns false.
    EXPECT_TRUE(ui::testing::pressKeyCommand(KeyCommand::kInputLeftArrow, Qt::AltModifier));
    EXPECT_EQ(navigation->viewControllers().size(), 1);
    EXPECT_FALSE(ui::testing::pressKeyCommand(KeyCommand::kInputLeftArrow, Qt::AltModifier));

    // The fixture's shared pointer kept the popped screen alive, so the same object can be pushed
    // again for the bar button's turn.
    navigation->push(screen, false);
    ui::testing::pumpMainQueue();
    EXPECT_TRUE(ui::testing::tapBarButton(QStringLiteral("back")));
    EXPECT_EQ(navigation->viewControllers().size(), 1);
    EXPECT_FALSE(ui::testing::tapBarButton(QStringLiteral("back")));
}

TEST_F(KeyCommandTest, BarButtonsRunTheirHandlerOrTheirActionAlongTheChain)
{
    int taps = 0;
    ui::BarButtonItem add(ui::BarButtonItem::SystemItem::Add);
    // The handler captures taps by reference, so the counter has to outlive the item and its
    // copies in the bar.
    add.setOnTap([&](const ui::BarButtonItem &) { ++taps; });
    ui::BarButtonItem chained(QStringLiteral("New"));
    // With a null target the action is looked up along the responder chain, where the screen
    // performs it and raises added to 1.
    chained.setTargetAction(nullptr, QStringLiteral("addViaKeyCommand"));
    ui::BarButtonItem off(ui::BarButtonItem::SystemItem::Trash);
    off.setEnabled(false);
    screen->navigationItem().setRightBarButtonItems({add, chained, off});
    screen->setToolbarItems({ui::BarButtonItem(ui::BarButtonItem::SystemItem::FlexibleSpace),
        ui::BarButtonItem(ui::BarButtonItem::SystemItem::Refresh)});
    navigation->setToolbarHidden(false);
    ui::testing::pumpMainQueue();

    // Comparing the end of the text skips the first line with the window's size and title. The
    // flexible space is not listed, so the toolbar shows Refresh alone.
    EXPECT_TRUE(ui::testing::describeWindow().endsWith(
        QStringLiteral("bar \"Notes\" back \"‹ Back\" items [+, New, Delete (disabled)]\nfield \"\" (focus)\nfield "
                       "\"\"\ntoolbar [Refresh]\n")))
        << ui::testing::describeWindow().toStdString();
    EXPECT_TRUE(ui::testing::tapBarButton(QStringLiteral("add")));
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(ui::testing::tapBarButton(QStringLiteral("New")));
    EXPECT_EQ(screen->added, 1);
    // A disabled button and a name that no button has both give false. System items are tapped by
    // names such as "add" and "trash", not by the "+" and "Delete" in the description.
    EXPECT_FALSE(ui::testing::tapBarButton(QStringLiteral("trash")));
    EXPECT_FALSE(ui::testing::tapBarButton(QStringLiteral("Nothing")));
    EXPECT_EQ(navigation->navigationBar()->height(), 44);
    EXPECT_EQ(navigation->toolbar()->height(), 44);
}

} // namespace
