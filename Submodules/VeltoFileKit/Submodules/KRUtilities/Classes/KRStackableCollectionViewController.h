#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KREditableCollectionViewController.h"

#include <QPointer>

class KRStackableCollectionViewFlowLayout;

// The document grid in which a drag stacks the selection onto the item under it instead of reordering: the
// selection shows as one gap, the item hovered is highlighted, and the subclass decides what stacking does.
class KRStackableCollectionViewController : public KREditableCollectionViewController
{
    Q_OBJECT

public:
    KRStackableCollectionViewController();

    QVariant gridItemAtIndex(int index) override;
    KREditableCollectionViewCell *stackingHighlightCell() const { return m_stackingHighlightCell; }
    void setStackingHighlightCell(KREditableCollectionViewCell *cell);
    bool isOpening() const { return model().isOpening(); }
    bool needsClosing() const { return model().needsClosing(); }
    bool triggeredEditingMode() const { return m_triggeredEditingMode; }

    // Hooks: which drops are taken, and what stacking (indexes in the full list) does.
    virtual bool canAcceptDropAtIndexPath(std::optional<ui::IndexPath>) { return true; }
    virtual void stackGridItemsAtIndexes(const QList<int> &, int) { }

    bool implements(ui::ReorderableFlowLayoutDelegate::Call call) const override;
    bool canMoveItem(ui::CollectionView &view, std::optional<ui::IndexPath> path) override;
    void willBeginDragging(ui::CollectionView &, ui::ReorderableFlowLayout &, ui::IndexPath) override;
    void didBeginDragging(ui::CollectionView &, ui::ReorderableFlowLayout &, ui::IndexPath path) override;
    void willMoveItem(ui::CollectionView &view, ui::IndexPath from, ui::IndexPath to) override;
    void didEndDragging(ui::CollectionView &, ui::ReorderableFlowLayout &, std::optional<ui::IndexPath>) override;

protected:
    void configureMoveIndices(int dragged);
    void restoreGrid(bool stacked);

private:
    QPointer<KREditableCollectionViewCell> m_stackingHighlightCell;
    bool m_triggeredEditingMode = false;
};
