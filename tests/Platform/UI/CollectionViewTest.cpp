/*
 * Tests a collection view with a flow layout: item placement, cell reuse, batch updates and
 * selection by click. One object serves as data source and delegate; it names each cell after its
 * row and records what the view asks for and reports. A helper builds the view at a fixed size and
 * lays it out at once, so frames and visible cells can be checked without waiting for events. Data
 * changes follow a fixed order: the source's count must be right by the time the view checks its
 * updates.
 */
#include "Platform/UI/itemviews/CollectionView.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/itemviews/FlowLayout.h"
#include "Platform/UI/itemviews/UpdateInconsistency.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using ui::CollectionView;
using ui::CollectionViewCell;
using ui::IndexPath;

namespace {

class Items : public ui::CollectionDataSource, public ui::CollectionDelegate
{
public:
    int count = 0;
    int cellsMade = 0;
    QList<int> selected, deselected;

    explicit Items(int items)
        : count(items)
    { }
    // Announces which delegate calls this object answers; here that is selection and deselection.
    bool implements(Call call) const override { return call == Call::DidSelectItem || call == Call::DidDeselectItem; }
    int numberOfItems(CollectionView &) override { return count; }
    CollectionViewCell *cellForItem(CollectionView &view, IndexPath path) override
    {
        // A pooled cell is tried first and a new one made only when there is none, so cellsMade
        // counts the real allocations.
        auto *cell = view.dequeueReusableCell(QStringLiteral("item"), path);
        if (!cell) {
            cell = new CollectionViewCell(QStringLiteral("item"));
            ++cellsMade;
        }
        // Set on reused cells too, or they would keep the name of the row they showed before.
        cell->setObjectName(QString::number(path.row));
        return cell;
    }
    void didSelectItem(CollectionView &, IndexPath path) override { selected.append(path.row); }
    void didDeselectItem(CollectionView &, IndexPath path) override { deselected.append(path.row); }
};

// The view is declared last, so it is destroyed before the items and the session it works with.
struct Grid
{
    ui::testing::Session session;
    std::shared_ptr<Items> items;
    std::unique_ptr<CollectionView> view;

