/*
 * Lets a long press lift an item of a flow layout and drag it to another place. attach puts the
 * gesture on the viewport and turns its states into handleLongPressGesture for lift and drop and
 * handlePanGesture for moves. Each move places the floating view, swaps the dragged index with the
 * item under its centre and starts or stops edge scrolling. m_dragged is the index the drag stands
 * for now, and m_floating is the view being carried; the drop clears m_dragged at once but keeps
 * m_floating until its animation ends.
 */
#include "Platform/UI/itemviews/ReorderableFlowLayout.h"

#include "Platform/Foundation/Time/Clock.h"
#include "Platform/UI/itemviews/CollectionView.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/LongPressGesture.h"
#include "Platform/UI/kernel/ViewGeometry.h"

#include <QLabel>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ui {

namespace {

// Seconds between ticks. It sets only the smoothness: the distance scrolled comes from the
// measured time.
const double scrollInterval = 1.0 / 60;

// Returns the delegate only if it is alive and implements the call. The caller's shared pointer
// keeps it alive while the call runs.
template<typename Call>
std::shared_ptr<ReorderableFlowLayoutDelegate> ifImplements(
    const std::weak_ptr<ReorderableFlowLayoutDelegate> &weak, Call call)
{
    auto strong = weak.lock();
    return strong && strong->implements(call) ? strong : nullptr;
}

// Scales about the centre and rounds outward to whole pixels: a 100 by 80 frame at 1.1 becomes 110
// by 88 around the same centre, give or take the rounding.
QRect scaled(const QRectF &frame, double scale)
{
    QRectF rect(0, 0, frame.width() * scale, frame.height() * scale);
    rect.moveCenter(frame.center());
    return rect.toAlignedRect();
}

} // namespace

using Call = ReorderableFlowLayoutDelegate::Call;

ReorderableFlowLayout::ReorderableFlowLayout() = default;

ReorderableFlowLayout::~ReorderableFlowLayout()
{
    // A drag may be under way. The viewport is the floating view's Qt parent, and if it has
    // already deleted the view, the QPointer is null and this does nothing.
    delete m_floating;
}

void ReorderableFlowLayout::attach(CollectionView *view)
{
    FlowLayout::attach(view);
    m_longPress = new LongPressGesture([this](GestureRecognizer &gesture) {
        CollectionView *view = collectionView();
        if (!view)
            return;
        const QPointF pointer = gesture.location(view->viewport());
        m_pointer = pointer;
        // Gesture locations are in the viewport; adding the scroll offset gives the content
        // coordinates that the handlers expect.
        const QPointF point = pointer + view->contentOffset();
        switch (gesture.state()) {
        case GestureState::Began:
            handleLongPressGesture(GestureState::Began, point);
            break;
        case GestureState::Changed:
            // The pan is only a drag's: nothing to follow before an item is lifted.
            if (m_dragged)
                handlePanGesture(GestureState::Changed, point, gesture.translation(view->viewport()));
            break;
        case GestureState::Ended:
        // A cancelled gesture drops the item where it hovers; moves already made are not undone.
        case GestureState::Cancelled:
            handleLongPressGesture(GestureState::Ended, point);
            break;
        default:
            break;
        }
    });
    m_longPress->attach(view->viewport());
}

void ReorderableFlowLayout::setDraggedIndexPath(std::optional<IndexPath> path)
{
    m_dragged = path;
}

// Keeps the centre in content coordinates but places the widget in the viewport: with the content
// scrolled by 200, a centre at y 500 puts the widget's centre at y 300.
void ReorderableFlowLayout::setFloatingCenter(QPointF center)
{
    m_center = center;
    if (m_floating && collectionView())
        setCenter(*m_floating, (center - collectionView()->contentOffset()).toPoint());
}

