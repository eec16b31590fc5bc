#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace platform {

// An sRGB colour with components from 0 to 1.
struct Color
{
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 1.0;

    bool operator==(const Color &) const = default;

    static Color fromRgba8(int red, int green, int blue, int alpha = 255);
    int red8() const;
    int green8() const;
    int blue8() const;
    int alpha8() const;

    // "#RRGGBB", or "#RRGGBBAA" when the colour is not opaque.
    QString hexName() const;
    // Reads "RRGGBB" or "RRGGBBAA", with or without a leading "#".
    static std::optional<Color> fromHexName(const QString &text);
};

} // namespace platform

Q_DECLARE_METATYPE(platform::Color)
