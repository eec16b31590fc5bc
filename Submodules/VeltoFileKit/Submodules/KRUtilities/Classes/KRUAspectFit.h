#pragma once

#include <QRectF>
#include <QSizeF>

// Where a page of `pageSize` is drawn in `rect`: as large as fits with its proportions kept, centred. Scaled by
// height when the rectangle is wider in proportion than the page, else by width. Empty when either is empty.
QRectF KRUAspectFitRect(const QSizeF &pageSize, const QRectF &rect);
