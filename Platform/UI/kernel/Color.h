#pragma once

#include "Platform/Foundation/Text/Color.h"

#include <QColor>

namespace ui {

// A colour as the screens name and mix them, on QColor; converts to and from platform::Color (sRGB, 0 to 1).
class Color
{
public:
    Color() = default; // no colour: paints nothing
    Color(const QColor &color)
        : m_color(color)
    { }
    Color(const platform::Color &color);

    static Color fromRgba(double red, double green, double blue, double alpha = 1.0);
    static Color fromRgba8(int red, int green, int blue, int alpha = 255);
    static Color fromWhite(double white, double alpha = 1.0);

    static Color black() { return fromWhite(0.0); }
    static Color darkGray() { return fromWhite(1.0 / 3.0); }
    static Color gray() { return fromWhite(0.5); }
    static Color lightGray() { return fromWhite(2.0 / 3.0); }
    static Color white() { return fromWhite(1.0); }
    static Color clear() { return fromWhite(0.0, 0.0); }
    static Color red() { return fromRgba(1, 0, 0); }
    static Color green() { return fromRgba(0, 1, 0); }
    static Color blue() { return fromRgba(0, 0, 1); }

    bool isValid() const { return m_color.isValid(); }
    Color withAlpha(double alpha) const;
    double alpha() const { return m_color.isValid() ? m_color.alphaF() : 0.0; }

    QColor toQColor() const { return m_color; }
    operator QColor() const { return m_color; }
    // An invalid colour becomes clear black.
    platform::Color toPlatform() const;

    bool operator==(const Color &other) const { return m_color == other.m_color; }

private:
    QColor m_color;
};

} // namespace ui
