/*
 * Checks a table view against data sources that record what the table asks of them. Rows keeps
 * numbers in sections and makes pooled cells from them, while OwnCells keeps its cells itself. The
 * fixture's show() builds a fresh table, connects one Rows object as both data source and
 * delegate, and pumps the queue so that the cells exist. The tests then scroll, tap, edit or
 * update, and compare the table's counts, titles and selection with the data. For row updates the
 * data must change before the table is told, because the table compares the two.
 */
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/itemviews/UpdateInconsistency.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using ui::IndexPath;
using ui::TableDataSource;
using ui::TableDelegate;
using ui::TableView;
using ui::TableViewCell;
using ui::UpdateInconsistency;

namespace {

// Rows titled "Row n" in sections; cells are dequeued value1 cells with a detail and a disclosure indicator.
class Rows : public TableDataSource, public TableDelegate
{
public:
    // Each number identifies a row wherever it moves: the title comes from the number, not from
    // the index, so a test can tell a moved row from one that took its place.
    std::vector<std::vector<int>> sections;
    QStringList headers;
    // Counts the cells created here and not those reused, which is how scrolling is shown to
    // recycle them.
    int cellsMade = 0;
    bool movable = false;
    std::vector<IndexPath> selected, accessories;

    explicit Rows(int rows, int sectionCount = 1)
    {
        // Numbering runs on across sections: with 10 rows in each of two sections, the second
        // starts at "Row 10".
        for (int s = 0, next = 0; s < sectionCount; ++s) {
            sections.emplace_back();
            for (int r = 0; r < rows; ++r)
                sections.back().push_back(next++);
        }
    }

    bool implements(TableDataSource::Call call) const override
    {
        using C = TableDataSource::Call;
        // Headers and moving are offered only when a test has set them up, so the same class can
        // stand for a source without these optional calls.
        return call == C::NumberOfSections || call == C::CommitEditingStyle
            || (call == C::TitleForHeader && !headers.isEmpty()) || (call == C::MoveRow && movable);
    }
    bool implements(TableDelegate::Call call) const override
    {
        return call == TableDelegate::Call::DidSelectRow || call == TableDelegate::Call::AccessoryButtonTapped;
    }

    int numberOfSections(TableView &) override { return int(sections.size()); }
    int numberOfRows(TableView &, int section) override { return int(sections[size_t(section)].size()); }
    QString titleForHeader(TableView &, int section) override { return headers.value(section); }
    TableViewCell *cellForRow(TableView &table, IndexPath path) override
    {
        // A reused cell still shows its former row, so the title, detail and accessory below are
        // set on every call, whether the cell is new or not.
        auto *cell = table.dequeueReusableCell(QStringLiteral("row"));
        if (!cell) {
            cell = new TableViewCell(TableViewCell::Style::Value1, QStringLiteral("row"));
            ++cellsMade;
        }
        const int value = sections[size_t(path.section)][size_t(path.row)];
        cell->textLabel()->setText(QStringLiteral("Row %1").arg(value));
        cell->detailTextLabel()->setText(QString::number(value * 7 % 1000));
        // Every fifth row gets a detail button: 9004 % 5 is 4, so that row has one, while 9003 % 5
        // is 3 and gives a plain indicator.
        cell->setAccessoryType(value % 5 == 4 ? TableViewCell::AccessoryType::DetailDisclosureButton
                                              : TableViewCell::AccessoryType::DisclosureIndicator);
        return cell;
    }
    void commitEditingStyle(TableView &table, ui::TableEditingStyle, IndexPath path) override
    {
        auto &rows = sections[size_t(path.section)];
        // The number is removed before the table is told. In the other order deleteRows() would
        // find the count unchanged and throw UpdateInconsistency.
        rows.erase(rows.begin() + path.row);
        table.deleteRows({path});
    }
    void moveRow(TableView &, IndexPath from, IndexPath to) override
    {
        // The number is read before the erase, and the target index counts the rows left after it.
        // Moving row 0 to row 2 in 0, 1, 2 leaves 1, 2 after the erase, and the insert gives 1, 2,
        // 0.
        const int value = sections[size_t(from.section)][size_t(from.row)];
        auto &source = sections[size_t(from.section)];
        source.erase(source.begin() + from.row);
        auto &target = sections[size_t(to.section)];
        target.insert(target.begin() + to.row, value);
    }

