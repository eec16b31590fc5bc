/*
 * Draws a ring of twelve spokes whose opacity fades around the circle, and turns it by moving a
 * phase on each timer tick. Starting and stopping control the timer and the visibility, while
 * painting reads just the phase, colour and size.
 */
#include "Platform/UI/views/ActivityIndicator.h"

#include <QPainter>

namespace ui {

namespace {
constexpr int kSpokes = 12;
}

ActivityIndicator::ActivityIndicator(Style style, QWidget *parent)
    : QWidget(parent)
    , m_style(style)
{
    // Picks the colour for the style, which the initialiser list leaves unset.
    setStyle(style);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // An explicit hide keeps the indicator hidden when its parent is shown.
    setVisible(false);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ActivityIndicator::startAnimating()
{
    if (m_animating)
        return;
    m_animating = true;
    setVisible(true);
    // Twelve ticks of 1/12 make one full turn. The phase is not reset, so a restart goes on from
    // where it stopped.
    m_ticks.startRepeating(1.0 / kSpokes, [this] {
        m_phase = (m_phase + 1) % kSpokes;
        update();
    });
}

void ActivityIndicator::stopAnimating()
{
    m_animating = false;
    m_ticks.stop();
    if (m_hidesWhenStopped)
        setVisible(false);
}

void ActivityIndicator::setHidesWhenStopped(bool hides)
{
    m_hidesWhenStopped = hides;
    if (!m_animating)
        setVisible(!hides);
}

void ActivityIndicator::setStyle(Style style)
{
    m_style = style;
    m_color = style == Style::Gray ? QColor(Qt::gray) : QColor(Qt::white);
    updateGeometry();
    update();
}

void ActivityIndicator::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QSize ActivityIndicator::sizeHint() const
{
    return m_style == Style::WhiteLarge ? QSize(37, 37) : QSize(20, 20);
}

void ActivityIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kSpokes; ++i) {
        QColor spoke = m_color;
        // Opacity runs from 0.25 to 1.0. At phase 3, spoke 3 gives 0 and is faintest, while spoke
        // 2 gives (2 + 12 - 3) % 12 = 11 and is fully opaque.
        spoke.setAlphaF(float(0.25 + 0.75 * ((i + kSpokes - m_phase) % kSpokes) / double(kSpokes - 1)));
        painter.setPen(QPen(spoke, side / 10.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -side * 0.25), QPointF(0, -side * 0.45));
        painter.rotate(360.0 / kSpokes);
    }
}

} // namespace ui
