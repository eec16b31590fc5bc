/*
 * Shows sections of rows in a scroll area with cells only for the rows in view. readSections asks
 * the data source and delegate for counts, titles and heights, applyModel puts the result in
 * place, relayoutOffsets stacks the sections, and layoutRows fits cells, headers and footers to
 * the scroll offset. Scrolling, resizing, selection and editing changes reuse the model and go
 * straight to layoutRows. Changes between beginUpdates and endUpdates are collected and checked
 * against a newly read model before it replaces the old one. Mouse events keep their state in
 * m_drag and m_pressRow, from which the release decides between a tap and a move.
 */
#include "Platform/UI/itemviews/TableView.h"

#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/itemviews/UpdateInconsistency.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThread>

#include <algorithm>

namespace ui {

namespace {

// Pixels the pointer must travel left for a swipe; vertical drift has to stay below the same
// distance.
const int swipeDistance = 40;

void assertMainThread()
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}
// Travel, horizontal plus vertical, up to which a press still counts as a tap however it wavers.
const int tapSlop = 8;

// Gives the object only if it is alive and implements the call. Callers hold the shared pointer
// across the call, so the object cannot be destroyed in the middle of it.
template<typename Interface, typename Call>
std::shared_ptr<Interface> ifImplements(const std::weak_ptr<Interface> &weak, Call call)
{
    auto strong = weak.lock();
    return strong && strong->implements(call) ? strong : nullptr;
}

// A view that was given a size keeps it; one never sized is asked for its hint. Placing a view
// with setGeometry also marks it as resized, so after the first layout its height stays what the
// layout gave it.
int viewHeight(const QWidget *view)
{
    return view->testAttribute(Qt::WA_Resized) ? view->height() : view->sizeHint().height();
}

QLabel *titleLabel(const QString &title, bool header, TableView::Style style, QWidget *parent)
{
    auto *label = new QLabel(parent);
    QFont font;
    font.setPixelSize(header && style == TableView::Style::Plain ? 15 : 13);
    font.setBold(header && style == TableView::Style::Plain);
    label->setFont(font);
    label->setText(header && style == TableView::Style::Grouped ? title.toUpper() : title);
    label->setWordWrap(!header);
    label->setContentsMargins(16, 4, 16, header ? 6 : 4);
    label->setAlignment(
        Qt::AlignLeft | (header && style == TableView::Style::Grouped ? Qt::AlignBottom : Qt::AlignVCenter));
    QPalette palette = label->palette();
    palette.setColor(
        QPalette::WindowText, header && style == TableView::Style::Plain ? Qt::black : QColor(109, 109, 114));
    // A label does not paint a background by default, so a plain header needs this fill to stand
    // out from the white table.
    if (header && style == TableView::Style::Plain) {
        palette.setColor(QPalette::Window, QColor(247, 247, 247));
        label->setAutoFillBackground(true);
    }
    label->setPalette(palette);
    return label;
}

} // namespace

TableView::TableView(Style style, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_style(style)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Promises Qt that paintEvent covers the whole exposed area, which saves clearing it first.
    // paintEvent therefore has to fill the event's rectangle completely.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(20);
}

TableView::~TableView()
{
    // Cells the data source keeps must outlive the viewport, which would delete them as its children.
    for (auto &[path, shown] : m_shown)
        if (!shown.owned && shown.cell) {
            // A widget without a parent is a window of its own, so the cell is hidden before it is
            // let go, and its pointer to the dying table is cleared.
            shown.cell->hide();
            shown.cell->m_table = nullptr;
            shown.cell->setParent(nullptr);
        }
    m_shown.clear();
}

void TableView::setDataSource(std::weak_ptr<TableDataSource> dataSource)
{
    assertMainThread();
    m_dataSource = std::move(dataSource);
    // Before the first load there is nothing to replace; ensureLoaded reads the rows when they are
    // first needed.
    if (m_loaded)
        reloadData();
}

void TableView::setDelegate(std::weak_ptr<TableDelegate> delegate)
{
    assertMainThread();
    m_delegate = std::move(delegate);
    if (m_loaded)
        reloadData();
}

void TableView::setRowHeight(double height)
{
    // Row heights are summed into each section's rowTops when the model is read, so a new height
    // takes a full reload, which also clears the selection.
    m_rowHeight = height;
    if (m_loaded)
        reloadData();
}

void TableView::setSeparatorStyle(SeparatorStyle style)
{
    m_separatorStyle = style;
    // Separators are no part of the model; layoutRows hands them to the shown cells.
    layoutRows();
}

void TableView::setTableHeaderView(QWidget *view)
{
    setEdgeView(m_tableHeaderView, view);
}

void TableView::setTableFooterView(QWidget *view)
{
    setEdgeView(m_tableFooterView, view);
}

// The table owns the view in the slot: a replaced one is deleted, null just removes it, and
// setting the same view again keeps it. A header's height moves all sections, hence the new
// offsets. Before the first load that is left to the load.
void TableView::setEdgeView(QPointer<QWidget> &slot, QWidget *view)
{
    if (slot != view)
        delete slot;
    slot = view;
    if (view) {
        view->setParent(viewport());
        // setParent leaves the view hidden, so it must be shown explicitly.
        view->show();
    }
    if (m_loaded)
        relayoutOffsets();
}

// Model

