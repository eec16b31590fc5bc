/*
 * Replaces the reordering of cells with the choice of a target: a moving drag only changes the
 * dragged index path and tells the delegate, while a starting press is first put to the delegate's
 * canMoveItem.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRStackableCollectionViewFlowLayout.h"

#include "Platform/UI/itemviews/CollectionView.h"

using Call = ui::ReorderableFlowLayoutDelegate::Call;

void KRStackableCollectionViewFlowLayout::invalidateLayoutIfNecessary()
{
    ui::CollectionView *view = collectionView();
    // A copy, so willMoveItem below still receives the previous path after setDraggedIndexPath has
    // replaced it.
    const auto dragged = draggedIndexPath();
    if (!view || !dragged)
        return;
    // At once, with no dwell time; between cells the last target stays.
    const auto path = view->indexPathForItemAt(floatingCenter());
    if (!path || path == dragged)
        return;
    auto owner = delegate().lock();
    if (owner && owner->implements(Call::CanMoveItemTo) && !owner->canMoveItemTo(*view, *dragged, *path))
        return;
    // No cell moves: the gap stays where it is.
    setDraggedIndexPath(path);
    if (owner && owner->implements(Call::WillMoveItem))
        owner->willMoveItem(*view, *dragged, *path);
}

void KRStackableCollectionViewFlowLayout::handleLongPressGesture(ui::GestureState state, QPointF point)
{
    if (state == ui::GestureState::Began && collectionView()) {
        // Only the start of a press is checked; later states, and a press on no item, go straight
        // to the base class.
        const auto path = collectionView()->indexPathForItemAt(point);
        auto owner = delegate().lock();
        if (path && owner && owner->implements(Call::CanMoveItem) && !owner->canMoveItem(*collectionView(), path))
            return;
    }
    ui::ReorderableFlowLayout::handleLongPressGesture(state, point);
}
