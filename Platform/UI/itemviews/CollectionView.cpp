/*
 * Shows one section of items in a scrolling viewport, with cell widgets just for the items in
 * view. Loading is lazy: the first query that needs the count runs reloadData(), which asks the
 * data source and invalidates the layout. layoutCells() then matches the shown cells to the
 * visible rectangle, sending leaving cells to the pool before asking for new ones. Inserts and
 * deletes shift the selection at once and are counted, and the end of the outermost batch checks
 * those counts against the data source. Mouse clicks go through tapItem(), which adds the delegate
 * calls that selectItem() and deselectItem() leave out.
 */
#include "Platform/UI/itemviews/CollectionView.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/UI/itemviews/FlowLayout.h"
#include "Platform/UI/itemviews/UpdateInconsistency.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

void assertMainThread()
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

} // namespace

// Cell

CollectionViewCell::CollectionViewCell(const QString &reuseIdentifier, QWidget *parent)
    : QWidget(parent)
    , m_reuseIdentifier(reuseIdentifier)
    , m_contentView(new QWidget(this))
{
    // Clicks reach the collection view, which selects.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CollectionViewCell::setSelectedBackgroundView(QWidget *view)
{
    // Setting the same view again has to stop here, or the delete below would destroy the view
    // being installed.
    if (m_selectedBackgroundView == view)
        return;
    delete m_selectedBackgroundView;
    m_selectedBackgroundView = view;
    if (view) {
        view->setParent(this);
        view->lower();
        // setParent() hides a widget, so visibility is set afterwards, from the current selection
        // state.
        view->setVisible(m_selected);
    }
}

void CollectionViewCell::setSelected(bool selected)
{
    m_selected = selected;
    if (m_selectedBackgroundView)
        m_selectedBackgroundView->setVisible(selected);
}

void CollectionViewCell::prepareForReuse()
{
    // Goes through the virtual setSelected(), so a subclass that draws its own selection is reset
    // too.
    setSelected(false);
}

void CollectionViewCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_contentView->setGeometry(rect());
}

// Collection view

