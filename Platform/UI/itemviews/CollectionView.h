#pragma once

#include "Platform/UI/itemviews/CellPool.h"
#include "Platform/UI/itemviews/IndexPath.h"

#include <QAbstractScrollArea>
#include <QMargins>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace ui {

class CollectionView;
class FlowLayout;

// A grid item's widget: contentView holds what subclasses show; a selected cell shows selectedBackgroundView
// behind it. Main thread only.
class CollectionViewCell : public QWidget
{
    Q_OBJECT

public:
    explicit CollectionViewCell(const QString &reuseIdentifier = {}, QWidget *parent = nullptr);

    QString reuseIdentifier() const { return m_reuseIdentifier; }
    void setReuseIdentifier(const QString &identifier) { m_reuseIdentifier = identifier; }
    QWidget *contentView() const { return m_contentView; }
    // Takes the view as its Qt child, behind the content; a replaced view is deleted.
    QWidget *selectedBackgroundView() const { return m_selectedBackgroundView; }
    void setSelectedBackgroundView(QWidget *view);

    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected);
    // Before the collection view hands the cell out again; clears the selection.
    virtual void prepareForReuse();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_reuseIdentifier;
    QWidget *m_contentView;
    QPointer<QWidget> m_selectedBackgroundView;
    bool m_selected = false;
};

// Supplies the items of the one section. Held weakly, like the table's.
class CollectionDataSource
{
public:
    virtual ~CollectionDataSource() = default;
    virtual int numberOfItems(CollectionView &view) = 0;
    // A cell from view.dequeueReusableCell() is the collection view's (the table's rule); another stays the data
    // source's.
    virtual CollectionViewCell *cellForItem(CollectionView &view, IndexPath path) = 0;
};

// Selection and flow-layout answers; an operation is called only when implements() says so.
class CollectionDelegate
{
public:
    enum class Call {
        ShouldSelectItem,
        DidSelectItem,
        DidDeselectItem,
        SizeForItem,
        InsetForSection,
        InteritemSpacing
    };

    virtual ~CollectionDelegate() = default;
    virtual bool implements(Call) const { return false; }
    virtual bool shouldSelectItem(CollectionView &, IndexPath) { return true; }
    virtual void didSelectItem(CollectionView &, IndexPath) { }
    virtual void didDeselectItem(CollectionView &, IndexPath) { }
    virtual QSizeF sizeForItem(CollectionView &, FlowLayout &, IndexPath) { return {}; }
    virtual QMarginsF insetForSection(CollectionView &, FlowLayout &, int) { return {}; }
    virtual double interitemSpacing(CollectionView &, FlowLayout &, int) { return 0; }
};

// A grid of one section on virtualised widget cells: only items in view have cells, and cells leaving the view
// go to the table's pools by reuse identifier. Frames come from the layout; contents change at once. Main thread
// only.
class CollectionView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // Takes the layout as its Qt child.
    explicit CollectionView(FlowLayout *layout, QWidget *parent = nullptr);
    ~CollectionView() override;

    FlowLayout *layout() const { return m_layout; }
    void setDataSource(std::weak_ptr<CollectionDataSource> dataSource);
    std::weak_ptr<CollectionDataSource> dataSource() const { return m_dataSource; }
    void setDelegate(std::weak_ptr<CollectionDelegate> delegate);
    std::weak_ptr<CollectionDelegate> delegate() const { return m_delegate; }

    int numberOfItems() const;
    void reloadData();
    // Counts are checked against the old ones plus insertions minus deletions; UpdateInconsistency when they do
    // not add up, keeping the old items.
    void insertItems(const QList<IndexPath> &paths);
    void deleteItems(const QList<IndexPath> &paths);
    void reloadItems(const QList<IndexPath> &paths);
    void moveItem(IndexPath from, IndexPath to);
    // The changes `updates` makes apply together; `completion` runs on a later main-queue turn with true.
    void performBatchUpdates(const std::function<void()> &updates, std::function<void(bool)> completion = {});
    // Frames are asked again on the next layout pass.
    void invalidateLayout();

    CollectionViewCell *dequeueReusableCell(const QString &identifier, IndexPath path);
    CollectionViewCell *cellForItem(IndexPath path) const;
    std::optional<IndexPath> indexPathForCell(const CollectionViewCell *cell) const;
    // A point in content coordinates (the viewport's plus the scroll offset): the item whose frame holds it.
    std::optional<IndexPath> indexPathForItemAt(QPointF point) const;
    QList<IndexPath> indexPathsForVisibleItems() const;
    QList<CollectionViewCell *> visibleCells() const;
    // In content coordinates.
    QRectF frameForItem(IndexPath path) const;
    // The cell at `path` is not shown while hidden (a drag's floating view stands for it).
    void setItemHidden(std::optional<IndexPath> path)
    {
        m_hiddenItem = path;
        layoutCells();
    }

    bool allowsMultipleSelection() const { return m_multipleSelection; }
    void setAllowsMultipleSelection(bool allows) { m_multipleSelection = allows; }
    enum class ScrollPosition { None, Top, CenteredVertically, Bottom };
    // Programmatic changes call no delegate; no path deselects all.
    void selectItem(
        std::optional<IndexPath> path, bool animated = false, ScrollPosition position = ScrollPosition::None);
    void deselectItem(IndexPath path, bool animated = false);
    QList<IndexPath> indexPathsForSelectedItems() const { return m_selected; }
    void scrollToItem(IndexPath path, ScrollPosition position, bool animated = false);

    QPointF contentOffset() const;
    void setContentOffset(QPointF offset);
    QSizeF contentSize() const;
    // Cells waiting in the pools, for tests of reuse.
    qsizetype pooledCellCount() const { return m_pool.pooledCount(); }

    // Runs once the layout has changed the frames.
    void layoutCells();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Shown
    {
        QPointer<CollectionViewCell> cell;
        bool owned = false;
    };
    void ensureLoaded() const;
    void recycleAll();
    void recycle(Shown &shown);
    void applyCount(int expected);
    void tapItem(IndexPath path);
    void updateScrollRange();

    FlowLayout *m_layout;
    std::weak_ptr<CollectionDataSource> m_dataSource;
    std::weak_ptr<CollectionDelegate> m_delegate;
    bool m_loaded = false;
    int m_count = 0;
    std::map<IndexPath, Shown> m_shown;
    CellPool<CollectionViewCell> m_pool;
    QList<IndexPath> m_selected;
    bool m_multipleSelection = false;
    std::optional<IndexPath> m_hiddenItem;
    int m_updateDepth = 0;
    int m_batchInserted = 0;
    int m_batchDeleted = 0;
    std::optional<IndexPath> m_pressItem;
};

} // namespace ui
