#pragma once

#include <QRect>
#include <QSize>

namespace ui {

// The screen as the system's code sees it: the key window's area.
class Screen
{
public:
    enum class Orientation { Portrait, Landscape };

    static Screen &main();

    // The key window's size at the origin; the primary screen's when no window is up.
    QRect bounds() const;
    // Landscape when wider than high.
    Orientation orientation() const { return orientationFor(bounds().size()); }
    double scale() const;

    static Orientation orientationFor(const QSize &size)
    {
        return size.width() > size.height() ? Orientation::Landscape : Orientation::Portrait;
    }
};

} // namespace ui