void ReorderableFlowLayout::handleLongPressGesture(GestureState state, QPointF point)
{
    CollectionView *view = collectionView();
    if (!view)
        return;
    auto delegate = m_delegate.lock();
    if (state == GestureState::Began) {
        const auto path = view->indexPathForItemAt(point);
        if (!path || m_dragged)
            return;
        // Asked before any drag state is set, so a refusal leaves nothing to undo.
        if (delegate && delegate->implements(Call::CanMoveItem) && !delegate->canMoveItem(*view, path))
            return;
        const QRectF frame = view->frameForItem(*path);
        QWidget *floating = nullptr;
        if (auto d = ifImplements(m_delegate, Call::DraggingThumbnail))
            floating = d->draggingThumbnail(*view, *path);
        // Without a thumbnail from the delegate, a picture of the cell stands in, taken before the
        // item is hidden. An item without a cell gets an empty label of the item's size.
        if (!floating) {
            auto *snapshot = new QLabel;
            if (CollectionViewCell *cell = view->cellForItem(*path))
                snapshot->setPixmap(cell->grab());
            snapshot->resize(frame.size().toSize());
            floating = snapshot;
        }
        setDraggedIndexPath(path);
        view->setItemHidden(path);
        m_floating = floating;
        floating->setParent(view->viewport());
        // Reparenting hides a widget in Qt, so it has to be shown again after setParent.
        floating->show();
        floating->raise();
        setFloatingCenter(frame.center());
        // Keeps the view from jumping to the pointer. A centre at (150, 150) pressed at (170, 160)
        // gives (-20, -10), so a pointer at (200, 200) puts the centre at (180, 190).
        m_grabOffset = frame.center() - point;
        m_panTranslation = {};
        if (auto d = ifImplements(m_delegate, Call::WillBeginDragging))
            d->willBeginDragging(*view, *this, *path);

        // Cells of selected items stay out of sight while the lift runs, and its completion shows
        // them again. They are held as QPointers because a cell may be deleted before then.
        QList<QPointer<CollectionViewCell>> hidden;
        for (const IndexPath &selected : view->indexPathsForSelectedItems())
            if (CollectionViewCell *cell = view->cellForItem(selected); cell && cell->isVisible()) {
                cell->hide();
                hidden.append(cell);
            }
        // Fan a stack of thumbnails out behind the front one.
        const QList<QWidget *> parts = floating->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        if (parts.size() > 1)
            for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
                // Every part is centred on the last child, the front one, and those behind it get
                // a growing rotation: 0.015 pi for the first, 0.03 pi for the second.
                ui::setCenter(*parts[i], ui::center(*parts.last()));
                parts[i]->setProperty("rotation", 0.015 * std::numbers::pi * double(i + 1));
            }
        const QPointer<QWidget> lifted = floating;
        const QRect liftedFrame = scaled(QRectF(ui::frame(*floating)), 1.1);
        Animations::animate(
            liftDuration, [&] { ui::setFrame(*floating, liftedFrame); },
            [this, hidden, lifted, path](bool) {
                for (const auto &cell : hidden)
                    if (cell)
                        cell->show();
                // By now the drag may be over or another one begun, in which case this lift is no
                // longer announced. m_dragged is preferred to the lifted path because the item may
                // have moved meanwhile.
                CollectionView *view = collectionView();
                if (!view || m_floating != lifted)
                    return;
                if (auto d = ifImplements(m_delegate, Call::DidBeginDragging))
                    d->didBeginDragging(*view, *this, m_dragged.value_or(*path));
            });
        return;
    }
    // The release of a press that lifted nothing ends here.
    if (state != GestureState::Ended || !m_floating)
        return;
    m_scrollTimer.stop();
    // The delegate takes the drop. didEndDragging comes before clearDrag, so the dragged path and
    // floating view can still be read in it; didEndAtPoint comes once they are gone.
    if (auto d = ifImplements(m_delegate, Call::WillEndAtPoint); d && d->willEndAtPoint(*view, *this, point)) {
        if (auto e = ifImplements(m_delegate, Call::DidEndDragging))
            e->didEndDragging(*view, *this, std::nullopt);
        clearDrag();
        if (auto e = ifImplements(m_delegate, Call::DidEndAtPoint))
            e->didEndAtPoint(*view, *this, point);
        return;
    }
    const std::optional<IndexPath> path = m_dragged;
    if (auto d = ifImplements(m_delegate, Call::WillEndDragging); d && path)
        d->willEndDragging(*view, *this, *path);
    // Cleared before the animation, so pointer moves no longer drag and a new press can lift an
    // item. The item itself stays hidden until the floating view arrives.
    m_dragged = std::nullopt;
    const QPointer<QWidget> floating = m_floating;
    QRectF target = path ? view->frameForItem(*path) : QRectF(ui::frame(*floating));
    target.translate(-view->contentOffset());
    Animations::animate(
        liftDuration, [&] { ui::setFrame(*floating, target.toAlignedRect()); },
        [this, floating, path](bool) {
            if (m_floating == floating) {
                delete m_floating;
                m_floating = nullptr;
            }
            CollectionView *view = collectionView();
            if (!view)
                return;
            // If another drag began during the animation, the hidden item is now that drag's and
            // must stay hidden.
            if (!m_dragged)
                view->setItemHidden(std::nullopt);
            invalidateLayout();
            if (auto d = ifImplements(m_delegate, Call::DidEndDragging))
                d->didEndDragging(*view, *this, path);
        });
}