    void didSelectRow(TableView &, IndexPath path) override { selected.push_back(path); }
    void accessoryButtonTapped(TableView &, IndexPath path) override { accessories.push_back(path); }
};

QStringList visibleTitles(const TableView &table)
{
    // Titles are read from the cells on screen, not from the data, so they show what the table
    // really displays. Asking only for visible rows matters, since cellForRow() gives null for a
    // row out of view.
    QStringList titles;
    for (const IndexPath &path : table.indexPathsForVisibleRows())
        titles << table.cellForRow(path)->textLabel()->text();
    return titles;
}

class TableViewTest : public ::testing::Test
{
protected:
    ui::testing::Session session;
    std::unique_ptr<TableView> table;

    void show(const std::shared_ptr<Rows> &rows, TableView::Style style = TableView::Style::Plain)
    {
        // A new table replaces any earlier one, so a test can call this once per case and start
        // each without leftover selection or scroll position.
        table = std::make_unique<TableView>(style);
        table->setDataSource(rows);
        table->setDelegate(rows);
        table->resize(1024, 768);
        table->show();
        ui::testing::pumpMainQueue();
    }
};

TEST_F(TableViewTest, TenThousandRowsHaveCellsOnlyInView)
{
    auto rows = std::make_shared<Rows>(10000);
    show(rows);
    // Rows are 44 high and a partly visible one needs a cell too, so the division rounds up: (768
    // + 43) / 44 = 18, where 17 rows fill 748 pixels and the last shows in the remaining 20.
    const int fit = (768 + 43) / 44;
    EXPECT_EQ(table->visibleCells().size(), fit);
    EXPECT_EQ(visibleTitles(*table).first(), "Row 0");

    // Scrolling reuses the cells leaving the view instead of making new ones.
    for (int offset = 0; offset < 20000; offset += 40)
        table->verticalScrollBar()->setValue(offset);
    // Off a row boundary one more row can show: at offset 40 row 0 keeps 4 pixels and row 18 is
    // already in view, which makes 19. One further cell is allowed for the change from row to row.
    EXPECT_LE(rows->cellsMade, fit + 2);
    EXPECT_LE(table->visibleCells().size(), fit + 1);
    const auto first = table->indexPathForRowAt(QPoint(10, 0));
    ASSERT_TRUE(first);
    // The loop ends at offset 19960. Row 453 starts at 453 * 44 = 19932, so it is the row at the
    // top edge and must have the first title.
    EXPECT_EQ(visibleTitles(*table).first(), QStringLiteral("Row %1").arg(first->row));
    EXPECT_EQ(table->cellForRow({0, 0}), nullptr);
    // The rectangle is in content coordinates and is known for a row far out of view that has no
    // cell.
    EXPECT_EQ(table->rectForRow({0, 9999}), QRect(0, 9999 * 44, table->viewport()->width(), 44));
}

TEST_F(TableViewTest, TappingAFarRowScrollsToItAndReachesTheDelegate)
{
    auto rows = std::make_shared<Rows>(10000);
    show(rows);
    ASSERT_TRUE(ui::testing::tapRow(*table, {0, 9000}));
    ASSERT_EQ(rows->selected.size(), 1u);
    EXPECT_EQ(rows->selected[0], (IndexPath {0, 9000}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath {0, 9000}));
    EXPECT_TRUE(table->cellForRow({0, 9000})->isSelected());

    // The table now stands near row 9000, so finding this title means going back up. The new
    // selection replaces the old one, while the delegate's record keeps both taps.
    ASSERT_TRUE(ui::testing::tapRowTitled(*table, "Row 12"));
    EXPECT_EQ(rows->selected.back(), (IndexPath {0, 12}));
    EXPECT_EQ(table->indexPathsForSelectedRows(), QList<IndexPath> {(IndexPath {0, 12})});

    // Row 9004 shows a detail button: it reports the accessory and selects nothing.
    ASSERT_TRUE(ui::testing::tapAccessory(*table, {0, 9004}));
    EXPECT_EQ(rows->accessories, std::vector<IndexPath> {(IndexPath {0, 9004})});
    EXPECT_EQ(rows->selected.size(), 2u);
    // Row 9003 has only the plain indicator, so there is no button to tap and the helper reports
    // false.
    EXPECT_FALSE(ui::testing::tapAccessory(*table, {0, 9003}));

    // Without selection a click reaches no delegate.
    table->setAllowsSelection(false);
    // The tap itself still succeeds; what shows that it had no effect is the count, which stays at
    // 2.
    ASSERT_TRUE(ui::testing::tapRow(*table, {0, 20}));
    EXPECT_EQ(rows->selected.size(), 2u);
}

TEST_F(TableViewTest, BatchUpdatesCheckTheCounts)
{
    struct Case
    {
        // Each case changes the data with one function and tells the table with another, so the
        // two can be made to disagree. All start from 20 rows in one section.
        const char *name;
        std::function<void(Rows &)> change;
        std::function<void(TableView &)> update;
        bool throws;
    };
    const std::vector<Case> cases = {
        {"insert matches", [](Rows &r) { r.sections[0].insert(r.sections[0].begin() + 2, 100); },
            [](TableView &t) {
                t.insertRows({{0, 2}});
            },
            false},
        {"two inserted, one announced",
            [](Rows &r) {
                r.sections[0].insert(r.sections[0].begin(), {100, 101});
            },
            [](TableView &t) {
                // The data now has 22 rows, but 20 plus one announced insert makes 21.
                t.insertRows({{0, 0}});
            },
            true},
        {"delete without changing the data", [](Rows &) {},
            [](TableView &t) {
                // One announced delete asks for 19 rows, while the data still has 20.
                t.deleteRows({{0, 1}});
            },
            true},
        {"delete of a row that is not there", [](Rows &r) { r.sections[0].pop_back(); },
            [](TableView &t) {
                // The counts agree here, 20 - 1 = 19 on both sides, so it is the index that must
                // be refused: the last old row is 19.
                t.deleteRows({{0, 30}});
            },
            true},
        {"section inserted without a count", [](Rows &r) { r.sections.push_back({100}); },
            [](TableView &t) {
                // An empty batch still compares the counts, and finds two sections where the table
                // knows of one.
                t.beginUpdates();
                t.endUpdates();
            },
            true},
        {"section inserted and announced", [](Rows &r) { r.sections.push_back({100}); },
            [](TableView &t) { t.insertSections({1}); }, false},
        {"batch of insert and delete",
            [](Rows &r) {
                r.sections[0].erase(r.sections[0].begin());
                r.sections[0].push_back(100);
            },
            [](TableView &t) {
                t.beginUpdates();
                t.deleteRows({{0, 0}});
                // Deletes use the indexes before the batch and inserts those after it. With row 0
                // gone the remaining rows are 0 to 18, so the new last row is 19.
                t.insertRows({{0, 19}});
                t.endUpdates();
            },
            false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = std::make_shared<Rows>(20);
        show(rows);
        // The selection and the visible titles are taken before the change, to prove that a
        // refused update disturbs neither.
        table->selectRow(IndexPath {0, 5});
        const QStringList before = visibleTitles(*table);
        c.change(*rows);
        if (c.throws) {
            // The update throws after the data source changed; the table keeps showing the old rows.
            EXPECT_THROW(c.update(*table), UpdateInconsistency);
            EXPECT_EQ(table->numberOfRows(0), 20);
            EXPECT_EQ(visibleTitles(*table), before);
            EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath {0, 5}));
            // A later correct update still works: nothing of the failed batch is left over.
            table->reloadData();
            // The size is taken from the data, since the failing cases end with different counts:
            // 22 rows where two were inserted, 19 where the last was dropped.
            EXPECT_EQ(table->numberOfRows(0), int(rows->sections[0].size()));
        } else {
            EXPECT_NO_THROW(c.update(*table));
            EXPECT_EQ(table->numberOfSections(), int(rows->sections.size()));
            EXPECT_EQ(table->numberOfRows(0), int(rows->sections[0].size()));
            // The first title shows that cells were updated along with the counts: after the batch
            // of insert and delete it has to be "Row 1".
            EXPECT_EQ(
                table->cellForRow({0, 0})->textLabel()->text(), QStringLiteral("Row %1").arg(rows->sections[0][0]));
        }
    }
}

