/*
 * Paints an image scaled and centred by content mode. imageRect() does the geometry for both
 * painting and callers, and the tint is applied at each paint.
 */
#include "Platform/UI/views/ImageView.h"

#include <QPainter>

namespace ui {

ImageView::ImageView(const Image &image, QWidget *parent)
    : QWidget(parent)
    , m_image(image)
{ }

void ImageView::setImage(const Image &image)
{
    m_image = image;
    // The size hint is the image's size, so layouts must ask again.
    updateGeometry();
    update();
}

void ImageView::setContentMode(ContentMode mode)
{
    m_mode = mode;
    update();
}

void ImageView::setTintColor(const QColor &color)
{
    m_tint = color;
    update();
}

QRect ImageView::imageRect() const
{
    if (m_image.isNull())
        return {};
    QSize size = m_image.size();
    if (m_mode == ContentMode::Fit)
        size.scale(this->size(), Qt::KeepAspectRatio);
    else if (m_mode == ContentMode::Fill)
        size.scale(this->size(), Qt::KeepAspectRatioByExpanding);
    QRect rect(QPoint(0, 0), size);
    // A 100x50 image in a 200x200 view gives 200x100 at y 50 for Fit, and 400x200 at x -100 for
    // Fill.
    rect.moveCenter(this->rect().center());
    return rect;
}

QSize ImageView::sizeHint() const
{
    return m_image.isNull() ? QSize(0, 0) : m_image.size();
}

void ImageView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    painter.drawImage(imageRect(), m_image.rendered(m_tint).toQImage());
}

} // namespace ui
