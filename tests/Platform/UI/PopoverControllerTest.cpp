/*
 * Exercises anchored panels in two forms: a PopoverController shown by hand, and a view controller
 * presented with the Popover style. Each test shows a panel, pumps the main queue, and then
 * compares the delegate's calls, the appearance calls in the log and the panel's geometry. Clicks
 * outside go through the delegate, while dismissing from code does not. With animations on, the
 * did calls come only when the clock has passed the fade. On a phone the same style covers the
 * window.
 */
#include "Platform/UI/presentation/PopoverController.h"

#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/NavigationItem.h"
#include "RecordingController.h"

#include <QTest>

#include <gtest/gtest.h>

using ui::PopoverArrowDirection;
using ui::PopoverController;
using ui::testing::describeWindow;
using ui::testing::pumpMainQueue;
using ui::testing::tapOutsidePopover;
using uitest::RecordingController;

namespace {

// Records the two delegate calls in order. The test flips allow to choose whether a click outside
// may close the popover.
class RecordingPopoverDelegate : public ui::PopoverControllerDelegate
{
public:
    bool shouldDismiss(PopoverController &) override
    {
        calls.append(QStringLiteral("shouldDismiss"));
        return allow;
    }
    void didDismiss(PopoverController &) override { calls.append(QStringLiteral("didDismiss")); }

    bool allow = true;
    QStringList calls;
};

// Puts a screen inside a navigation controller and prepares a popover that is not yet shown. The
// popover is declared last, so it is destroyed first, while its content, its delegate and the
// window still exist.
class PopoverControllerTest : public ::testing::Test
{
protected:
    PopoverControllerTest()
    {
        screen = RecordingController::make(QStringLiteral("Screen"), log);
        navigation = std::make_shared<ui::NavigationController>(screen);
        session.window().setRootViewController(navigation);
        pumpMainQueue();
        content = RecordingController::make(QStringLiteral("Menu"), log);
        content->setPreferredContentSize(QSize(300, 200));
        popover = std::make_unique<PopoverController>(content);
        popover->setDelegate(delegate);
        // Drops the calls logged while the root screen appeared, so the tests see just what the
        // popover causes.
        log.clear();
    }

