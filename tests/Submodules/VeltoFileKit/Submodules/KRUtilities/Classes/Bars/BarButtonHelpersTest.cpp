/*
 * Checks the helpers around bar buttons: items that run a block, an image button that forwards
 * clicks to its item, spacers, an activity button and fades of the navigation bar. Clicks go
 * through real widgets or through tapBarButton, and their effect is read from counters in the test
 * or in TargetScreen. Each test builds its own Session, which fixes the device idiom, and the fade
 * test moves time by hand with advanceClock. The cases depend on state set earlier in the same
 * test, so their steps cannot be reordered freely.
 */
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/views/ActivityIndicator.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/BarButtonItemUtilities.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/KRBarButtonItem.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/KRUIButton.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/NavigationBarAnimations.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/WQActivityButton.h"

#include <QImage>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using platform::Device;
using ui::BarButtonItem;
using ui::testing::advanceClock;
using ui::testing::pumpMainQueue;
using ui::testing::tapBarButton;

namespace {

ui::Image image(int width, int height)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(Qt::black);
    return ui::Image(picture);
}

// A screen that counts the actions sent to it.
class TargetScreen : public ui::ViewController
{
public:
    // The handler is registered under a string, and an item reaches it only if setTargetAction is
    // given the same string, colon included.
    TargetScreen()
    {
        registerAction(QStringLiteral("refresh:"), [this](QObject *) { ++refreshes; });
    }
    int refreshes = 0;
};

TEST(BarButtonHelpersTest, ABlockItemRunsItsBlockWithItselfOnARealClick)
{
    ui::testing::Session session(Device::InterfaceIdiom::Phone);
    auto screen = std::make_shared<TargetScreen>();
    session.window().setRootViewController(std::make_shared<ui::NavigationController>(screen));

    int calls = 0;
    int senderTag = -1;
    KRBarButtonItem add(BarButtonItem::SystemItem::Add, [&](const BarButtonItem &sender) {
        ++calls;
        senderTag = sender.tag();
    });
    // Set after construction but before the item is placed. The block reads the tag from its
    // sender, so a 5 there shows that it was handed this item and not a blank one.
    add.setTag(5);
    KRBarButtonItem silent(BarButtonItem::SystemItem::Trash, nullptr);
    // The list holds copies of the items, so the later setActionBlock call on the local variable
    // has an effect on the bar only because copies share their block.
    screen->navigationItem().setRightBarButtonItems({add, silent});
    pumpMainQueue();

    ASSERT_TRUE(tapBarButton(QStringLiteral("add")));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(senderTag, 5);
    ASSERT_TRUE(tapBarButton(QStringLiteral("trash"))); // no block: nothing happens

    // The block set later reaches the item the bar shows.
    add.setActionBlock([&](const BarButtonItem &) { calls += 10; });
    ASSERT_TRUE(tapBarButton(QStringLiteral("add")));
    // 1 from the first tap plus 10 from the new block. A result of 12 would mean that the old
    // block still ran beside the new one.
    EXPECT_EQ(calls, 11);
    KRBarButtonItem done(image(20, 20), BarButtonItem::Style::Done, nullptr);
    EXPECT_EQ(done.style(), BarButtonItem::Style::Done);
    // Without a style argument the image item is Plain.
    EXPECT_EQ(KRBarButtonItem(image(20, 20), nullptr).style(), BarButtonItem::Style::Plain);
}

TEST(BarButtonHelpersTest, TheImageButtonSizesForTheIdiomAndSendsItsItemsAction)
{
    // The same 20 x 20 image gives a button 26 wide on the phone and 28 on the tablet, so the size
    // comes from the idiom and not from the image. Each pass needs its own session, gone before
    // the next is made.
    for (const auto &[idiom, size] :
        {std::pair {Device::InterfaceIdiom::Phone, QSize(26, 28)}, {Device::InterfaceIdiom::Tablet, QSize(28, 28)}}) {
        ui::testing::Session session(idiom);
        KRUIButton button(image(20, 20));
        EXPECT_EQ(button.geometry(), QRect(QPoint(0, 0), size));
    }

    ui::testing::Session session(Device::InterfaceIdiom::Phone);
    auto screen = std::make_shared<TargetScreen>();
    session.window().setRootViewController(screen);
    // The parent view owns this button, so the test does not delete it.
    auto *button = new KRUIButton(image(20, 20), screen->view());
    // The button does not forward clicks by itself here; the connection to the static click
    // function does. That function looks up the button's item at each click, which lets the steps
    // below swap items without reconnecting.
    QObject::connect(button, &QToolButton::clicked, button, [button] { KRUIButton::click(button); });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(screen->refreshes, 0) << "no item yet";

    BarButtonItem untargeted = BarButtonItem::withCustomView(button);
    // The action name is one the screen knows, but with a null target it must not be sent to the
    // screen by some other route.
    untargeted.setTargetAction(nullptr, QStringLiteral("refresh:"));
    button->setBarButton(untargeted);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(screen->refreshes, 0) << "an item without a target";

    BarButtonItem item = BarButtonItem::withCustomView(button);
    item.setTargetAction(screen.get(), QStringLiteral("refresh:"));
    button->setBarButton(item);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(screen->refreshes, 1);
}

