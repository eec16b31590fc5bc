/*
 * Tests alerts and action sheets as a user meets them: shown over a screen, answered by key, click
 * or code, then checked for which action ran and whether the alert is gone. The fixture builds a
 * session with a navigation controller around a screen that counts the Escape presses reaching it,
 * so a test can tell a key the alert took from one that fell through. Presenting is usually
 * followed by pumpMainQueue() before results are read. The tests of motion switch animations on
 * and advance the clock by hand.
 */
#include "Platform/UI/presentation/AlertController.h"

#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/KeyCommand.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/ActionSheet.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/presentation/PopoverController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/views/NavigationItem.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using ui::AlertController;
using ui::KeyCommand;
using ui::testing::answerAlert;
using ui::testing::pressKeyCommand;
using ui::testing::pumpMainQueue;
using ui::testing::topAlertButtons;
using ui::testing::topAlertTitle;
using Device = platform::Device;

namespace {

// A screen with its own Escape command, which an alert over it must take first.
class EscapingScreen : public ui::ViewController
{
public:
    EscapingScreen()
    {
        setTitle(QStringLiteral("Notes"));
        // The name joins this handler to the key command below; the two strings have to match.
        registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *) { ++escapes; });
    }
    QList<KeyCommand> keyCommands() const override
    {
        return {KeyCommand(KeyCommand::kInputEscape, Qt::NoModifier, QStringLiteral("escapeViaKeyCommand"))};
    }
    int escapes = 0;
};

class AlertTest : public ::testing::Test
{
protected:
    // Called by the tests themselves instead of a SetUp(), because they need different devices and
    // one of them starts twice.
    void start(Device::InterfaceIdiom idiom = Device::InterfaceIdiom::Tablet)
    {
        session = std::make_unique<ui::testing::Session>(idiom);
        screen = std::make_shared<EscapingScreen>();
        navigation = std::make_shared<ui::NavigationController>(screen);
        session->window().setRootViewController(navigation);
        pumpMainQueue();
    }

    // An alert whose actions write their titles into `picked`.
    std::shared_ptr<AlertController> make(const QList<std::pair<QString, AlertController::ActionStyle>> &actions,
        AlertController::Style style = AlertController::Style::Alert)
    {
        auto alert
            = AlertController::make(QStringLiteral("Delete Group?"), QStringLiteral("It has 3 snippets."), style);
        for (const auto &[title, actionStyle] : actions)
            alert->addAction(
                {title, actionStyle, [this](const AlertController::Action &a) { picked.append(a.title); }});
        return alert;
    }

    // The first member, so it is destroyed last, after the fixture's pointers to the controllers
    // shown in its window.
    std::unique_ptr<ui::testing::Session> session;
    std::shared_ptr<EscapingScreen> screen;
    std::shared_ptr<ui::NavigationController> navigation;
    QStringList picked;
};

using Style = AlertController::ActionStyle;

TEST_F(AlertTest, EscapeOverAPopoverClosesOnlyTheAlertAndASecondAlertIsRefused)
{
    start();
    auto menu = std::make_shared<ui::ViewController>();
    ui::PopoverController popover(menu);
    popover.presentFromRect(QRect(100, 100, 40, 40), nullptr, ui::PopoverArrowDirection::Any, false);
    pumpMainQueue();

    auto alert = make({{"Cancel", Style::Cancel}, {"Delete", Style::Destructive}});
    // Presented by the controller inside the popover, so Escape has both an alert and a popover it
    // could close; just the alert may go.
    menu->present(alert, true);
    pumpMainQueue();
    EXPECT_EQ(topAlertTitle(), "Delete Group?");
    EXPECT_EQ(topAlertButtons(), QStringList({"Cancel", "Delete"}));
    const QString described = ui::testing::describeWindow();
    EXPECT_NE(
        described.indexOf(QStringLiteral("alert \"Delete Group?\" \"It has 3 snippets.\" buttons [Cancel, Delete]")),
        -1)
        << described.toStdString();
    auto dialog = qobject_cast<QDialog *>(alert->view()->parentWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);

    // menu is already presenting an alert, so this one is refused: it gets no presenter and the
    // first alert stays on top.
    auto second = make({{"OK", Style::Default}});
    menu->present(second, false);
    pumpMainQueue();
    EXPECT_EQ(second->presentingViewController(), nullptr);
    EXPECT_EQ(topAlertTitle(), "Delete Group?");

    EXPECT_TRUE(pressKeyCommand(KeyCommand::kInputEscape, Qt::NoModifier));
    EXPECT_EQ(picked, QStringList({"Cancel"}));
    EXPECT_EQ(topAlertTitle(), QString());
    EXPECT_TRUE(popover.isVisible());
    EXPECT_EQ(screen->escapes, 0);

    // With no alert, Escape is the screen's again.
    session->window().activateWindow();
    screen->view()->setFocus();
    pumpMainQueue();
    EXPECT_TRUE(pressKeyCommand(KeyCommand::kInputEscape, Qt::NoModifier));
    EXPECT_EQ(screen->escapes, 1);
    EXPECT_EQ(picked, QStringList({"Cancel"}));
}

