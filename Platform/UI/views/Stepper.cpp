/*
 * Turns a held mouse button into steps of the value and paints the two halves. A press picks the
 * direction, steps once and starts m_repeat, which calls step() until the release or until the
 * value can move no further. m_direction is nonzero while a press is being served and also tells
 * the painter which half to darken. Handlers run by sendActions may delete the stepper, so the
 * mouse handlers check a QPointer before they touch members again.
 */
#include "Platform/UI/views/Stepper.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace ui {

Stepper::Stepper(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(sizeHint());
}

void Stepper::setValue(double value)
{
    // std::clamp needs its lower bound not to exceed the upper one, and limits set one at a time
    // can cross for a moment. With minimum 120 and maximum still 100, the value becomes 120.
    m_value = std::clamp(value, m_minimum, std::max(m_minimum, m_maximum));
    update();
}

void Stepper::setMinimumValue(double minimum)
{
    m_minimum = minimum;
    setValue(m_value);
}

void Stepper::setMaximumValue(double maximum)
{
    m_maximum = maximum;
    setValue(m_value);
}

void Stepper::setStepValue(double step)
{
    // A zero or negative step is ignored and the earlier one kept, so m_direction alone decides
    // which way the value goes.
    if (step > 0.0)
        m_step = step;
}

void Stepper::setWraps(bool wraps)
{
    m_wraps = wraps;
    update();
}

bool Stepper::canDecrement() const
{
    return isEnabled() && (m_wraps || m_value > m_minimum);
}

bool Stepper::canIncrement() const
{
    return isEnabled() && (m_wraps || m_value < m_maximum);
}

QRect Stepper::decrementRect() const
{
    return QRect(0, 0, width() / 2, height());
}

QRect Stepper::incrementRect() const
{
    // Takes the odd pixel: at width 95 the left half is 47 wide and this one 48, with no gap
    // between them.
    return QRect(width() / 2, 0, width() - width() / 2, height());
}

void Stepper::step()
{
    // With limits 0 to 100, step 30 and value 90, next is 120: wrapping gives 0, and without it
    // the clamp below gives 100. Wrapping lands on the opposite limit and does not carry the
    // remainder over.
    double next = m_value + m_direction * m_step;
    if (m_wraps) {
        if (next > m_maximum)
            next = m_minimum;
        else if (next < m_minimum)
            next = m_maximum;
    }
    next = std::clamp(next, m_minimum, m_maximum);
    // At a limit the repeat ends and nothing is sent, but m_direction stays set so that the
    // release still sends its touch-up.
    if (next == m_value) {
        m_repeat.stop();
        return;
    }
    m_value = next;
    update();
    // Sending comes last because a handler may delete the stepper.
    if (m_continuous)
        sendActions(Event::ValueChanged);
    else
        m_changedWhileHeld = true;
}

void Stepper::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_direction != 0)
        return;
    const QPoint at = event->position().toPoint();
    if (decrementRect().contains(at) && canDecrement())
        m_direction = -1;
    else if (incrementRect().contains(at) && canIncrement())
        m_direction = 1;
    else
        return;
    m_changedWhileHeld = false;
    QPointer<Stepper> alive(this);
    sendActions(Event::TouchDown);
    if (!alive)
        return;
    step();
    // The direction is tested again because a handler may have run an event loop in which the
    // release already came. A repeat started then would have no release to stop it.
    if (alive && m_autorepeat && m_direction != 0)
        m_repeat.startRepeating(
            kRepeatInterval, [this] { step(); }, kRepeatDelay);
}

void Stepper::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_direction == 0)
        return;
    m_repeat.stop();
    m_direction = 0;
    update();
    QPointer<Stepper> alive(this);
    // valueChanged goes out before the touch-up, so a handler that closes an undo step on touch-up
    // has the final value.
    if (m_changedWhileHeld)
        sendActions(Event::ValueChanged);
    if (alive)
        sendActions(rect().contains(event->position().toPoint()) ? Event::TouchUpInside : Event::TouchUpOutside);
}

void Stepper::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint(57, 136, 200);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(tint);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 4, 4);
    painter.drawLine(QPointF(width() / 2.0, 0), QPointF(width() / 2.0, height()));
    const auto drawSign = [&](const QRect &half, bool plus, bool enabled, bool pressed) {
        if (pressed)
            painter.fillRect(half.adjusted(1, 1, -1, -1), QColor(tint.red(), tint.green(), tint.blue(), 50));
        painter.setPen(QPen(enabled ? tint : QColor(tint.red(), tint.green(), tint.blue(), 90), 1.5));
        const QPointF c = QRectF(half).center();
        painter.drawLine(c - QPointF(6, 0), c + QPointF(6, 0));
        if (plus)
            painter.drawLine(c - QPointF(0, 6), c + QPointF(0, 6));
    };
    drawSign(decrementRect(), false, canDecrement(), m_direction < 0);
    drawSign(incrementRect(), true, canIncrement(), m_direction > 0);
}

} // namespace ui