std::vector<TableView::Section> TableView::readSections() const
{
    std::vector<Section> sections;
    auto dataSource = m_dataSource.lock();
    if (!dataSource)
        return sections;
    // The callbacks take a table they may change, while this method is const so that it can build
    // a model without touching the current one.
    auto &self = const_cast<TableView &>(*this);
    using DS = TableDataSource::Call;
    using D = TableDelegate::Call;
    const int count = dataSource->implements(DS::NumberOfSections) ? dataSource->numberOfSections(self) : 1;
    auto delegate = m_delegate.lock();
    auto has = [&](D call) { return delegate && delegate->implements(call); };
    // A negative count is taken as none, here and for the rows below.
    sections.resize(std::max(0, count));
    for (int index = 0; index < int(sections.size()); ++index) {
        Section &section = sections[size_t(index)];
        section.rows = std::max(0, dataSource->numberOfRows(self, index));
        if (dataSource->implements(DS::TitleForHeader))
            section.headerTitle = dataSource->titleForHeader(self, index);
        if (dataSource->implements(DS::TitleForFooter))
            section.footerTitle = dataSource->titleForFooter(self, index);
        if (has(D::ViewForHeader))
            section.headerView = delegate->viewForHeader(self, index);
        if (has(D::ViewForFooter))
            section.footerView = delegate->viewForFooter(self, index);
        double header = has(D::HeightForHeader) ? delegate->heightForHeader(self, index) : -1;
        // Below zero means no answer, while zero is a real height that hides the header. In a
        // grouped table an untitled header is 35 high in the first section and 17 in the others, a
        // titled one 55; a plain table gives an untitled header no room.
        if (header < 0) {
            if (section.headerView)
                header = viewHeight(section.headerView);
            else if (m_style == Style::Grouped)
                header = section.headerTitle.isEmpty() ? (index == 0 ? 35 : 17) : 55;
            else
                header = section.headerTitle.isEmpty() ? 0 : 28;
        }
        double footer = has(D::HeightForFooter) ? delegate->heightForFooter(self, index) : -1;
        if (footer < 0) {
            if (section.footerView)
                footer = viewHeight(section.footerView);
            else if (!section.footerTitle.isEmpty())
                footer = 38;
            else
                footer = m_style == Style::Grouped ? 17 : 0;
        }
        // Fractions are cut off, so a height of 44.5 becomes 44 and positions stay on whole
        // pixels.
        section.headerHeight = int(header);
        section.footerHeight = int(footer);
        // One entry more than there are rows, so a row's height is the next top minus its own and
        // the last entry is the height of all rows. Heights 44, 60, 44 give 0, 44, 104, 148; an
        // empty section gives a single 0.
        section.rowTops.resize(size_t(section.rows) + 1);
        const bool perRow = has(D::HeightForRow);
        int y = 0;
        for (int row = 0; row < section.rows; ++row) {
            section.rowTops[size_t(row)] = y;
            double h = perRow ? delegate->heightForRow(self, {index, row}) : m_rowHeight;
            // Each height is cut to whole pixels before it is added, so neighbouring rows meet
            // exactly and rounding does not build up.
            y += int(h < 0 ? m_rowHeight : h);
        }
        section.rowTops.back() = y;
        for (QWidget *view : {section.headerView.data(), section.footerView.data()})
            if (view) {
                // The view stays hidden until layoutRows has given it a place. applyModel deletes
                // the views of the model it replaces, so the delegate has to supply new ones for
                // each reading.
                view->setParent(viewport());
                view->hide();
            }
    }
    return sections;
}

// Stacks the sections below the table header: a header 50 high puts the first section at 50, and
// each next one starts at the bottom of the one before. The scroll range is updated before
// layoutRows because it may clamp the offset from which the rows are chosen.
void TableView::relayoutOffsets()
{
    int y = m_tableHeaderView ? viewHeight(m_tableHeaderView) : 0;
    for (Section &section : m_sections) {
        section.top = y;
        y = section.bottom();
    }
    updateScrollRange();
    layoutRows();
}

// Loads on first use. Const queries call it too, so the cast lets them fill the model without
// their callers having to load it.
void TableView::ensureLoaded() const
{
    if (!m_loaded)
        const_cast<TableView *>(this)->reloadData();
}

void TableView::releaseHeaderViews(Section &section)
{
    // Title labels and the delegate's views are the table's.
    delete section.headerView;
    delete section.footerView;
}

// Takes over a model already read. Cells go back to the pool first, because their index paths
// belong to the old model, and then the old header and footer views are deleted. The delete
// confirmation is dropped, as its path may now mean another row.
void TableView::applyModel(std::vector<Section> sections)
{
    recycleAll();
    for (Section &section : m_sections)
        releaseHeaderViews(section);
    m_sections = std::move(sections);
    m_loaded = true;
    m_deleteConfirmation.reset();
    relayoutOffsets();
}

void TableView::reloadData()
{
    assertMainThread();
    // Set before reading, so that a data source or delegate that queries the table from its answer
    // does not start another load through ensureLoaded.
    m_loaded = true;
    // Recorded changes are already part of what is about to be read. With the depth at zero, the
    // endUpdates of an open batch finds nothing to do and returns.
    m_batch = {};
    m_updateDepth = 0;
    m_selected.clear();
    applyModel(readSections());
}

void TableView::reloadSections(const QList<int> &, RowAnimation)
{
    // Rows of other sections keep their cells' state only through the data source, so reading all is as cheap.
    applyModel(readSections());
    // The selection is kept by position: a path still within the new counts stays selected
    // whatever row is there now, and the rest drop out.
    m_selected.removeIf([this](const IndexPath &path) { return !isValid(path); });
    layoutRows();
}