// In the first row preferred 2 points at Replace and beats Keep, the first default; with -1 Keep
// is picked. Escape ignores the preference: with preferred 1 it still picks Cancel. A destructive
// action is not picked by Return.
TEST_F(AlertTest, ReturnPicksThePreferredOrFirstDefaultActionAndEscapeOnlyACancelOne)
{
    start();
    const struct
    {
        QList<std::pair<QString, Style>> actions;
        int preferred;
        QString input;
        // Empty means that the key picks nothing and the alert has to stay up.
        QStringList expected;
    } cases[] = {
        {{{"Cancel", Style::Cancel}, {"Keep", Style::Default}, {"Replace", Style::Default}}, 2, "\r", {"Replace"}},
        {{{"Cancel", Style::Cancel}, {"Keep", Style::Default}, {"Replace", Style::Default}}, -1, "\r", {"Keep"}},
        {{{"Cancel", Style::Cancel}, {"Keep", Style::Default}}, 1, KeyCommand::kInputEscape, {"Cancel"}},
        // Nothing to pick: the alert stays.
        {{{"Cancel", Style::Cancel}, {"Erase", Style::Destructive}}, -1, "\r", {}},
        {{{"OK", Style::Default}}, -1, KeyCommand::kInputEscape, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.actions.last().first + QStringLiteral(" preferred %1 ").arg(c.preferred)
            + (c.input == "\r" ? "Return" : "Escape"))
                         .toStdString());
        picked.clear();
        auto alert = make(c.actions);
        alert->setPreferredAction(c.preferred);
        navigation->present(alert, false);
        pumpMainQueue();
        // The result is not checked, since in two rows there is nothing for the key to pick.
        pressKeyCommand(c.input, Qt::NoModifier);
        EXPECT_EQ(picked, c.expected);
        EXPECT_EQ(alert->presentingViewController() != nullptr, c.expected.isEmpty());
        // An alert left up has to go before the next row, whose own alert would be refused
        // otherwise.
        if (alert->presentingViewController()) {
            alert->dismiss(false);
            pumpMainQueue();
        }
    }
    // Holds for the last row as well: an alert without a cancel action keeps Escape from the
    // screen behind it.
    EXPECT_EQ(screen->escapes, 0);
}