    // Before the session: the screens still log while the window closes.
    QStringList log;
    ui::testing::Session session;
    std::shared_ptr<RecordingController> screen;
    std::shared_ptr<ui::NavigationController> navigation;
    std::shared_ptr<RecordingController> content;
    std::shared_ptr<RecordingPopoverDelegate> delegate = std::make_shared<RecordingPopoverDelegate>();
    std::unique_ptr<PopoverController> popover;
};

TEST_F(PopoverControllerTest, DidDismissComesOnlyAfterAClickOutside)
{
    popover->presentFromRect(QRect(100, 100, 40, 40), screen->view(), PopoverArrowDirection::Any, true);
    EXPECT_TRUE(popover->isVisible());
    pumpMainQueue();
    EXPECT_EQ(log, QStringList({"Menu willAppear", "Menu didAppear"}));
    EXPECT_NE(describeWindow().indexOf(QStringLiteral("popover ui::ViewController \"Menu\"")), -1)
        << describeWindow().toStdString();

    popover->dismiss(true);
    EXPECT_FALSE(popover->isVisible());
    pumpMainQueue();
    // Dismissing from code neither asks the delegate nor tells it, so the list is still empty
    // here.
    EXPECT_TRUE(delegate->calls.isEmpty());
    // With no popover open there is nothing to tap outside of, and the helper returns false.
    EXPECT_FALSE(tapOutsidePopover());

    // A delegate that keeps it is asked and nothing else happens.
    popover->presentFromRect(QRect(100, 100, 40, 40), screen->view(), PopoverArrowDirection::Any, true);
    pumpMainQueue();
    delegate->allow = false;
    ASSERT_TRUE(tapOutsidePopover());
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(delegate->calls, QStringList({"shouldDismiss"}));

    delegate->allow = true;
    log.clear();
    ASSERT_TRUE(tapOutsidePopover());
    EXPECT_FALSE(popover->isVisible());
    // The list was not cleared in between: the first entry is from the refused click, the other
    // two from this one.
    EXPECT_EQ(delegate->calls, QStringList({"shouldDismiss", "shouldDismiss", "didDismiss"}));
    EXPECT_EQ(log, QStringList({"Menu willDisappear", "Menu didDisappear"}));
    // The content's view is released from the panel, so the same controller can be shown again, as
    // happens next.
    EXPECT_EQ(content->view()->parentWidget(), nullptr);

    // A click inside the panel is the content's, not a dismissal.
    popover->presentFromRect(QRect(100, 100, 40, 40), screen->view(), PopoverArrowDirection::Any, false);
    pumpMainQueue();
    ui::PopoverView *view = popover->popoverView();
    // Three pixels in from the panel's corner: still inside the panel, but close to its edge.
    QTest::mouseClick(view, Qt::LeftButton, {}, view->panelRect().topLeft() + QPoint(3, 3));
    pumpMainQueue();
    EXPECT_TRUE(popover->isVisible());
}

TEST_F(PopoverControllerTest, ThePanelPointsAtItsBarButtonAndStaysInTheWindow)
{
    ui::BarButtonItem add(ui::BarButtonItem::SystemItem::Add);
    // An item gets its anchor from the bar button that shows it, so before it is in a bar the
    // rectangle is empty and presenting does nothing.
    EXPECT_TRUE(add.anchorRect().isEmpty());
    popover->presentFromBarButtonItem(add, PopoverArrowDirection::Any, false);
    EXPECT_FALSE(popover->isVisible()) << "no bar shows the item yet";

    screen->navigationItem().setRightBarButtonItems({add});
    pumpMainQueue();
    const QRect button = add.anchorRect();
    ASSERT_FALSE(button.isEmpty());
    popover->presentFromBarButtonItem(add, PopoverArrowDirection::Any, false);
    pumpMainQueue();
    ASSERT_TRUE(popover->isVisible());
    const ui::PopoverView *view = popover->popoverView();
    const QRect panel = view->panelRect();
    // Below the bar at the window's right edge: the arrow points up, and the panel stays inside the window.
    EXPECT_EQ(popover->arrowDirection(), PopoverArrowDirection::Up);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: for a button in rows 0
    // to 43 the arrow starts at row 44 and the panel follows after the arrow's length.
    EXPECT_EQ(panel.top(), button.bottom() + 1 + ui::PopoverView::kArrowLength);
    EXPECT_LE(panel.right(), session.window().width() - ui::PopoverView::kEdgeMargin);
    EXPECT_EQ(content->view()->size(), QSize(300, 200));

    // Only left allowed: the panel goes left of the anchor.
    popover->presentFromRect(QRect(600, 300, 40, 40), nullptr, PopoverArrowDirection::Right, false);
    EXPECT_EQ(popover->arrowDirection(), PopoverArrowDirection::Right);
    // The anchor's first column is 600. If the arrow were 10 long, it would fill columns 590 to
    // 599 and the panel would end at 589.
    EXPECT_EQ(view->panelRect().right(), 600 - ui::PopoverView::kArrowLength - 1);
}

TEST_F(PopoverControllerTest, ThePopoverPresentationStyleIsAnAnchoredPanelAClickOutsideDismisses)
{
    auto presented = RecordingController::make(QStringLiteral("Picker"), log);
    presented->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::Popover);
    // A downward arrow places the panel above the anchor, whose top row is 300. The anchor has to
    // be set before presenting.
    presented->setPopoverAnchor(QRect(200, 300, 10, 10), nullptr, PopoverArrowDirection::Down);
    navigation->present(presented, true);
    pumpMainQueue();
    EXPECT_EQ(log, QStringList({"Picker willAppear", "Picker didAppear"})) << "the screen behind stays";
    EXPECT_NE(describeWindow().indexOf(QStringLiteral("popover ui::ViewController \"Picker\"")), -1);
    // The presented view is a direct child of the panel. The cast gives null if it has another
    // kind of parent, and the assertion stops the test before the pointer is used.
    const auto *panel = qobject_cast<ui::PopoverView *>(presented->view()->parentWidget());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->panelRect().bottom(), 300 - ui::PopoverView::kArrowLength - 1);

    log.clear();
    ASSERT_TRUE(tapOutsidePopover());
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    EXPECT_EQ(log, QStringList({"Picker willDisappear", "Picker didDisappear"}));
}

