#pragma once

#include "Platform/UI/itemviews/FlowLayout.h"
#include "Platform/UI/kernel/ClockTimer.h"
#include "Platform/UI/kernel/GestureRecognizer.h"
#include "Platform/UI/kernel/LongPressGesture.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace ui {

class CollectionView;
class LongPressGesture;
class ReorderableFlowLayout;

// What a reorderable layout asks of its owner (the grid's data source and delegate in one). Points are in the
// collection view's content coordinates; an operation is called only when implements() says so.
class ReorderableFlowLayoutDelegate
{
public:
    enum class Call {
        CanMoveItem,
        CanMoveItemTo,
        WillMoveItem,
        DraggingThumbnail,
        WillBeginDragging,
        DidBeginDragging,
        WillEndDragging,
        DidEndDragging,
        IsDraggingToPoint,
        WillEndAtPoint,
        DidEndAtPoint
    };

    virtual ~ReorderableFlowLayoutDelegate() = default;
    virtual bool implements(Call) const { return false; }

    virtual bool canMoveItem(CollectionView &, std::optional<IndexPath>) { return true; }
    virtual bool canMoveItemTo(CollectionView &, IndexPath, IndexPath) { return true; }
    virtual void willMoveItem(CollectionView &, IndexPath, IndexPath) { }
    // The view that floats under the pointer, positioned in content coordinates; the layout takes it.
    virtual QWidget *draggingThumbnail(CollectionView &, IndexPath) { return nullptr; }
    virtual void willBeginDragging(CollectionView &, ReorderableFlowLayout &, IndexPath) { }
    virtual void didBeginDragging(CollectionView &, ReorderableFlowLayout &, IndexPath) { }
    virtual void willEndDragging(CollectionView &, ReorderableFlowLayout &, IndexPath) { }
    virtual void didEndDragging(CollectionView &, ReorderableFlowLayout &, std::optional<IndexPath>) { }
    // YES: the delegate handles the point; the floating view stays, no hover, no scrolling.
    virtual bool isDraggingToPoint(CollectionView &, ReorderableFlowLayout &, QPointF) { return false; }
    // YES: the delegate takes the drop; the drag ends at once, without the drop animation.
    virtual bool willEndAtPoint(CollectionView &, ReorderableFlowLayout &, QPointF) { return false; }
    virtual bool didEndAtPoint(CollectionView &, ReorderableFlowLayout &, QPointF) { return false; }
};

// A flow layout whose items a long press lifts and the pointer drags: a floating view follows the pointer, the
// grid scrolls at 300 points a second while the view's centre is within 50 points of an edge, the item under it
// becomes the dragged one, and the release drops the view onto the dragged item's place in 0.3 s. Timers and
// animations run on platform::Clock. Main thread only.
class ReorderableFlowLayout : public FlowLayout
{
    Q_OBJECT

public:
    static constexpr double liftDuration = 0.3;
    static constexpr double scrollSpeed = 300;
    static constexpr double scrollEdge = 50;

    ReorderableFlowLayout();
    ~ReorderableFlowLayout() override;

    void setDelegate(std::weak_ptr<ReorderableFlowLayoutDelegate> delegate) { m_delegate = std::move(delegate); }
    std::weak_ptr<ReorderableFlowLayoutDelegate> delegate() const { return m_delegate; }

    std::optional<IndexPath> draggedIndexPath() const { return m_dragged; }
    // The collection view hides the item the drag stands for (CollectionView::setItemHidden) on its own.
    void setDraggedIndexPath(std::optional<IndexPath> path);
    QWidget *floatingView() const { return m_floating; }
    // The floating view's centre, in content coordinates.
    QPointF floatingCenter() const { return m_center; }
    QPointF panTranslation() const { return m_panTranslation; }
    LongPressGesture *longPressGesture() const { return m_longPress; }

    // The gesture's route: began lifts, changed drags, ended or cancelled drops. Points in content coordinates.
    virtual void handleLongPressGesture(GestureState state, QPointF point);
    virtual void handlePanGesture(GestureState state, QPointF point, QPointF translation);
    // After each move of the floating view: the item under its centre becomes the dragged one.
    virtual void invalidateLayoutIfNecessary();

protected:
    void attach(CollectionView *view) override;
    // Ends the drag without the drop animation (the floating view goes at once).
    void clearDrag();

private:
    void updateAutoScroll();
    void scrollTick();
    void setFloatingCenter(QPointF center);

    std::weak_ptr<ReorderableFlowLayoutDelegate> m_delegate;
    QPointer<LongPressGesture> m_longPress;
    std::optional<IndexPath> m_dragged;
    QPointer<QWidget> m_floating;
    QPointF m_center;
    QPointF m_grabOffset; // floating centre minus the pointer, in the viewport
    QPointF m_pointer; // in the viewport
    QPointF m_panTranslation;
    ClockTimer m_scrollTimer;
    double m_scrollDirection = 0;
    QDateTime m_lastScroll;
};

} // namespace ui
