/*
 * Compares the two width-to-height ratios to find the one scale at which neither side overflows.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUAspectFit.h"

QRectF KRUAspectFitRect(const QSizeF &pageSize, const QRectF &rect)
{
    if (pageSize.isEmpty() || rect.isEmpty())
        return QRectF();
    // A 100 x 200 page in a 300 x 300 rectangle: 1 > 0.5, so the scale is 1.5 and the result 150 x
    // 300.
    const double scale = rect.width() / rect.height() > pageSize.width() / pageSize.height()
        ? rect.height() / pageSize.height()
        : rect.width() / pageSize.width();
    const QSizeF fitted = pageSize * scale;
    return QRectF(rect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}