// Checks all paths against the current model first, so an invalid one throws before anything is
// reloaded.
void TableView::reloadRows(const QList<IndexPath> &paths, RowAnimation animation)
{
    ensureLoaded();
    for (const IndexPath &path : paths)
        if (!isValid(path))
            throw UpdateInconsistency(
                "reloadRows: no row " + std::to_string(path.row) + " in section " + std::to_string(path.section));
    QList<int> sections;
    for (const IndexPath &path : paths)
        sections.append(path.section);
    reloadSections(sections, animation);
}

void TableView::insertRows(const QList<IndexPath> &paths, RowAnimation)
{
    record([&](Batch &batch) { batch.insertedRows += paths; });
}

void TableView::deleteRows(const QList<IndexPath> &paths, RowAnimation)
{
    record([&](Batch &batch) { batch.deletedRows += paths; });
}

void TableView::insertSections(const QList<int> &sections, RowAnimation)
{
    record([&](Batch &batch) { batch.insertedSections += sections; });
}

void TableView::deleteSections(const QList<int> &sections, RowAnimation)
{
    record([&](Batch &batch) { batch.deletedSections += sections; });
}

// from counts in the rows before the batch and to in the rows after it, as for deletions and
// insertions.
void TableView::moveRow(IndexPath from, IndexPath to)
{
    record([&](Batch &batch) { batch.moves.append({from, to}); });
}

// Within an open batch the inner pair only raises and lowers the depth, so the change waits for
// the outermost endUpdates. By then the data source must already answer with the new counts, or
// applyBatch throws.
void TableView::record(const std::function<void(Batch &)> &change)
{
    // Outside a batch, each change is a batch of its own.
    beginUpdates();
    change(m_batch);
    endUpdates();
}

void TableView::beginUpdates()
{
    assertMainThread();
    // The rows as they were before the changes must be known by now. Loaded later, the model would
    // already hold the new counts and the changes would be counted twice.
    ensureLoaded();
    ++m_updateDepth;
}

void TableView::endUpdates()
{
    // An endUpdates without a matching begin is ignored.
    if (m_updateDepth == 0)
        return;
    if (--m_updateDepth > 0)
        return;
    try {
        applyBatch();
    } catch (...) {
        // Emptied on failure as well, or the rejected changes would be added to the next batch.
        m_batch = {};
        throw;
    }
    m_batch = {};
}

// Checks the recorded changes against the data source's new counts and, if they add up, installs
// the new model with the selection carried over. Checks come before any change to the table, so
// after a failure the old model and its cells remain.
void TableView::applyBatch()
{
    const Batch &batch = m_batch;
    std::vector<Section> next = readSections();
    // The new model's header and footer views are not in the table yet, so a failed update has to
    // delete them before it throws.
    auto fail = [&](const QString &message) {
        for (Section &section : next)
            releaseHeaderViews(section);
        throw UpdateInconsistency(message.toStdString());
    };
    const int oldCount = int(m_sections.size());
    const int newCount = int(next.size());

    QList<int> deletedSections = batch.deletedSections;
    QList<int> insertedSections = batch.insertedSections;
    std::sort(deletedSections.begin(), deletedSections.end());
    std::sort(insertedSections.begin(), insertedSections.end());
    // Deletions count in the old sections, insertions in the new ones, hence the two limits. A
    // duplicate is refused because the sums below would count it twice.
    for (int s : deletedSections)
        if (s < 0 || s >= oldCount || deletedSections.count(s) > 1)
            fail(QStringLiteral("Invalid update: cannot delete section %1 of %2").arg(s).arg(oldCount));
    for (int s : insertedSections)
        if (s < 0 || s >= newCount || insertedSections.count(s) > 1)
            fail(QStringLiteral("Invalid update: cannot insert section %1 of %2").arg(s).arg(newCount));
    // Three sections with one deleted and two inserted must now be four.
    if (newCount != oldCount - deletedSections.size() + insertedSections.size())
        fail(QStringLiteral("Invalid update: invalid number of sections. The number of sections after the update "
                            "(%1) must be equal to the number before the update (%2), plus or minus the number "
                            "inserted or deleted (%3 inserted, %4 deleted).")
                 .arg(newCount)
                 .arg(oldCount)
                 .arg(insertedSections.size())
                 .arg(deletedSections.size()));

    // Surviving old sections fill the new indices that were not inserted, in order.
    std::vector<int> newIndexOf(size_t(oldCount), -1);
    // With three old sections, section 1 deleted and a new one inserted at 0, old 0 becomes 1 and
    // old 2 stays 2, while the deleted one keeps -1. The check of the counts above guarantees that
    // the survivors exactly fill the remaining places.
    for (int oldIndex = 0, newIndex = 0; oldIndex < oldCount; ++oldIndex) {
        if (deletedSections.contains(oldIndex))
            continue;
        while (insertedSections.contains(newIndex))
            ++newIndex;
        newIndexOf[size_t(oldIndex)] = newIndex++;
    }

    QList<IndexPath> deletedRows = batch.deletedRows;
    QList<IndexPath> insertedRows = batch.insertedRows;
    // A move counts as a deletion at its source and an insertion at its target, so the checks
    // below cover it too.
    for (const auto &[from, to] : batch.moves) {
        deletedRows.append(from);
        insertedRows.append(to);
    }
    // Deleted rows are looked up in the old model, which is still in place here; inserted ones are
    // checked against the new counts.
    for (const IndexPath &path : deletedRows)
        if (!isValid(path) || deletedRows.count(path) > 1)
            fail(QStringLiteral("Invalid update: cannot delete row %1 in section %2").arg(path.row).arg(path.section));
    for (const IndexPath &path : insertedRows)
        if (path.section < 0 || path.section >= newCount || path.row < 0 || path.row >= next[size_t(path.section)].rows
            || insertedRows.count(path) > 1)
            fail(QStringLiteral("Invalid update: cannot insert row %1 in section %2").arg(path.row).arg(path.section));
    for (int oldIndex = 0; oldIndex < oldCount; ++oldIndex) {
        const int newIndex = newIndexOf[size_t(oldIndex)];
        // A deleted section has no rows left to compare. Inserted sections are not reached by this
        // loop either, so they may come with any number of rows.
        if (newIndex < 0)
            continue;
        const auto deleted = std::count_if(
            deletedRows.begin(), deletedRows.end(), [&](const IndexPath &p) { return p.section == oldIndex; });
        const auto inserted = std::count_if(
            insertedRows.begin(), insertedRows.end(), [&](const IndexPath &p) { return p.section == newIndex; });
        const int before = m_sections[size_t(oldIndex)].rows;
        // Five rows with two deleted and one inserted must now be four.
        if (next[size_t(newIndex)].rows != before - deleted + inserted)
            fail(QStringLiteral("Invalid update: invalid number of rows in section %1. The number of rows after the "
                                "update (%2) must be equal to the number before the update (%3), plus or minus the "
                                "number inserted or deleted (%4 inserted, %5 deleted).")
                     .arg(newIndex)
                     .arg(next[size_t(newIndex)].rows)
                     .arg(before)
                     .arg(inserted)
                     .arg(deleted));
    }

    // The selection follows its rows: moved rows move, deleted ones drop, the others shift.
    QList<IndexPath> selected;
    for (const IndexPath &old : std::as_const(m_selected)) {
        std::optional<IndexPath> moved;
        for (const auto &[from, to] : batch.moves)
            if (from == old)
                moved = to;
        if (moved) {
            selected.append(*moved);
            continue;
        }
        // The old path still indexes the old model, so the section map applies to it directly.
        const int newSection = newIndexOf[size_t(old.section)];
        if (newSection < 0 || deletedRows.contains(old))
            continue;
        // First the deleted rows above are taken off. Selected row 4 with row 1 deleted becomes 3;
        // insertions at 0 and 4 then move it to 4 and on to 5.
        int row = old.row - int(std::count_if(deletedRows.begin(), deletedRows.end(), [&](const IndexPath &p) {
            return p.section == old.section && p.row < old.row;
        }));
        QList<int> insertedHere;
        for (const IndexPath &p : insertedRows)
            if (p.section == newSection)
                insertedHere.append(p.row);
        // Ascending order matters: each insertion at or above the row shifts it before the next
        // one is compared.
        std::sort(insertedHere.begin(), insertedHere.end());
        for (int r : insertedHere)
            if (r <= row)
                ++row;
        selected.append({newSection, row});
    }
    applyModel(std::move(next));
    // applyModel has already laid the cells out with the old selection, so the new one needs a
    // second layout to reach them.
    m_selected = selected;
    layoutRows();
}