    explicit Grid(int count, QSize size = {420, 300})
        : items(std::make_shared<Items>(count))
    {
        auto *layout = new ui::FlowLayout;
        layout->setItemSize({100, 100});
        layout->setMinimumInteritemSpacing(2);
        view = std::make_unique<CollectionView>(layout);
        view->setDataSource(items);
        view->setDelegate(items);
        view->resize(size);
        view->show();
        view->layoutCells();
    }
    QStringList shownNames() const
    {
        QStringList names;
        // Visible items have a cell, so the result of cellForItem is used without a null check.
        for (const IndexPath &path : view->indexPathsForVisibleItems())
            names.append(view->cellForItem(path)->objectName());
        return names;
    }
    void click(IndexPath path)
    {
        // Frames are in content coordinates, so the scroll offset is taken off to get a point in
        // the viewport. The item must be in view, or the click lands outside it.
        const QPoint point = view->frameForItem(path).center().toPoint() - view->contentOffset().toPoint();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
    }
};

TEST(CollectionViewTest, FlowSpreadsFullRowsAndCentresALoneItem)
{
    Grid grid(6);
    // Four of 100 fit in 420 with 2 apart; the row's gaps spread the 20 left over.
    EXPECT_EQ(grid.view->frameForItem({0, 0}), QRectF(0, 0, 100, 100));
    EXPECT_EQ(grid.view->frameForItem({0, 1}), QRectF(106 + 2.0 / 3, 0, 100, 100));
    EXPECT_EQ(grid.view->frameForItem({0, 4}), QRectF(0, 110, 100, 100));
    // The second row holds two items but keeps the gap of a full row, so its second item stands at
    // 106 2/3 and not at the far edge.
    EXPECT_EQ(grid.view->frameForItem({0, 5}).x(), grid.view->frameForItem({0, 1}).x());
    EXPECT_EQ(grid.view->contentSize(), QSizeF(420, 210));

    // The insets take 60 from the left and 60 from the right. Two items would need 100 + 2 + 100 =
    // 202, so one stays, at 60 + (200 - 100) / 2 = 110.
    grid.view->layout()->setSectionInset({60, 0, 60, 0});
    grid.view->resize(320, 300);
    // 200 between the insets holds one item and not two 2 apart: each row centres its one.
    EXPECT_EQ(grid.view->frameForItem({0, 0}), QRectF(110, 0, 100, 100));
    EXPECT_EQ(grid.view->frameForItem({0, 1}), QRectF(110, 110, 100, 100));
}

TEST(CollectionViewTest, OnlyVisibleItemsHaveCellsAndLeavingCellsAreReused)
{
    Grid grid(100);
    // Three rows of four meet the 300-point view.
    EXPECT_EQ(grid.view->visibleCells().size(), 12);
    EXPECT_EQ(grid.items->cellsMade, 12);
    // Rows are 110 apart, so 1100 is the top of row 10, whose first item is 10 * 4 = 40. All
    // twelve old cells leave and serve the new rows, so none is made and none stays pooled.
    grid.view->setContentOffset({0, 1100});
    EXPECT_EQ(grid.shownNames().first(), "40");
    EXPECT_EQ(grid.view->visibleCells().size(), 12);
    EXPECT_EQ(grid.items->cellsMade, 12);
    EXPECT_EQ(grid.view->pooledCellCount(), 0);
    EXPECT_FALSE(grid.view->cellForItem({0, 0}));
    EXPECT_EQ(grid.view->indexPathForItemAt({150, 1150}), IndexPath({0, 41}));
    // The first item of the row ends at 100 and the second starts at 106 2/3, so 103 falls in the
    // gap.
    EXPECT_FALSE(grid.view->indexPathForItemAt({103, 1150}));
}

TEST(CollectionViewTest, BatchUpdatesCheckCountsAndCarryTheSelection)
{
    Grid grid(6);
    grid.view->setAllowsMultipleSelection(true);
    grid.view->selectItem(IndexPath {0, 1});
    grid.view->selectItem(IndexPath {0, 4});
    bool completed = false;
    grid.view->performBatchUpdates(
        [&] {
            grid.items->count = 6;
            // Deletions use positions from before the update, insertions those from after it. Six
            // items less two plus two is again six, which the source's count has to match.
            grid.view->deleteItems({{0, 1}, {0, 2}});
            grid.view->insertItems({{0, 0}, {0, 5}});
        },
        [&](bool finished) { completed = finished; });
    EXPECT_FALSE(completed);
    ui::testing::pumpMainQueue();
    EXPECT_TRUE(completed);
    // Item 4 lost two places before it and gained one.
    EXPECT_EQ(grid.view->indexPathsForSelectedItems(), QList<IndexPath>({{0, 3}}));

    // One deletion leaves five while the source still says six. The update must throw and leave
    // both count and selection as they were.
    EXPECT_THROW(grid.view->performBatchUpdates([&] { grid.view->deleteItems({{0, 0}}); }), ui::UpdateInconsistency);
    EXPECT_EQ(grid.view->numberOfItems(), 6);
    EXPECT_EQ(grid.view->indexPathsForSelectedItems(), QList<IndexPath>({{0, 3}}));
    EXPECT_THROW(grid.view->deleteItems({{0, 6}}), ui::UpdateInconsistency);

    // The count goes up before the call, because a lone insertItems is checked at once: 6 + 1 = 7.
    grid.items->count = 7;
    grid.view->insertItems({{0, 6}});
    EXPECT_EQ(grid.view->numberOfItems(), 7);
    EXPECT_EQ(grid.shownNames().size(), 7);
}

TEST(CollectionViewTest, ClicksSelectSeveralInMultipleSelectionAndOneOtherwise)
{
    Grid grid(6);
    grid.click({0, 1});
    grid.click({0, 2});
    EXPECT_EQ(grid.view->indexPathsForSelectedItems(), QList<IndexPath>({{0, 2}}));
    EXPECT_EQ(grid.items->selected, QList<int>({1, 2}));
    EXPECT_EQ(grid.items->deselected, QList<int>({1}));
    EXPECT_TRUE(grid.view->cellForItem({0, 2})->isSelected());

    // Switching modes keeps item 2 selected. The click on 4 then adds to it, and the second click
    // on 2 takes that one out again.
    grid.view->setAllowsMultipleSelection(true);
    grid.click({0, 4});
    grid.click({0, 2});
    EXPECT_EQ(grid.view->indexPathsForSelectedItems(), QList<IndexPath>({{0, 4}}));
    EXPECT_EQ(grid.items->deselected, QList<int>({1, 2}));
}

} // namespace
