/*
 * Drags items of a four-column grid with synthetic mouse events and checks the layout's state
 * against the calls its delegate gets. A press held long enough lifts the item, moves retarget it
 * or scroll the view, and a release drops it. Waiting happens on the test clock, so the order has
 * to be press, clock step, move, release. Flags on Owner let a test refuse a drag or take over its
 * points and its drop.
 */
#include "Platform/UI/itemviews/ReorderableFlowLayout.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/itemviews/CollectionView.h"
#include "Platform/UI/kernel/Animations.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using ui::CollectionView;
using ui::CollectionViewCell;
using ui::IndexPath;
using ui::ReorderableFlowLayout;

namespace {

// Items whose moves the layout reports; records the delegate calls in order.
class Owner : public ui::CollectionDataSource, public ui::ReorderableFlowLayoutDelegate
{
public:
    // At four columns this makes ten rows, 1000 high in a view of 300, which leaves room to
    // scroll.
    int count = 40;
    QStringList calls;
    bool refuse = false;
    bool takePoints = false;
    bool takeDrop = false;

    int numberOfItems(CollectionView &) override { return count; }
    // Reuses a cell when the view has one and makes a new one otherwise.
    CollectionViewCell *cellForItem(CollectionView &view, IndexPath path) override
    {
        auto *cell = view.dequeueReusableCell(QStringLiteral("item"), path);
        return cell ? cell : new CollectionViewCell(QStringLiteral("item"));
    }
    // Tells the layout which optional calls this delegate answers: all but the two named here.
    bool implements(Call call) const override { return call != Call::DraggingThumbnail && call != Call::CanMoveItemTo; }
    bool canMoveItem(CollectionView &, std::optional<IndexPath> path) override
    {
        calls.append(QStringLiteral("canMove %1").arg(path ? path->row : -1));
        return !refuse;
    }
    void willMoveItem(CollectionView &, IndexPath from, IndexPath to) override
    {
        calls.append(QStringLiteral("move %1 %2").arg(from.row).arg(to.row));
    }
    void willBeginDragging(CollectionView &, ReorderableFlowLayout &, IndexPath path) override
    {
        calls.append(QStringLiteral("willBegin %1").arg(path.row));
    }
    void didBeginDragging(CollectionView &, ReorderableFlowLayout &, IndexPath path) override
    {
        calls.append(QStringLiteral("didBegin %1").arg(path.row));
    }
    void willEndDragging(CollectionView &, ReorderableFlowLayout &, IndexPath path) override
    {
        calls.append(QStringLiteral("willEnd %1").arg(path.row));
    }
    void didEndDragging(CollectionView &, ReorderableFlowLayout &, std::optional<IndexPath> path) override
    {
        // A missing path is logged as -1, which no real row can be.
        calls.append(QStringLiteral("didEnd %1").arg(path ? path->row : -1));
    }
    bool isDraggingToPoint(CollectionView &, ReorderableFlowLayout &, QPointF) override { return takePoints; }
    bool willEndAtPoint(CollectionView &, ReorderableFlowLayout &, QPointF) override { return takeDrop; }
    bool didEndAtPoint(CollectionView &, ReorderableFlowLayout &, QPointF) override
    {
        calls.append(QStringLiteral("didEndAtPoint"));
        return true;
    }
};

// Shows an Owner's items as 100 by 100 cells without gaps in a view of 400 by 300, so item = row *
// 4 + column. The view is declared last and is therefore destroyed before the data source and the
// session.
struct Grid
{
    ui::testing::Session session;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    ReorderableFlowLayout *layout = new ReorderableFlowLayout;
    std::unique_ptr<CollectionView> view;

