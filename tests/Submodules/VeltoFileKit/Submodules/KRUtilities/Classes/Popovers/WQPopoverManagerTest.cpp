/*
 * Drives the shared popover manager through its static calls and checks both what is on screen and
 * what it records as the current item. On a phone the style argument selects a wrapped modal
 * screen, a half-height panel or an overlay. On a tablet the modal style gives a real popover, and
 * asking again with the same title, or the same tag for an action sheet, closes the one showing.
 * The manager outlives a single test, so the fixture resets it before and after. The tests let the
 * main queue or the animation clock run before checking what is shown.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/WQPopoverManager.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/ActionSheet.h"
#include "Platform/UI/presentation/PopoverController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/Toolbar.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "TitledController.h"

using platform::Device;
using Kind = WQPopoverManager::Item::Kind;
using ui::ViewController;
using ui::testing::advanceClock;
using ui::testing::pumpMainQueue;

namespace {

// Adds no behaviour; it gives isShowingItemOfClass a type that differs from its base, so that
// exact matching can be told from matching by inheritance.
class FontsScreen : public ViewController
{ };

class WQPopoverManagerTest : public ::testing::Test
{
protected:
    explicit WQPopoverManagerTest(Device::InterfaceIdiom idiom = Device::InterfaceIdiom::Phone)
        : session(idiom)
    {
        // Comes before any screen is built, so that no item or mode from an earlier test can
        // affect this one.
        WQPopoverManager::resetForTesting();
        navigation = std::make_shared<ui::NavigationController>(screen);
        session.window().setRootViewController(navigation);
        screen->navigationItem().setRightBarButtonItem(button);
        pumpMainQueue();
    }
    // The destructor body runs before the members are destroyed, so the manager is reset while the
    // session and the controllers still exist.
    ~WQPopoverManagerTest() override { WQPopoverManager::resetForTesting(); }

    static WQPopoverManager &manager() { return WQPopoverManager::defaultManager(); }

    ui::testing::Session session;
    std::shared_ptr<ViewController> screen = titled(QStringLiteral("Screen"));
    std::shared_ptr<ui::NavigationController> navigation;
    ui::BarButtonItem button {ui::BarButtonItem::SystemItem::Action};
};

TEST_F(WQPopoverManagerTest, AModalPseudoPopoverWrapsTheContentHidesTheToolbarAndGivesItBack)
{
    // The toolbar has to start out visible, or there would be nothing for the manager to hide and
    // later restore.
    navigation->setToolbarHidden(false);
    auto content = titled(QStringLiteral("Fonts"));
    WQPopoverManager::presentModalViewController(content, button, *screen, WQPopoverManager::Modal);
    pumpMainQueue();

    auto *wrapper = qobject_cast<ui::NavigationController *>(navigation->presentedViewController());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->topViewController(), content.get());
    EXPECT_FALSE(wrapper->navigationBar()->isTranslucent());
    ASSERT_EQ(content->navigationItem().rightBarButtonItems().size(), 1);
    EXPECT_EQ(content->navigationItem().rightBarButtonItems().at(0).style(), ui::BarButtonItem::Style::Done);
    EXPECT_TRUE(navigation->isToolbarHidden());
    ASSERT_TRUE(manager().currentItem());
    // The manager tracks the wrapper rather than the content passed in, so code that reads the
    // current item must go through the wrapper to reach the content.
    EXPECT_EQ(manager().currentItem()->controller.get(), wrapper);
    EXPECT_TRUE(manager().restoreToolbarWhenFinished());
    EXPECT_TRUE(WQPopoverManager::isShowingItemOfClass<FontsScreen>()) << "a phone pseudo-popover always answers yes";

    // The Done button, clicked for real, closes it through the manager.
    QTest::mouseClick(wrapper->navigationBar()->buttons().last(), Qt::LeftButton);
    pumpMainQueue();
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    // Closing has to clear all the state set up by presenting: the item, the hidden toolbar and
    // the mode. A leftover would carry over into the next presentation.
    EXPECT_FALSE(manager().currentItem());
    EXPECT_FALSE(navigation->isToolbarHidden());
    EXPECT_EQ(manager().mode(), 0);
}

TEST_F(WQPopoverManagerTest, ASecondPseudoPopoverClosesTheFirstAndShows)
{
    // Both screens share a title on purpose. On a tablet the second call would only close the
    // first; here it has to replace it.
    auto first = titled(QStringLiteral("Same"));
    WQPopoverManager::presentModalViewController(first, button, *screen, WQPopoverManager::Modal);
    pumpMainQueue();
    auto second = titled(QStringLiteral("Same"));
    WQPopoverManager::presentModalViewController(second, button, *screen, WQPopoverManager::Modal);
    pumpMainQueue();
    auto *wrapper = qobject_cast<ui::NavigationController *>(navigation->presentedViewController());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->topViewController(), second.get()) << "pseudo-popovers never match";
}

TEST_F(WQPopoverManagerTest, AnUnknownStyleIsLoggedAndNeverBlocksTheNextPresentation)
{
    // An unhandled style must leave no current item behind, since the next presentation would
    // otherwise find an item that was never shown.
    WQPopoverManager::presentModalViewController(titled(QStringLiteral("Lost")), button, *screen, 7);
    pumpMainQueue();
    EXPECT_FALSE(manager().currentItem());
    EXPECT_EQ(navigation->presentedViewController(), nullptr);

    auto content = titled(QStringLiteral("Shown"));
    WQPopoverManager::presentModalViewController(content, button, *screen, WQPopoverManager::Modal);
    pumpMainQueue();
    auto *wrapper = qobject_cast<ui::NavigationController *>(navigation->presentedViewController());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->topViewController(), content.get());

    // With an item up, an unknown style leaves it current and showing.
    WQPopoverManager::presentModalViewController(titled(QStringLiteral("Lost")), button, *screen, -1);
    pumpMainQueue();
    EXPECT_EQ(navigation->presentedViewController(), wrapper);
    EXPECT_EQ(manager().currentItem()->controller.get(), wrapper);
}

TEST_F(WQPopoverManagerTest, AHalfHeightPanelSlidesUpToTheBottomHalfAndBackDown)
{
    // With animations on, the slide follows the clock that advanceClock moves, so the test can
    // stop partway through the closing.
    ui::Animations::setEnabled(true);
    const QRect p = ui::frame(*screen->view());
    auto content = titled(QStringLiteral("Panel"));
    WQPopoverManager::presentModalViewController(content, std::nullopt, *screen, WQPopoverManager::HalfHeightPanel);
    // Holding a reference here keeps the wrapper alive after the manager drops its item, so its
    // view and parent can still be checked at the end.
    const std::shared_ptr<ViewController> wrapper = manager().currentItem()->controller;
    EXPECT_EQ(wrapper->parentViewController(), screen.get());
    advanceClock(0.6);
    // The top is the height minus the halved height, so the panel meets the bottom edge even when
    // the height is odd: for 845 the panel is 422 high and starts at 423.
    EXPECT_EQ(ui::Animations::presentationValue(*wrapper->view(), "frame").toRect(),
        QRect(p.x(), p.height() - p.height() / 2, p.width(), p.height() / 2));

    bool closed = false;
    WQPopoverManager::dismissPopoverWithCompletion([&] { closed = true; });
    // After 0.25 seconds the panel is still sliding and the completion must not have run. The next
    // step brings the total to 0.55, which is past the end.
    advanceClock(0.25);
    EXPECT_FALSE(closed);
    advanceClock(0.3);
    pumpMainQueue();
    EXPECT_TRUE(closed);
    // A top edge equal to the screen's height puts the panel just below the visible area.
    EXPECT_EQ(wrapper->view()->y(), p.height());
    EXPECT_EQ(wrapper->parentViewController(), nullptr);
    EXPECT_FALSE(manager().currentItem());
    ui::Animations::setEnabled(false);
}

TEST_F(WQPopoverManagerTest, AnOverlayLeavesATapAreaAboveTheContentThatCloses)
{
    auto content = titled(QStringLiteral("Overlay"));
    content->view()->resize(390, 200);
    WQPopoverManager::presentModalViewController(content, button, *screen, WQPopoverManager::Overlay);
    pumpMainQueue();
    const auto item = manager().currentItem();
    ASSERT_TRUE(item);
    QWidget *wrapperView = item->controller->view();
    QWidget *overlay = wrapperView->parentWidget();
    ASSERT_NE(overlay, nullptr);
    const QRect root = navigation->view()->rect();
    // The wrapper adds its navigation bar to the content's own height. For instance, with a bar of
    // 44 and a root height of 844, the wrapper is 244 high and starts at 600, which leaves 0 to
    // 600 as the tap area.
    const int height = 200 + ui::NavigationBar::barHeight;
    EXPECT_EQ(ui::frame(*wrapperView), QRect(0, root.height() - height, root.width(), height));
    // Restricted to direct children so that a button inside the wrapper cannot be mistaken for the
    // tap area.
    auto *outside = overlay->findChild<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(ui::frame(*outside), QRect(0, 0, root.width(), root.height() - height));
    EXPECT_TRUE(WQPopoverManager::hasFirstResponder() == false);

    // The same query was false just before, so the change to true comes from focus moving into the
    // presented content.
    auto *field = new QLineEdit(content->view());
    field->show();
    field->setFocus();
    pumpMainQueue();
    EXPECT_TRUE(WQPopoverManager::hasFirstResponder());

    QTest::mouseClick(outside, Qt::LeftButton);
    pumpMainQueue();
    EXPECT_FALSE(manager().currentItem());
    EXPECT_EQ(wrapperView->parentWidget(), nullptr) << "the wrapper's view is let go, not deleted";
}

TEST_F(WQPopoverManagerTest, ClosingWithNothingCurrentNeverRunsTheCompletion)
{
    bool ran = false;
    // With no current item the completion is dropped, not run at once, so a caller cannot rely on
    // it for work that must always happen.
    WQPopoverManager::dismissPopoverAnimated(false, [&] { ran = true; });
    pumpMainQueue();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(WQPopoverManager::isShowingItemOfClass<FontsScreen>());
    EXPECT_FALSE(WQPopoverManager::hasFirstResponder());
}

class TabletWQPopoverManagerTest : public WQPopoverManagerTest
{
protected:
    TabletWQPopoverManagerTest()
        : WQPopoverManagerTest(Device::InterfaceIdiom::Tablet)
    { }
};

TEST_F(TabletWQPopoverManagerTest, APopoverWithTheSameTitleTogglesOffAndTheNextOneShows)
{
    auto fonts = std::make_shared<FontsScreen>();
    fonts->setTitle(QStringLiteral("Fonts"));
    WQPopoverManager::presentModalViewController(fonts, button, *screen, WQPopoverManager::Modal);
    pumpMainQueue();
    ASSERT_TRUE(manager().currentItem());
    // Kept aside because the current item holds a different popover after the next call.
    const auto first = manager().currentItem()->popover;
    EXPECT_EQ(manager().currentItem()->kind, Kind::Popover);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(WQPopoverManager::isShowingItemOfClass<FontsScreen>());
    EXPECT_FALSE(WQPopoverManager::isShowingItemOfClass<ViewController>()) << "the exact class only";

    // This is a new controller of another class, so only the title can match. The call closes the
    // first popover and leaves the new one as the current item, but hidden.
    WQPopoverManager::presentModalViewController(titled(QStringLiteral("Fonts")), button, *screen, 0);
    pumpMainQueue();
    EXPECT_FALSE(first->isVisible());
    ASSERT_TRUE(manager().currentItem());
    EXPECT_FALSE(manager().currentItem()->popover->isVisible()) << "the second tap only closed it";

    // The hidden item is forgotten at the next presentation, which shows.
    WQPopoverManager::presentModalViewController(titled(QStringLiteral("Fonts")), button, *screen, 0);
    pumpMainQueue();
    EXPECT_TRUE(manager().currentItem()->popover->isVisible());

    // A different title is no match, so a single call both closes the showing popover and shows
    // this one.
    auto other = titled(QStringLiteral("Colours"));
    WQPopoverManager::presentModalViewController(other, button, *screen, 0);
    pumpMainQueue();
    EXPECT_EQ(manager().currentItem()->popover->contentViewController(), other.get());
    EXPECT_TRUE(manager().currentItem()->popover->isVisible());
}

TEST_F(TabletWQPopoverManagerTest, AnActionSheetWithTheSameTagClosesTheShowingOne)
{
    auto first = ui::ActionSheet::make(
        QStringLiteral("Share"), {}, QStringLiteral("Cancel"), QString(), {QStringLiteral("Mail")});
    first->setTag(4);
    WQPopoverManager::showActionSheet(first, button, false);
    pumpMainQueue();
    ASSERT_TRUE(first->isVisible());

    auto second = ui::ActionSheet::make(
        QStringLiteral("Share"), {}, QStringLiteral("Cancel"), QString(), {QStringLiteral("Mail")});
    second->setTag(4);
    WQPopoverManager::showActionSheet(second, button, false);
    pumpMainQueue();
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(second->isVisible()) << "the tap closed the sheet and showed nothing";

    // No sheet is showing now, so the same tag has nothing to match and the sheet appears.
    WQPopoverManager::showActionSheet(second, button, false);
    pumpMainQueue();
    EXPECT_TRUE(second->isVisible());
    // The second sheet is still up, so it is closed and the queue drained while the session
    // exists.
    WQPopoverManager::dismissPopoverAnimated(false, {});
    pumpMainQueue();
}

} // namespace