// The same sheet and anchor are tried on both kinds of device. The tablet gives a popover under
// the bar button, without a Cancel button because clicking outside does that; the phone gives a
// list at the bottom with Cancel last, wherever the anchor is.
TEST_F(AlertTest, AnActionSheetIsAPopoverOnTabletsAndABottomListWithCancelLastOnPhones)
{
    for (const Device::InterfaceIdiom idiom : {Device::InterfaceIdiom::Tablet, Device::InterfaceIdiom::Phone}) {
        const bool tablet = idiom == Device::InterfaceIdiom::Tablet;
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        start(idiom);
        picked.clear();
        ui::BarButtonItem action(ui::BarButtonItem::SystemItem::Action);
        screen->navigationItem().setRightBarButtonItems({action});
        pumpMainQueue();
        auto sheet = make({{"Cancel", Style::Cancel}, {"Copy", Style::Default}, {"Delete", Style::Destructive}},
            AlertController::Style::ActionSheet);
        sheet->setPopoverAnchor(action);
        navigation->present(sheet, true);
        pumpMainQueue();
        EXPECT_EQ(topAlertTitle(), "Delete Group?");
        const QRect content(sheet->view()->mapTo(&session->window(), QPoint()), sheet->view()->size());
        if (tablet) {
            EXPECT_EQ(topAlertButtons(), QStringList({"Copy", "Delete"}));
            auto *panel = qobject_cast<ui::PopoverView *>(sheet->view()->parentWidget());
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->arrowDirection(), ui::PopoverArrowDirection::Up);
            EXPECT_GT(content.top(), action.anchorRect().bottom());
        } else {
            EXPECT_EQ(topAlertButtons(), QStringList({"Copy", "Delete", "Cancel"}));
            // Where it comes to rest, should it still slide.
            const QRect rest = ui::frame(*sheet->view());
            // QRect::bottom() is top + height - 1, so in a window 800 high a sheet with 8 left
            // below it has its bottom at 791. The width leaves 16 in all.
            EXPECT_EQ(rest.bottom(), session->window().height() - 1 - 8);
            EXPECT_EQ(rest.width(), session->window().width() - 16);
            EXPECT_EQ(navigation->view()->isVisible(), true) << "the sheet covers nothing away";
        }
        // A click outside is the cancel action.
        EXPECT_EQ(ui::testing::tapOutsidePopover(), tablet);
        if (!tablet) {
            // On the phone there is no popover to tap outside of, so the click goes to the sheet's
            // parent near its top left corner, away from the list at the bottom.
            QTest::mouseClick(sheet->view()->parentWidget(), Qt::LeftButton, {}, QPoint(20, 20));
            pumpMainQueue();
        }
        EXPECT_EQ(picked, QStringList({"Cancel"}));
        EXPECT_EQ(navigation->presentedViewController(), nullptr);
        // Ends this session before start() makes the next: make_unique would build the new one
        // while the old still existed.
        session.reset();
    }
}

// For a person to look at: an alert over a popover holding a navigation controller.
TEST_F(AlertTest, PopoverAlertScreenshot)
{
    if (qEnvironmentVariableIsEmpty("QS_SCREENSHOT_DIR"))
        GTEST_SKIP() << "QS_SCREENSHOT_DIR is not set";
    start();
    ui::BarButtonItem add(ui::BarButtonItem::SystemItem::Add);
    screen->navigationItem().setRightBarButtonItems({add});
    auto list = std::make_shared<ui::ViewController>();
    list->setTitle(QStringLiteral("Insert Macro"));
    auto label = new QLabel(QStringLiteral("Date and Time\nClipboard\nCursor Position\nFill-in Field"));
    label->setMargin(12);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto menu = std::make_shared<ui::NavigationController>(list);
    menu->view();
    menu->setPreferredContentSize(QSize(320, 360));
    pumpMainQueue();
    ui::PopoverController popover(menu);
    popover.presentFromBarButtonItem(add, ui::PopoverArrowDirection::Any, false);
    list->view()->setLayout(new QVBoxLayout);
    list->view()->layout()->addWidget(label);
    pumpMainQueue();
    auto alert = make({{"Cancel", Style::Cancel}, {"Delete", Style::Destructive}});
    menu->present(alert, false);
    pumpMainQueue();
    EXPECT_TRUE(ui::testing::saveScreenshotWithAlerts(QStringLiteral("popover-alert.png")));
}

// frame() already gives the resting place when the slide begins, while presentationValue() gives
// the position on screen. After 0.15 the sheet is on its way, below its target but with its top
// inside the window; after 0.45 in all it rests on the target.
TEST_F(AlertTest, APhonesActionSheetSlidesUpFromTheBottom)
{
    start(Device::InterfaceIdiom::Phone);
    ui::Animations::setEnabled(true);
    auto sheet = make({{"Cancel", Style::Cancel}, {"Copy", Style::Default}}, AlertController::Style::ActionSheet);
    navigation->present(sheet, true);
    const QRect target = ui::frame(*sheet->view());
    EXPECT_EQ(target.bottom(), session->window().height() - 1 - 8);
    ui::testing::advanceClock(0.15);
    const QRect now = ui::Animations::presentationValue(*sheet->view(), "frame").toRect();
    EXPECT_GT(now.top(), target.top());
    EXPECT_LT(now.top(), session->window().height());
    ui::testing::advanceClock(0.3);
    EXPECT_EQ(ui::Animations::presentationValue(*sheet->view(), "frame").toRect(), target);
    ui::Animations::setEnabled(false);
}