int TableView::numberOfRows(int section) const
{
    ensureLoaded();
    return section >= 0 && section < int(m_sections.size()) ? m_sections[size_t(section)].rows : 0;
}

// Tests against the current model without loading it; before the first load no path is valid.
bool TableView::isValid(IndexPath path) const
{
    return path.section >= 0 && path.section < int(m_sections.size()) && path.row >= 0
        && path.row < m_sections[size_t(path.section)].rows;
}

int TableView::contentHeight() const
{
    // The last section's bottom already includes the table header, which counts on its own only
    // when there are no sections.
    int y = m_sections.empty() ? (m_tableHeaderView ? viewHeight(m_tableHeaderView) : 0) : m_sections.back().bottom();
    return y + (m_tableFooterView ? viewHeight(m_tableFooterView) : 0);
}

void TableView::updateScrollRange()
{
    const int visible = viewport()->height();
    verticalScrollBar()->setPageStep(visible);
    // Content shorter than the viewport gets an empty range and cannot scroll.
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - visible));
}

int TableView::contentOffset() const
{
    return verticalScrollBar()->value();
}

// The result is in content coordinates, so callers subtract the scroll offset to place something
// in the viewport. An invalid path gives a null rectangle.
QRect TableView::rectForRow(IndexPath path) const
{
    ensureLoaded();
    if (!isValid(path))
        return {};
    const Section &section = m_sections[size_t(path.section)];
    const int top = section.top + section.headerHeight + section.rowTops[size_t(path.row)];
    return QRect(
        0, top, viewport()->width(), section.rowTops[size_t(path.row) + 1] - section.rowTops[size_t(path.row)]);
}

QRect TableView::rectForHeader(int index) const
{
    ensureLoaded();
    if (index < 0 || index >= int(m_sections.size()))
        return {};
    const Section &section = m_sections[size_t(index)];
    return QRect(0, section.top, viewport()->width(), section.headerHeight);
}

// Finds the last section that starts at or above y, then does the same among its row tops. Points
// on a header, on a footer or outside the sections give no row.
std::optional<IndexPath> TableView::rowAtContentY(int y) const
{
    auto it = std::upper_bound(
        m_sections.begin(), m_sections.end(), y, [](int value, const Section &section) { return value < section.top; });
    if (it == m_sections.begin())
        return std::nullopt;
    --it;
    const int inRows = y - it->top - it->headerHeight;
    if (inRows < 0 || inRows >= it->rowTops.back())
        return std::nullopt;
    // With tops 0, 44, 104, 148 and a point at 50, the first larger top is 104 at index 2, so the
    // row is 1. A row of zero height shares its top with the next one and is passed over.
    const auto row = std::upper_bound(it->rowTops.begin(), it->rowTops.end(), inRows) - it->rowTops.begin() - 1;
    return IndexPath {int(it - m_sections.begin()), int(row)};
}

