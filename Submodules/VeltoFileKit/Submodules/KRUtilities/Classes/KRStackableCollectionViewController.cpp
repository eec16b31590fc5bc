/*
 * Turns a drag in the grid into a drop of the whole selection onto one item. A press goes through
 * canMoveItem, which turns editing on and selects the pressed item. didBeginDragging then swaps
 * the selected cells for one hidden gap, willMoveItem moves the highlight, and didEndDragging
 * restores the cells and passes an accepted drop to stackGridItemsAtIndexes. The grid model holds
 * the state shared by these steps, including the opening flag that is set while the swap is still
 * running.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRStackableCollectionViewController.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRDocumentCollectionViewCell.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRStackableCollectionViewFlowLayout.h"

KRStackableCollectionViewController::KRStackableCollectionViewController()
    : KREditableCollectionViewController(new KRStackableCollectionViewFlowLayout)
{ }

QVariant KRStackableCollectionViewController::gridItemAtIndex(int index)
{
    return model().itemAt(gridItemsArray(), index);
}

void KRStackableCollectionViewController::setStackingHighlightCell(KREditableCollectionViewCell *cell)
{
    // The old cell loses its highlight before the new one gets it; the same cell again skips this,
    // and null only clears.
    if (m_stackingHighlightCell && m_stackingHighlightCell != cell)
        if (auto *document = qobject_cast<KRDocumentCollectionViewCell *>(m_stackingHighlightCell.data()))
            document->hideFolderHighlight();
    m_stackingHighlightCell = cell;
    if (auto *document = qobject_cast<KRDocumentCollectionViewCell *>(cell))
        document->showFolderHighlight();
}

bool KRStackableCollectionViewController::implements(ui::ReorderableFlowLayoutDelegate::Call call) const
{
    return call == ui::ReorderableFlowLayoutDelegate::Call::WillBeginDragging
        || KREditableCollectionViewController::implements(call);
}

bool KRStackableCollectionViewController::canMoveItem(ui::CollectionView &view, std::optional<ui::IndexPath> path)
{
    if (!path)
        return false;
    // The flag records that the drag turned editing on, so that didEndDragging can turn it off
    // again. A grid already being edited skips this and stays in editing mode.
    if (!isEditing()) {
        setEditing(true);
        m_triggeredEditingMode = true;
    }
    if (!view.indexPathsForSelectedItems().contains(*path))
        view.selectItem(*path);
    return true;
}

void KRStackableCollectionViewController::willBeginDragging(
    ui::CollectionView &, ui::ReorderableFlowLayout &, ui::IndexPath)
{
    // Set before the cells are swapped, so that didEndDragging can tell a drop that arrives before
    // the swap has completed.
    mutableModel().setOpening(true);
}

void KRStackableCollectionViewController::didBeginDragging(
    ui::CollectionView &, ui::ReorderableFlowLayout &, ui::IndexPath path)
{
    configureMoveIndices(path.row);
}

void KRStackableCollectionViewController::configureMoveIndices(int dragged)
{
    ui::CollectionView &view = *collectionView();
    KRGridModel &grid = mutableModel();
    const QList<int> selection = indexSetForSelection();
    // Without a stack there is no batch whose completion would end the opening, so it ends here.
    if (!grid.beginStack(gridItemsArray(), selection, dragged)) {
        grid.setOpening(false);
        view.setItemHidden(ui::IndexPath {0, grid.emptyCellIndex()});
        return;
    }
    // Only a row beyond the clamp is pulled back: if clampToShown answers 5 for row 8, the dragged
    // path becomes row 5.
    if (auto path = layout()->draggedIndexPath(); path && path->row > grid.clampToShown(path->row))
        layout()->setDraggedIndexPath(ui::IndexPath {0, grid.clampToShown(path->row)});
    view.performBatchUpdates(
        [&] {
            view.deleteItems(indexPathsForIndexSet(grid.selectedIndices()));
            view.insertItems({{0, grid.emptyCellIndex()}});
            view.selectItem(std::nullopt);
        },
        [this, alive = weak_from_this()](bool) {
            if (alive.expired())
                return;
            mutableModel().setOpening(false);
            // A drop during the opening left this flag; the grid is then restored as not stacked,
            // so such a drop stacks nothing.
            if (model().needsClosing()) {
                mutableModel().setNeedsClosing(false);
                restoreGrid(false);
            }
        });
    view.setItemHidden(ui::IndexPath {0, grid.emptyCellIndex()});
}

void KRStackableCollectionViewController::willMoveItem(ui::CollectionView &view, ui::IndexPath, ui::IndexPath to)
{
    setStackingHighlightCell(
        canAcceptDropAtIndexPath(to) ? qobject_cast<KREditableCollectionViewCell *>(view.cellForItem(to)) : nullptr);
}

void KRStackableCollectionViewController::didEndDragging(
    ui::CollectionView &, ui::ReorderableFlowLayout &, std::optional<ui::IndexPath> path)
{
    KRGridModel &grid = mutableModel();
    if (grid.isOpening()) {
        grid.setNeedsClosing(true);
        KRLog(QStringLiteral("Drag ending while still opening!! - Setting needsClosing to %1")
                  .arg(int(grid.needsClosing())));
        return;
    }
    setStackingHighlightCell(nullptr);
    const bool accepted = canAcceptDropAtIndexPath(path);
    // The selection is copied before endStack, and restoreGrid is called before the subclass
    // stacks. A drop on no item goes in as NotFound.
    const QList<int> stacked = grid.selectedIndices();
    const int target = grid.endStack(path ? path->row : KRGridModel::NotFound, accepted);
    restoreGrid(accepted);
    if (target != KRGridModel::NotFound)
        stackGridItemsAtIndexes(stacked, target);
    if (m_triggeredEditingMode) {
        m_triggeredEditingMode = false;
        setEditing(false, false);
    }
}

void KRStackableCollectionViewController::restoreGrid(bool stacked)
{
    ui::CollectionView &view = *collectionView();
    const QList<int> restored = model().restoredIndices();
    // endStack already left move mode when the drop came after the opening.
    view.performBatchUpdates(
        [&] {
            if (!restored.isEmpty())
                view.insertItems(indexPathsForIndexSet(restored));
            // Needed for a drop during the opening, where didEndDragging returned before reaching
            // its own endStack.
            mutableModel().endStack(KRGridModel::NotFound, false);
        },
        [this, stacked, alive = weak_from_this()](bool) {
            if (alive.expired())
                return;
            collectionView()->setItemHidden(std::nullopt);
            reloadVisibleItems();
            // The opening cleared the selection, so a drag that stacked nothing gives it back.
            // Editing is asked at completion, as it may have been turned off meanwhile.
            if (!stacked && isEditing())
                for (int index : model().selectedIndices())
                    collectionView()->selectItem(ui::IndexPath {0, index});
        });
}