TEST_F(TableViewTest, SelectionFollowsItsRowThroughUpdates)
{
    auto rows = std::make_shared<Rows>(20);
    show(rows);
    table->selectRow(IndexPath {0, 5});
    // Row 5 moves to index 4 when the row at 1 goes, then to 6 when two rows are put in front.
    rows->sections[0].erase(rows->sections[0].begin() + 1);
    rows->sections[0].insert(rows->sections[0].begin(), {100, 101});
    table->beginUpdates();
    // The delete names old index 1 although two inserts come before it in the final order, because
    // deletes refer to the table as it was when the batch began.
    table->deleteRows({{0, 1}});
    table->insertRows({{0, 0}, {0, 1}});
    table->endUpdates();
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath {0, 6}));
    EXPECT_EQ(table->cellForRow({0, 6})->textLabel()->text(), "Row 5");
    EXPECT_TRUE(table->cellForRow({0, 6})->isSelected());
    // Index 5 was the selected one before the batch and now holds "Row 4", so a highlight left
    // behind would show here.
    EXPECT_FALSE(table->cellForRow({0, 5})->isSelected());

    // Deleting the selected row clears the selection; it does not pass to the row that moves up
    // into its place.
    rows->sections[0].erase(rows->sections[0].begin() + 6);
    table->deleteRows({{0, 6}});
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
}

