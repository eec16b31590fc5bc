/*
 * Paints one PDF page on white, fitted to the widget and rendered afresh at screen resolution on
 * each paint.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUSinglePagePDFView.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUAspectFit.h"

#include <QPainter>

KRUSinglePagePDFView::KRUSinglePagePDFView(QWidget *parent)
    : ui::PdfPageView(parent)
{ }

void KRUSinglePagePDFView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), Qt::white);
    const QRectF fitted = KRUAspectFitRect(mediaBox(page()).size(), QRectF(rect()));
    // Aligning rounds outwards, so the result is clipped back to the widget.
    const QRect target = fitted.toAlignedRect().intersected(rect());
    if (target.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    // At ratio 2, a 300 by 400 target is rendered as 600 by 800 pixels; setting the ratio on the
    // image makes it draw at 300 by 400 again.
    QImage image = renderPage(page(), target.size() * ratio);
    image.setDevicePixelRatio(ratio);
    painter.drawImage(target.topLeft(), image);
}
