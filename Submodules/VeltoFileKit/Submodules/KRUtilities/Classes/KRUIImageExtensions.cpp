/*
 * Paints small preview images with QPainter. The functions that return an image take a transparent
 * canvas, draw on it in points and wrap the result, giving up with a null image if the canvas
 * fails. The single-colour swatch is a case of the composite one, which hands over to
 * noneColorSwatchForContext when there is nothing visible to show; that function draws on the
 * caller's painter instead of a canvas of its own.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUIImageExtensions.h"

#include "Platform/UI/kernel/Screen.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr double kSwatchSide = 32.0;
constexpr double kLineSwatchSide = 28.0;
constexpr double kTileSide = 36.0;

// A cleared canvas of `size` points at the screen's scale; null when it cannot be had.
QImage canvas(const QSizeF &size)
{
    const double scale = ui::Screen::main().scale();
    // Rounded up so that a fractional size is not cut off: 10.5 points at scale 1 take 11 pixels.
    const QSize pixels(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale)));
    if (pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    // With the ratio set, painters on this image work in points. The fill is needed because a new
    // QImage holds uninitialised pixels.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    return image;
}

void preparePainter(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
}

// A 1-point light grey line, ends cut square at the end points.
QPen outlinePen()
{
    QPen pen(ui::Color::lightGray().toQColor(), 1.0);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

void strokeEllipse(QPainter &painter, const QRectF &rect)
{
    painter.setPen(outlinePen());
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(rect);
}

void fillEllipse(QPainter &painter, const QRectF &rect, const QColor &color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(rect);
}

// A colour whose alpha is 0 draws nothing, so it is no colour.
ui::Color visibleOrNone(const ui::Color &color)
{
    return color.isValid() && color.alpha() != 0.0 ? color : ui::Color();
}

} // namespace

ui::Image colorSwatchForColor(const ui::Color &color, bool isStroke)
{
    return isStroke ? compositeColorSwatchForFillColor({}, color) : compositeColorSwatchForFillColor(color, {});
}

bool colorNeedsOutlining(const ui::Color &color)
{
    if (!color.isValid())
        return true;
    // (299 red + 587 green + 114 blue) / 1000 > 0.8, in whole numbers on the 16-bit components so that a luminance of
    // exactly 0.8 stays dark.
    const QRgba64 rgb = color.toQColor().toRgb().rgba64();
    // A grey of 0.8 is 52428 in each component, so both sides come to 524280000 and it is not
    // light. Pure yellow weighs 886 of 1000 and is light; pure green weighs 587 and is not.
    const qint64 weighted = 299 * qint64(rgb.red()) + 587 * qint64(rgb.green()) + 114 * qint64(rgb.blue());
    return weighted * 10 > qint64(8) * 1000 * 65535;
}

ui::Image compositeColorSwatchForFillColor(const ui::Color &fillColor, const ui::Color &strokeColor)
{
    const ui::Color fill = visibleOrNone(fillColor);
    const ui::Color stroke = visibleOrNone(strokeColor);
    QImage image = canvas({kSwatchSide, kSwatchSide});
    if (image.isNull())
        return {};
    QPainter painter(&image);
    preparePainter(painter);
    // The one-point margin leaves room for the outline, half of whose width falls outside the
    // disc.
    QRectF rect(1, 1, kSwatchSide - 2, kSwatchSide - 2);
    if (!fill.isValid() && !stroke.isValid()) {
        noneColorSwatchForContext(painter, rect);
        painter.end();
        return ui::Image(image);
    }
    // Also true when there is no stroke, so its uses below are paired with a check that a colour
    // is there.
    const bool strokeIsLight = colorNeedsOutlining(stroke);
    if (stroke.isValid()) {
        fillEllipse(painter, rect, stroke);
        if (strokeIsLight)
            strokeEllipse(painter, rect);
        // Four points off each side turn the 30-point disc into the 22-point inner one.
        rect.adjust(4, 4, -4, -4);
    }
    if (fill.isValid()) {
        fillEllipse(painter, rect, fill);
    } else {
        // Cuts the middle out of the stroke disc, leaving a ring.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        // In Clear mode the colour does not matter, only the area covered. The mode must go back
        // to SourceOver, or the outline below would erase as well.
        fillEllipse(painter, rect, Qt::black);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // Here the rectangle is the full disc for a fill alone and the hole for a ring alone, so a
    // light ring gets its inner edge outlined too. A fill inside a stroke gets no outline of its
    // own.
    if ((colorNeedsOutlining(fill) && !stroke.isValid()) || (strokeIsLight && !fill.isValid()))
        strokeEllipse(painter, rect);
    painter.end();
    return ui::Image(image);
}

void noneColorSwatchForContext(QPainter &context, const QRectF &rect)
{
    context.save();
    strokeEllipse(context, rect);
    // The slash is the diagonal of the square inscribed in the circle, so its ends touch the
    // circle. For a 30-point rectangle half is 15, side about 10.61 and the inset about 4.39.
    const float half = float(rect.height() / 2.0);
    const float side = std::sqrt(half * half / 2.0f);
    const double inset = double(half - side);
    const QRectF square = rect.adjusted(inset, inset, -inset, -inset);
    context.drawLine(square.bottomLeft(), square.topRight());
    context.restore();
}

ui::Image swatchForLineWidth(double lineWidth)
{
    return swatchForLineWidth(lineWidth, {kLineSwatchSide, kLineSwatchSide});
}

ui::Image swatchForLineWidth(double lineWidth, const QSizeF &imageSize)
{
    QImage image = canvas(imageSize);
    if (image.isNull())
        return {};
    QPainter painter(&image);
    preparePainter(painter);
    QPen pen(Qt::black, lineWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    // Rounded down to a whole point: a height of 28 gives 14, and 25 gives 12.
    const double y = std::floor(float(imageSize.height() / 2.0));
    painter.drawLine(QPointF(4, y), QPointF(imageSize.width() - 8, y));
    painter.end();
    return ui::Image(image);
}

ui::Image swatchWithImage(const ui::Image &image)
{
    QImage tile = canvas({kTileSide, kTileSide});
    if (tile.isNull())
        return {};
    QPainter painter(&tile);
    preparePainter(painter);
    // The inset is half the 2-point pen, so the edge's outer side just reaches the border of the
    // canvas.
    const QRectF rect(1, 1, kTileSide - 2, kTileSide - 2);
    painter.setPen(QPen(ui::Color::darkGray().toQColor(), 2.0));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(rect, 5, 5);
    const QImage picture = image.toQImage();
    const QSizeF size = picture.deviceIndependentSize();
    if (!size.isEmpty()) {
        // The smaller ratio lets both sides fit. A 68 x 34 picture gets scale 0.5 and becomes 34 x
        // 17, placed at y = 9.5; an empty picture leaves the tile blank.
        const double scale = std::min(rect.width() / size.width(), rect.height() / size.height());
        const QSizeF scaled = size * scale;
        const QRectF target(rect.x() + (rect.width() - scaled.width()) / 2,
            rect.y() + (rect.height() - scaled.height()) / 2, scaled.width(), scaled.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture);
    }
    painter.end();
    return ui::Image(tile);
}