void ReorderableFlowLayout::clearDrag()
{
    // The drag state is emptied before invalidateLayout, because that lays out the cells at once
    // and they should be placed as without a drag.
    m_scrollTimer.stop();
    setDraggedIndexPath(std::nullopt);
    if (CollectionView *view = collectionView())
        view->setItemHidden(std::nullopt);
    m_center = {};
    delete m_floating;
    m_floating = nullptr;
    invalidateLayout();
}

void ReorderableFlowLayout::handlePanGesture(GestureState state, QPointF point, QPointF translation)
{
    CollectionView *view = collectionView();
    if (!view || !m_floating || (state != GestureState::Began && state != GestureState::Changed))
        return;
    m_panTranslation = translation;
    // A delegate that handles the point, for instance a drop target outside the grid, stops the
    // move here; the floating view keeps its last position.
    if (auto d = ifImplements(m_delegate, Call::IsDraggingToPoint); d && d->isDraggingToPoint(*view, *this, point))
        return;
    setFloatingCenter(point + m_grabOffset);
    invalidateLayoutIfNecessary();
    updateAutoScroll();
}

void ReorderableFlowLayout::invalidateLayoutIfNecessary()
{
    CollectionView *view = collectionView();
    if (!view || !m_dragged)
        return;
    // The view's centre decides, not the pointer. Over the dragged item's own place nothing
    // changes, so the order does not flip back and forth after a swap.
    const auto path = view->indexPathForItemAt(m_center);
    if (!path || path == m_dragged)
        return;
    if (auto d = ifImplements(m_delegate, Call::CanMoveItemTo); d && !d->canMoveItemTo(*view, *m_dragged, *path))
        return;
    const IndexPath from = *m_dragged;
    // Updated before the delegate and the batch run, so that what they call back into sees the new
    // index; from keeps the old one for the deletion.
    m_dragged = path;
    if (auto d = ifImplements(m_delegate, Call::WillMoveItem))
        d->willMoveItem(*view, from, *path);
    view->performBatchUpdates([&] {
        view->deleteItems({from});
        view->insertItems({*path});
    });
    // The hidden item is known by its index, which the move has just changed.
    view->setItemHidden(m_dragged);
}

void ReorderableFlowLayout::updateAutoScroll()
{
    CollectionView *view = collectionView();
    const double y = m_center.y() - view->contentOffset().y();
    const double height = view->viewport()->height();
    // In a viewport 600 high, a centre at y 30 scrolls up, one at 580 scrolls down and one at 300
    // stops the scrolling.
    m_scrollDirection = y < scrollEdge ? -1 : y > height - scrollEdge ? 1 : 0;
    if (m_scrollDirection == 0)
        m_scrollTimer.stop();
    else if (!m_scrollTimer.isActive()) {
        // Counted from the start of the timer; otherwise the first tick would also scroll for the
        // time spent away from the edge.
        m_lastScroll = platform::Clock::now();
        m_scrollTimer.startRepeating(scrollInterval, [this] { scrollTick(); });
    }
}

void ReorderableFlowLayout::scrollTick()
{
    CollectionView *view = collectionView();
    if (!view || !m_floating) {
        m_scrollTimer.stop();
        return;
    }
    // By the time that passed, however the ticks fell.
    const QDateTime now = platform::Clock::now();
    // At 300 points a second, a tick after 16 ms scrolls 4.8 points and a late one after 50 ms
    // scrolls 15.
    const double elapsed = double(m_lastScroll.msecsTo(now)) / 1000;
    m_lastScroll = now;
    const double before = view->contentOffset().y();
    view->setContentOffset({0, before + m_scrollDirection * scrollSpeed * elapsed});
    // Read back from the view, which may stop short at the end of the content. When nothing moved
    // the timer stops; a later pan near an edge starts it again.
    const double moved = view->contentOffset().y() - before;
    if (moved == 0) {
        m_scrollTimer.stop();
        return;
    }
    // The pointer stays; the content under it moves.
    setFloatingCenter(m_center + QPointF(0, moved));
    // Scrolling brings other items under a resting pointer, and no pan event arrives to check for
    // them.
    invalidateLayoutIfNecessary();
}

} // namespace ui
