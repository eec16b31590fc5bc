/*
 * Checks how the items on one side of a navigation item are packed into a single toolbar, how
 * items are found by tag afterwards, and how an item's view is spun and stopped. Packing turns a
 * side into two entries, a negative spacer and an item whose custom view is the toolbar, and the
 * tests read that toolbar back through describe() and toolbarOf(). Tag lookup searches those
 * toolbars as well as the sides themselves. The spin tests share a fixture with one tagged view
 * and read its angle from KRLayerAnimations while the clock is advanced by hand.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/NavigationItemToolbar.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/KRLayerAnimations.h"

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using platform::Device;
using ui::BarButtonItem;
using ui::testing::advanceClock;

namespace {

ui::Image squareImage()
{
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(Qt::black);
    return ui::Image(image);
}

// "fixed -20" for a spacer, else the item's title, or "image".
QStringList describe(const QList<BarButtonItem> &items)
{
    // The order of the checks decides the name: an item with a custom view is called "toolbar"
    // before its image or title is looked at, and whatever has neither falls through to its title.
    QStringList names;
    for (const BarButtonItem &item : items) {
        if (item.systemItem() == BarButtonItem::SystemItem::FixedSpace)
            names.append(QStringLiteral("fixed %1").arg(item.width()));
        else if (item.customView())
            names.append(QStringLiteral("toolbar"));
        else if (!item.image().isNull())
            names.append(QStringLiteral("image"));
        else
            names.append(item.title());
    }
    return names;
}

// Null when the item has no custom view or one of another class, so callers first make sure that
// the item is a compressed one.
ui::Toolbar *toolbarOf(const BarButtonItem &item)
{
    return qobject_cast<ui::Toolbar *>(item.customView());
}

// The width is that of the toolbar, toolbarItems is its content from left to right, and side is
// what remains on the navigation item itself.
struct CompressionCase
{
    const char *name;
    Device::InterfaceIdiom idiom;
    int width;
    QStringList toolbarItems;
    QStringList side;
};

TEST(NavigationItemToolbarTest, CompressingTheLeftSideMeasuresAndSpacesTheItems)
{
    // The phone width is two images of 44 plus "Recent" at 9 * 6 + 20 = 74, together 162. The
    // tablet comes to 10 more for the same items; its two inner spacers are 5 less negative each.
    const CompressionCase cases[] = {
        {"phone", Device::InterfaceIdiom::Phone, 162, {"fixed -20", "image", "fixed -20", "image", "Recent"},
            {"fixed -15", "toolbar"}},
        {"tablet", Device::InterfaceIdiom::Tablet, 172, {"fixed -15", "image", "fixed -15", "image", "Recent"},
            {"fixed -20", "toolbar"}},
    };
    for (const CompressionCase &c : cases) {
        ui::testing::Session session(c.idiom);
        ui::NavigationItem navigationItem;
        addLeftItemWithImage(navigationItem, squareImage(), nullptr, QStringLiteral("first"));
        addLeftItemWithImage(navigationItem, squareImage(), nullptr, QStringLiteral("second"));
        addLeftItemWithTitle(navigationItem, QStringLiteral("Recent"), nullptr, QStringLiteral("recent"));

        compressLeftBarButtonItemsWithBarHeight(navigationItem, 32);
        const QList<BarButtonItem> side = navigationItem.leftBarButtonItems();
        EXPECT_EQ(describe(side), c.side) << c.name;
        // Guards the next lines, which take the toolbar from index 1, behind the spacer, and
        // dereference it.
        ASSERT_TRUE(containsCompressedBar(side)) << c.name;
        const ui::Toolbar *toolbar = toolbarOf(side.at(1));
        EXPECT_EQ(toolbar->geometry(), QRect(0, 0, c.width, 32)) << c.name;
        // Each image has a spacer in front of it, the first one included, while the closing text
        // item has none. That is why the first real item sits at index 1.
        EXPECT_EQ(describe(toolbar->items()), c.toolbarItems) << c.name;
        // The items keep their actions inside the toolbar.
        EXPECT_EQ(toolbar->items().at(1).action(), QStringLiteral("first")) << c.name;

        // A second compression finds the compressed shape and leaves it.
        compressLeftBarButtonItemsWithBarHeight(navigationItem, 32);
        const QList<BarButtonItem> again = navigationItem.leftBarButtonItems();
        ASSERT_EQ(again.size(), 2) << c.name;
        // Comparing the view pointers shows that the toolbar was kept, not replaced by an equal
        // one. The lower-level function reports the same situation by returning no item.
        EXPECT_EQ(again.at(1).customView(), side.at(1).customView()) << c.name;
        EXPECT_FALSE(compressedBarButtonItemFromItemArray(again, false, 32)) << c.name;
    }
}

TEST(NavigationItemToolbarTest, TextItemsTakeNoSpacerAfterThemAndTheRightSideRunsInward)
{
    ui::testing::Session session(Device::InterfaceIdiom::Phone);
    {
        // An image after a text item gets no spacer; a Done button (endEditing:) counts as text, 66 wide.
        const QList<BarButtonItem> items {buttonItemWithTitle(QStringLiteral("Fonts"), nullptr, QStringLiteral("f")),
            buttonItemWithImage(squareImage(), nullptr, QStringLiteral("i")),
            buttonItemWithSystemItem(BarButtonItem::SystemItem::Done, nullptr, QStringLiteral("endEditing:")),
            buttonItemWithSystemItem(BarButtonItem::SystemItem::Add, nullptr, QStringLiteral("add"))};
        const std::optional<BarButtonItem> compressed = compressedBarButtonItemFromItemArray(items, false, 44);
        ASSERT_TRUE(compressed);
        // This item is not handed to a navigation item, so the test takes over the toolbar and
        // deletes it at the end of the block.
        std::unique_ptr<QWidget> owned(compressed->customView());
        EXPECT_EQ(describe(toolbarOf(*compressed)->items()), QStringList({"Fonts", "image", "Done", "+"}));
        // "Fonts" has five letters, giving 65, and the sum is 65 + 44 + 66 + 44 = 219. The Add
        // item follows Done, which counts as text, so it has no spacer either.
        EXPECT_EQ(owned->width(), (9 * 5 + 20) + 44 + 66 + 44);
    }
    {
        ui::NavigationItem navigationItem;
        addRightItemWithImage(navigationItem, squareImage(), nullptr, QStringLiteral("outer"));
        addRightItemWithTitle(navigationItem, QStringLiteral("Inner"), nullptr, QStringLiteral("inner"));
        compressRightBarButtonItemsWithBarHeight(navigationItem, 44);
        const QList<BarButtonItem> side = navigationItem.rightBarButtonItems();
        EXPECT_EQ(describe(side), QStringList({"fixed -40", "toolbar"}));
        // Right items are added from the outer edge inward, but a toolbar runs from left to right,
        // so the order is reversed. The image now follows a text item and therefore loses its
        // spacer.
        EXPECT_EQ(describe(toolbarOf(side.at(1))->items()), QStringList({"Inner", "image"}));
    }
    {
        // Nothing to compress: an empty toolbar behind the spacer.
        ui::NavigationItem navigationItem;
        compressLeftBarButtonItemsWithBarHeight(navigationItem, 44);
        const QList<BarButtonItem> side = navigationItem.leftBarButtonItems();
        ASSERT_EQ(describe(side), QStringList({"fixed -15", "toolbar"}));
        // Checked apart from the item list, since an empty side must also take up no width.
        EXPECT_EQ(toolbarOf(side.at(1))->width(), 0);
        EXPECT_TRUE(toolbarOf(side.at(1))->items().isEmpty());
    }
}

TEST(NavigationItemToolbarTest, TagsAreFoundInsideToolbarsFirst)
{
    ui::testing::Session session(Device::InterfaceIdiom::Phone);
    ui::NavigationItem navigationItem;
    BarButtonItem inner = buttonItemWithTitle(QStringLiteral("Inner"), nullptr, QStringLiteral("inner"));
    // The same tag is given to an item that ends up inside the left toolbar and to one placed
    // directly on the right, so the lookup has to choose between them.
    inner.setTag(7);
    addLeftBarButtonItem(navigationItem, inner);
    compressLeftBarButtonItemsWithBarHeight(navigationItem, 44);
    BarButtonItem right = buttonItemWithTitle(QStringLiteral("Right"), nullptr, QStringLiteral("right"));
    right.setTag(7);
    addRightBarButtonItem(navigationItem, right);
    BarButtonItem negative = buttonItemWithTitle(QStringLiteral("Negative"), nullptr, QStringLiteral("negative"));
    negative.setTag(-1);
    addRightBarButtonItem(navigationItem, negative);

    EXPECT_EQ(toolbarItemForTag(navigationItem, 7)->title(), QStringLiteral("Inner"));
    // The tag is looked up as an unsigned 64-bit number. A tag of -1 converts to all bits set,
    // which is what ~quint64(0) is.
    EXPECT_EQ(toolbarItemForTag(navigationItem, ~quint64(0))->title(), QStringLiteral("Negative"));
    EXPECT_FALSE(toolbarItemForTag(navigationItem, 8));
    // The item is found, but it is a plain title item and has no view to return.
    EXPECT_EQ(imageViewForItemWithTag(navigationItem, 7), nullptr);
    startItemAnimationForTag(navigationItem, 8); // no such item: nothing happens

    clearAllItems(navigationItem);
    EXPECT_TRUE(navigationItem.leftBarButtonItems().isEmpty());
    EXPECT_TRUE(navigationItem.rightBarButtonItems().isEmpty());
}

// Puts one label with tag 3 on the right side, uncompressed. The item holds a plain pointer to the
// label, which stays owned by the fixture.
class ItemSpinTest : public ::testing::Test
{
protected:
    ItemSpinTest()
    {
        BarButtonItem item = BarButtonItem::withCustomView(view.get());
        item.setTag(3);
        addRightBarButtonItem(navigationItem, item);
    }

    KRLayerAnimations &animations() { return KRLayerAnimations::forView(*view); }

    // Members are built in this order and destroyed in reverse, so the session exists before the
    // label is made and outlasts it.
    ui::testing::Session session {Device::InterfaceIdiom::Phone};
    ui::NavigationItem navigationItem;
    std::unique_ptr<QLabel> view = std::make_unique<QLabel>();
};

TEST_F(ItemSpinTest, StartingTwiceAddsOneSpinOfAQuarterTurnEveryQuarterSecond)
{
    startItemAnimationForTag(navigationItem, 3);
    advanceClock(0.1);
    // Comes 0.1 s into the spin. Had it restarted the animation, the angle after another 0.15 s
    // would be 0.3 pi instead of pi / 2.
    startItemAnimationForTag(navigationItem, 3);
    const std::optional<KRRotationAnimation> spin = animations().animationForKey(QStringLiteral("transform"));
    ASSERT_TRUE(spin);
    // A quarter turn per 0.25 s makes one full turn a second. Cumulative repeats start where the
    // last one ended, and the infinite count keeps the view turning until it is stopped.
    EXPECT_DOUBLE_EQ(spin->toAngle, M_PI / 2);
    EXPECT_DOUBLE_EQ(spin->duration, 0.25);
    EXPECT_TRUE(spin->cumulative);
    EXPECT_TRUE(std::isinf(spin->repeatCount));
    // Still from the first start: 0.1 s, 0.4 of a turn later 0.15 s more make 0.25 s, a quarter turn.
    advanceClock(0.15);
    EXPECT_NEAR(animations().presentationAngle(), M_PI / 2, 1e-9);
    advanceClock(2.0);
    // 0.1 + 0.15 + 2.0 = 2.25 s gives 2.25 turns. This angle is the running total and is not
    // folded back into one turn.
    EXPECT_NEAR(animations().presentationAngle(), 2.25 * 2 * M_PI, 1e-9);
}

struct StopCase
{
    const char *name;
    double spinFor;
    double angle;
    double target;
    double duration;
};

TEST_F(ItemSpinTest, StoppingTurnsOnFromTheCurrentAngleForTheStatedTime)
{
    // At one turn a second, 0.125 s gives pi / 4. After 0.875 s the view has turned 7 pi / 4,
    // which the z rotation reports as -pi / 4, and the stop starts from that folded value.
    const StopCase cases[] = {
        {"at a quarter of pi", 0.125, M_PI / 4, -M_PI, 0.75},
        {"at minus a quarter of pi", 0.875, -M_PI / 4, 0.0, 0.75},
        {"upright", 0.0, 0.0, 0.0, 0.0},
    };
    for (const StopCase &c : cases) {
        startItemAnimationForTag(navigationItem, 3);
        advanceClock(c.spinFor);
        // Also shows that each pass starts from rest: the passes share one view, and an angle left
        // by the pass before would add to this one.
        EXPECT_NEAR(animations().presentationRotationZ(), c.angle, 1e-6) << c.name;

        endItemAnimationForTag(navigationItem, 3);
        const std::optional<KRRotationAnimation> stop = animations().animationForKey(QStringLiteral("transform"));
        if (c.duration == 0.0) {
            // Over at once, and removed as any finished animation.
            EXPECT_FALSE(stop) << c.name;
            EXPECT_EQ(animations().presentationAngle(), 0.0) << c.name;
            // There is no stop animation to look at, and reading the empty optional below would be
            // undefined.
            continue;
        }
        ASSERT_TRUE(stop) << c.name;
        // Starting from the angle on display keeps the view from jumping when the spin is
        // replaced.
        EXPECT_NEAR(stop->fromAngle, c.angle, 1e-6) << c.name;
        EXPECT_EQ(stop->toAngle, c.target) << c.name;
        EXPECT_NEAR(stop->duration, c.duration, 1e-6) << c.name;
        EXPECT_FALSE(stop->cumulative) << c.name;
        EXPECT_EQ(stop->repeatCount, 0.0) << c.name;

        // Halfway it stands halfway; at its end it is gone and the view shows upright.
        advanceClock(c.duration / 2);
        // For the first case this is (pi / 4 - pi) / 2 = -3 pi / 8, and for the second -pi / 8.
        EXPECT_NEAR(animations().presentationAngle(), (c.angle + c.target) / 2, 1e-2) << c.name;
        // The extra millisecond carries the clock safely past the end, so that rounding cannot
        // leave the animation in place. In the first case the angle then reads 0 although the
        // target was -pi, because the turn is no longer applied once the animation is removed.
        advanceClock(c.duration / 2 + 0.001);
        EXPECT_FALSE(animations().animationForKey(QStringLiteral("transform"))) << c.name;
        EXPECT_EQ(animations().presentationAngle(), 0.0) << c.name;
    }
}

} // namespace