TEST(BarButtonHelpersTest, SpacersAndTheActivityButton)
{
    ui::testing::Session session(Device::InterfaceIdiom::Phone);
    const BarButtonItem flexible = wq_flexibleSpaceButtonItem();
    EXPECT_EQ(flexible.systemItem(), BarButtonItem::SystemItem::FlexibleSpace);
    EXPECT_TRUE(flexible.action().isEmpty());
    const BarButtonItem fixed = wq_fixedSpaceButtonItem();
    EXPECT_EQ(fixed.systemItem(), BarButtonItem::SystemItem::FixedSpace);
    EXPECT_EQ(fixed.width(), 30.0);
    EXPECT_EQ(fixed.target(), nullptr);

    WQActivityButton atOrigin(QRect(0, 0, 32, 32));
    // The indicator is the frame inset by 8 on each side: 32 - 2 * 8 = 16. For the frame at (10,
    // 4) with side 40 further down, that gives 10 + 8 = 18, 4 + 8 = 12 and 40 - 16 = 24.
    EXPECT_EQ(atOrigin.indicator()->geometry(), QRect(8, 8, 16, 16));
    EXPECT_EQ(atOrigin.indicator()->style(), ui::ActivityIndicator::Style::Gray);
    EXPECT_FALSE(atOrigin.indicator()->isAnimating());
    atOrigin.startAnimating();
    EXPECT_TRUE(atOrigin.indicator()->isAnimating());
    atOrigin.stopAnimating();
    EXPECT_FALSE(atOrigin.indicator()->isAnimating());
    // The frame's origin is taken in the view's own coordinates too.
    EXPECT_EQ(WQActivityButton(QRect(10, 4, 40, 40)).indicator()->geometry(), QRect(18, 12, 24, 24));
}

TEST(BarButtonHelpersTest, FadingSetsTheAlphaAtOnceAndMovesOnlyTheDisplay)
{
    ui::testing::Session session(Device::InterfaceIdiom::Phone);
    // This switch is static and outlives the test, so it is turned off again at the end.
    ui::Animations::setEnabled(true);
    auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    session.window().setRootViewController(navigation);
    pumpMainQueue();
    ui::NavigationBar &bar = *navigation->navigationBar();

    EXPECT_TRUE(isVisible(bar));
    fadeOut(bar);
    // Visibility follows the alpha that was set, not what is on screen, so it flips before the
    // clock has moved at all.
    EXPECT_FALSE(isVisible(bar));
    EXPECT_EQ(bar.alpha(), 0.0);
    advanceClock(0.2);
    // The presentation value is what is being drawn at this moment. The wide band from 0.2 to 0.8
    // proves that the fade is under way without tying the test to a curve or an exact duration.
    const double halfway = ui::Animations::presentationValue(bar, "alpha").toDouble();
    EXPECT_GT(halfway, 0.2);
    EXPECT_LT(halfway, 0.8);

    // This fade starts while the other is still running. Half a second must be enough to reach
    // exactly 1.0 and leave no animation behind.
    fadeIn(bar);
    EXPECT_TRUE(isVisible(bar));
    advanceClock(0.5);
    EXPECT_EQ(ui::Animations::presentationValue(bar, "alpha").toDouble(), 1.0);
    EXPECT_FALSE(ui::Animations::isAnimating(bar));

    bar.setAlpha(0.99);
    // Only full alpha counts as visible; 0.99 is already too little.
    EXPECT_FALSE(isVisible(bar));
    ui::Animations::setEnabled(false);
}

} // namespace
