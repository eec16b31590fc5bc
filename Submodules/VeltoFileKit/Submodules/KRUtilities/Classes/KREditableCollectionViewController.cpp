/*
 * Runs an editable grid of items: it supplies the cells, handles taps and selection, lets several
 * selected items be dragged as one, and zooms an image out of its cell and back. Items come from
 * gridItemsArray and are counted and looked up through m_model, which also carries a reorder from
 * didBeginDragging to didEndDragging. The zoom keeps a scroll view and a backdrop from zoomImage
 * until zoomOutImage's animation removes them. Dragging and zooming both call cellForItem for
 * extra cells, which they use briefly and then delete. The controller must be owned by a
 * shared_ptr before its view loads.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KREditableCollectionViewController.h"

#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/UI/itemviews/UpdateInconsistency.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/Color.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/views/ImageView.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/ScrollView.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KREditableCollectionViewCell.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"

#include <QVBoxLayout>

#include <algorithm>

const QString kReuseIdentifier = QStringLiteral("cellID");

namespace {

// The zoom's phases, in single precision as the durations were chosen.
const double zoomInPhase = double(0.8f) / 3;
const double zoomOutPhase = double(0.4f);
// Both directions last equally long: zooming in takes 0.267 + 0.267 and zooming out 0.133 + 0.4,
// about 0.533 each.
const double zoomOutDelay = double(0.4f) / 3;

// A 300 by 200 size at scale 0.5 around (100, 100) gives a 150 by 100 rectangle with its corner at
// (25, 50). Fractional edges are rounded outwards, so the result may be a point larger but never
// cuts into the scaled area.
QRect scaledAround(QSizeF size, double scale, QPointF center)
{
    QRectF rect(0, 0, size.width() * scale, size.height() * scale);
    rect.moveCenter(center);
    return rect.toAlignedRect();
}

// The completion is optional, and calling an empty function object would throw.
void finish(const KREditableCollectionViewController::ZoomCompletion &completion, bool finished)
{
    if (completion)
        completion(finished);
}

} // namespace

KREditableCollectionViewController::KREditableCollectionViewController()
    : KREditableCollectionViewController(new ui::ReorderableFlowLayout)
{ }

KREditableCollectionViewController::KREditableCollectionViewController(ui::ReorderableFlowLayout *layout)
    : m_layout(layout)
{ }

KREditableCollectionViewController::~KREditableCollectionViewController()
{
    // A layout with a parent is left for that parent to delete. One that was never given a parent,
    // for instance because the view never loaded, still belongs to the controller.
    if (!m_layout->parent())
        delete m_layout;
}

std::shared_ptr<ui::CollectionDataSource> KREditableCollectionViewController::asDataSource()
{
    // This pointer shares the controller's own reference count while pointing at its data source
    // part, so it creates no second owner. shared_from_this throws if no shared_ptr holds the
    // controller yet.
    return std::shared_ptr<ui::CollectionDataSource>(shared_from_this(), this);
}

void KREditableCollectionViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_collectionView = new ui::CollectionView(m_layout);
    layout->addWidget(m_collectionView);
    setView(root);
}

void KREditableCollectionViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    if (m_needsBackgroundColor) {
        m_collectionView->viewport()->setAutoFillBackground(true);
        // createZoomedView copies this colour from the viewport, which makes the zoom's backdrop
        // match the grid.
        ui::setBackgroundColor(*m_collectionView->viewport(), ui::Color::fromWhite(0.95, 1.0));
    }
    m_collectionView->setAllowsMultipleSelection(true);
    const auto self = shared_from_this();
    m_collectionView->setDelegate(std::shared_ptr<ui::CollectionDelegate>(self, this));
    m_collectionView->setDataSource(asDataSource());
    m_layout->setDelegate(std::shared_ptr<ui::ReorderableFlowLayoutDelegate>(self, this));
}

ui::CollectionView *KREditableCollectionViewController::collectionView()
{
    // Called for its effect: m_collectionView is only set once loadView has run. Methods that may
    // run before that should use this accessor instead of the member.
    view();
    return m_collectionView;
}

KREditableCollectionViewCell *KREditableCollectionViewController::makeCell()
{
    return new KREditableCollectionViewCell(QRectF(QPointF(), cellSize()));
}

QString KREditableCollectionViewController::placeholderImageName()
{
    return DeviceIsPad() ? QStringLiteral("PlaceholderDocImage.png") : QStringLiteral("iPhPlaceholderDocImage.png");
}

int KREditableCollectionViewController::gridItemCount()
{
    return int(m_model.itemCount(gridItemsArray()));
}

QVariant KREditableCollectionViewController::gridItemAtIndex(int index)
{
    return m_model.itemAt(gridItemsArray(), index);
}

// Data source and layout answers

int KREditableCollectionViewController::numberOfItems(ui::CollectionView &)
{
    return gridItemCount();
}

ui::CollectionViewCell *KREditableCollectionViewController::cellForItem(ui::CollectionView &view, ui::IndexPath path)
{
    const QString identifier = reuseIdentifierForCellAtIndexPath(path);
    auto *cell = qobject_cast<KREditableCollectionViewCell *>(view.dequeueReusableCell(identifier, path));
    // The cast gives null both when there is nothing to reuse and when the reused cell is of
    // another type, and a new cell is made in either case.
    if (!cell) {
        cell = makeCell();
        cell->setReuseIdentifier(identifier);
    }
    configureCell(cell, gridItemAtIndex(path.row), path.row);
    return cell;
}

bool KREditableCollectionViewController::implements(ui::CollectionDelegate::Call call) const
{
    using Call = ui::CollectionDelegate::Call;
    // The delegate methods that the grid may call; an override added later has to be listed here
    // as well.
    return call == Call::DidSelectItem || call == Call::SizeForItem || call == Call::InsetForSection
        || call == Call::InteritemSpacing;
}

QMarginsF KREditableCollectionViewController::insetForSection(ui::CollectionView &, ui::FlowLayout &, int)
{
    const double side = KRGridModel::sideInset(view()->width(), cellSize().width());
    return QMarginsF(side, 0, side, 0);
}

// Selection and editing

void KREditableCollectionViewController::setEditing(bool editing, bool)
{
    // Edit mode is entered and left with nothing selected, so a selection meant to survive the
    // switch must be made after this call.
    clearSelection();
    m_editing = editing;
}

QList<int> KREditableCollectionViewController::indexSetForSelection()
{
    QList<int> indexes;
    for (const ui::IndexPath &path : collectionView()->indexPathsForSelectedItems())
        indexes.append(path.row);
    // Sorted here, so callers get ascending rows whatever order the grid reports its selection in.
    // The section is dropped because the controller builds its paths with section 0.
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

void KREditableCollectionViewController::clearSelection()
{
    collectionView()->selectItem(std::nullopt, true);
}

void KREditableCollectionViewController::selectItemAtIndex(int index)
{
    collectionView()->selectItem(ui::IndexPath {0, index}, false, ui::CollectionView::ScrollPosition::Top);
}

void KREditableCollectionViewController::selectItemsAtIndexes(const QList<int> &indexes)
{
    QList<int> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    // Each selection also asks to scroll its item to the top, so the highest index decides where
    // the grid ends up.
    for (int index : sorted)
        selectItemAtIndex(index);
}

void KREditableCollectionViewController::didSelectItem(ui::CollectionView &view, ui::IndexPath path)
{
    // While editing, a tap just changes the selection. Otherwise it acts on the item, and the
    // selection is dropped afterwards so that no cell stays marked.
    if (m_editing)
        return;
    selectedCellAtIndex(path.row);
    view.selectItem(std::nullopt);
}

// Changing cells

QList<ui::IndexPath> KREditableCollectionViewController::indexPathsForIndexSet(const QList<int> &indexes)
{
    QList<int> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    QList<ui::IndexPath> paths;
    for (int index : sorted)
        paths.append({0, index});
    return paths;
}

void KREditableCollectionViewController::reloadVisibleItems()
{
    collectionView()->reloadItems(collectionView()->indexPathsForVisibleItems());
}

void KREditableCollectionViewController::reloadItemAtIndex(int index)
{
    reloadItemsAtIndices({index});
}

void KREditableCollectionViewController::reloadItemsAtIndices(const QList<int> &indexes)
{
    // Cells change at once here; there is no animation to switch off.
    collectionView()->performBatchUpdates([&] { collectionView()->reloadItems(indexPathsForIndexSet(indexes)); });
}

void KREditableCollectionViewController::deleteItemsAtIndices(const QList<int> &indexes)
{
    changeItems(QStringLiteral("delete"), [&] { collectionView()->deleteItems(indexPathsForIndexSet(indexes)); });
}

void KREditableCollectionViewController::insertItemsAtIndices(const QList<int> &indexes)
{
    changeItems(QStringLiteral("insert"), [&] { collectionView()->insertItems(indexPathsForIndexSet(indexes)); });
}

// Runs a deletion or insertion that may disagree with the current item count. Only
// UpdateInconsistency is handled, by reloading the whole grid from the items; other exceptions
// pass on to the caller.
void KREditableCollectionViewController::changeItems(const QString &what, const std::function<void()> &change)
{
    // The caller never sees the grid's complaint: it is logged and the grid shows what the items are now.
    try {
        change();
    } catch (const ui::UpdateInconsistency &exception) {
        KRLog(QStringLiteral("EXCEPTION on %1 - %2").arg(what, QString::fromStdString(exception.what())));
        collectionView()->reloadData();
    }
}

// Dragging

bool KREditableCollectionViewController::implements(ui::ReorderableFlowLayoutDelegate::Call call) const
{
    using Call = ui::ReorderableFlowLayoutDelegate::Call;
    return call == Call::CanMoveItem || call == Call::DraggingThumbnail || call == Call::WillMoveItem
        || call == Call::DidBeginDragging || call == Call::DidEndDragging;
}

bool KREditableCollectionViewController::canMoveItem(ui::CollectionView &view, std::optional<ui::IndexPath> path)
{
    if (!path)
        return false;
    // Starting a drag turns editing on. This has to come before the item is selected below,
    // because setEditing clears the selection.
    if (!m_editing)
        setEditing(true, false);
    // An item that is already selected brings the rest of the selection along; any other item
    // joins it first.
    if (!view.indexPathsForSelectedItems().contains(*path))
        view.selectItem(*path);
    return true;
}

// Builds the widget that follows the finger from the thumbnails of at most five selected items. It
// has no parent, so it passes to the caller, and it is null if no cell could lend a thumbnail.
QWidget *KREditableCollectionViewController::draggingThumbnail(ui::CollectionView &view, ui::IndexPath path)
{
    QList<ui::IndexPath> paths = view.indexPathsForSelectedItems();
    // The dragged item goes first, since the first thumbnail sets the widget's frame and stays on
    // top. Position 0 needs no move, and -1 means the item is not selected.
    if (const qsizetype at = paths.indexOf(path); at > 0)
        paths.move(at, 0);
    QWidget *floating = nullptr;
    QPointF origin;
    for (qsizetype i = 0; i < std::min<qsizetype>(5, paths.size()); ++i) {
        ui::CollectionViewCell *made = cellForItem(view, paths[i]);
        const QRectF frame = view.frameForItem(paths[i]);
        if (auto *cell = qobject_cast<KREditableCollectionViewCell *>(made)) {
            ui::ImageView *thumbnail = cell->thumbnailView();
            const QRect thumbnailFrame = thumbnail->geometry();
            if (!floating) {
                floating = new QWidget;
                floating->setGeometry(frame.toAlignedRect());
                origin = frame.topLeft();
                thumbnail->setParent(floating);
                thumbnail->setGeometry(thumbnailFrame);
            } else {
                thumbnail->setParent(floating);
                // Keeps the thumbnails as far apart as their cells are in the grid. With the first
                // cell at (220, 0) and this one at (20, 300), the thumbnail shifts by (-200, 300).
                thumbnail->setGeometry(thumbnailFrame.translated((frame.topLeft() - origin).toPoint()));
                thumbnail->lower();
            }
            // setParent hides a widget, so it has to be shown again.
            thumbnail->show();
        }
        // The cell only lent its thumbnail.
        made->hide();
        // The thumbnail now belongs to the floating widget and outlives the cell that made it.
        made->deleteLater();
    }
    return floating;
}

void KREditableCollectionViewController::didBeginDragging(
    ui::CollectionView &view, ui::ReorderableFlowLayout &layout, ui::IndexPath path)
{
    // The selection is read here, before it is cleared below. From now on the model holds it, and
    // didEndDragging asks the model for it. The result lists the items to take out of the grid
    // during the drag; when it is empty the grid stays as it is.
    const QList<int> others = m_model.beginReorder(gridItemsArray(), indexSetForSelection(), path.row);
    if (others.isEmpty())
        return;
    // With the others taken out the grid is shorter, so a dragged row beyond the last one shown is
    // pulled back before the deletion.
    if (auto dragged = layout.draggedIndexPath(); dragged && dragged->row > m_model.clampToShown(dragged->row))
        layout.setDraggedIndexPath(ui::IndexPath {0, m_model.clampToShown(dragged->row)});
    view.selectItem(std::nullopt);
    view.performBatchUpdates([&] { view.deleteItems(indexPathsForIndexSet(others)); });
}

void KREditableCollectionViewController::didEndDragging(
    ui::CollectionView &view, ui::ReorderableFlowLayout &, std::optional<ui::IndexPath> path)
{
    view.performBatchUpdates(
        [&] {
            // Read before endReorder, which closes the drag and may change what the model holds.
            const bool several = m_model.selectedIndices().size() > 1;
            const KRGridModel::Reorder drop = m_model.endReorder(path ? path->row : KRGridModel::NotFound);
            // The items are moved before the removed cells are inserted again, so the grid counts
            // and fills them from the new order. A drop without a path is passed on as NotFound.
            if (drop.moved)
                moveGridItemsAtIndexes(drop.movedFrom, drop.to);
            if (several)
                view.insertItems(indexPathsForIndexSet(drop.inserted));
        },
        [this, alive = weak_from_this()](bool) {
            // The batch may finish after the controller is gone, so the weak pointer is checked
            // before any member is touched.
            if (alive.expired())
                return;
            reloadVisibleItems();
            // Selected after the reload, so the marks go on the refreshed cells.
            for (int index : m_model.selectedIndices())
                collectionView()->selectItem(ui::IndexPath {0, index});
        });
}

// Zoom

void KREditableCollectionViewController::createZoomedView()
{
    QWidget *root = view();
    m_zoomedView = new ui::ScrollView(root);
    m_zoomedView->setGeometry(root->rect());
    auto *imageView = new ui::ImageView({}, m_zoomedView->contentView());
    imageView->setContentMode(ui::ImageView::ContentMode::Fill);
    imageView->setGeometry(root->rect());
    m_zoomedView->setContentSize(root->size());
    m_zoomedView->show();
    m_zoomedBackgroundView = new QWidget(root);
    m_zoomedBackgroundView->setGeometry(root->rect());
    m_zoomedBackgroundView->setAutoFillBackground(true);
    ui::setBackgroundColor(*m_zoomedBackgroundView, ui::backgroundColor(*m_collectionView->viewport()));
    // Starts invisible; zoomImage fades it in, while zoomOutImage sets it to opaque first.
    ui::setAlpha(*m_zoomedBackgroundView, 0);
    m_zoomedBackgroundView->show();
    // The backdrop was created after the scroll view and would otherwise cover it.
    m_zoomedBackgroundView->stackUnder(m_zoomedView);
}

// Makes a hidden cell on the item's frame, so its thumbnail can be measured even if the grid had
// no cell for it. The caller must delete the cell. A row out of range or a cell of another type
// gives null.
KREditableCollectionViewCell *KREditableCollectionViewController::sourceCellAtIndexPath(ui::IndexPath path)
{
    ui::CollectionView &view = *collectionView();
    if (path.row < 0 || path.row >= view.numberOfItems())
        return nullptr;
    // Scrolling comes first because centerPointForCell subtracts the content offset, and the zoom
    // should start or end at a place on screen.
    if (!view.indexPathsForVisibleItems().contains(path))
        view.scrollToItem(path, ui::CollectionView::ScrollPosition::CenteredVertically);
    ui::CollectionViewCell *made = cellForItem(view, path);
    made->hide();
    made->setGeometry(view.frameForItem(path).toAlignedRect());
    auto *cell = qobject_cast<KREditableCollectionViewCell *>(made);
    if (!cell)
        made->deleteLater();
    return cell;
}

// Turns grid coordinates into the view's. A cell at y 900 whose thumbnail is centred at 100 lands
// at y 300 when the grid is scrolled by 700. x needs no such step, as scrolling is taken to be
// vertical only.
QPointF KREditableCollectionViewController::centerPointForCell(KREditableCollectionViewCell *cell)
{
    const QRectF thumbnail = cell->thumbnailView()->geometry();
    return QPointF(
        cell->x() + thumbnail.center().x(), cell->y() + thumbnail.center().y() - collectionView()->contentOffset().y());
}

// Gives the scale and centre at which the zoomed image covers the cell's thumbnail. A 192 by 144
// thumbnail and a fitted size of 768 by 576 give 0.25. Without a cell the image shrinks to a
// hundredth at the middle of the top edge.
std::pair<double, QPointF> KREditableCollectionViewController::thumbnailPlacement(int cellIndex, QSizeF fitted)
{
    std::pair<double, QPointF> placement {0.01, QPointF(QRectF(view()->rect()).center().x(), 0)};
    if (KREditableCollectionViewCell *cell = sourceCellAtIndexPath({0, cellIndex})) {
        const QSizeF thumbnail = cell->thumbnailView()->size();
        placement = {std::min(thumbnail.width() / fitted.width(), thumbnail.height() / fitted.height()),
            centerPointForCell(cell)};
        cell->deleteLater();
    }
    return placement;
}

void KREditableCollectionViewController::zoomImage(const ui::Image &image, int cellIndex, ZoomCompletion completion)
{
    // Nothing to show counts as finished, whereas an image that cannot be fitted reports false.
    if (image.isNull()) {
        finish(completion, true);
        return;
    }
    QWidget *root = view();
    const auto fitted = KRGridModel::fittedSize(root->width(), image.size());
    if (!fitted) {
        finish(completion, false);
        return;
    }
    if (!m_zoomedView)
        createZoomedView();
    m_zoomedView->setContentSize(fitted->toSize());
    if (auto *imageView = m_zoomedView->contentView()->findChild<ui::ImageView *>()) {
        imageView->setGeometry(QRect(QPoint(), fitted->toSize()));
        imageView->setImage(image);
    }
    const auto [scale, start] = thumbnailPlacement(cellIndex, *fitted);
    double barBottom = 0;
    if (ui::NavigationController *navigation = navigationController())
        barBottom = ui::frame(*navigation->navigationBar()).bottom() + 1;
    // The area includes the bar's height above the view. With barBottom at 64 and a 400 by 800
    // view it runs from -64 to 800, so its centre is (200, 368).
    const QRectF area(0, -barBottom, root->width(), root->height() + barBottom);
    const QPointF target = area.center();
    // Zero unless the image is taller than the area; 1000 in an area of 864 gives -68, the shift
    // that shows its middle.
    const double offsetY = fitted->height() > area.height() ? (area.height() - fitted->height()) / 2 : 0;
    ui::setFrame(*m_zoomedView, scaledAround(*fitted, scale, start));
    QPointer<ui::ScrollView> zoomed = m_zoomedView;
    QPointer<QWidget> backdrop = m_zoomedBackgroundView;
    const QSizeF size = *fitted;
    // The first phase carries the image to the centre at thumbnail size while the backdrop fades
    // in, and the second enlarges it in place. The change functions capture locals by reference,
    // so they must run before animate returns.
    ui::Animations::animate(
        zoomInPhase, 0, ui::Animations::Option::CurveEaseOut,
        [&] {
            ui::setAlpha(*backdrop, 1);
            ui::setFrame(*zoomed, scaledAround(size, scale, target));
        },
        [zoomed, size, target, offsetY, completion](bool) {
            // A zoom out may have deleted the view in the meantime, in which case the second phase
            // is skipped and false reported.
            if (!zoomed) {
                finish(completion, false);
                return;
            }
            // The second phase starts as the first ends.
            ui::Animations::animate(
                zoomInPhase, 0, ui::Animations::Option::CurveEaseOut,
                [&] { ui::setFrame(*zoomed, scaledAround(size, 1.0, target)); },
                [zoomed, offsetY, completion](bool finished) {
                    if (zoomed)
                        zoomed->setProperty("zoomContentOffsetY", offsetY);
                    finish(completion, finished);
                });
        });
}

void KREditableCollectionViewController::zoomOutImage(const ui::Image &image, int cellIndex, ZoomCompletion completion)
{
    // Zooming out also works without an earlier zoom in; the views are then created just for this
    // animation.
    if (!m_zoomedView)
        createZoomedView();
    ui::setAlpha(*m_zoomedBackgroundView, 1);
    auto *imageView = m_zoomedView->contentView()->findChild<ui::ImageView *>();
    // A null image means the one already on show. If there is none either, the size cannot be
    // fitted and the call ends with false.
    const ui::Image shown = image.isNull() && imageView ? imageView->image() : image;
    const auto fitted = KRGridModel::fittedSize(view()->width(), shown.size());
    if (!fitted) {
        finish(completion, false);
        return;
    }
    ui::setFrame(*m_zoomedView, QRect(m_zoomedView->pos(), fitted->toSize()));
    if (imageView) {
        imageView->setGeometry(QRect(QPoint(), fitted->toSize()));
        imageView->setImage(shown);
    }
    // This may scroll the grid, so it is done before the animations, while the opaque backdrop is
    // set to cover the grid.
    const auto [scale, end] = thumbnailPlacement(cellIndex, *fitted);
    QPointer<ui::ScrollView> zoomed = m_zoomedView;
    QPointer<QWidget> backdrop = m_zoomedBackgroundView;
    const QSizeF size = *fitted;
    ui::Animations::animate(zoomOutPhase, 0, ui::Animations::Option::CurveEaseOut, [&] { ui::setAlpha(*backdrop, 0); });
    // Shrinking and moving overlap: one frame change, started a third of the way in.
    ui::Animations::animate(
        zoomOutPhase, zoomOutDelay, ui::Animations::Option::CurveEaseOut,
        [&] { ui::setFrame(*zoomed, scaledAround(size, scale, end)); },
        [this, alive = weak_from_this(), zoomed, backdrop, completion](bool finished) {
            // Cleanup belongs to this animation because it ends last, at 0.533 against 0.4 for the
            // fade. If the parent view has already destroyed the two views, the pointers are null
            // and delete does nothing.
            delete zoomed.data();
            delete backdrop.data();
            if (!alive.expired()) {
                // Cleared before the completion runs, so a new zoom started from there creates
                // fresh views.
                m_zoomedView = nullptr;
                m_zoomedBackgroundView = nullptr;
            }
            finish(completion, finished);
        });
}

void KREditableCollectionViewController::didReceiveMemoryWarning()
{
    KRLog(QStringLiteral("MEMORY WARNING"));
    ui::ViewController::didReceiveMemoryWarning();
}
