/*
 * Shows alert views and action sheets in a test session, pumps the main queue so they appear, then
 * answers the top one by button title. The buttons' blocks append to a shared list, so comparing
 * that list tells which blocks ran and in what order. The sheet tests also watch object lifetime
 * through weak pointers, and the item sheets are checked for button order and for when they drop
 * their items.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQAlertView.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQActionSheet.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQButtonItemActionSheet.h"

#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/kernel/Window.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

#include <gtest/gtest.h>

using Idiom = platform::Device::InterfaceIdiom;
using ui::testing::answerAlert;
using ui::testing::pumpMainQueue;
using ui::testing::topAlertButtons;
using ui::testing::topAlertTitle;

namespace {

class WQAlertsTest : public ::testing::Test
{
protected:
    // Each test calls this first, since the idiom differs between tests and both session and
    // screen are null until then.
    void start(Idiom idiom = Idiom::Tablet)
    {
        session = std::make_unique<ui::testing::Session>(idiom);
        screen = std::make_shared<ui::ViewController>();
        session->window().setRootViewController(screen);
        pumpMainQueue();
    }

    // Members are destroyed in reverse order, so the fixture's reference to the screen goes before
    // the session does.
    std::unique_ptr<ui::testing::Session> session;
    std::shared_ptr<ui::ViewController> screen;
    QStringList calls;
};

TEST_F(WQAlertsTest, AlertButtonsRunTheirBlocks)
{
    start();
    auto alert = WQAlertView::make(QStringLiteral("Server"), QStringLiteral("Choose"));
    // The blocks capture the title pointers by value; they point to string literals, so they stay
    // valid after the loop.
    for (const char *title : {"One", "Two", "Three"})
        alert->addButtonWithTitle(QString::fromLatin1(title), [this, title] { calls << QString::fromLatin1(title); });
    // No cancel button was set, which is reported as -1.
    EXPECT_EQ(alert->alertView()->cancelButtonIndex(), -1);
    alert->show();
    pumpMainQueue();
    EXPECT_EQ(topAlertTitle(), QStringLiteral("Server"));
    EXPECT_EQ(topAlertButtons(), QStringList({"One", "Two", "Three"}));
    ASSERT_TRUE(answerAlert(QStringLiteral("Two")));
    EXPECT_EQ(calls, QStringList({"Two"}));

    // Indexes with no block run nothing.
    alert->clickedButton(*alert->alertView(), 3);
    // The three buttons have indexes 0 to 2, so 3 is just past the end and -1 is the index that
    // stands for no button.
    alert->clickedButton(*alert->alertView(), -1);
    EXPECT_EQ(calls, QStringList({"Two"}));
}

TEST_F(WQAlertsTest, ErrorAlertsAndQuickAlerts)
{
    start();
    struct Case
    {
        const char *name;
        QString description;
        QVariantMap userInfo;
        QString title, message;
    };
    // Looked up the same way as the alert's text, so the comparison holds in any language.
    const QString connection = KRULocalizedString(QStringLiteral("Unable to connect to the server. Please try again."));
    // The first error's description becomes the message and its user info gives the title. The
    // second's status-code text is replaced by the connection message, and without a title key the
    // title stays empty.
    const Case cases[] = {
        {"own description", QStringLiteral("The disk is full."), {{WQAlertTitleKey, QStringLiteral("Upload")}},
            QStringLiteral("Upload"), QStringLiteral("The disk is full.")},
        {"unexpected status", QStringLiteral("Expected status code in (200-299), got 404"), {}, QString(), connection},
    };
    for (const Case &c : cases) {
        auto shown
            = WQAlertView::showAlertWithError(platform::Error(QStringLiteral("Test"), 1, c.description, c.userInfo));
        pumpMainQueue();
        EXPECT_EQ(shown->title(), c.title) << c.name;
        EXPECT_EQ(shown->message(), c.message) << c.name;
        EXPECT_EQ(topAlertButtons(), QStringList({KRULocalizedString(QStringLiteral("OK"))})) << c.name;
        ASSERT_TRUE(answerAlert(KRULocalizedString(QStringLiteral("OK")))) << c.name;
        // The answered alert must be gone before the next case shows its own.
        EXPECT_EQ(topAlertTitle(), QString()) << c.name;
    }

    UIAlertViewQuick(QStringLiteral("Sign In"), QStringLiteral("Wrong password"), QStringLiteral("Close"));
    pumpMainQueue();
    EXPECT_EQ(topAlertTitle(), QStringLiteral("Sign In"));
    EXPECT_EQ(topAlertButtons(), QStringList({"Close"}));
    ASSERT_TRUE(answerAlert(QStringLiteral("Close")));
}

// How a shown sheet closes; each must let the sheet's object go.
enum class Closing { Button, Cancel, OutsideWithCancel, OutsideWithoutCancel, FromCode };

// The test gives up its own reference while the sheet is on screen, so the sheet has to stay alive
// until it closes and be freed afterwards, whichever way it closes.
TEST_F(WQAlertsTest, AnActionSheetLetsGoOfItselfOnEveryDismissal)
{
    start();
    struct Case
    {
        const char *name;
        Closing closing;
        bool withCancel;
        // Titles of the blocks expected to run. A tap outside counts as Cancel when there is such
        // a button and runs nothing otherwise; a dismissal from code runs no block.
        QStringList ran;
    };
    const Case cases[] = {
        {"button", Closing::Button, true, {"Share"}},
        {"cancel button", Closing::Cancel, true, {"Cancel"}},
        {"outside, with cancel", Closing::OutsideWithCancel, true, {"Cancel"}},
        {"outside, without cancel", Closing::OutsideWithoutCancel, false, {}},
        {"from code", Closing::FromCode, true, {}},
    };
    for (const Case &c : cases) {
        calls.clear();
        std::weak_ptr<WQActionSheet> weak;
        {
            // This strong reference ends with the inner scope, leaving only the weak one to
            // observe the sheet.
            auto sheet = WQActionSheet::make(QStringLiteral("Document"));
            sheet->addButtonWithTitle(QStringLiteral("Share"), [this] { calls << QStringLiteral("Share"); });
            if (c.withCancel)
                sheet->setCancelButtonWithTitle(
                    QStringLiteral("Cancel"), [this] { calls << QStringLiteral("Cancel"); });
            sheet->showInView(screen->view());
            weak = sheet;
        }
        pumpMainQueue();
        // Must stop the test on failure, because the cases below dereference weak.lock() without
        // checking it.
        ASSERT_FALSE(weak.expired()) << c.name << ": kept while shown";
        switch (c.closing) {
        case Closing::Button:
            ASSERT_TRUE(answerAlert(QStringLiteral("Share"))) << c.name;
            break;
        case Closing::Cancel:
            // Share was added first and has index 0, so 1 is Cancel.
            ASSERT_TRUE(weak.lock()->sheet()->controller()->pickAction(1)) << c.name;
            break;
        case Closing::OutsideWithCancel:
        case Closing::OutsideWithoutCancel:
            ASSERT_TRUE(ui::testing::tapOutsidePopover()) << c.name;
            break;
        case Closing::FromCode:
            // Index 1 is the Cancel button, yet its block must not run. The temporary from lock()
            // keeps the sheet alive until the call returns.
            weak.lock()->sheet()->dismiss(1, false);
            break;
        }
        // Lets the dismissal finish before the blocks and the sheet's lifetime are checked.
        pumpMainQueue();
        EXPECT_EQ(calls, c.ran) << c.name;
        EXPECT_TRUE(weak.expired()) << c.name;
        EXPECT_EQ(topAlertTitle(), QString()) << c.name;
    }
}

TEST_F(WQAlertsTest, APhonesActionSheetRunsItsCancelBlock)
{
    start(Idiom::Phone);
    std::weak_ptr<WQActionSheet> weak;
    {
        auto sheet = WQActionSheet::make(QStringLiteral("Document"));
        sheet->addButtonWithTitle(QStringLiteral("Share"), [this] { calls << QStringLiteral("Share"); });
        sheet->setCancelButtonWithTitle(QStringLiteral("Cancel"), [this] { calls << QStringLiteral("Cancel"); });
        // The bar button item is a temporary, gone before the sheet is answered.
        sheet->showFromBarButtonItem(ui::BarButtonItem());
        weak = sheet;
    }
    pumpMainQueue();
    EXPECT_EQ(topAlertButtons(), QStringList({"Share", "Cancel"}));
    ASSERT_TRUE(answerAlert(QStringLiteral("Cancel")));
    // Nothing is pumped after the answer: the block must have run and the sheet been freed by the
    // time answerAlert returns.
    EXPECT_EQ(calls, QStringList({"Cancel"}));
    EXPECT_TRUE(weak.expired());
}

TEST_F(WQAlertsTest, ItemSheetsKeepTheirItemsInButtonOrderUntilATap)
{
    start(Idiom::Phone);
    // The block holds its own copy of the label as a QString.
    const auto item = [this](const char *label) {
        const QString text = QString::fromLatin1(label);
        return WQButtonItem::buttonItemWithLabel(text, [this, text] { calls << text; });
    };
    // Cancel and Delete are passed first but come last as buttons: the other items take 0 and 1,
    // Delete 2 and Cancel 3.
    auto sheet = WQButtonItemActionSheet::make(
        QStringLiteral("Group"), item("Cancel"), item("Delete"), {item("Rename"), item("Duplicate")});
    EXPECT_EQ(sheet->numberOfButtons(), 4);
    QStringList titles;
    for (int i = 0; i < sheet->numberOfButtons(); ++i)
        titles << sheet->buttonTitle(i);
    EXPECT_EQ(titles, QStringList({"Rename", "Duplicate", "Delete", "Cancel"}));
    EXPECT_EQ(sheet->destructiveButtonIndex(), 2);
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    ASSERT_TRUE(sheet->buttonItems());
    EXPECT_EQ(sheet->buttonItems()->size(), 4);
    sheet->showInView(screen->view());
    pumpMainQueue();
    ASSERT_TRUE(answerAlert(QStringLiteral("Delete")));
    EXPECT_EQ(calls, QStringList({"Delete"}));
    // The test still holds the sheet here, so the tap itself must have released the items, not the
    // sheet's destruction.
    EXPECT_FALSE(sheet->buttonItems());

    calls.clear();
    // Made from a title alone, the sheet has no items and takes plain blocks instead.
    auto plain = WQButtonItemActionSheet::make(QStringLiteral("Plain"));
    EXPECT_FALSE(plain->buttonItems());
    plain->addButtonWithTitle(QStringLiteral("Open"), [this] { calls << QStringLiteral("Open"); });
    plain->setCancelButtonWithTitle(QStringLiteral("Close"), [this] { calls << QStringLiteral("Close"); });
    EXPECT_EQ(plain->cancelButtonIndex(), 1);
    EXPECT_EQ(plain->numberOfButtons(), 2);
    plain->showInView(screen->view());
    pumpMainQueue();
    // The cancel button must be listed once, not a second time beside the ordinary buttons.
    EXPECT_EQ(topAlertButtons().count(QStringLiteral("Close")), 1);
    ASSERT_TRUE(answerAlert(QStringLiteral("Close")));
    EXPECT_EQ(calls, QStringList({"Close"}));
    EXPECT_FALSE(plain->buttonItems());
}

} // namespace