std::optional<IndexPath> TableView::indexPathForRowAt(QPoint point) const
{
    ensureLoaded();
    if (point.x() < 0 || point.x() >= viewport()->width())
        return std::nullopt;
    return rowAtContentY(point.y() + contentOffset());
}

// Cells

TableViewCell *TableView::dequeueReusableCell(const QString &identifier)
{
    assertMainThread();
    return m_pool.dequeue(identifier);
}

// Asks the data source through the pool, which reports in owned whether the table keeps the cell.
// The cell comes back parented to the viewport, but without table state or geometry: layoutRows
// adds those after the delegate's willDisplayCell.
TableViewCell *TableView::requestCell(IndexPath path, bool &owned)
{
    auto dataSource = m_dataSource.lock();
    TableViewCell *cell
        = m_pool.request([&] { return dataSource ? dataSource->cellForRow(*this, path) : nullptr; }, owned);
    if (!cell) {
        // An empty cell stands in for a missing one, so the layout can go on with a cell for this
        // row.
        qWarning("TableView: the data source gave no cell for row %d in section %d", path.row, path.section);
        cell = new TableViewCell;
        owned = true;
    }
    // Reparenting hides a widget, so a cell already in the viewport is left as it is.
    if (cell->parentWidget() != viewport())
        cell->setParent(viewport());
    if (auto delegate = ifImplements(m_delegate, TableDelegate::Call::WillDisplayCell))
        delegate->willDisplayCell(*this, *cell, path);
    return cell;
}

// Detaches the cell from the table and hands it to the pool together with its ownership flag. A
// cell deleted elsewhere leaves a null pointer here and is skipped.
void TableView::recycle(Shown &shown)
{
    TableViewCell *cell = shown.cell;
    if (!cell)
        return;
    cell->m_table = nullptr;
    m_pool.recycle(cell, shown.owned);
    shown.cell = nullptr;
}

void TableView::recycleAll()
{
    for (auto &[path, shown] : m_shown)
        recycle(shown);
    m_shown.clear();
}

// The data source must implement commitEditingStyle, and the row must exist. canEditRow and the
// delegate's editing style can then only refuse; without them the answer is yes. The swipe, the
// edit mode's delete control and the context menu share this test.
bool TableView::canSwipeToDelete(IndexPath path)
{
    using DS = TableDataSource::Call;
    auto dataSource = ifImplements(m_dataSource, DS::CommitEditingStyle);
    if (!dataSource || !isValid(path))
        return false;
    if (dataSource->implements(DS::CanEditRow) && !dataSource->canEditRow(*this, path))
        return false;
    auto delegate = ifImplements(m_delegate, TableDelegate::Call::EditingStyleForRow);
    return !delegate || delegate->editingStyleForRow(*this, path) == TableEditingStyle::Delete;
}

bool TableView::showsMoveHandle(IndexPath path)
{
    using DS = TableDataSource::Call;
    // Handles belong to edit mode, and only a data source that can carry out a move gets them.
    if (!m_editing)
        return false;
    auto dataSource = ifImplements(m_dataSource, DS::MoveRow);
    return dataSource && (!dataSource->implements(DS::CanMoveRow) || dataSource->canMoveRow(*this, path));
}

// Brings one shown cell in line with the table's editing, selection and separator state. It runs
// for each visible row at every layout, scrolling included, so the callbacks it makes should be
// quick. The path must be valid, as the section is indexed unchecked.
void TableView::updateCellState(TableViewCell *cell, IndexPath path)
{
    bool indent = true;
    if (auto delegate = m_editing ? ifImplements(m_delegate, TableDelegate::Call::ShouldIndentWhileEditing) : nullptr)
        indent = delegate->shouldIndentWhileEditing(*this, path);
    const bool deleteControl = m_editing && canSwipeToDelete(path);
    auto separator = TableViewCell::Separator::None;
    // In a grouped table the last row of a section closes it with a full line; other rows get an
    // inset one.
    if (m_separatorStyle == SeparatorStyle::SingleLine)
        separator = m_style == Style::Grouped && path.row + 1 == m_sections[size_t(path.section)].rows
            ? TableViewCell::Separator::Full
            : TableViewCell::Separator::Inset;
    cell->setTableState(this, separator, deleteControl, showsMoveHandle(path), indent);
    cell->setEditing(m_editing);
    cell->setSelected(m_selected.contains(path));
    // An empty optional equals no path, so without a confirmation no cell shows the button.
    if (m_deleteConfirmation == path) {
        QString title = QStringLiteral("Delete");
        if (auto delegate = ifImplements(m_delegate, TableDelegate::Call::TitleForDeleteConfirmation))
            title = delegate->titleForDeleteConfirmation(*this, path);
        cell->setShowsDeleteConfirmation(title);
    } else {
        cell->setShowsDeleteConfirmation({});
    }
}