// A static table: the data source makes its cells once and keeps them.
class OwnCells : public TableDataSource
{
public:
    // The source owns the cells and the table only borrows them, so the table must neither delete
    // them nor offer them for reuse.
    std::vector<std::unique_ptr<TableViewCell>> cells;
    explicit OwnCells(int count)
    {
        for (int i = 0; i < count; ++i) {
            cells.push_back(std::make_unique<TableViewCell>(TableViewCell::Style::Subtitle, "own"));
            cells.back()->textLabel()->setText(QStringLiteral("Own %1").arg(i));
        }
    }
    int numberOfRows(TableView &, int) override { return int(cells.size()); }
    TableViewCell *cellForRow(TableView &, IndexPath path) override { return cells[size_t(path.row)].get(); }
};

TEST_F(TableViewTest, CellsTheDataSourceKeepsAreNeverPooledOrDeleted)
{
    auto source = std::make_shared<OwnCells>(40);
    table = std::make_unique<TableView>();
    table->setDataSource(source);
    table->resize(400, 300);
    table->show();
    ui::testing::pumpMainQueue();
    TableViewCell *first = source->cells[0].get();
    // While shown, the cell is a child of the viewport, and Qt deletes children with their parent.
    // That is why the table has to release it in time.
    EXPECT_EQ(first->parentWidget(), table->viewport());

    // Out of view the cell is let go, and a dequeue never hands it to anyone.
    table->scrollToRow({0, 39});
    EXPECT_EQ(first->parentWidget(), nullptr);
    // The identifier matches that of the cells scrolled away, yet the pool has nothing to give.
    EXPECT_EQ(table->dequeueReusableCell("own"), nullptr);
    table->scrollToRow({0, 0});
    // Coming back into view the same object is shown again, since the source hands out its own
    // cell for the row.
    EXPECT_EQ(table->cellForRow({0, 0}), first);

    // The data source rebuilds its cells (deleting the shown ones), then reloads.
    source->cells.clear();
    for (int i = 0; i < 10; ++i)
        source->cells.push_back(std::make_unique<TableViewCell>(TableViewCell::Style::Default, "own"));
    table->reloadData();
    ui::testing::pumpMainQueue();
    // At a height of 300, six rows of 44 take 264 and a seventh shows in part, so 7 of the 10
    // cells are in use.
    EXPECT_EQ(table->visibleCells().size(), 7);

    // The table dies while the cells show: they survive it, the data source deletes them after.
    table.reset();
    ui::testing::pumpMainQueue();
    // The null parent proves that the table let the cells go before it was destroyed. Had they
    // remained its children, Qt would have deleted them and the source's pointers would delete
    // them again.
    EXPECT_EQ(source->cells[0]->parentWidget(), nullptr);
    source->cells.clear();
}