TEST_F(PopoverControllerTest, AnimatedPanelsFadeInAndOutOnTheClockAndTheDidCallsWaitForThem)
{
    // The other tests of this fixture never advance the clock and expect the did calls after a
    // pump; here the fades must run in time.
    ui::Animations::setEnabled(true);
    auto presented = RecordingController::make(QStringLiteral("Picker"), log);
    presented->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::Popover);
    // Both ways to show a panel go through the same checks below. The lambdas capture by reference
    // and run inside this test, so the locals they use are still alive.
    const struct
    {
        const char *name;
        std::shared_ptr<RecordingController> content;
        std::function<void()> show;
        std::function<void()> hide;
    } cases[] = {
        {"popover controller", content,
            [&] {
                popover->presentFromRect(QRect(100, 100, 40, 40), screen->view(), PopoverArrowDirection::Any, true);
            },
            [&] { popover->dismiss(true); }},
        {"popover presentation", presented, [&] { navigation->present(presented, true); },
            [&] { navigation->dismiss(true); }},
    };
    // Half a fade is the point to look midway. The wide tolerance of 0.3 around 0.5 allows for
    // easing and for where the ticks fall.
    const double half = ui::PopoverView::kFadeDuration / 2;
    // Past the end: the last tick may fall a little after it.
    const double rest = half + 0.05;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = c.content->title();
        log.clear();
        c.show();
        pumpMainQueue();
        auto *panel = qobject_cast<ui::PopoverView *>(c.content->view()->parentWidget());
        ASSERT_NE(panel, nullptr);
        // The panel is up and has its content, but the fade has only begun, so there is no did
        // call yet.
        EXPECT_EQ(log, QStringList({name + " willAppear"}));
        ui::testing::advanceClock(half);
        EXPECT_NEAR(ui::testing::animatedValue(*panel, "alpha").toDouble(), 0.5, 0.3);
        EXPECT_EQ(log.size(), 1);
        ui::testing::advanceClock(rest);
        pumpMainQueue();
        EXPECT_EQ(ui::testing::animatedValue(*panel, "alpha").toDouble(), 1.0);
        EXPECT_EQ(log, QStringList({name + " willAppear", name + " didAppear"})) << log.join(", ").toStdString();

        log.clear();
        // A QPointer turns null when the panel is deleted, which is how the end of the fade-out is
        // seen; the raw pointer would dangle.
        const QPointer<ui::PopoverView> fading = panel;
        c.hide();
        pumpMainQueue();
        ui::testing::advanceClock(half);
        ASSERT_TRUE(fading);
        // Halfway through, the panel must still be on screen although hiding was already asked
        // for.
        EXPECT_TRUE(fading->isVisible());
        EXPECT_NEAR(ui::testing::animatedValue(*fading, "alpha").toDouble(), 0.5, 0.3);
        EXPECT_EQ(log, QStringList({name + " willDisappear"}));
        ui::testing::advanceClock(rest);
        pumpMainQueue();
        EXPECT_FALSE(fading);
        EXPECT_EQ(log, QStringList({name + " willDisappear", name + " didDisappear"}));
    }
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    EXPECT_FALSE(popover->isVisible());
}

// No anchor is set: on a phone the Popover style fills the window, so there is no outside to tap.
// The log is declared before the session because the controllers write to it while the window
// closes.
TEST(PopoverPresentationOnPhoneTest, CoversTheScreenAsOtherPresentationsDo)
{
    QStringList log;
    ui::testing::Session session(platform::Device::InterfaceIdiom::Phone);
    auto root = RecordingController::make(QStringLiteral("Root"), log);
    session.window().setRootViewController(root);
    pumpMainQueue();
    auto presented = RecordingController::make(QStringLiteral("Picker"), log);
    presented->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::Popover);
    root->present(presented, false);
    pumpMainQueue();
    EXPECT_EQ(presented->view()->size(), session.window().size());
    EXPECT_FALSE(tapOutsidePopover());
}

} // namespace