// Brings the shown cells in line with the scroll offset: finds the rows in view, recycles cells
// that left, requests cells for rows that entered, then places everything. It does nothing before
// the first load, so setters can call it at any time.
void TableView::layoutRows()
{
    if (!m_loaded)
        return;
    const int offset = contentOffset();
    const int width = viewport()->width();
    const int bottom = offset + viewport()->height();

    // The rows now in view, in order.
    std::vector<IndexPath> wanted;
    // The last section starting at or above the offset is the first that can be in view; the
    // search avoids walking through those before it.
    auto first = std::upper_bound(m_sections.begin(), m_sections.end(), offset,
        [](int value, const Section &section) { return value < section.top; });
    if (first != m_sections.begin())
        --first;
    for (auto it = first; it != m_sections.end() && it->top < bottom; ++it) {
        const int section = int(it - m_sections.begin());
        const int rowsTop = it->top + it->headerHeight;
        int row = 0;
        // With rows 44 high and the offset 200 below the first row's top, the first top beyond 200
        // is 220 at index 5, so drawing starts at row 4. Past the last row this gives the row
        // count, and the loop below adds nothing.
        if (offset > rowsTop)
            row = int(std::upper_bound(it->rowTops.begin(), it->rowTops.end(), offset - rowsTop) - it->rowTops.begin())
                - 1;
        for (; row < it->rows && rowsTop + it->rowTops[size_t(row)] < bottom; ++row)
            wanted.push_back({section, row});
    }

    // Cells leaving the view are recycled before new ones are requested, so the same pass can
    // reuse them. The binary search works because the rows were added by section and then by row,
    // which is the order of IndexPath.
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (!it->second.cell || !std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            recycle(it->second);
            it = m_shown.erase(it);
        } else {
            ++it;
        }
    }
    for (const IndexPath &path : wanted) {
        // Only a row that was not shown before asks the data source; the others keep their cell
        // and get just state and position.
        auto it = m_shown.find(path);
        const bool fresh = it == m_shown.end();
        if (fresh) {
            bool owned = false;
            TableViewCell *cell = requestCell(path, owned);
            it = m_shown.emplace(path, Shown {cell, owned}).first;
        }
        TableViewCell *cell = it->second.cell;
        updateCellState(cell, path);
        const Section &section = m_sections[size_t(path.section)];
        const int top = section.top + section.headerHeight + section.rowTops[size_t(path.row)];
        // The offset turns content coordinates into viewport ones, and the height is the distance
        // to the next row's top.
        cell->setGeometry(
            0, top - offset, width, section.rowTops[size_t(path.row) + 1] - section.rowTops[size_t(path.row)]);
        if (fresh)
            // The data source has just set the labels; their sizes decide the layout.
            cell->layoutSubviews();
        // New and reused cells may arrive hidden. They are shown only once they are in place, so
        // they do not flash up elsewhere.
        if (cell->isHidden())
            cell->show();
    }

    // Section headers and footers: titles get a label when they first come into view.
    for (size_t index = 0; index < m_sections.size(); ++index) {
        Section &section = m_sections[index];
        // A label once made stays with its section until the model is replaced; out of view it is
        // only hidden.
        const bool inView = section.top < bottom && section.bottom() > offset;
        const int rowsBottom = section.top + section.headerHeight + section.rowTops.back();
        if (inView && !section.headerView && !section.headerTitle.isEmpty())
            section.headerView = titleLabel(section.headerTitle, true, m_style, viewport());
        if (inView && !section.footerView && !section.footerTitle.isEmpty())
            section.footerView = titleLabel(section.footerTitle, false, m_style, viewport());
        if (section.headerView) {
            section.headerView->setGeometry(0, section.top - offset, width, section.headerHeight);
            section.headerView->setVisible(inView && section.headerHeight > 0);
        }
        if (section.footerView) {
            section.footerView->setGeometry(0, rowsBottom - offset, width, section.footerHeight);
            section.footerView->setVisible(inView && section.footerHeight > 0);
        }
    }
    if (m_tableHeaderView)
        m_tableHeaderView->setGeometry(0, -offset, width, viewHeight(m_tableHeaderView));
    if (m_tableFooterView) {
        // The content height includes the footer, so taking its height off gives the bottom of the
        // last section.
        const int top = contentHeight() - viewHeight(m_tableFooterView);
        m_tableFooterView->setGeometry(0, top - offset, width, viewHeight(m_tableFooterView));
    }
}

// Finds cells of shown rows only. A row out of view gives null, and the data source is not asked.
TableViewCell *TableView::cellForRow(IndexPath path) const
{
    auto it = m_shown.find(path);
    return it == m_shown.end() ? nullptr : it->second.cell.data();
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell *cell) const
{
    for (const auto &[path, shown] : m_shown)
        if (shown.cell == cell)
            return path;
    return std::nullopt;
}

QList<IndexPath> TableView::indexPathsForVisibleRows() const
{
    ensureLoaded();
    return shownIndexPaths(m_shown);
}

QList<TableViewCell *> TableView::visibleCells() const
{
    ensureLoaded();
    return shownCells<TableViewCell>(m_shown);
}

// Selection and editing

void TableView::selectRow(std::optional<IndexPath> path, bool, ScrollPosition position)
{
    // Replaces the whole selection, and no path or an invalid one clears it. The delegate is not
    // told: its selection calls come from tapRow.
    ensureLoaded();
    m_selected.clear();
    if (path && isValid(*path)) {
        m_selected.append(*path);
        if (position != ScrollPosition::None)
            scrollToRow(*path, position);
    }
    layoutRows();
}

