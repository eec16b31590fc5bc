/*
 * Folds layout requests into one queued pass, maps rectangles between widgets through global
 * coordinates and hands paint events to draw. Resizes request layout too, so layoutSubviews
 * doesn't run inside the resize event.
 */
#include "Platform/UI/kernel/View.h"

#include "Platform/UI/kernel/GestureRecognizer.h"

#include <QPaintEvent>
#include <QPainter>

namespace ui {

View::View(QWidget *parent)
    : QWidget(parent)
{ }

View::~View() = default;

QRect View::convertRectTo(const QRect &rect, const QWidget *view) const
{
    // Only the corner is mapped and the size kept; a null `view` means global coordinates.
    const QPoint global = mapToGlobal(rect.topLeft());
    return QRect(view ? view->mapFromGlobal(global) : global, rect.size());
}

QRect View::convertRectFrom(const QRect &rect, const QWidget *view) const
{
    return QRect(mapFromGlobal(view ? view->mapToGlobal(rect.topLeft()) : rect.topLeft()), rect.size());
}

QSize View::sizeThatFits(const QSize &) const
{
    return sizeHint().isValid() ? sizeHint() : size();
}

void View::setNeedsLayout()
{
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    QMetaObject::invokeMethod(this, &View::layoutIfNeeded, Qt::QueuedConnection);
}

void View::layoutIfNeeded()
{
    if (!m_layoutPending)
        return;
    // Cleared first, so a setNeedsLayout made within layoutSubviews queues another pass instead of
    // being lost.
    m_layoutPending = false;
    layoutSubviews();
}

void View::addGestureRecognizer(GestureRecognizer *recognizer)
{
    recognizer->attach(this);
}

void View::removeGestureRecognizer(GestureRecognizer *recognizer)
{
    // A recognizer attached to another view is left alone; one of this view's is deleted, so the
    // caller's pointer is dead afterwards.
    if (recognizer && recognizer->view() == this)
        delete recognizer;
}

QList<GestureRecognizer *> View::gestureRecognizers() const
{
    return findChildren<GestureRecognizer *>(QString(), Qt::FindDirectChildrenOnly);
}

void View::draw(QPainter &, const QRect &) { }

void View::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    setNeedsLayout();
}

void View::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    draw(painter, event->rect());
}

} // namespace ui