CollectionView::CollectionView(FlowLayout *layout, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_layout(layout)
{
    Q_ASSERT_X(layout, "CollectionView", "a collection view needs a layout");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The grid's rows fill the whole width, as the insets are computed from it; the wheel still scrolls.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The distance for one scroll step, which the hidden bar still uses for the wheel.
    verticalScrollBar()->setSingleStep(20);
    m_layout->setParent(this);
    m_layout->attach(this);
}

// Cells the view owns, shown or pooled, are still children of the viewport and are deleted with
// it.
CollectionView::~CollectionView()
{
    // Cells the data source keeps must outlive the viewport, which would delete them as its children.
    for (auto &[path, shown] : m_shown)
        if (!shown.owned && shown.cell) {
            shown.cell->hide();
            shown.cell->setParent(nullptr);
        }
    m_shown.clear();
}

void CollectionView::setDataSource(std::weak_ptr<CollectionDataSource> dataSource)
{
    assertMainThread();
    m_dataSource = std::move(dataSource);
    // Before the first load the pointer is just stored; the data source is first asked when
    // something needs the count.
    if (m_loaded)
        reloadData();
}

void CollectionView::setDelegate(std::weak_ptr<CollectionDelegate> delegate)
{
    assertMainThread();
    m_delegate = std::move(delegate);
    if (m_loaded)
        reloadData();
}

int CollectionView::numberOfItems() const
{
    ensureLoaded();
    return m_count;
}

void CollectionView::ensureLoaded() const
{
    // Const queries may trigger the first load, hence the cast.
    if (!m_loaded)
        const_cast<CollectionView *>(this)->reloadData();
}

void CollectionView::reloadData()
{
    assertMainThread();
    // Set before the data source is called, so that a query it makes on this view from
    // numberOfItems() doesn't start another reload.
    m_loaded = true;
    recycleAll();
    auto dataSource = m_dataSource.lock();
    m_count = dataSource ? std::max(0, dataSource->numberOfItems(*this)) : 0;
    // Selection survives a reload by position, not by content: with rows 2 and 7 selected and 5
    // items left, row 2 stays selected and row 7 is dropped.
    m_selected.removeIf([&](IndexPath path) { return path.row >= m_count; });
    m_layout->invalidateLayout();
}

void CollectionView::applyCount(int expected)
{
    auto dataSource = m_dataSource.lock();
    const int actual = dataSource ? dataSource->numberOfItems(*this) : 0;
    // Thrown before the count or the cells are touched, so the view goes on showing the old items.
    // A data source that is gone counts as 0 items.
    if (actual != expected)
        throw UpdateInconsistency(QStringLiteral("Invalid update: the section holds %1 items after the update, "
                                                 "but %2 before it plus the insertions minus the deletions")
                                      .arg(actual)
                                      .arg(expected)
                                      .toStdString());
    m_count = actual;
    // Items may have changed rows, so no cell can be kept under its old path; all are asked for
    // again.
    recycleAll();
    m_layout->invalidateLayout();
}

void CollectionView::insertItems(const QList<IndexPath> &paths)
{
    if (m_updateDepth == 0) {
        // On its own, a change is a batch of one.
        performBatchUpdates([&] { insertItems(paths); });
        return;
    }
    QList<IndexPath> sorted = paths;
    // Paths are positions after the insertion, so they apply in ascending order. With row 2
    // selected and rows 1 and 3 inserted, the selection moves to 3 and then, as 3 >= 3, to 4.
    std::sort(sorted.begin(), sorted.end());
    // Selected items after an insertion move down with it.
    for (const IndexPath &path : sorted)
        for (IndexPath &selected : m_selected)
            if (selected.row >= path.row)
                ++selected.row;
    m_batchInserted += int(paths.size());
}

void CollectionView::deleteItems(const QList<IndexPath> &paths)
{
    if (m_updateDepth == 0) {
        // On its own, a change is a batch of one.
        performBatchUpdates([&] { deleteItems(paths); });
        return;
    }
    // All paths are checked before the selection changes. m_count is still the count from before
    // the batch, as it is updated when the batch ends.
    for (const IndexPath &path : paths)
        if (path.row < 0 || path.row >= m_count)
            throw UpdateInconsistency(QStringLiteral("Attempt to delete item %1, but there are only %2 items")
                                          .arg(path.row)
                                          .arg(m_count)
                                          .toStdString());
    QList<IndexPath> sorted = paths;
    // Paths are positions before the deletion, so the highest goes first and the lower ones keep
    // their meaning. With row 5 selected and rows 1 and 3 deleted, the selection moves to 4 and
    // then to 3.
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    for (const IndexPath &path : sorted) {
        m_selected.removeAll(path);
        for (IndexPath &selected : m_selected)
            if (selected.row > path.row)
                --selected.row;
    }
    m_batchDeleted += int(paths.size());
}

void CollectionView::reloadItems(const QList<IndexPath> &paths)
{
    ensureLoaded();
    // Items without a shown cell need nothing, as they get a fresh one when they scroll into view.
    // Inside a batch the replacement waits for the layout after the batch.
    for (const IndexPath &path : paths) {
        auto it = m_shown.find(path);
        if (it != m_shown.end()) {
            recycle(it->second);
            m_shown.erase(it);
        }
    }
    if (m_updateDepth == 0)
        layoutCells();
}

void CollectionView::moveItem(IndexPath from, IndexPath to)
{
    ensureLoaded();
    // Rows between the two positions close the gap. Moving 1 to 4 turns a selected 3 into 2;
    // moving 4 to 1 turns a selected 2 into 3.
    for (IndexPath &selected : m_selected) {
        if (selected == from)
            selected = to;
        else if (from.row < selected.row && selected.row <= to.row)
            --selected.row;
        else if (to.row <= selected.row && selected.row < from.row)
            ++selected.row;
    }
    // An empty batch checks that the count is unchanged and asks for the cells again.
    if (m_updateDepth == 0)
        performBatchUpdates({});
}

void CollectionView::performBatchUpdates(const std::function<void()> &updates, std::function<void(bool)> completion)
{
    assertMainThread();
    ensureLoaded();
    // The count and totals on entry are the base for the check, and the selection is copied so
    // that a failed check can put it back.
    const int before = m_count;
    const int inserted = m_batchInserted;
    const int deleted = m_batchDeleted;
    const auto selected = m_selected;
    ++m_updateDepth;
    try {
        if (updates)
            updates();
    } catch (...) {
        --m_updateDepth;
        throw;
    }
    --m_updateDepth;
    // A nested batch just adds to the totals; the outermost one checks and applies them. With 10
    // items before, 2 inserted and 3 deleted, the data source has to report 9.
    if (m_updateDepth == 0) {
        const int expected = before + m_batchInserted - inserted - (m_batchDeleted - deleted);
        m_batchInserted = inserted;
        m_batchDeleted = deleted;
        try {
            applyCount(expected);
        } catch (const UpdateInconsistency &) {
            m_selected = selected;
            throw;
        }
    }
    // Posted to the main queue, so it runs after this call has returned. A batch that throws
    // doesn't get here.
    if (completion)
        platform::DispatchQueue::main().async([completion = std::move(completion)] { completion(true); });
}

void CollectionView::invalidateLayout()
{
    m_layout->invalidateLayout();
}

// Cells

CollectionViewCell *CollectionView::dequeueReusableCell(const QString &identifier, IndexPath)
{
    assertMainThread();
    // Asking is enough to make the cell the view's: even when this returns null, the cell the data
    // source then creates in the same request is pooled or deleted by the view.
    return m_pool.dequeue(identifier);
}

void CollectionView::recycle(Shown &shown)
{
    // The guarded pointer is null when a cell was deleted elsewhere; then there is nothing to give
    // back.
    if (shown.cell)
        m_pool.recycle(shown.cell, shown.owned);
    shown.cell = nullptr;
}

void CollectionView::recycleAll()
{
    for (auto &[path, shown] : m_shown)
        recycle(shown);
    m_shown.clear();
}

void CollectionView::layoutCells()
{
    // During a batch the data source may already have changed while m_count has not, so cells are
    // left alone until the batch ends.
    if (!m_loaded || m_updateDepth > 0)
        return;
    // Comes before the offset is read, because a smaller range can pull the scroll position back.
    updateScrollRange();
    const QPointF offset = contentOffset();
    const QRectF visible(offset, QSizeF(viewport()->size()));
    std::vector<int> wanted = m_layout->itemsIn(visible);
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        // The binary search relies on the layout giving items in ascending order. Entries whose
        // cell was deleted elsewhere are dropped too and asked for again below.
        if (!it->second.cell || !std::binary_search(wanted.begin(), wanted.end(), it->first.row)) {
            recycle(it->second);
            it = m_shown.erase(it);
        } else {
            ++it;
        }
    }
    auto dataSource = m_dataSource.lock();
    for (int item : wanted) {
        const IndexPath path {0, item};
        auto it = m_shown.find(path);
        if (it == m_shown.end()) {
            if (!dataSource)
                break;
            bool owned = false;
            // Notes whether the data source called dequeueReusableCell() while answering, which
            // decides who owns the cell.
            CollectionViewCell *cell = m_pool.request([&] { return dataSource->cellForItem(*this, path); }, owned);
            if (!cell) {
                qWarning("CollectionView: the data source gave no cell for item %d", item);
                cell = new CollectionViewCell;
                owned = true;
            }
            if (cell->parentWidget() != viewport())
                cell->setParent(viewport());
            it = m_shown.emplace(path, Shown {cell, owned}).first;
        }
        CollectionViewCell *cell = it->second.cell;
        // Applied on each pass to kept cells as well, so selection, scrolling and hiding only need
        // to call layoutCells().
        cell->setSelected(m_selected.contains(path));
        // Frames are in content coordinates; subtracting the offset gives the viewport's. An item
        // at y 500 with an offset of 450 lands at 50.
        cell->setGeometry(m_layout->frameForItem(path).translated(-offset).toAlignedRect());
        cell->setVisible(m_hiddenItem != path);
    }
}

