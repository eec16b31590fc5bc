/*
 * Draws a grid cell whose picture is fitted into a square as wide as the cell and whose selection
 * shows as a rim behind that picture. setThumbnail drives the layout: it stores the image, fits it
 * into the base frame, and passes the result, grown by the margin, to configureSelectionView.
 * Selecting swaps the two decorations, the shadow going off as the rim comes into use. The base
 * frame is the one piece of state kept under a lock.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KREditableCollectionViewCell.h"

#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

const double margin = 4;

// The rim: a rounded border 20 points wide; the thumbnail in front covers all but its outer 4 points.
class SelectionRim : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outer;
        outer.addRoundedRect(QRectF(rect()), 6, 6);
        QPainterPath inner;
        inner.addRect(QRectF(rect()).adjusted(20, 20, -20, -20));
        painter.fillPath(outer.subtracted(inner), KREditableCollectionViewCell::selectionColor().toQColor());
    }
};

} // namespace

KREditableCollectionViewCell::KREditableCollectionViewCell(const QRectF &frame, QWidget *parent)
    : ui::CollectionViewCell({}, parent)
    , m_thumbnailView(new ui::ImageView({}, contentView()))
    , m_shadow(new QGraphicsDropShadowEffect(this))
{
    resize(frame.size().toSize());
    // The base is a square of the cell's width, so a 200 by 260 cell leaves 60 points below it.
    m_baseThumbnailFrame = QRectF(0, 0, frame.width(), frame.width());
    m_thumbnailView->setGeometry(m_baseThumbnailFrame.toRect());
    m_thumbnailView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_thumbnailView->setContentMode(ui::ImageView::ContentMode::Fit);
    // Phones get half the tablet's shadow: a blur of 3 and an offset of 1 instead of 6 and 2.
    const double f = DeviceIsPad() ? 1.0 : 0.5;
    m_shadow->setBlurRadius(3 * f * 2);
    m_shadow->setOffset(2 * f, 2 * f);
    m_thumbnailView->setGraphicsEffect(m_shadow);
    setShadowOpacity(0.4);
    m_thumbnailView->lower();
}

void KREditableCollectionViewCell::setShadowOpacity(double opacity)
{
    m_shadowOpacity = opacity;
    m_shadow->setColor(QColor::fromRgbF(0, 0, 0, float(opacity)));
    m_shadow->setEnabled(opacity > 0);
}

// The larger of the two ratios sets the scale, so the whole image fits, and small images are
// enlarged too. A 400 by 300 image in a 200 by 200 base has a 192 by 192 box; f is 400 / 192, the
// size becomes 192 by 144 and the corner (4, 28). The corner is counted from zero, so a fitted
// image expects a base that starts at (0, 0).
QRectF KREditableCollectionViewCell::fittedImageFrame(const QRectF &base, QSizeF image)
{
    const QRectF box = base.adjusted(margin, margin, -margin, -margin);
    const double W = box.width();
    const double H = box.height();
    const double w = image.width();
    const double h = image.height();
    if ((w == W && h == H) || !(w > 0) || !(h > 0) || !(W > 0) || !(H > 0))
        return box;
    const double f = std::max(w / W, h / H);
    // Narrowing to float first rounds a quotient such as 191.99999999 up to 192, which floor would
    // otherwise cut to 191.
    const float w2 = std::floor(float(w / f));
    const float h2 = std::floor(float(h / f));
    return QRectF(margin + std::floor((float(W) - w2) / 2), margin + std::floor((float(H) - h2) / 2), w2, h2);
}

QRectF KREditableCollectionViewCell::calculateImageFrame() const
{
    return fittedImageFrame(baseThumbnailFrame(), m_thumbnailView->image().size());
}

void KREditableCollectionViewCell::setThumbnail(const ui::Image &image)
{
    m_thumbnailView->setImage(image);
    // The image has to be in the view by now, because calculateImageFrame reads its size from
    // there.
    const QRectF frame = calculateImageFrame();
    m_thumbnailView->setGeometry(frame.toRect());
    configureSelectionView(frame.adjusted(-margin, -margin, margin, margin));
    update();
}

QRectF KREditableCollectionViewCell::baseThumbnailFrame() const
{
    // The lock is not recursive, so code that already holds it must not call this getter or the
    // setter.
    QMutexLocker lock(&m_baseLock);
    return m_baseThumbnailFrame;
}

void KREditableCollectionViewCell::setBaseThumbnailFrame(const QRectF &frame)
{
    QMutexLocker lock(&m_baseLock);
    m_baseThumbnailFrame = frame;
}

ui::Color KREditableCollectionViewCell::selectionColor()
{
    return ui::Color::fromRgba(0.969, 0.796, 0.376, 1.0);
}

void KREditableCollectionViewCell::configureSelectionView(const QRectF &rect)
{
    auto *rim = new SelectionRim;
    rim->setGeometry(rect.toRect());
    setSelectedBackgroundView(rim);
    // Set again after the handover, so the rim ends up on this rectangle even if becoming the
    // background view moved it.
    rim->setGeometry(rect.toRect());
}

ui::Image KREditableCollectionViewCell::createSelectionImageFromThumbnail(const QRectF &rect) const
{
    const int w = int(rect.width());
    const int h = int(rect.height());
    if (w <= 0 || h <= 0) {
        KRLog(QStringLiteral("Error generating context for folderSelectionImage"));
        return {};
    }
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawImage(QRectF(0, 0, w, h), m_thumbnailView->image().toQImage());
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    // Source-atop keeps the alpha already in the image and the colour is opaque, so the result is
    // the thumbnail's outline filled with flat gold.
    painter.fillRect(QRectF(0, 0, w, h), selectionColor().toQColor());
    painter.end();
    return ui::Image(image);
}

void KREditableCollectionViewCell::setSelected(bool selected)
{
    ui::CollectionViewCell::setSelected(selected);
    setShadowOpacity(selected ? 0 : 0.4);
}
