#pragma once

#include "Platform/UI/itemviews/CellPool.h"
#include "Platform/UI/itemviews/IndexPath.h"
#include "Platform/UI/itemviews/TableDataSource.h"
#include "Platform/UI/itemviews/TableDelegate.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ui {

class TableViewCell;

// A list of rows in sections, plain or grouped, on virtualised widget cells: only visible rows have cells, cells
// leaving the view go to pools by reuse identifier, and row offsets are cached from the heights. Contents change
// at once (animations are accepted and not run). Main thread only.
class TableView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    enum class Style { Plain, Grouped };
    enum class ScrollPosition { None, Top, Middle, Bottom };
    enum class RowAnimation { Fade, Right, Left, Top, Bottom, None, Middle, Automatic };
    enum class SeparatorStyle { None, SingleLine };

    explicit TableView(Style style = Style::Plain, QWidget *parent = nullptr);
    ~TableView() override;

    Style style() const { return m_style; }
    void setDataSource(std::weak_ptr<TableDataSource> dataSource);
    void setDelegate(std::weak_ptr<TableDelegate> delegate);

    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double height);
    SeparatorStyle separatorStyle() const { return m_separatorStyle; }
    void setSeparatorStyle(SeparatorStyle style);
    // The table takes the view as its Qt child; a replaced view is deleted.
    QWidget *tableHeaderView() const { return m_tableHeaderView; }
    void setTableHeaderView(QWidget *view);
    QWidget *tableFooterView() const { return m_tableFooterView; }
    void setTableFooterView(QWidget *view);

    // Contents. Reloads ask the data source again; the others check the new counts against the old ones plus
    // insertions minus deletions and throw UpdateInconsistency (keeping the old rows) when they do not add up.
    void reloadData();
    void reloadSections(const QList<int> &sections, RowAnimation animation = RowAnimation::Automatic);
    void reloadRows(const QList<IndexPath> &paths, RowAnimation animation = RowAnimation::Automatic);
    void insertRows(const QList<IndexPath> &paths, RowAnimation animation = RowAnimation::Automatic);
    void deleteRows(const QList<IndexPath> &paths, RowAnimation animation = RowAnimation::Automatic);
    void insertSections(const QList<int> &sections, RowAnimation animation = RowAnimation::Automatic);
    void deleteSections(const QList<int> &sections, RowAnimation animation = RowAnimation::Automatic);
    void moveRow(IndexPath from, IndexPath to);
    // Updates between these apply together at the outermost endUpdates.
    void beginUpdates();
    void endUpdates();

    int numberOfSections() const { return int(m_sections.size()); }
    int numberOfRows(int section) const;

    // Cells. dequeueReusableCell is for the data source's cellForRow: a pooled cell, prepared for reuse, or none.
    TableViewCell *dequeueReusableCell(const QString &identifier);
    // The visible row's cell; none for a row out of view.
    TableViewCell *cellForRow(IndexPath path) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell *cell) const;
    // A point in the viewport's coordinates.
    std::optional<IndexPath> indexPathForRowAt(QPoint point) const;
    QList<IndexPath> indexPathsForVisibleRows() const;
    QList<TableViewCell *> visibleCells() const;
    // In content coordinates (the viewport's plus the scroll offset).
    QRect rectForRow(IndexPath path) const;
    QRect rectForHeader(int section) const;
    int contentOffset() const;

    // Selection: programmatic changes call no delegate.
    void selectRow(
        std::optional<IndexPath> path, bool animated = false, ScrollPosition position = ScrollPosition::None);
    void deselectRow(IndexPath path, bool animated = false);
    std::optional<IndexPath> indexPathForSelectedRow() const;
    QList<IndexPath> indexPathsForSelectedRows() const;
    bool allowsSelection() const { return m_allowsSelection; }
    void setAllowsSelection(bool allows) { m_allowsSelection = allows; }
    bool allowsSelectionDuringEditing() const { return m_allowsSelectionDuringEditing; }
    void setAllowsSelectionDuringEditing(bool allows) { m_allowsSelectionDuringEditing = allows; }

    bool isEditing() const { return m_editing; }
    void setEditing(bool editing, bool animated = false);
    // The row showing its Delete button, from a swipe, the context menu or an edit-mode delete control.
    std::optional<IndexPath> rowShowingDeleteConfirmation() const;
    void showDeleteConfirmation(IndexPath path);
    void hideDeleteConfirmation();

    void scrollToRow(IndexPath path, ScrollPosition position = ScrollPosition::None, bool animated = false);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    friend class TableViewCell;
    struct Section
    {
        int rows = 0;
        int top = 0;
        int headerHeight = 0;
        int footerHeight = 0;
        // Offsets of the rows from the end of the header; rows + 1 entries.
        std::vector<int> rowTops;
        QString headerTitle;
        QString footerTitle;
        QPointer<QWidget> headerView;
        QPointer<QWidget> footerView;
        int bottom() const { return top + headerHeight + rowTops.back() + footerHeight; }
    };
    struct Shown
    {
        QPointer<TableViewCell> cell;
        // Cells the data source made without dequeuing stay its own.
        bool owned = false;
    };

    std::vector<Section> readSections() const;
    void relayoutOffsets();
    void setEdgeView(QPointer<QWidget> &slot, QWidget *view);
    void applyModel(std::vector<Section> sections);
    void applyBatch();
    void recycleAll();
    void recycle(Shown &shown);
    void releaseHeaderViews(Section &section);
    void layoutRows();
    TableViewCell *requestCell(IndexPath path, bool &owned);
    void updateCellState(TableViewCell *cell, IndexPath path);
    bool isValid(IndexPath path) const;
    std::optional<IndexPath> rowAtContentY(int y) const;
    void updateScrollRange();
    int contentHeight() const;

    void accessoryTapped(TableViewCell *cell);
    void commitDelete(TableViewCell *cell);
    void tapRow(IndexPath path);
    bool canSwipeToDelete(IndexPath path);
    bool showsMoveHandle(IndexPath path);
    void finishMove(IndexPath from, QPoint viewportPos);
    void ensureLoaded() const;

    Style m_style;
    std::weak_ptr<TableDataSource> m_dataSource;
    std::weak_ptr<TableDelegate> m_delegate;
    double m_rowHeight = 44;
    SeparatorStyle m_separatorStyle = SeparatorStyle::SingleLine;
    QPointer<QWidget> m_tableHeaderView;
    QPointer<QWidget> m_tableFooterView;
    std::vector<Section> m_sections;
    bool m_loaded = false;
    std::map<IndexPath, Shown> m_shown;
    CellPool<TableViewCell> m_pool;
    QList<IndexPath> m_selected;
    bool m_allowsSelection = true;
    bool m_allowsSelectionDuringEditing = false;
    bool m_editing = false;
    std::optional<IndexPath> m_deleteConfirmation;

    struct Batch
    {
        QList<IndexPath> insertedRows, deletedRows;
        QList<int> insertedSections, deletedSections;
        QList<std::pair<IndexPath, IndexPath>> moves;
    };
    void record(const std::function<void(Batch &)> &change);
    int m_updateDepth = 0;
    Batch m_batch;

    // Mouse tracking of one press.
    enum class Drag { None, Pending, Swipe, Move };
    Drag m_drag = Drag::None;
    QPoint m_pressPos;
    std::optional<IndexPath> m_pressRow;
};

} // namespace ui
