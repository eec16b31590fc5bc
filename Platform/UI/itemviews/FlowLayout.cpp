/*
 * Computes a frame for each item of a collection view in one pass and keeps the result until it is
 * invalidated. The setters store a value and call invalidateLayout, which marks the frames stale
 * and has the view lay out its cells. frameForItem, contentSize and itemsIn go through prepare
 * first, which recomputes only stale frames. Item size, insets and interitem spacing come from the
 * delegate where it implements the call, otherwise from the stored values.
 */
#include "Platform/UI/itemviews/FlowLayout.h"

#include "Platform/UI/itemviews/CollectionView.h"

#include <algorithm>

namespace ui {

FlowLayout::FlowLayout() = default;

void FlowLayout::setItemSize(QSizeF size)
{
    m_itemSize = size;
    invalidateLayout();
}

void FlowLayout::setSectionInset(QMarginsF inset)
{
    m_sectionInset = inset;
    invalidateLayout();
}

void FlowLayout::setMinimumInteritemSpacing(double spacing)
{
    m_interitemSpacing = spacing;
    invalidateLayout();
}

void FlowLayout::setMinimumLineSpacing(double spacing)
{
    m_lineSpacing = spacing;
    invalidateLayout();
}

void FlowLayout::invalidateLayout()
{
    m_valid = false;
    if (m_view)
        m_view->layoutCells();
}

void FlowLayout::prepare()
{
    if (m_valid)
        return;
    // Set before the delegate is asked, so that a delegate querying this layout from its answer
    // gets the frames as they stand instead of starting prepare again.
    m_valid = true;
    m_frames.clear();
    m_contentSize = {};
    if (!m_view)
        return;
    CollectionView &view = *m_view;
    const int count = view.numberOfItems();
    const auto delegate = view.delegate().lock();
    using Call = CollectionDelegate::Call;
    const QMarginsF inset = delegate && delegate->implements(Call::InsetForSection)
        ? delegate->insetForSection(view, *this, 0)
        : m_sectionInset;
    const double spacing = delegate && delegate->implements(Call::InteritemSpacing)
        ? delegate->interitemSpacing(view, *this, 0)
        : m_interitemSpacing;
    std::vector<QSizeF> sizes;
    for (int i = 0; i < count; ++i)
        sizes.push_back(delegate && delegate->implements(Call::SizeForItem) ? delegate->sizeForItem(view, *this, {0, i})
                                                                            : m_itemSize);

    const double width = view.viewport()->width();
    const double available = width - inset.left() - inset.right();
    double top = inset.top();
    double rowGap = spacing;
    bool anyFullRow = false;
    for (int first = 0; first < count;) {
        // As many as fit, at least one.
        int last = first;
        double used = sizes[size_t(first)].width();
        // With 300 available, items 90 wide and spacing 10, the row grows 90, 190, 290; a fourth
        // would need 390, so three fit.
        while (last + 1 < count && used + spacing + sizes[size_t(last + 1)].width() <= available) {
            ++last;
            used += spacing + sizes[size_t(last)].width();
        }
        const int inRow = last - first + 1;
        const bool fullRow = last + 1 < count;
        double x = inset.left();
        if (inRow > 1 && fullRow) {
            double widths = 0;
            for (int i = first; i <= last; ++i)
                widths += sizes[size_t(i)].width();
            // The same row then spreads its gaps to (300 - 270) / 2 = 15. The value outlives the
            // row, so a shorter last row keeps the column positions of the row above.
            rowGap = (available - widths) / (inRow - 1);
            anyFullRow = true;
        } else if (inRow == 1 && !anyFullRow) {
            // Centred only while no row of several items has been spread; after one, a leftover
            // item stays at the left, in the first column.
            x += (available - sizes[size_t(first)].width()) / 2;
        }
        double height = 0;
        for (int i = first; i <= last; ++i) {
            m_frames.emplace_back(QPointF(x, top), sizes[size_t(i)]);
            x += sizes[size_t(i)].width() + rowGap;
            height = std::max(height, sizes[size_t(i)].height());
        }
        top += height + (last + 1 < count ? m_lineSpacing : 0);
        first = last + 1;
    }
    m_contentSize = QSizeF(width, count ? top + inset.bottom() : 0);
}

QRectF FlowLayout::frameForItem(IndexPath path)
{
    prepare();
    return path.section == 0 && path.row >= 0 && size_t(path.row) < m_frames.size() ? m_frames[size_t(path.row)]
                                                                                    : QRectF();
}

QSizeF FlowLayout::contentSize()
{
    prepare();
    return m_contentSize;
}

std::vector<int> FlowLayout::itemsIn(const QRectF &rect)
{
    prepare();
    std::vector<int> items;
    for (size_t i = 0; i < m_frames.size(); ++i)
        if (m_frames[i].intersects(rect))
            items.push_back(int(i));
    return items;
}

} // namespace ui