void TableView::deselectRow(IndexPath path, bool)
{
    // A row out of view has no cell to update; it gets its state when layoutRows next shows it.
    if (m_selected.removeAll(path) > 0)
        if (TableViewCell *cell = cellForRow(path))
            cell->setSelected(false);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const
{
    if (m_selected.isEmpty())
        return std::nullopt;
    // The row selected first. There can be several when the delegate refused to let an earlier one
    // go.
    return m_selected.first();
}

QList<IndexPath> TableView::indexPathsForSelectedRows() const
{
    return m_selected;
}

void TableView::setEditing(bool editing, bool)
{
    assertMainThread();
    if (m_editing == editing)
        return;
    m_editing = editing;
    // A Delete button opened before the switch would not belong to the new mode.
    m_deleteConfirmation.reset();
    layoutRows();
}

std::optional<IndexPath> TableView::rowShowingDeleteConfirmation() const
{
    return m_deleteConfirmation;
}

// Ignored for a row that cannot be deleted. One path is stored, so opening the button on this row
// takes it away from another at the next layout.
void TableView::showDeleteConfirmation(IndexPath path)
{
    if (!canSwipeToDelete(path))
        return;
    m_deleteConfirmation = path;
    layoutRows();
}

void TableView::hideDeleteConfirmation()
{
    if (!m_deleteConfirmation)
        return;
    m_deleteConfirmation.reset();
    layoutRows();
}

void TableView::scrollToRow(IndexPath path, ScrollPosition position, bool)
{
    const QRect rect = rectForRow(path);
    // An invalid path gives a null rectangle, and the table stays where it is.
    if (rect.isNull())
        return;
    const int offset = contentOffset();
    const int visible = viewport()->height();
    // Without a position the table scrolls as little as possible: not at all for a row fully in
    // view, otherwise to the nearer edge.
    if (position == ScrollPosition::None) {
        if (rect.top() >= offset && rect.bottom() < offset + visible)
            return;
        position = rect.top() < offset ? ScrollPosition::Top : ScrollPosition::Bottom;
    }
    // QRect's bottom is the last pixel inside, hence the 1 added for the bottom position: a row
    // from 500 to 543 in a view of 400 gives 144. The scroll bar clamps values outside its range.
    int value = rect.top();
    if (position == ScrollPosition::Middle)
        value = rect.center().y() - visible / 2;
    else if (position == ScrollPosition::Bottom)
        value = rect.bottom() + 1 - visible;
    verticalScrollBar()->setValue(value);
}

void TableView::tapRow(IndexPath path)
{
    if (!m_allowsSelection || (m_editing && !m_allowsSelectionDuringEditing))
        return;
    std::optional<IndexPath> target = path;
    // The delegate may name another row or none, so its answer is checked again before it is used.
    if (auto delegate = ifImplements(m_delegate, TableDelegate::Call::WillSelectRow))
        target = delegate->willSelectRow(*this, path);
    if (!target || !isValid(*target))
        return;
    // Works on a copy, because deselectRow and the delegate's callbacks may change the selection
    // during the loop.
    for (const IndexPath &old : QList<IndexPath>(m_selected)) {
        if (old == *target)
            continue;
        std::optional<IndexPath> leaving = old;
        if (auto delegate = ifImplements(m_delegate, TableDelegate::Call::WillDeselectRow))
            leaving = delegate->willDeselectRow(*this, old);
        // A refusal keeps the old row selected beside the new one.
        if (!leaving)
            continue;
        deselectRow(*leaving);
        if (auto delegate = ifImplements(m_delegate, TableDelegate::Call::DidDeselectRow))
            delegate->didDeselectRow(*this, *leaving);
    }
    // A tap on a selected row does not add it twice, but didSelectRow is still called.
    if (!m_selected.contains(*target))
        m_selected.append(*target);
    if (TableViewCell *cell = cellForRow(*target))
        cell->setSelected(true);
    if (auto delegate = ifImplements(m_delegate, TableDelegate::Call::DidSelectRow))
        delegate->didSelectRow(*this, *target);
}

void TableView::accessoryTapped(TableViewCell *cell)
{
    const auto path = indexPathForCell(cell);
    if (!path)
        return;
    if (auto delegate = ifImplements(m_delegate, TableDelegate::Call::AccessoryButtonTapped))
        delegate->accessoryButtonTapped(*this, *path);
}

void TableView::commitDelete(TableViewCell *cell)
{
    // Looked up before the button is hidden, because that runs a layout, which may recycle the
    // cell.
    const auto path = indexPathForCell(cell);
    hideDeleteConfirmation();
    if (!path)
        return;
    // The table removes nothing itself: the row stays until the data source reports the deletion
    // or the table is reloaded.
    if (auto dataSource = ifImplements(m_dataSource, TableDataSource::Call::CommitEditingStyle))
        dataSource->commitEditingStyle(*this, TableEditingStyle::Delete, *path);
}

void TableView::finishMove(IndexPath from, QPoint viewportPos)
{
    // Only the height of the release counts; with x at 0, a pointer that drifted sideways out of
    // the table still finds its row.
    std::optional<IndexPath> proposed = indexPathForRowAt(QPoint(0, viewportPos.y()));
    if (!proposed) {
        // Past the rows: the end of the last section, or the start of the first.
        if (m_sections.empty())
            return;
        proposed = viewportPos.y() + contentOffset() <= 0
            ? IndexPath {0, 0}
            : IndexPath {int(m_sections.size()) - 1, std::max(0, m_sections.back().rows - 1)};
    }
    // A row moved into another section adds one there, so it may also go after the last row.
    IndexPath to = *proposed;
    if (auto delegate = ifImplements(m_delegate, TableDelegate::Call::TargetIndexPathForMove))
        to = delegate->targetIndexPathForMove(*this, from, to);
    // Nothing to report. The release handler's layout puts the dragged cell back in its place.
    if (to == from)
        return;
    auto dataSource = ifImplements(m_dataSource, TableDataSource::Call::MoveRow);
    if (!dataSource)
        return;
    // The data source changes its rows first, because moveRow reads them again at once and checks
    // their counts. The other way round, a move between sections would be refused.
    dataSource->moveRow(*this, from, to);
    moveRow(from, to);
}

// Events

void TableView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The first resize loads the table if no query did so earlier. Later ones keep the model, as
    // row heights do not depend on the width here.
    ensureLoaded();
    updateScrollRange();
    layoutRows();
}

