#pragma once

#include <QList>
#include <QSizeF>
#include <QVariant>

#include <optional>

// The document grid's state apart from its views: which items a drag shows, where the gap stands, what a drop
// moves or stacks, and the grid's geometry. The controllers feed it the items and the live selection and apply
// the index paths it answers to their collection view. Indexes are item indexes of the grid's one section.
class KRGridModel
{
public:
    static constexpr int NotFound = -1;

    // Left and right inset that spreads the whole cells of a row with equal margins and gaps; 0 for a cell
    // narrower than one point, which has no whole width to divide by.
    static double sideInset(double viewWidth, double cellWidth);
    // The image scaled to the view's width; none for an image without a size, which has nothing to fit.
    static std::optional<QSizeF> fittedSize(double viewWidth, QSizeF imageSize);

    bool inMoveMode() const { return m_inMoveMode; }
    int emptyCellIndex() const { return m_emptyCellIndex; }
    const QList<int> &selectedIndices() const { return m_selectedIndices; }
    const QVariantList &moveModeArray() const { return m_moveModeArray; }
    // Each shown element's index in the full list, so that a drop never looks an item up by value (equal items
    // would land on the first of them); NotFound for the stacking grid's gap.
    const QList<int> &moveModeSources() const { return m_moveModeSources; }

    // What the grid shows: the move-mode list during a drag, the full list otherwise.
    qsizetype itemCount(const QVariantList &items) const;
    QVariant itemAt(const QVariantList &items, qsizetype index) const;

    // Reordering grid. After the lift: the unselected items with the dragged one at its old place (appended when
    // that is beyond the end); answers the selection's other indexes, whose cells leave the grid during the drag.
    QList<int> beginReorder(const QVariantList &items, QList<int> selection, int dragged);
    struct Reorder
    {
        bool moved = false; // whether the subclass moves selectedIndices() as they were to `to`
        QList<int> movedFrom;
        int to = NotFound;
        QList<int> inserted; // the cells that come back after the gap
    };
    // The drop at a shown index (NotFound without one); leaves move mode.
    Reorder endReorder(int dropIndex);

    // Stacking grid. After the lift: the unselected items and one gap at emptyCellIndex standing for the whole
    // selection. Answers whether cells change: with several items the selection's cells leave and the gap's comes.
    bool beginStack(const QVariantList &items, QList<int> selection, int dragged);
    // The place a drag may point at once the list shrank: the last shown index when it pointed beyond it.
    int clampToShown(int index) const;
    // The cells that come back after the gap when the grid is restored.
    QList<int> restoredIndices() const;
    // The full-list index of the item dropped on (shown index, NotFound without one): NotFound when the drop
    // stacks nothing (the gap, no place, a refused drop). Leaves move mode.
    int endStack(int dropIndex, bool accepted);

    // 6.172's opening state: a drop that comes while the selection collapses waits for it.
    bool isOpening() const { return m_isOpening; }
    void setOpening(bool opening) { m_isOpening = opening; }
    bool needsClosing() const { return m_needsClosing; }
    void setNeedsClosing(bool needs) { m_needsClosing = needs; }

private:
    void start(const QVariantList &items, QList<int> selection, int dragged, bool keepDragged);

    bool m_inMoveMode = false;
    bool m_isOpening = false;
    bool m_needsClosing = false;
    int m_emptyCellIndex = NotFound;
    QList<int> m_selectedIndices;
    QVariantList m_moveModeArray;
    QList<int> m_moveModeSources;
};
