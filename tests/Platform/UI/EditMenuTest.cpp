/*
 * Checks which items the edit menu offers for the current selection, pasteboard and responder
 * chain, and that a chosen item reaches its handler. A controller with a text view is installed in
 * the session's window, and the tests open the menu by a context menu event or the menu key. The
 * menu and the pasteboard are shared objects, so the fixture clears them at both ends or one
 * test's state would show up in the next.
 */
#include "Platform/UI/text/EditMenu.h"

#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/EditMenuTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/text/TextView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>

#include <gtest/gtest.h>

using ui::EditMenu;
using ui::testing::chooseEditMenuItem;
using ui::testing::editMenuTitles;
using ui::testing::pumpMainQueue;

namespace {

// Handles "define" but has no action for "share". The custom item Share therefore has no taker on
// the chain and should never be listed.
class NoteController : public ui::ViewController
{
public:
    NoteController()
    {
        registerAction(QStringLiteral("define"), [this](QObject *) { ++defined; });
    }
    void viewDidLoad() override
    {
        textView = new ui::TextView(view());
        textView->setGeometry(10, 10, 300, 200);
    }

    // Null until the view has loaded, so the fixture installs the controller and pumps the queue
    // before it uses the text view.
    ui::TextView *textView = nullptr;
    int defined = 0;
};

class EditMenuTest : public ::testing::Test
{
protected:
    EditMenuTest()
    {
        // Text left on the pasteboard would add Paste to the menu and upset the expected titles.
        platform::Pasteboard::general().clear();
        session.window().setRootViewController(controller);
        pumpMainQueue();
        text()->setText(QStringLiteral("alpha beta"));
        text()->setFocus();
        pumpMainQueue();
        EditMenu::shared().setItems(
            {{QStringLiteral("Define"), QStringLiteral("define")}, {QStringLiteral("Share"), QStringLiteral("share")}});
    }
    ~EditMenuTest() override
    {
        EditMenu::shared().hide();
        EditMenu::shared().setItems({});
        platform::Pasteboard::general().clear();
    }

    ui::TextView *text() { return controller->textView; }
    // The event is sent to the viewport, with the same point given in local and in global
    // coordinates. Pumping then lets the menu open before the caller looks at it.
    void rightClick(QPoint at = QPoint(5, 5))
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, text()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(text()->viewport(), &event);
        pumpMainQueue();
    }

    ui::testing::Session session;
    std::shared_ptr<NoteController> controller = std::make_shared<NoteController>();
};

TEST_F(EditMenuTest, ListsWhatTheChainCanPerformStandardActionsFirst)
{
    struct Case
    {
        platform::Range selection;
        bool pasteboardFull;
        QStringList titles;
    } cases[] = {
        {{0, 0}, false, {"Select", "Select All", "Define"}},
        {{0, 5}, false, {"Cut", "Copy", "Select", "Select All", "Define"}},
        {{0, 5}, true, {"Cut", "Copy", "Paste", "Select", "Select All", "Define"}},
    };
    for (const Case &c : cases) {
        if (c.pasteboardFull)
            platform::Pasteboard::general().setString(QStringLiteral("x"));
        text()->setSelectedRange(c.selection);
        rightClick();
        EXPECT_TRUE(EditMenu::shared().isVisible());
        EXPECT_EQ(editMenuTitles(), c.titles);
        EditMenu::shared().hide();
        EXPECT_FALSE(EditMenu::shared().isVisible());
        EXPECT_TRUE(editMenuTitles().isEmpty());
    }
}

TEST_F(EditMenuTest, ChoosingAnItemSendsItsActionAlongTheChain)
{
    // Location 6 and length 4 cover "beta", the text expected on the pasteboard after Copy.
    text()->setSelectedRange({6, 4});
    rightClick();
    ASSERT_TRUE(chooseEditMenuItem(QStringLiteral("Copy")));
    EXPECT_EQ(platform::Pasteboard::general().string(), QStringLiteral("beta"));
    EXPECT_FALSE(EditMenu::shared().isVisible());

    // Choosing Copy closed the menu, so it has to be opened again for the next choice.
    rightClick();
    ASSERT_TRUE(chooseEditMenuItem(QStringLiteral("Define")));
    EXPECT_EQ(controller->defined, 1);
    EXPECT_FALSE(chooseEditMenuItem(QStringLiteral("Define"))) << "the menu closed";
}

TEST_F(EditMenuTest, TheMenuKeyOpensItAtTheCaret)
{
    text()->setSelectedRange({0, 5});
    ui::testing::pressKey(Qt::Key_Menu);
    // Cut comes first only because text is selected, so this also shows that the key left the
    // selection alone.
    EXPECT_EQ(editMenuTitles().first(), QStringLiteral("Cut"));
    EXPECT_EQ(text()->text(), QStringLiteral("alpha beta")) << "the key typed nothing";
}

TEST_F(EditMenuTest, NothingToOfferShowsNoMenu)
{
    EditMenu::shared().setItems({{QStringLiteral("Share"), QStringLiteral("share")}});
    // Without text there is nothing to select, the pasteboard is empty and nobody handles "share",
    // so no item is left and the menu stays closed.
    text()->setText(QString());
    rightClick();
    EXPECT_FALSE(EditMenu::shared().isVisible());
}

} // namespace