TEST_F(TableViewTest, SwipeToDeleteCommitsThroughTheDataSource)
{
    auto rows = std::make_shared<Rows>(30);
    show(rows);
    ASSERT_TRUE(ui::testing::swipeToDelete(*table, {0, 3}));
    EXPECT_EQ(table->numberOfRows(0), 29);
    // Row 3 is gone and the next one has moved up into its index.
    EXPECT_EQ(table->cellForRow({0, 3})->textLabel()->text(), "Row 4");
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), std::nullopt);
    // The swipe must not also count as a tap on the row.
    EXPECT_TRUE(rows->selected.empty());

    // The context menu's Delete shows the same button; a click elsewhere takes it away again.
    const QPoint at = table->rectForRow({0, 2}).center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &menuEvent);
    // The menu is looked up after the event has returned, which works because showing it does not
    // block.
    auto *menu = table->findChild<QMenu *>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Delete");
    menu->actions()[0]->trigger();
    // Triggering the action directly does not close the menu as a click on it would, so that is
    // done by hand.
    menu->close();
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), (IndexPath {0, 2}));
    EXPECT_TRUE(ui::testing::tapRow(*table, {0, 8}));
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), std::nullopt);
    // The click on row 8 is used up by taking the button away: it neither selects that row nor
    // deletes row 2.
    EXPECT_TRUE(rows->selected.empty());
    EXPECT_EQ(table->numberOfRows(0), 29);
}

TEST_F(TableViewTest, EditModeMovesRowsByTheirHandles)
{
    auto rows = std::make_shared<Rows>(10, 2);
    // Moving and headers are switched on before show(), so implements() already answers for them
    // when the table first gets its source.
    rows->movable = true;
    rows->headers = {"First", "Second"};
    show(rows, TableView::Style::Grouped);
    table->setEditing(true);
    ui::testing::pumpMainQueue();

    ASSERT_TRUE(ui::testing::moveRow(*table, {0, 0}, {0, 2}));
    // The data is checked as well as the cell: the numbers now start 1, 2, 0, so the table
    // reported the move to its source.
    EXPECT_EQ(rows->sections[0][0], 1);
    EXPECT_EQ(rows->sections[0][2], 0);
    EXPECT_EQ(table->cellForRow({0, 2})->textLabel()->text(), "Row 0");

    // Across sections: one row fewer in the first, one more in the second.
    ASSERT_TRUE(ui::testing::moveRow(*table, {0, 9}, {1, 0}));
    EXPECT_EQ(table->numberOfRows(0), 9);
    EXPECT_EQ(table->numberOfRows(1), 11);
    EXPECT_EQ(table->cellForRow({1, 0})->textLabel()->text(), "Row 9");
    EXPECT_TRUE(rows->selected.empty());

    // The delete control shows the Delete button, whose click commits.
    const QRect second = table->rectForRow({0, 1}).translated(0, -table->contentOffset());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(12, second.center().y()));
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), (IndexPath {0, 1}));
    auto *confirm = table->cellForRow({0, 1})->findChild<QAbstractButton *>("deleteConfirmationButton");
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ui::testing::pumpMainQueue();
    EXPECT_EQ(table->numberOfRows(0), 8);
    // The first section began 1, 2, 0, and with the 2 removed the row after it takes index 1.
    EXPECT_EQ(table->cellForRow({0, 1})->textLabel()->text(), "Row 0");

    // Out of edit mode the same drag is no move.
    table->setEditing(false);
    EXPECT_FALSE(ui::testing::moveRow(*table, {0, 0}, {0, 2}));
}

TEST_F(TableViewTest, Screenshot)
{
    // Runs only when a target folder is given, since its purpose is a picture to look at;
    // otherwise the test counts as skipped.
    const QString dir = qEnvironmentVariable("QS_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "QS_SCREENSHOT_DIR is not set";
    QWidget window;
    window.resize(1024, 768);
    auto *layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto plainRows = std::make_shared<Rows>(10000);
    // The layout makes both tables children of the window, which deletes them at the end of the
    // test; the fixture's own table is not used here.
    auto *plain = new TableView(TableView::Style::Plain);
    plain->setDataSource(plainRows);
    plain->setDelegate(plainRows);
    auto groupedRows = std::make_shared<Rows>(4, 3);
    groupedRows->headers = {"Recent", "Groups", "Archive"};
    auto *grouped = new TableView(TableView::Style::Grouped);
    grouped->setDataSource(groupedRows);
    grouped->setDelegate(groupedRows);
    layout->addWidget(plain);
    layout->addWidget(grouped);
    window.show();
    ui::testing::pumpMainQueue();
    ASSERT_TRUE(ui::testing::tapRow(*plain, {0, 9000}));
    // Numbering runs across the sections, so with four rows in each this highlights "Row 5".
    grouped->selectRow(IndexPath {1, 1});
    ui::testing::pumpMainQueue();
    // Saving fails when the folder does not exist, because it is not created here, and the test
    // then fails too.
    EXPECT_TRUE(window.grab().save(QDir(dir).filePath("table-10000.png")));
}

} // namespace
