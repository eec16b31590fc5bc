#pragma once

#include "Platform/UI/kernel/Color.h"
#include "Platform/UI/kernel/Image.h"

// The image's shape filled with the colour (its alpha kept, nothing where it is transparent); the image itself for no
// colour.
ui::Image imageWithOverlayColor(const ui::Image &image, const ui::Color &color);
// The image as it is where navigation bars are translucent, otherwise its shape in white.
ui::Image whitePrimaryOverlay(const ui::Image &image);
