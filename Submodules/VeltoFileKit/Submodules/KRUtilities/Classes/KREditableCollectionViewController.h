/*
 * Declares a grid view controller that acts as its own collection data source, collection delegate
 * and layout delegate, so the view's questions and the layout's drag events come back to this one
 * object. What a subclass does not override falls to hooks whose defaults give an empty grid that
 * cannot be edited. The drag state is held by value in one KRGridModel, which the small accessors
 * read and a subclass changes through mutableModel(). ui::ViewController stands first among the
 * bases because Qt's moc needs the QObject base in first place.
 */
#pragma once

#include "Platform/UI/itemviews/CollectionView.h"
#include "Platform/UI/itemviews/ReorderableFlowLayout.h"
#include "Platform/UI/kernel/Image.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/views/ScrollView.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRGridModel.h"

#include <QPointer>
#include <QVariantList>

#include <functional>

class KREditableCollectionViewCell;

namespace ui {
class ScrollView;
}

// A const at namespace scope has internal linkage by default, so extern is what lets the files
// including this header share one string.
extern const QString kReuseIdentifier; // "cellID"

// The document grid: a one-section grid of thumbnails a subclass fills, with an edit mode's multiple selection,
// dragging of the selection to a new place and a zoom of one thumbnail to the view's width. The items, what a cell
// shows and what a move does are the subclass's.
class KREditableCollectionViewController : public ui::ViewController,
                                           public ui::CollectionDataSource,
                                           public ui::CollectionDelegate,
                                           public ui::ReorderableFlowLayoutDelegate
{
    Q_OBJECT

public:
    using ZoomCompletion = std::function<void(bool finished)>;

    // m_layout has no default initialiser, so a constructor has to set it before layout() is
    // called.
    KREditableCollectionViewController();
    // Takes the layout.
    explicit KREditableCollectionViewController(ui::ReorderableFlowLayout *layout);
    ~KREditableCollectionViewController() override;

    ui::CollectionView *collectionView();
    ui::ReorderableFlowLayout *layout() const { return m_layout; }
    const KRGridModel &model() const { return m_model; }

    // Hooks.
    virtual QVariantList gridItemsArray() { return {}; }
    // sizeForItem() answers this for whatever path it is asked about, so the grid's cells share
    // one size. A subclass that needs sizes per item must override sizeForItem() instead.
    virtual QSizeF cellSize() { return {200, 200}; }
    virtual KREditableCollectionViewCell *makeCell();
    // By default the path is ignored and the cells share one identifier. A subclass that mixes
    // kinds of cell has to tell them apart here, or a cell of one kind could be reused for
    // another.
    virtual QString reuseIdentifierForCellAtIndexPath(ui::IndexPath) { return kReuseIdentifier; }
    virtual void configureCell(KREditableCollectionViewCell *, const QVariant &, int) { }
    virtual void selectedCellAtIndex(int) { }
    virtual void moveGridItemsAtIndexes(const QList<int> &, int) { }
    virtual QString placeholderImageName();
    virtual bool canEdit() { return false; }

    int gridItemCount();
    virtual QVariant gridItemAtIndex(int index);
    // Leaving move mode clears only its flag in the model. The gap, the list and the selection
    // below keep the values of the last drag, so check this before relying on them.
    bool inMoveMode() const { return m_model.inMoveMode(); }
    int emptyCellIndex() const { return m_model.emptyCellIndex(); }
    QVariantList moveModeArray() const { return m_model.moveModeArray(); }
    QList<int> selectedIndices() const { return m_model.selectedIndices(); }
    bool needsBackgroundColor() const { return m_needsBackgroundColor; }
    void setNeedsBackgroundColor(bool needs) { m_needsBackgroundColor = needs; }
    QWidget *draggingView() const { return m_draggingView; }
    // Stores the pointer without deleting the view held before, so whoever replaces a dragging
    // view still has to dispose of the old one.
    void setDraggingView(QWidget *view) { m_draggingView = view; }

    // Selection and editing.
    bool isEditing() const { return m_editing; }
    // Default arguments follow the static type of the call, not the override that runs. An
    // override should repeat `animated = false`, or the same call would mean different things
    // through base and subclass pointers.
    virtual void setEditing(bool editing, bool animated = false);
    QList<int> indexSetForSelection();
    void clearSelection();
    void selectItemAtIndex(int index);
    void selectItemsAtIndexes(const QList<int> &indexes);

    // Changing cells.
    static QList<ui::IndexPath> indexPathsForIndexSet(const QList<int> &indexes);
    void reloadVisibleItems();
    void reloadItemAtIndex(int index);
    void reloadItemsAtIndices(const QList<int> &indexes);
    void deleteItemsAtIndices(const QList<int> &indexes);
    void insertItemsAtIndices(const QList<int> &indexes);

    // Thumbnail zoom. A missing completion is skipped; an image without a size completes with false.
    void zoomImage(const ui::Image &image, int cellIndex, ZoomCompletion completion);
    void zoomOutImage(const ui::Image &image, int cellIndex, ZoomCompletion completion);
    ui::ScrollView *zoomedView() const { return m_zoomedView; }
    QWidget *zoomedBackgroundView() const { return m_zoomedBackgroundView; }
    QPointF centerPointForCell(KREditableCollectionViewCell *cell);

    void didReceiveMemoryWarning() override;

    // Collection answers.
    int numberOfItems(ui::CollectionView &view) override;
    ui::CollectionViewCell *cellForItem(ui::CollectionView &view, ui::IndexPath path) override;
    // Both delegate interfaces ask this question. Their separate nested Call types are what keep
    // the two overloads apart, so an override must name the right one.
    bool implements(ui::CollectionDelegate::Call call) const override;
    void didSelectItem(ui::CollectionView &view, ui::IndexPath path) override;
    QSizeF sizeForItem(ui::CollectionView &, ui::FlowLayout &, ui::IndexPath) override { return cellSize(); }
    QMarginsF insetForSection(ui::CollectionView &, ui::FlowLayout &, int) override;
    double interitemSpacing(ui::CollectionView &, ui::FlowLayout &, int) override { return 2.0; }

    // Dragging.
    bool implements(ui::ReorderableFlowLayoutDelegate::Call call) const override;
    // The path can be empty, so an override has to test it before reading it.
    bool canMoveItem(ui::CollectionView &view, std::optional<ui::IndexPath> path) override;
    QWidget *draggingThumbnail(ui::CollectionView &view, ui::IndexPath path) override;
    void didBeginDragging(ui::CollectionView &, ui::ReorderableFlowLayout &, ui::IndexPath path) override;
    void didEndDragging(ui::CollectionView &, ui::ReorderableFlowLayout &, std::optional<ui::IndexPath>) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    KRGridModel &mutableModel() { return m_model; }
    std::shared_ptr<ui::CollectionDataSource> asDataSource();

private:
    void changeItems(const QString &what, const std::function<void()> &change);
    void createZoomedView();
    KREditableCollectionViewCell *sourceCellAtIndexPath(ui::IndexPath path);
    // The zoom's start or end: scale and centre of the thumbnail, or a speck at the top centre.
    std::pair<double, QPointF> thumbnailPlacement(int cellIndex, QSizeF fitted);

    ui::ReorderableFlowLayout *m_layout;
    // QPointer turns null when the widget is destroyed elsewhere, for example by its parent. The
    // same holds for the dragging and zoom views below, so test them before use.
    QPointer<ui::CollectionView> m_collectionView;
    KRGridModel m_model;
    bool m_editing = false;
    bool m_needsBackgroundColor = true;
    QPointer<QWidget> m_draggingView;
    QPointer<ui::ScrollView> m_zoomedView;
    QPointer<QWidget> m_zoomedBackgroundView;
};