    Grid()
    {
        ui::Animations::setEnabled(true);
        layout->setItemSize({100, 100});
        layout->setMinimumInteritemSpacing(0);
        layout->setMinimumLineSpacing(0);
        layout->setDelegate(owner);
        view = std::make_unique<CollectionView>(layout);
        view->setDataSource(owner);
        view->resize(400, 300);
        view->show();
        // Lays out the cells now, so the first press already finds them.
        view->layoutCells();
    }
    QWidget *viewport() const { return view->viewport(); }
    // Turns content coordinates into viewport ones; they differ once the view has scrolled.
    QPoint onScreen(QPointF content) const { return (content - view->contentOffset()).toPoint(); }
    // Takes a content point and holds the button for half a second, long enough for the lift.
    // moveTo() and release() take viewport points instead.
    void press(QPointF content)
    {
        QTest::mousePress(viewport(), Qt::LeftButton, {}, onScreen(content));
        ui::testing::advanceClock(0.5);
    }
    void moveTo(QPoint viewportPoint)
    {
        // Built by hand so that the event carries the left button as held, as in a real drag.
        QMouseEvent move(
            QEvent::MouseMove, viewportPoint, viewport()->mapToGlobal(viewportPoint), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(viewport(), &move);
    }
    void release(QPoint viewportPoint) { QTest::mouseRelease(viewport(), Qt::LeftButton, {}, viewportPoint); }
};

TEST(ReorderableFlowLayoutTest, LongPressLiftsHoverRetargetsAndReleaseDropsIn300Milliseconds)
{
    Grid grid;
    // Column 1 of row 0, so item 1. It is also the middle of that cell, which is why the floating
    // view's center later equals the pointer position.
    grid.press({150, 50});
    ASSERT_TRUE(grid.layout->floatingView());
    EXPECT_EQ(grid.layout->draggedIndexPath(), IndexPath({0, 1}));
    // The cell stays hidden while the floating view stands in for it.
    EXPECT_FALSE(grid.view->cellForItem({0, 1})->isVisible());
    EXPECT_EQ(grid.owner->calls, QStringList({"canMove 1", "willBegin 1"}));
    ui::testing::advanceClock(0.29);
    EXPECT_EQ(grid.owner->calls.size(), 2);
    // 0.29 + 0.02 passes the 0.3 seconds of the lift, and didBegin comes only then.
    ui::testing::advanceClock(0.02);
    ui::testing::pumpMainQueue();
    EXPECT_EQ(grid.owner->calls.last(), "didBegin 1");

    // Over item 6 (second row, third column): it becomes the dragged item at once.
    grid.moveTo({240, 160});
    EXPECT_EQ(grid.layout->floatingCenter(), QPointF(240, 160));
    EXPECT_EQ(grid.layout->draggedIndexPath(), IndexPath({0, 6}));
    EXPECT_EQ(grid.owner->calls.last(), "move 1 6");

    grid.release({240, 160});
    EXPECT_EQ(grid.owner->calls.last(), "willEnd 6");
    ui::testing::advanceClock(0.31);
    ui::testing::pumpMainQueue();
    EXPECT_EQ(grid.owner->calls.last(), "didEnd 6");
    // After the drop the floating view is gone and the real cell shows again in its new place.
    EXPECT_FALSE(grid.layout->floatingView());
    EXPECT_TRUE(grid.view->cellForItem({0, 6})->isVisible());
}

TEST(ReorderableFlowLayoutTest, PressesThatStartNothing)
{
    Grid grid;
    // Three items fill part of the first row, so a press at y 250 hits no item and the delegate is
    // not even asked.
    grid.owner->count = 3;
    grid.view->reloadData();
    // Below the last item.
    grid.press({150, 250});
    EXPECT_FALSE(grid.layout->floatingView());
    EXPECT_TRUE(grid.owner->calls.isEmpty());
    grid.release({150, 250});

    grid.owner->refuse = true;
    grid.press({50, 50});
    EXPECT_FALSE(grid.layout->floatingView());
    // The refusal comes before willBegin, so canMove is the one call made.
    EXPECT_EQ(grid.owner->calls, QStringList({"canMove 0"}));
}

TEST(ReorderableFlowLayoutTest, AutoScrollsAt300PointsASecondNearAnEdge)
{
    Grid grid;
    grid.press({50, 50});
    ui::testing::advanceClock(0.3);
    // 30 points from the bottom edge.
    grid.moveTo({50, 270});
    // The move itself scrolls nothing; scrolling needs the clock to run.
    EXPECT_EQ(grid.view->contentOffset().y(), 0);
    ui::testing::advanceClock(0.5);
    // 300 points a second for 0.5 seconds make 150; the tolerance allows for the length of a tick.
    EXPECT_NEAR(grid.view->contentOffset().y(), 150, 5);
    // The pointer stays; the floating view keeps under it while the content moves.
    EXPECT_NEAR(grid.layout->floatingCenter().y() - grid.view->contentOffset().y(), 270, 1);
    // Out of the edge band: the scrolling stops.
    grid.moveTo({50, 150});
    const double stopped = grid.view->contentOffset().y();
    ui::testing::advanceClock(0.5);
    EXPECT_EQ(grid.view->contentOffset().y(), stopped);
}

TEST(ReorderableFlowLayoutTest, DelegateTakesPointsAndTheDrop)
{
    Grid grid;
    grid.press({50, 50});
    ui::testing::advanceClock(0.3);
    ui::testing::pumpMainQueue();
    grid.owner->takePoints = true;
    grid.moveTo({250, 150});
    // While the delegate takes the points, the floating view stays at the center of item 0 and the
    // item is not retargeted, although the pointer is over another cell.
    EXPECT_EQ(grid.layout->floatingCenter(), QPointF(50, 50));
    EXPECT_EQ(grid.layout->draggedIndexPath(), IndexPath({0, 0}));

    grid.owner->takeDrop = true;
    grid.owner->calls.clear();
    grid.release({250, 150});
    // At once, without the drop animation and without the will-end call.
    EXPECT_EQ(grid.owner->calls, QStringList({"didEnd -1", "didEndAtPoint"}));
    EXPECT_FALSE(grid.layout->floatingView());
    EXPECT_FALSE(grid.layout->draggedIndexPath());
}

} // namespace
