#pragma once

#include "Platform/Foundation/Text/Color.h"

#include <QMetaType>

namespace platform {

// A text shadow; by default black at one third opacity, with no offset or blur.
struct Shadow
{
    double offsetWidth = 0.0;
    double offsetHeight = 0.0;
    double blurRadius = 0.0;
    Color color {0.0, 0.0, 0.0, 1.0 / 3.0};

    bool operator==(const Shadow &) const = default;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::Shadow)
