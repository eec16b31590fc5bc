/*
 * Works out what the grid shows while items are dragged and what a drop means. beginReorder() and
 * beginStack() both go through start(), which builds the shown list and a parallel list of source
 * indexes. itemCount() and itemAt() read the shown list until endReorder() or endStack() clears
 * the move flag. The end calls rely on the gap, selection and sources that the matching begin call
 * left behind.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRGridModel.h"

#include <algorithm>
#include <cmath>

namespace {

// range(4, 3) gives 4, 5, 6; a count of zero or less gives an empty list.
QList<int> range(int start, qsizetype count)
{
    QList<int> indexes;
    for (int i = 0; i < count; ++i)
        indexes.append(start + i);
    return indexes;
}

} // namespace

double KRGridModel::sideInset(double viewWidth, double cellWidth)
{
    // Both widths are cut to whole points first. A view of 700 with cells of 200 holds 3 per row
    // and leaves 100, shared over 3 + 1 spaces, so the inset is 25. The added one also keeps the
    // divisor above zero when no cell fits.
    const auto cell = qint64(cellWidth);
    if (cell < 1)
        return 0;
    const auto width = std::max<qint64>(0, qint64(viewWidth));
    const qint64 perRow = width / cell;
    const qint64 left = width % cell;
    return std::floor(float(left) / float(perRow + 1));
}

std::optional<QSizeF> KRGridModel::fittedSize(double viewWidth, QSizeF imageSize)
{
    // Written as a negated comparison so that NaN is turned away too; `<= 0` would let it through.
    if (!(imageSize.width() > 0) || !(imageSize.height() > 0))
        return std::nullopt;
    // One factor for both sides keeps the proportions: 400 x 300 in a view of 200 gives 0.5 and so
    // 200 x 150.
    const double scale = viewWidth / imageSize.width();
    return QSizeF(imageSize.width() * scale, imageSize.height() * scale);
}

qsizetype KRGridModel::itemCount(const QVariantList &items) const
{
    return m_inMoveMode ? m_moveModeArray.size() : items.size();
}

QVariant KRGridModel::itemAt(const QVariantList &items, qsizetype index) const
{
    const QVariantList &shown = m_inMoveMode ? m_moveModeArray : items;
    return index >= 0 && index < shown.size() ? shown.at(index) : QVariant();
}

void KRGridModel::start(const QVariantList &items, QList<int> selection, int dragged, bool keepDragged)
{
    // Dragging an unselected item takes it along with the selection.
    if (dragged >= 0 && dragged < items.size() && !selection.contains(dragged))
        selection.append(dragged);
    selection.removeIf([&](int index) { return index < 0 || index >= items.size(); });
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(selection.begin(), selection.end());
    selection.erase(std::unique(selection.begin(), selection.end()), selection.end());

    m_inMoveMode = true;
    m_selectedIndices = selection;
    m_moveModeArray.clear();
    m_moveModeSources.clear();
    for (int i = 0; i < items.size(); ++i)
        if (!selection.contains(i)) {
            m_moveModeArray.append(items.at(i));
            m_moveModeSources.append(i);
        }
    const int unselected = int(m_moveModeArray.size());
    // For items A to E with 1 and 3 selected and 3 dragged, A, C, E remain and the gap is min(3,
    // 3) = 3. A reorder then shows A, C, E, D with sources 0, 2, 4, 3.
    m_emptyCellIndex = std::min(unselected, std::max(dragged, 0));
    if (items.isEmpty())
        return;
    // The reordering grid shows the dragged item in the gap; the stacking grid whatever stood there, which
    // stands for the whole selection and is never a drop target of its own.
    const int element = keepDragged ? std::clamp(dragged, 0, int(items.size()) - 1) : m_emptyCellIndex;
    // The two inserts use the same position, which keeps the lists parallel; endStack() depends on
    // that.
    m_moveModeArray.insert(m_emptyCellIndex, items.at(element));
    m_moveModeSources.insert(m_emptyCellIndex, keepDragged ? element : NotFound);
}

QList<int> KRGridModel::beginReorder(const QVariantList &items, QList<int> selection, int dragged)
{
    start(items, std::move(selection), dragged, true);
    QList<int> others = m_selectedIndices;
    others.removeAll(dragged);
    return others;
}

KRGridModel::Reorder KRGridModel::endReorder(int dropIndex)
{
    Reorder result;
    const qsizetype count = m_selectedIndices.size();
    if (dropIndex != NotFound && dropIndex != m_emptyCellIndex) {
        result.moved = true;
        // Saved before the selection is overwritten with its new place. Two items dropped at 0
        // leave the selection as 0, 1.
        result.movedFrom = m_selectedIndices;
        result.to = dropIndex;
        m_selectedIndices = range(dropIndex, count);
    }
    result.inserted = restoredIndices();
    m_inMoveMode = false;
    return result;
}

bool KRGridModel::beginStack(const QVariantList &items, QList<int> selection, int dragged)
{
    start(items, std::move(selection), dragged, false);
    return m_selectedIndices.size() > 1;
}

int KRGridModel::clampToShown(int index) const
{
    // An empty list gives -1, which equals NotFound.
    return std::min(index, int(m_moveModeArray.size()) - 1);
}

QList<int> KRGridModel::restoredIndices() const
{
    // One less than the selection, because the gap's cell is already in the grid. A gap at 3 with
    // two selected items gives just 4.
    return range(m_emptyCellIndex + 1, std::max<qsizetype>(0, m_selectedIndices.size() - 1));
}

int KRGridModel::endStack(int dropIndex, bool accepted)
{
    // Turns a shown index into a full one: with A, C, E shown and the gap at 3, a drop at 1 gives
    // 2, the place of C in the full list.
    const int target
        = dropIndex >= 0 && dropIndex < m_moveModeSources.size() ? m_moveModeSources.at(dropIndex) : NotFound;
    m_inMoveMode = false;
    // The gap carries NotFound, so an item whose full index equals the gap's still takes the drop.
    return accepted ? target : NotFound;
}
