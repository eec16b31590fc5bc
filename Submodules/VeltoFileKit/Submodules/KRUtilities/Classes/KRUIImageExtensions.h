#pragma once

#include "Platform/UI/kernel/Color.h"
#include "Platform/UI/kernel/Image.h"

#include <QRectF>
#include <QSizeF>

class QPainter;

// Small swatch images drawn on transparent canvases at the screen's scale; a null image when no canvas can be had.
// An invalid colour is "no colour".

// A filled disc of the colour, or with `isStroke` a ring of it; the none swatch for no colour.
ui::Image colorSwatchForColor(const ui::Color &color, bool isStroke);
// Whether the colour is too light to see on white (luminance above 0.8); no colour counts as light.
bool colorNeedsOutlining(const ui::Color &color);
// 32 x 32: a 30-point disc of the stroke colour with a 22-point disc of the fill colour in it, the middle cut out when
// there is no fill, light colours outlined in light grey; a colour whose alpha is 0 counts as none; the none swatch
// when both are none.
ui::Image compositeColorSwatchForFillColor(const ui::Color &fillColor, const ui::Color &strokeColor);
// A light grey circle with a slash across it, within `rect`.
void noneColorSwatchForContext(QPainter &context, const QRectF &rect);
// A black horizontal line of the width across the middle of a 28 x 28 canvas (or of `imageSize`).
ui::Image swatchForLineWidth(double lineWidth);
ui::Image swatchForLineWidth(double lineWidth, const QSizeF &imageSize);
// The image fitted into a 36 x 36 white rounded tile with a dark grey edge.
ui::Image swatchWithImage(const ui::Image &image);
