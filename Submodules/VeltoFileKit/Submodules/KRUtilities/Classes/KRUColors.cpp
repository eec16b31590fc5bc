/*
 * Builds each colour from fixed components between 0 and 1; the three blues share one helper and
 * differ only in alpha, so a change to the base blue reaches them all.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUColors.h"

namespace {

ui::Color paletteBlue(double alpha)
{
    // Floating-point division keeps the fraction: 57.0 / 255.0 is about 0.224.
    return ui::Color::fromRgba(57.0 / 255.0, 136.0 / 255.0, 200.0 / 255.0, alpha);
}

} // namespace

ui::Color kru_blue()
{
    return paletteBlue(1.0);
}

ui::Color kru_blueWithNinetyPercentOpacity()
{
    return paletteBlue(0.9);
}

ui::Color kru_lightTransparentBlue()
{
    return paletteBlue(0.3);
}

ui::Color kru_orange()
{
    return ui::Color::fromRgba(0.933, 0.596, 0.192);
}

ui::Color kru_grey()
{
    return ui::Color::fromRgba(0.451, 0.478, 0.498);
}

ui::Color kru_black()
{
    return ui::Color::fromRgba(0.11, 0.098, 0.098);
}

ui::Color kru_green()
{
    return ui::Color::fromRgba(0.373, 0.733, 0.275);
}

ui::Color kru_cropLineColor()
{
    return ui::Color::fromRgba(0.192, 0.725, 0.922);
}