CollectionViewCell *CollectionView::cellForItem(IndexPath path) const
{
    auto it = m_shown.find(path);
    return it == m_shown.end() ? nullptr : it->second.cell.data();
}

std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell *cell) const
{
    for (const auto &[path, shown] : m_shown)
        if (shown.cell == cell)
            return path;
    return std::nullopt;
}

std::optional<IndexPath> CollectionView::indexPathForItemAt(QPointF point) const
{
    ensureLoaded();
    // A tiny rectangle gives the layout an area to look up; the frame test then decides, so a
    // point in a gap between items gives none.
    for (int item : m_layout->itemsIn(QRectF(point, QSizeF(0.01, 0.01))))
        if (m_layout->frameForItem({0, item}).contains(point))
            return IndexPath {0, item};
    return std::nullopt;
}

QList<IndexPath> CollectionView::indexPathsForVisibleItems() const
{
    ensureLoaded();
    return shownIndexPaths(m_shown);
}

QList<CollectionViewCell *> CollectionView::visibleCells() const
{
    ensureLoaded();
    return shownCells<CollectionViewCell>(m_shown);
}

QRectF CollectionView::frameForItem(IndexPath path) const
{
    ensureLoaded();
    return m_layout->frameForItem(path);
}

// Selection

void CollectionView::selectItem(std::optional<IndexPath> path, bool, ScrollPosition position)
{
    assertMainThread();
    ensureLoaded();
    // No path clears the selection, while a path out of range leaves it as it is.
    if (!path) {
        m_selected.clear();
    } else if (path->row >= 0 && path->row < m_count) {
        if (!m_multipleSelection)
            m_selected.clear();
        if (!m_selected.contains(*path))
            m_selected.append(*path);
        if (position != ScrollPosition::None)
            scrollToItem(*path, position);
    }
    layoutCells();
}

