#pragma once

#include "Platform/Foundation/Text/Color.h"

#include <QVariant>

#include <optional>

namespace platform {

// Turns what a palette or a document keeps for a colour into the colour: the text "#RRGGBB" or "#RRGGBBAA", the text
// of components "red green blue [alpha]" from 0 to 1 ("1 0.5 0 1"), a keyed archive of a colour (QByteArray), or a
// platform::Color itself. Anything else (other text, components out of range, data that is not a colour's archive)
// gives none.
class ColorRepresentation
{
public:
    static std::optional<Color> colorFromRepresentation(const QVariant &representation);
};

} // namespace platform
