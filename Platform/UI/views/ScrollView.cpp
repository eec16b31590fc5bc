/*
 * Wraps QScrollArea with a content size, an offset, timed animation and paging. The scroll bars
 * hold the offset, so moves by user or code pass through them and reach the delegate as didScroll.
 * Wheel and scroll bar input ends in userScrollEnded, which either reports the rest at once or,
 * with paging, goes through settle to the nearest page. Animations and page snaps share one timer,
 * and m_snapping tells its last tick which end to report. The delegate is held weakly and locked
 * for each call.
 */
#include "Platform/UI/views/ScrollView.h"

#include "Platform/Foundation/Time/Clock.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ui {

ScrollView::ScrollView(QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The content keeps the size given by setContentSize instead of following the viewport.
    setWidgetResizable(false);
    auto *content = new QWidget;
    content->resize(0, 0);
    setWidget(content);
    const auto scrolled = [this] {
        if (auto delegate = m_delegate.lock(); delegate && delegate->implements(ScrollViewDelegate::Call::DidScroll))
            delegate->didScroll(*this);
    };
    // Each bar reports for itself, so a move along both axes calls didScroll twice, the first time
    // with only the horizontal part changed.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, scrolled);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, scrolled);
    connect(horizontalScrollBar(), &QScrollBar::sliderReleased, this, &ScrollView::userScrollEnded);
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, &ScrollView::userScrollEnded);
}

QSize ScrollView::contentSize() const
{
    return widget()->size();
}

void ScrollView::setContentSize(const QSize &size)
{
    widget()->resize(size);
}

QPoint ScrollView::contentOffset() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QPoint ScrollView::clamped(const QPoint &offset) const
{
    // Content smaller than the viewport leaves room 0, not a negative bound. Content of 300 x 1000
    // in a 320 x 400 viewport gives room 0 x 600, so (50, 700) becomes (0, 600).
    const QSize room = (contentSize() - viewport()->size()).expandedTo(QSize(0, 0));
    return QPoint(std::clamp(offset.x(), 0, room.width()), std::clamp(offset.y(), 0, room.height()));
}

void ScrollView::applyOffset(const QPoint &offset)
{
    horizontalScrollBar()->setValue(offset.x());
    verticalScrollBar()->setValue(offset.y());
}

void ScrollView::setContentOffset(const QPoint &offset, bool animated)
{
    // A new offset replaces a running animation, which then never reports its end.
    m_animation.stop();
    const QPoint target = clamped(offset);
    const QPoint from = contentOffset();
    if (!animated || target == from) {
        applyOffset(target);
        return;
    }
    const QDateTime start = platform::Clock::now();
    m_animation.startRepeating(1.0 / 60.0, [this, from, target, start] {
        // Progress comes from elapsed time, not from counting ticks, so late ticks skip ahead
        // instead of lengthening the move. After 75 ms t is 0.25 and eased 0.125, so a move from 0
        // to 400 stands at 50. The cap at 1 makes the last step land on the target.
        const double t
            = std::min(1.0, double(start.msecsTo(platform::Clock::now())) / 1000.0 / kScrollAnimationDuration);
        const double eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(t);
        const QPointF at = QPointF(from) + (QPointF(target) - QPointF(from)) * eased;
        applyOffset(QPoint(int(std::lround(at.x())), int(std::lround(at.y()))));
        if (t < 1.0)
            return;
        // The timer and flag are reset before the delegate is called, so an animation it starts
        // from its callback is not stopped here.
        m_animation.stop();
        const bool snapped = m_snapping;
        m_snapping = false;
        // A paging snap is the end of the user's scrolling, not an animation asked for.
        if (auto delegate = m_delegate.lock()) {
            if (snapped && delegate->implements(ScrollViewDelegate::Call::DidEndDecelerating))
                delegate->didEndDecelerating(*this);
            else if (!snapped && delegate->implements(ScrollViewDelegate::Call::DidEndScrollingAnimation))
                delegate->didEndScrollingAnimation(*this);
        }
    });
}

void ScrollView::scrollRectToVisible(const QRect &rect, bool animated)
{
    QPoint offset = contentOffset();
    const QSize view = viewport()->size();
    // The far edge is handled before the near one, so a rect larger than the viewport ends up with
    // its left and top in view. QRect's right is the last pixel inside, hence the + 1: a rect at x
    // 150, 20 wide, in a view 100 wide gives 169 + 1 - 100 = 70.
    if (rect.right() >= offset.x() + view.width())
        offset.setX(rect.right() + 1 - view.width());
    if (rect.left() < offset.x())
        offset.setX(rect.left());
    if (rect.bottom() >= offset.y() + view.height())
        offset.setY(rect.bottom() + 1 - view.height());
    if (rect.top() < offset.y())
        offset.setY(rect.top());
    setContentOffset(offset, animated);
}

void ScrollView::setScrollEnabled(bool enabled)
{
    m_scrollEnabled = enabled;
    // Hiding the bars takes them from the user, but their values still change, so setContentOffset
    // keeps working.
    const Qt::ScrollBarPolicy policy = enabled ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
}

void ScrollView::wheelEvent(QWheelEvent *event)
{
    if (!m_scrollEnabled) {
        // An ignored event goes on to the parent widget, so an enclosing scroller can take it.
        event->ignore();
        return;
    }
    m_animation.stop();
    QScrollArea::wheelEvent(event);
    // The wheel has no release event, so a pause stands for the end; each further turn starts the
    // wait again.
    m_settle.start(kWheelSettleTime, [this] { userScrollEnded(); });
}

void ScrollView::keyPressEvent(QKeyEvent *event)
{
    if (!m_scrollEnabled) {
        event->ignore();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

void ScrollView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    if (m_paging)
        applyOffset(clamped(contentOffset()));
}

void ScrollView::userScrollEnded()
{
    // A slider release can come while a wheel pause is still pending; stopping it avoids a second
    // report for the same scrolling.
    m_settle.stop();
    if (m_paging) {
        settle();
        return;
    }
    if (auto delegate = m_delegate.lock();
        delegate && delegate->implements(ScrollViewDelegate::Call::DidEndDecelerating))
        delegate->didEndDecelerating(*this);
}

// Moves to the nearest whole page, then reports the end of deceleration.
void ScrollView::settle()
{
    const QSize page = viewport()->size();
    const QPoint offset = contentOffset();
    // In pages of 300, 440 rounds to 300 and 460 to 600. The clamp that follows may stop short of
    // a whole page: content of 800 ends at offset 500. A size of 0 leaves the value alone and
    // avoids dividing by it.
    const auto nearest
        = [](int value, int size) { return size > 0 ? int(std::lround(double(value) / size)) * size : value; };
    const QPoint target = clamped(QPoint(nearest(offset.x(), page.width()), nearest(offset.y(), page.height())));
    // Already in place: no animation will run, so the end is reported from here.
    if (target == offset) {
        if (auto delegate = m_delegate.lock();
            delegate && delegate->implements(ScrollViewDelegate::Call::DidEndDecelerating))
            delegate->didEndDecelerating(*this);
        return;
    }
    // Set before the animation starts, so that its last tick reports didEndDecelerating rather
    // than didEndScrollingAnimation.
    m_snapping = true;
    setContentOffset(target, true);
}

} // namespace ui
