/*
 * Builds colours from several component forms and converts them back to the platform type,
 * clamping components so that QColor gets values in range.
 */
#include "Platform/UI/kernel/Color.h"

#include <algorithm>

namespace ui {

namespace {
float unit(double value)
{
    // So 1.2 becomes 1 and -0.5 becomes 0.
    return float(std::clamp(value, 0.0, 1.0));
}
} // namespace

Color::Color(const platform::Color &color)
    : m_color(QColor::fromRgbF(unit(color.red), unit(color.green), unit(color.blue), unit(color.alpha)))
{ }

Color Color::fromRgba(double red, double green, double blue, double alpha)
{
    return Color(QColor::fromRgbF(unit(red), unit(green), unit(blue), unit(alpha)));
}

Color Color::fromRgba8(int red, int green, int blue, int alpha)
{
    return Color(QColor(
        std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255), std::clamp(alpha, 0, 255)));
}

Color Color::fromWhite(double white, double alpha)
{
    return fromRgba(white, white, white, alpha);
}

Color Color::withAlpha(double alpha) const
{
    // An invalid colour has no components to keep, so black takes its place. The alpha replaces
    // the old one and is not multiplied with it.
    QColor color = m_color.isValid() ? m_color : QColor(Qt::black);
    color.setAlphaF(unit(alpha));
    return Color(color);
}

platform::Color Color::toPlatform() const
{
    if (!m_color.isValid())
        return platform::Color {0.0, 0.0, 0.0, 0.0};
    // A QColor may be stored as HSV or CMYK.
    const QColor rgb = m_color.toRgb();
    return platform::Color {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

} // namespace ui
