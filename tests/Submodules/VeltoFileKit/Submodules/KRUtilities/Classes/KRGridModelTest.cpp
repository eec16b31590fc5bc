/*
 * Checks the arithmetic and index bookkeeping behind a grid whose items can be reordered or
 * stacked by dragging. Between a begin and an end call the model shows a shortened list: the
 * unselected items plus one gap for the dragged item. The end call turns a place in that list into
 * a result for the full list and leaves move mode. Items are single letters, so a whole list can
 * be compared as one string.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRGridModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

QVariantList letters(const QString &text)
{
    QVariantList items;
    for (QChar c : text)
        items.append(QString(c));
    return items;
}

// Qt 6.4 compares two empty lists through memcmp on null data, which the sanitizer stops.
std::vector<int> values(const QList<int> &list)
{
    return {list.begin(), list.end()};
}

QString joined(const QVariantList &items)
{
    QString text;
    for (const QVariant &item : items)
        text += item.toString();
    return text;
}

// As many whole cells as fit are placed, and the rest is split evenly between the gaps, sides
// included. For 768 and 200, three cells leave 168, and 168 / 4 gaps = 42. For 150 no cell fits,
// so the single gap takes the full 150. Fractions are cut off first: 768.9 and 200.5 count as 768
// and 200, and a cell of 0.5 becomes 0, which must not be divided by.
TEST(KRGridModelTest, SideInsetsSpreadWholeCells)
{
    struct Case
    {
        double width, cell, inset;
    } cases[] = {
        {768, 200, 42},
        {1024, 200, 4},
        {320, 200, 60},
        {0, 200, 0},
        {150, 200, 150},
        {768.9, 200.5, 42},
        // No whole-point cell width to divide by.
        {768, 0, 0},
        {768, 0.5, 0},
        {-10, 200, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KRGridModel::sideInset(c.width, c.cell), c.inset) << c.width << " " << c.cell;
}

TEST(KRGridModelTest, FittedSizeTakesTheViewWidthOrNoneWithoutASize)
{
    // The height keeps the proportions: 512 * 768 / 384 = 1024. A zero in either dimension gives
    // no size at all.
    EXPECT_EQ(KRGridModel::fittedSize(768, {384, 512}), QSizeF(768, 1024));
    EXPECT_FALSE(KRGridModel::fittedSize(768, {0, 512}));
    EXPECT_FALSE(KRGridModel::fittedSize(768, {384, 0}));
}

TEST(KRGridModelTest, ShowsTheFullListOutsideMoveMode)
{
    KRGridModel model;
    const QVariantList items = letters("ABC");
    EXPECT_EQ(model.itemCount(items), 3);
    EXPECT_EQ(model.itemAt(items, 2), QVariant("C"));
    EXPECT_FALSE(model.itemAt(items, 3).isValid());
    EXPECT_EQ(model.itemCount({}), 0);
    EXPECT_EQ(model.emptyCellIndex(), KRGridModel::NotFound);
}

// The selected items other than the dragged one leave the list, and their full indices are
// returned as the cells to delete. The dragged item goes back in at its old index, limited to the
// end of what remains. With A and C selected and C dragged, B, D, E remain and C enters at 2,
// giving BDCE. With A, B, E selected, only C and D remain, so index 4 becomes 2.
TEST(KRGridModelTest, ReorderShowsTheUnselectedItemsWithTheDraggedOneAtItsPlace)
{
    struct Case
    {
        QList<int> selection;
        int dragged;
        QString shown;
        int empty;
        std::vector<int> deleted;
    } cases[] = {
        // The third of five dragged with the first selected too.
        {{0, 2}, 2, "BDCE", 2, {0}},
        {{2}, 2, "ABCDE", 2, {}},
        // Beyond what is left: appended, and the gap is the last place.
        {{0, 1, 4}, 4, "CDE", 2, {0, 1}},
        // Not yet selected: the press selects it.
        {{}, 1, "ABCDE", 1, {}},
    };
    for (const Case &c : cases) {
        KRGridModel model;
        const QVariantList items = letters("ABCDE");
        EXPECT_EQ(values(model.beginReorder(items, c.selection, c.dragged)), c.deleted) << c.shown.toStdString();
        EXPECT_TRUE(model.inMoveMode());
        EXPECT_EQ(joined(model.moveModeArray()), c.shown);
        EXPECT_EQ(model.itemCount(items), c.shown.size());
        EXPECT_EQ(model.emptyCellIndex(), c.empty) << c.shown.toStdString();
    }
}

// A and C land together at the front, giving ACBDE, so the new selection is 0 and 1. One cell was
// deleted when the drag began, so one index is reported for insertion to bring four cells back to
// five.
TEST(KRGridModelTest, ReorderDropMovesTheSelectionAndSelectsItsNewPlaces)
{
    KRGridModel model;
    model.beginReorder(letters("ABCDE"), {0, 2}, 2);
    const KRGridModel::Reorder drop = model.endReorder(0);
    EXPECT_TRUE(drop.moved);
    EXPECT_EQ(drop.movedFrom, QList<int>({0, 2}));
    EXPECT_EQ(drop.to, 0);
    EXPECT_EQ(drop.inserted, QList<int>({3}));
    EXPECT_EQ(model.selectedIndices(), QList<int>({0, 1}));
    EXPECT_FALSE(model.inMoveMode());
}

TEST(KRGridModelTest, ReorderDropOnTheGapOrNowhereMovesNothing)
{
    // The gap is at 2 here, so dropping there equals not moving. The deleted cell still has to be
    // inserted again, and the selection keeps its old places.
    for (int drop : {2, int(KRGridModel::NotFound)}) {
        KRGridModel model;
        model.beginReorder(letters("ABCDE"), {0, 2}, 2);
        const KRGridModel::Reorder result = model.endReorder(drop);
        EXPECT_FALSE(result.moved) << drop;
        EXPECT_EQ(result.inserted, QList<int>({3}));
        EXPECT_EQ(model.selectedIndices(), QList<int>({0, 2}));
    }
}

TEST(KRGridModelTest, StackingCollapsesTheSelectionIntoOneGap)
{
    // A to E, B and D selected, D dragged.
    KRGridModel model;
    const QVariantList items = letters("ABCDE");
    EXPECT_TRUE(model.beginStack(items, {1, 3}, 3));
    EXPECT_EQ(model.emptyCellIndex(), 3);
    EXPECT_EQ(joined(model.moveModeArray()), "ACED");
    // These are the full-list indices of the shown cells A, C and E; the gap has no source. One
    // cell is missing from the five, so index 4 is the one to restore.
    EXPECT_EQ(model.moveModeSources(), QList<int>({0, 2, 4, KRGridModel::NotFound}));
    EXPECT_EQ(model.restoredIndices(), QList<int>({4}));
    // Released over C: B and D stack onto C's place in the full list.
    EXPECT_EQ(model.endStack(1, true), 2);
    EXPECT_EQ(model.selectedIndices(), QList<int>({1, 3}));
    EXPECT_FALSE(model.inMoveMode());
    EXPECT_EQ(model.itemCount(items), 5);
}

TEST(KRGridModelTest, StackingDropsThatStackNothing)
{
    struct Case
    {
        const char *name;
        int drop;
        bool accepted;
    } cases[]
        = {{"the gap", 3, true}, {"no place", KRGridModel::NotFound, true}, {"beyond", 9, true}, {"refused", 1, false}};
    for (const Case &c : cases) {
        KRGridModel model;
        model.beginStack(letters("ABCDE"), {1, 3}, 3);
        EXPECT_EQ(model.endStack(c.drop, c.accepted), KRGridModel::NotFound) << c.name;
    }
}

TEST(KRGridModelTest, StackingASingleItemChangesNoCells)
{
    KRGridModel model;
    // With one item selected nothing collapses, and false tells the caller that no cells need
    // deleting. The drop is still mapped as usual.
    EXPECT_FALSE(model.beginStack(letters("ABC"), {0}, 0));
    EXPECT_EQ(joined(model.moveModeArray()), "ABC");
    EXPECT_TRUE(model.restoredIndices().isEmpty());
    EXPECT_EQ(model.endStack(2, true), 2);
}

TEST(KRGridModelTest, StackingFindsEqualItemsByTheirPlace)
{
    // Equal items: the drop lands on the one under the finger, never the first equal one.
    KRGridModel model;
    // The shown cells have sources 0 and 1 and then the gap, so a drop on cell 1 gives 1, where a
    // search by value would stop at 0.
    model.beginStack(letters("XXY"), {2}, 2);
    EXPECT_EQ(joined(model.moveModeArray()), "XXY");
    EXPECT_EQ(model.endStack(1, true), 1);

    // The gap shows an unselected item equal to the one stacked on, at the same full index.
    KRGridModel last;
    last.beginStack(letters("ABCDE"), {2, 4}, 4);
    // A, B and D remain with sources 0, 1 and 3. The dragged index 4 is limited to 3, and the gap
    // takes the full list's item 3, another D. Cell 2 still resolves to 3 through its source.
    EXPECT_EQ(last.emptyCellIndex(), 3);
    EXPECT_EQ(joined(last.moveModeArray()), "ABDD");
    EXPECT_EQ(last.endStack(2, true), 3);
    // Without a begin call there are no sources, so no target is found.
    EXPECT_EQ(KRGridModel().endStack(0, true), KRGridModel::NotFound);
}

TEST(KRGridModelTest, ClampsTheDraggedPlaceToTheShownList)
{
    KRGridModel model;
    model.beginStack(letters("ABCDE"), {0, 1, 4}, 4);
    EXPECT_EQ(model.moveModeArray().size(), 3);
    // C, D and the gap make three cells, so the last valid index is 2.
    EXPECT_EQ(model.clampToShown(4), 2);
    EXPECT_EQ(model.clampToShown(1), 1);
}

} // namespace
