/*
 * Paints an on/off track and slides a child widget over it as the knob. The checked state of
 * QAbstractButton is the one record of on or off, and the knob's place and the track's colour
 * follow from it. On a click the base class flips the state and the handler here then moves the
 * knob and sends actions, while setOn does the flip itself and sends none.
 */
#include "Platform/UI/views/Switch.h"

#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/ViewGeometry.h"

#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

constexpr double kSlideDuration = 0.25;

class Knob : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor(0, 0, 0, 40));
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

} // namespace

Switch::Switch(QWidget *parent)
    : QAbstractButton(parent)
    , m_knob(new Knob(this))
{
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without this the knob would take the presses that land on it, and the switch would miss
    // them.
    m_knob->setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(sizeHint());
    // A hidden widget gets its resize event only when it is shown, so the knob is placed by hand
    // here.
    m_knob->setGeometry(knobFrame(false));
    connect(this, &QAbstractButton::pressed, this, [this] { sendActions(Event::TouchDown); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        moveKnob(true);
        update();
        sendActions(Event::ValueChanged);
        sendActions(Event::TouchUpInside);
    });
}

void Switch::setOn(bool on, bool animated)
{
    if (on == isChecked())
        return;
    setChecked(on);
    moveKnob(animated);
    update();
}

void Switch::setOnTintColor(const QColor &color)
{
    m_onTint = color;
    update();
}

QRect Switch::knobFrame(bool on) const
{
    // At the size hint of 51 by 31 the side is 27, so x is 2 when off and 51 - 27 - 2 = 22 when
    // on. The floor of 0 keeps a very low switch from giving a negative size.
    const int side = std::max(0, height() - 4);
    return QRect(on ? width() - side - 2 : 2, 2, side, side);
}

void Switch::moveKnob(bool animated)
{
    const QRect target = knobFrame(isChecked());
    if (animated)
        Animations::animate(kSlideDuration, [this, target] { setFrame(*m_knob, target); });
    else
        setFrame(*m_knob, target);
}

void Switch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2.0;
    QColor fill = isChecked() ? m_onTint : QColor(229, 229, 234);
    if (!isEnabled())
        fill.setAlphaF(0.5);
    painter.setPen(isChecked() ? Qt::NoPen : QPen(QColor(0, 0, 0, 30)));
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
}

void Switch::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    moveKnob(false);
}

} // namespace ui
