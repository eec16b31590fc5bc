#pragma once

#include "Platform/Foundation/Text/Font.h"

#include <QString>
#include <QtGlobal>

namespace platform {

// The symbolic traits of a font as text layout reports them.
class FontTraits
{
public:
    static constexpr quint32 Italic = 1u << 0;
    static constexpr quint32 Bold = 1u << 1;
    static constexpr quint32 Monospace = 1u << 10;

    static quint32 symbolicTraits(const Font &font);
    // Whether the family's glyphs share one advance: fontconfig's best match for it, cached per family, plus
    // the well-known monospace families fontconfig here maps to proportional fonts.
    static bool isMonospaceFamily(const QString &family);
};

} // namespace platform