void TableView::scrollContentsBy(int dx, int dy)
{
    // One move of all the children instead of one per cell.
    viewport()->scroll(dx, dy);
    // The moved cells are already in place; this fills the strip that scrolling uncovered and
    // recycles what left the view.
    layoutRows();
}

void TableView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), m_style == Style::Grouped ? QColor(239, 239, 244) : QColor(Qt::white));
}

void TableView::mousePressEvent(QMouseEvent *event)
{
    // Left-over state from an earlier press must not affect this one.
    m_drag = Drag::None;
    m_pressRow.reset();
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    event->accept();
    if (m_deleteConfirmation && !m_editing) {
        // A press anywhere else takes the Delete button away and does nothing more.
        hideDeleteConfirmation();
        return;
    }
    m_pressPos = event->position().toPoint();
    m_pressRow = indexPathForRowAt(m_pressPos);
    if (!m_pressRow)
        return;
    TableViewCell *cell = cellForRow(*m_pressRow);
    if (m_editing && cell) {
        // Controls report their rectangles in the cell's coordinates, so the press is mapped there
        // first.
        const QPoint inCell = cell->mapFrom(viewport(), m_pressPos);
        if (cell->deleteControlRect().contains(inCell)) {
            // Pressing the control again takes the Delete button away. m_drag stays None, so the
            // release does not also select the row.
            if (m_deleteConfirmation == m_pressRow)
                hideDeleteConfirmation();
            else
                showDeleteConfirmation(*m_pressRow);
            return;
        }
        if (cell->moveHandleRect().contains(inCell)) {
            m_drag = Drag::Move;
            // Above its neighbours, or it would slide beneath some of them.
            cell->raise();
            return;
        }
    }
    // Not decided yet: the movement turns it into a swipe or cancels it, and a release without
    // either is a tap.
    m_drag = Drag::Pending;
    if (cell && m_allowsSelection && (!m_editing || m_allowsSelectionDuringEditing))
        cell->setHighlighted(true);
}

void TableView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint delta = event->position().toPoint() - m_pressPos;
    if (m_drag == Drag::Move && m_pressRow) {
        // The row follows the pointer until the release places it.
        if (TableViewCell *cell = cellForRow(*m_pressRow))
            cell->move(0, rectForRow(*m_pressRow).top() - contentOffset() + delta.y());
        return;
    }
    if (m_drag != Drag::Pending || !m_pressRow)
        return;
    TableViewCell *cell = cellForRow(*m_pressRow);
    // A movement of (-45, 10) is a swipe; (-45, 50) is not, and as mostly vertical it cancels the
    // tap below.
    if (!m_editing && delta.x() <= -swipeDistance && std::abs(delta.y()) < swipeDistance
        && canSwipeToDelete(*m_pressRow)) {
        m_drag = Drag::Swipe;
        if (cell)
            cell->setHighlighted(false);
        showDeleteConfirmation(*m_pressRow);
    } else if (delta.manhattanLength() > tapSlop && std::abs(delta.y()) > std::abs(delta.x())) {
        // A movement of (3, 8) has length 11, beyond the slop, and is mostly vertical, so the
        // press is no tap. Sideways movement stays pending, since it may still grow into a swipe.
        m_drag = Drag::None;
        if (cell)
            cell->setHighlighted(false);
    }
}

void TableView::mouseReleaseEvent(QMouseEvent *event)
{
    // The state is taken and cleared before anything else, so that callbacks run from here find no
    // press in progress.
    const Drag drag = std::exchange(m_drag, Drag::None);
    const std::optional<IndexPath> pressed = std::exchange(m_pressRow, std::nullopt);
    if (!pressed)
        return;
    const QPoint pos = event->position().toPoint();
    if (drag == Drag::Move) {
        finishMove(*pressed, pos);
        // Puts the dragged cell back on its row when the move was refused or led nowhere.
        layoutRows();
        return;
    }
    if (TableViewCell *cell = cellForRow(*pressed))
        cell->setHighlighted(false);
    // Only a release on the row that was pressed selects it.
    if (drag == Drag::Pending && indexPathForRowAt(pos) == pressed)
        tapRow(*pressed);
}

void TableView::contextMenuEvent(QContextMenuEvent *event)
{
    const auto path = indexPathForRowAt(event->pos());
    if (!path || m_editing || !canSwipeToDelete(*path))
        return;
    auto *menu = new QMenu(this);
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QString title = QStringLiteral("Delete");
    if (auto delegate = ifImplements(m_delegate, TableDelegate::Call::TitleForDeleteConfirmation))
        title = delegate->titleForDeleteConfirmation(*this, *path);
    const IndexPath row = *path;
    // The rows may change while the menu is open; showDeleteConfirmation tests the path again and
    // ignores one that no longer qualifies.
    menu->addAction(title, this, [this, row] { showDeleteConfirmation(row); });
    menu->popup(event->globalPos());
}

} // namespace ui
