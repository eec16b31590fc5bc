/*
 * Recolours images by their shape. whitePrimaryOverlay makes a bar of its own to ask about
 * translucency, so its answer follows a new bar's setting, not that of one on screen.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Colorizing.h"

#include "Platform/UI/views/NavigationBar.h"

ui::Image imageWithOverlayColor(const ui::Image &image, const ui::Color &color)
{
    if (!color.isValid())
        return image;
    return image.withOverlayColor(color);
}

ui::Image whitePrimaryOverlay(const ui::Image &image)
{
    // Only an opaque bar needs its images white.
    const ui::NavigationBar bar;
    if (bar.isTranslucent())
        return image;
    return imageWithOverlayColor(image, ui::Color::white());
}
