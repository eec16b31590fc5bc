/*
 * Supplies the bounds-checked position arithmetic that text inputs share, built on their text()
 * alone and counted in UTF-16 units.
 */
#include "Platform/UI/text/TextInput.h"

#include <algorithm>

namespace ui {

TextInput::~TextInput() = default;

std::optional<TextPosition> TextInput::position(TextPosition from, qsizetype offset) const
{
    // In a five-unit text, 3 plus 2 gives 5, the end, and is valid; 3 plus 3 gives none.
    const qsizetype target = from.offset + offset;
    if (from.offset < 0 || target < 0 || target > text().size())
        return std::nullopt;
    return TextPosition {target};
}

std::optional<TextRange> TextInput::textRange(TextPosition from, TextPosition to) const
{
    const qsizetype length = text().size();
    if (from.offset < 0 || to.offset < 0 || from.offset > length || to.offset > length)
        return std::nullopt;
    return TextRange {{std::min(from.offset, to.offset)}, {std::max(from.offset, to.offset)}};
}

QString TextInput::textInRange(const TextRange &range) const
{
    return text().mid(range.start.offset, range.end.offset - range.start.offset);
}

} // namespace ui