// Serves both older classes; the first parameter selects the overload, and the "sheet" prefix
// keeps their entries apart in one list, so the order of calls can be checked.
class RecordingAlertDelegate : public ui::AlertViewDelegate, public ui::ActionSheetDelegate
{
public:
    void clickedButton(ui::AlertView &, int index) override { calls.append(QStringLiteral("clicked %1").arg(index)); }
    void willDismiss(ui::AlertView &, int index) override { calls.append(QStringLiteral("will %1").arg(index)); }
    void didDismiss(ui::AlertView &, int index) override { calls.append(QStringLiteral("did %1").arg(index)); }
    void clickedButton(ui::ActionSheet &, int index) override
    {
        calls.append(QStringLiteral("sheet clicked %1").arg(index));
    }
    void didDismiss(ui::ActionSheet &, int index) override { calls.append(QStringLiteral("sheet did %1").arg(index)); }
    QStringList calls;
};

TEST_F(AlertTest, TheOlderShapesReportButtonIndexesOnceTheAlertIsGone)
{
    start();
    auto delegate = std::make_shared<RecordingAlertDelegate>();
    {
        // The local pointer is gone before the alert is answered, so a shown alert has to stay
        // alive without it.
        auto alertView = ui::AlertView::make(QStringLiteral("Sync failed"), QStringLiteral("Try again?"), delegate,
            QStringLiteral("Cancel"), {QStringLiteral("Retry"), QStringLiteral("Settings")});
        // Indexes do not follow the order on screen: Cancel is 0, Retry 1 and Settings 2, although
        // Cancel is shown last. That is why picking Settings reports 2.
        EXPECT_EQ(alertView->cancelButtonIndex(), 0);
        EXPECT_EQ(alertView->firstOtherButtonIndex(), 1);
        alertView->show();
    }
    pumpMainQueue();
    EXPECT_EQ(topAlertButtons(), QStringList({"Retry", "Settings", "Cancel"}));
    ASSERT_TRUE(answerAlert(QStringLiteral("Settings")));
    EXPECT_EQ(delegate->calls, QStringList({"clicked 2", "will 2", "did 2"}));
    EXPECT_FALSE(answerAlert(QStringLiteral("Settings")));

    delegate->calls.clear();
    auto sheet = ui::ActionSheet::make(QStringLiteral("Group"), delegate, QStringLiteral("Cancel"),
        QStringLiteral("Delete"), {QStringLiteral("Rename")});
    // A sheet counts differently: the destructive button is 0, Rename 1, and Cancel comes last
    // with 2.
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->cancelButtonIndex(), 2);
    sheet->showInView(screen->view());
    pumpMainQueue();
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(answerAlert(QStringLiteral("Rename")));
    EXPECT_EQ(delegate->calls, QStringList({"sheet clicked 1", "sheet did 1"}));
    EXPECT_FALSE(sheet->isVisible());

    // Dismissed by code: no click.
    delegate->calls.clear();
    auto alertView = ui::AlertView::make(QStringLiteral("Busy"), QString(), delegate, QStringLiteral("OK"));
    alertView->show();
    pumpMainQueue();
    alertView->dismiss(0, false);
    pumpMainQueue();
    EXPECT_EQ(delegate->calls, QStringList({"will 0", "did 0"}));
    EXPECT_EQ(topAlertTitle(), QString());
}

