#pragma once

#include <QFlags>

namespace ui {

// Where a popover's arrow may point: Up puts the panel below its anchor, Down above it, and so on.
enum class PopoverArrowDirection : unsigned {
    Up = 1 << 0,
    Down = 1 << 1,
    Left = 1 << 2,
    Right = 1 << 3,
    Any = Up | Down | Left | Right,
};
Q_DECLARE_FLAGS(PopoverArrowDirections, PopoverArrowDirection)

} // namespace ui

Q_DECLARE_OPERATORS_FOR_FLAGS(ui::PopoverArrowDirections)
