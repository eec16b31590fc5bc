#pragma once

#include <QColor>
#include <QFlags>
#include <QPoint>
#include <QRect>

class QWidget;

namespace ui {

// Geometry and look for any QWidget, in points (1 point = 1 logical pixel). The setters of frame, centre, bounds,
// alpha and background colour animate inside ui::Animations::animate; the getters answer the target at once.

enum class Autoresizing : unsigned {
    None = 0,
    FlexibleLeftMargin = 1 << 0,
    FlexibleWidth = 1 << 1,
    FlexibleRightMargin = 1 << 2,
    FlexibleTopMargin = 1 << 3,
    FlexibleHeight = 1 << 4,
    FlexibleBottomMargin = 1 << 5,
};
Q_DECLARE_FLAGS(AutoresizingMask, Autoresizing)

QRect frame(const QWidget &view);
void setFrame(QWidget &view, const QRect &frame);
// The view's own coordinates: origin 0, its size. Setting it changes the size and keeps the centre.
QRect bounds(const QWidget &view);
void setBounds(QWidget &view, const QRect &bounds);
QPoint center(const QWidget &view);
void setCenter(QWidget &view, const QPoint &center);

// Below 1 through an opacity effect, which goes again at 1 (an effect costs every repaint).
double alpha(const QWidget &view);
void setAlpha(QWidget &view, double alpha);
// An invalid or fully clear colour paints nothing.
QColor backgroundColor(const QWidget &view);
void setBackgroundColor(QWidget &view, const QColor &color);

// How the view follows its parent's resizes: an event filter on the parent shares out the change of size among
// the flexible parts, in proportion to their sizes.
AutoresizingMask autoresizingMask(const QWidget &view);
void setAutoresizingMask(QWidget &view, AutoresizingMask mask);

int tag(const QWidget &view);
void setTag(QWidget &view, int tag);
// The view itself or its first descendant (depth first) with the tag; none when there is none.
QWidget *viewWithTag(QWidget &view, int tag);

} // namespace ui

Q_DECLARE_OPERATORS_FOR_FLAGS(ui::AutoresizingMask)