// Follows one alert through two fades. Half a fade in, alpha is near 0.5 and Escape is pressed;
// once the fade in has ended the alert is still presented and nothing is picked; a further fade
// later it is gone and the Cancel handler has run.
TEST_F(AlertTest, AnAnimatedAlertFadesInAndOutAndAKeyDuringTheFadeWaitsForIt)
{
    start();
    ui::Animations::setEnabled(true);
    auto alert = make({{"Cancel", Style::Cancel}, {"Delete", Style::Destructive}});
    navigation->present(alert, true);
    pumpMainQueue();
    const double half = ui::PopoverView::kFadeDuration / 2;
    // Past the end: the last tick may fall a little after it.
    const double rest = half + 0.05;
    ui::testing::advanceClock(half);
    EXPECT_NEAR(ui::testing::animatedValue(*alert->view(), "alpha").toDouble(), 0.5, 0.3);
    // Escape while it fades in: the alert goes once it is shown, fading out, and the handler runs after that.
    pressKeyCommand(KeyCommand::kInputEscape, Qt::NoModifier);
    ui::testing::advanceClock(rest);
    pumpMainQueue();
    EXPECT_TRUE(picked.isEmpty());
    EXPECT_NE(alert->presentingViewController(), nullptr);
    // Covers the fade out, with 0.1 to spare for its last tick.
    ui::testing::advanceClock(ui::PopoverView::kFadeDuration + 0.1);
    pumpMainQueue();
    EXPECT_EQ(picked, QStringList({"Cancel"}));
    EXPECT_EQ(alert->presentingViewController(), nullptr);
    EXPECT_EQ(screen->escapes, 0);
}

TEST_F(AlertTest, TextFieldsTakeTypedTextAndReturnInAFieldPicksTheDefaultAction)
{
    start();
    QStringList seen;
    auto alert = AlertController::make(QStringLiteral("New Group"), QStringLiteral("Name and key"));
    // The closure runs before the alert is presented, which is how the placeholder can be read
    // below.
    alert->addTextField([](ui::TextField &field) { field.setPlaceholder(QStringLiteral("Name")); });
    alert->addTextField([](ui::TextField &field) { field.setText(QStringLiteral("old")); });
    // Takes the alert by reference: a copy of the shared pointer kept in the alert's own action
    // would make the alert own itself. Field texts are read when the action runs, so they must
    // still be there then.
    const auto record = [&](const AlertController::Action &action) {
        seen = QStringList {action.title};
        for (const ui::TextField *field : alert->textFields())
            seen.append(field->text());
    };
    // addAction() returns the new action's index. An alert takes one cancel action, so the second
    // is refused with -1.
    EXPECT_EQ(alert->addAction({"Cancel", Style::Cancel, record}), 0);
    EXPECT_EQ(alert->addAction({"Never mind", Style::Cancel, {}}), -1);
    alert->addAction({"Create", Style::Default, record});
    ASSERT_EQ(alert->textFields().size(), 2);
    EXPECT_EQ(alert->textFields().at(0)->placeholderText(), QStringLiteral("Name"));

    navigation->present(alert, false);
    pumpMainQueue();
    EXPECT_EQ(QApplication::focusWidget(), alert->textFields().at(0));
    // Goes to the first field, which presenting has focused; the emoji takes two QChars and must
    // stay whole.
    ui::testing::typeText(QStringLiteral("Caf\u00e9 \U0001F600"));
    // Return works from inside a text field too, and picks Create, the first default action, as
    // none is preferred.
    ui::testing::pressKey(Qt::Key_Return);
    EXPECT_EQ(seen, QStringList({"Create", QStringLiteral("Caf\u00e9 \U0001F600"), "old"}));
    EXPECT_EQ(topAlertTitle(), QString());
    EXPECT_EQ(screen->escapes, 0);

    // The helper types over what a field holds; more texts than fields click nothing.
    auto second = AlertController::make(QStringLiteral("Rename"), QString());
    second->addTextField({});
    second->addAction({"OK", Style::Default,
        [&](const AlertController::Action &) { seen = QStringList {second->textFields().at(0)->text()}; }});
    second->textFields().at(0)->setText(QStringLiteral("Work"));
    navigation->present(second, false);
    pumpMainQueue();
    // Two texts for one field: refused before anything is pressed, so the alert is still up for
    // the next call.
    EXPECT_FALSE(answerAlert(QStringLiteral("OK"), {"a", "b"}));
    EXPECT_TRUE(answerAlert(QStringLiteral("OK"), {"Home"}));
    EXPECT_EQ(seen, QStringList({"Home"}));

    // Action sheets have no fields.
    auto sheet = make({{"Copy", Style::Default}}, AlertController::Style::ActionSheet);
    // Has no effect on an action sheet; the list of fields stays empty.
    sheet->addTextField({});
    EXPECT_TRUE(sheet->textFields().isEmpty());
}

} // namespace
