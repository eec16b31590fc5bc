/*
 * Paints a faint track over the whole view and the tint over its left part, so progress 0.25 at a
 * width of 150 fills 37.5 pixels.
 */
#include "Platform/UI/views/ProgressView.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ui {

ProgressView::ProgressView(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressView::setProgress(double progress, bool)
{
    // NaN is caught first because std::clamp would return it unchanged.
    m_progress = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    update();
}

void ProgressView::setProgressTintColor(const QColor &color)
{
    m_tint = color;
    update();
}

void ProgressView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 30));
    painter.fillRect(QRectF(0, 0, width() * m_progress, height()), m_tint);
}

} // namespace ui