void CollectionView::deselectItem(IndexPath path, bool)
{
    assertMainThread();
    m_selected.removeAll(path);
    layoutCells();
}

void CollectionView::scrollToItem(IndexPath path, ScrollPosition position, bool)
{
    const QRectF frame = frameForItem(path);
    const double height = viewport()->height();
    double y = contentOffset().y();
    switch (position) {
    case ScrollPosition::Top:
        y = frame.top();
        break;
    case ScrollPosition::CenteredVertically:
        y = frame.center().y() - height / 2;
        break;
    case ScrollPosition::Bottom:
        y = frame.bottom() - height;
        break;
    case ScrollPosition::None:
        // Scrolls no further than needed. With a height of 300 and an offset of 100, a frame from
        // 380 to 450 ends below 400, so the offset becomes 150; a frame already in view changes
        // nothing.
        if (frame.top() < y)
            y = frame.top();
        else if (frame.bottom() > y + height)
            y = frame.bottom() - height;
        break;
    }
    setContentOffset({0, y});
}

void CollectionView::tapItem(IndexPath path)
{
    auto delegate = m_delegate.lock();
    using Call = CollectionDelegate::Call;
    // Only with multiple selection does a second tap deselect. With single selection, tapping the
    // selected item asks and reports its selection again.
    if (m_selected.contains(path) && m_multipleSelection) {
        deselectItem(path);
        if (delegate && delegate->implements(Call::DidDeselectItem))
            delegate->didDeselectItem(*this, path);
        return;
    }
    if (delegate && delegate->implements(Call::ShouldSelectItem) && !delegate->shouldSelectItem(*this, path))
        return;
    // Copied because selectItem() replaces the selection. With row 2 selected, a tap on row 5
    // reports 2 as deselected first, then 5 as selected.
    const QList<IndexPath> before = m_selected;
    selectItem(path);
    if (!m_multipleSelection)
        for (const IndexPath &old : before)
            if (old != path && delegate && delegate->implements(Call::DidDeselectItem))
                delegate->didDeselectItem(*this, old);
    // Locked again, as a callback above may have replaced or cleared the delegate.
    if ((delegate = m_delegate.lock()) && delegate->implements(Call::DidSelectItem))
        delegate->didSelectItem(*this, path);
}

// Scrolling and input

QPointF CollectionView::contentOffset() const
{
    return QPointF(0, verticalScrollBar()->value());
}

void CollectionView::setContentOffset(QPointF offset)
{
    // The scroll bar clamps the value to its range, so the range has to match the current content
    // first.
    updateScrollRange();
    verticalScrollBar()->setValue(int(std::lround(offset.y())));
}

QSizeF CollectionView::contentSize() const
{
    ensureLoaded();
    return m_layout->contentSize();
}

void CollectionView::updateScrollRange()
{
    // Rounded up so that the last fraction of a pixel can be reached: content of 1000.2 in a
    // viewport of 400 scrolls to 601. Content shorter than the viewport gives a range of 0.
    const int height = int(std::ceil(m_layout->contentSize().height()));
    verticalScrollBar()->setRange(0, std::max(0, height - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
}

void CollectionView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (m_layout->shouldInvalidateLayoutForBoundsChange())
        m_layout->invalidateLayout();
    else
        layoutCells();
}

void CollectionView::scrollContentsBy(int, int)
{
    // The cells are placed from the new offset, not moved by the distance scrolled.
    layoutCells();
}

void CollectionView::mousePressEvent(QMouseEvent *event)
{
    // Pressing any button drops an earlier press, so a tap needs a left press and a left release
    // on the same item.
    m_pressItem = std::nullopt;
    if (event->button() == Qt::LeftButton)
        m_pressItem = indexPathForItemAt(event->position() + contentOffset());
    event->accept();
}

void CollectionView::mouseReleaseEvent(QMouseEvent *event)
{
    const auto pressed = std::exchange(m_pressItem, std::nullopt);
    if (event->button() != Qt::LeftButton || !pressed)
        return;
    // The offset is read again, so after scrolling with the button held, the item now under the
    // pointer is compared.
    const QPointF point = event->position() + contentOffset();
    if (indexPathForItemAt(point) == pressed)
        tapItem(*pressed);
}

} // namespace ui
