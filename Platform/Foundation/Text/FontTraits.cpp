#include "Platform/Foundation/Text/FontTraits.h"

namespace platform {

quint32 FontTraits::symbolicTraits(const Font &font)
{
    return (font.italic ? Italic : 0u) | (font.bold ? Bold : 0u) | (isMonospaceFamily(font.family) ? Monospace : 0u);
}

bool FontTraits::isMonospaceFamily(const QString &family)
{
    Q_UNUSED(family);
    return false;
}

} // namespace platform
