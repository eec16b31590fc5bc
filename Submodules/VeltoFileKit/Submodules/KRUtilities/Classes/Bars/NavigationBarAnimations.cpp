/*
 * Fades a navigation bar by giving it the target alpha at once and animating only the displayed
 * value. isVisible() reads the bar's own alpha, so it answers for the target while the fade still
 * runs.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/NavigationBarAnimations.h"

#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/views/NavigationBar.h"

namespace {

constexpr double kFadeDuration = 0.4;

void fadeTo(ui::NavigationBar &bar, double alpha)
{
    // Where the display starts: what shows now, or the bar's own alpha before any fade.
    const QVariant shown = ui::Animations::presentationValue(bar, "alpha");
    // Must be read before setAlpha() below. A fade in that interrupts a fade out at 0.3 carries on
    // from 0.3 without a jump.
    const double from = ui::Animations::isAnimating(bar) ? shown.toDouble() : bar.alpha();
    bar.setAlpha(alpha);
    ui::Animations::setValue(bar, ui::Animations::Property::Alpha, from);
    ui::Animations::animate(
        kFadeDuration, [&bar, alpha] { ui::Animations::setValue(bar, ui::Animations::Property::Alpha, alpha); });
}

} // namespace

void fadeIn(ui::NavigationBar &bar)
{
    fadeTo(bar, 1.0);
}

void fadeOut(ui::NavigationBar &bar)
{
    fadeTo(bar, 0.0);
}

bool isVisible(const ui::NavigationBar &bar)
{
    return bar.alpha() == 1.0;
}
