/*
 * Drives the grid controller with real mouse events and checks that gestures, cells and item
 * indices stay in step. A long press starts a drag that collapses the selection into one gap, a
 * move highlights the cell below, and a release reports the stacked indices and the target to the
 * subclass. Timers run on the test clock and queued work on the main queue, so the tests advance
 * both before looking at results. Cell positions change during a drag and are looked up afresh for
 * each event.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRStackableCollectionViewController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRDocumentCollectionViewCell.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

#include "Platform/UI/Testing/Session.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Letters as items; records what the grid asks of its subclass.
class Letters : public KRStackableCollectionViewController
{
public:
    QVariantList items;
    QList<int> tapped;
    // Pairs of the stacked indices and the target index, both counted in the full list.
    QList<std::pair<QList<int>, int>> stacks;

    explicit Letters(const QString &text)
    {
        for (QChar c : text)
            items.append(QString(c));
    }
    QVariantList gridItemsArray() override { return items; }
    QSizeF cellSize() override { return {200, 260}; }
    KREditableCollectionViewCell *makeCell() override
    {
        return new KRDocumentCollectionViewCell(QRectF(QPointF(), cellSize()));
    }
    void configureCell(KREditableCollectionViewCell *cell, const QVariant &item, int) override
    {
        // The cast holds because makeCell() creates no other kind of cell.
        auto *document = static_cast<KRDocumentCollectionViewCell *>(cell);
        document->setTitle(item.toString());
        document->setDate(QDateTime(QDate(2026, 3, 14), QTime(9, 30)));
        document->setThumbnail(KRUImageNamed(placeholderImageName()));
    }
    void selectedCellAtIndex(int index) override { tapped.append(index); }
    void stackGridItemsAtIndexes(const QList<int> &indexes, int index) override { stacks.append({indexes, index}); }
};

// Shows a controller of the given width and lays out its cells in the constructor, so that frames
// can be read at once. The session is declared before the controller and so outlives it.
struct Grid
{
    ui::testing::Session session;
    std::shared_ptr<Letters> controller;

    explicit Grid(const QString &text, int width = 1024)
        : controller(std::make_shared<Letters>(text))
    {
        controller->view()->resize(width, 700);
        controller->view()->show();
        ui::testing::pumpMainQueue();
        controller->collectionView()->layoutCells();
    }
    ui::CollectionView &view() { return *controller->collectionView(); }
    QWidget *viewport() { return view().viewport(); }
    // Uses the current layout: after a drag has begun, the same index may stand for another item.
    QPoint centre(int item) { return view().frameForItem({0, item}).center().toPoint(); }
    void moveTo(QPoint point)
    {
        // A move has no button of its own; the left button is listed as held, which is what makes
        // this a drag.
        QMouseEvent move(QEvent::MouseMove, point, viewport()->mapToGlobal(point), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(viewport(), &move);
    }
};

TEST(KREditableCollectionViewControllerTest, InsetsCentreWholeCells)
{
    // The inset depends on how many cells would fit, not on how many there are. At 768 three would
    // fit, so it is (768 - 600) / 4 = 42 although the grid holds two items. The first cell's x
    // shows that the layout uses the value.
    for (auto [width, inset] : {std::pair {768, 42}, {1024, 4}, {320, 60}}) {
        Grid grid("AB", width);
        auto &view = grid.view();
        EXPECT_EQ(grid.controller->insetForSection(view, *view.layout(), 0).left(), inset) << width;
        EXPECT_EQ(view.frameForItem({0, 0}).x(), inset) << width;
    }
}

TEST(KREditableCollectionViewControllerTest, ATapOutsideEditModeReportsAndLeavesNothingSelected)
{
    Grid grid("ABC");
    // Outside edit mode a tap opens an item, so the index is reported and the selection is cleared
    // again.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.centre(1));
    EXPECT_EQ(grid.controller->tapped, QList<int>({1}));
    EXPECT_TRUE(grid.view().indexPathsForSelectedItems().isEmpty());
}

TEST(KRStackableCollectionViewControllerTest, DraggingBAndDOntoCStacksThemThere)
{
    Grid grid("ABCDE");
    grid.controller->setEditing(true);
    // Only B is selected beforehand; holding D adds it, which is why 1 and 3 are stacked later.
    grid.controller->selectItemsAtIndexes({1});
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, grid.centre(3));
    // Long enough for the press to count as a hold and start the drag.
    ui::testing::advanceClock(0.8);
    // Edit mode was already on, so the drag did not switch it on and the drop will leave it on.
    EXPECT_FALSE(grid.controller->triggeredEditingMode());
    ui::testing::pumpMainQueue();
    EXPECT_EQ(grid.controller->emptyCellIndex(), 3);
    EXPECT_EQ(grid.controller->moveModeArray(), QVariantList({"A", "C", "E", "D"}));
    EXPECT_EQ(grid.view().numberOfItems(), 4);
    EXPECT_FALSE(grid.controller->isOpening());

    // Over C (now the second cell): its folder highlight comes on.
    grid.moveTo(grid.centre(1));
    auto *target = qobject_cast<KRDocumentCollectionViewCell *>(grid.controller->stackingHighlightCell());
    ASSERT_TRUE(target);
    EXPECT_EQ(target->folderHighlightView() != nullptr, true);
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, grid.centre(1));
    // Lets the end of the drag play out; the queue then delivers the stacking.
    ui::testing::advanceClock(0.3);
    ui::testing::pumpMainQueue();
    ASSERT_EQ(grid.controller->stacks.size(), 1);
    EXPECT_EQ(grid.controller->stacks[0].first, QList<int>({1, 3}));
    // Cell 1 of the shortened list is C, which is item 2 of the full one.
    EXPECT_EQ(grid.controller->stacks[0].second, 2);
    EXPECT_EQ(grid.view().numberOfItems(), 5);
    EXPECT_FALSE(grid.controller->inMoveMode());
    EXPECT_FALSE(grid.controller->stackingHighlightCell());
    // An accepted drop does not choose the selection again.
    EXPECT_TRUE(grid.view().indexPathsForSelectedItems().isEmpty());
    EXPECT_TRUE(grid.controller->isEditing());

    // Writes a picture of the grid only when the environment names a directory; otherwise the test
    // ends here.
    if (const QString dir = qEnvironmentVariable("QS_SCREENSHOT_DIR"); !dir.isEmpty()) {
        grid.controller->selectItemsAtIndexes({0, 4});
        grid.view().setContentOffset({0, 0});
        QDir().mkpath(dir);
        grid.controller->view()->grab().save(QDir(dir).filePath("document-grid.png"));
    }
}

TEST(KRStackableCollectionViewControllerTest, EqualItemsStackOnTheOneUnderThePointer)
{
    // Y is dragged alone, so no cell disappears and index 1 is still the second X. Looking for an
    // equal item would report 0 instead.
    Grid grid("XXY");
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, grid.centre(2));
    ui::testing::advanceClock(0.8);
    ui::testing::pumpMainQueue();
    // The hold began outside edit mode, so the drag turned it on itself.
    EXPECT_TRUE(grid.controller->triggeredEditingMode());
    grid.moveTo(grid.centre(1));
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, grid.centre(1));
    ui::testing::advanceClock(0.3);
    ui::testing::pumpMainQueue();
    ASSERT_EQ(grid.controller->stacks.size(), 1);
    EXPECT_EQ(grid.controller->stacks[0].second, 1);
    // The drag switched edit mode on, so the drop switches it off.
    EXPECT_FALSE(grid.controller->isEditing());
}

} // namespace
