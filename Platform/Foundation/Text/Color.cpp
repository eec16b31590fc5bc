/*
 * Converts colours between fractional components, 8-bit components and hexadecimal text. Text
 * passes through the 8-bit form both ways, so writing a colour as text rounds its components to
 * steps of 1/255.
 */
#include "Platform/Foundation/Text/Color.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Rounds to the nearest step and caps the result: 0.5 gives 127.5 and so 128, while 1.2 gives 306
// and so 255.
int to8(double component)
{
    if (!(component > 0.0)) // NaN too
        return 0;
    return std::min(255, int(std::lround(component * 255.0)));
}

} // namespace

Color Color::fromRgba8(int red, int green, int blue, int alpha)
{
    const auto from8 = [](int value) { return std::clamp(value, 0, 255) / 255.0; };
    return Color {from8(red), from8(green), from8(blue), from8(alpha)};
}

int Color::red8() const
{
    return to8(red);
}

int Color::green8() const
{
    return to8(green);
}

int Color::blue8() const
{
    return to8(blue);
}

int Color::alpha8() const
{
    return to8(alpha);
}

QString Color::hexName() const
{
    QString text = QStringLiteral("#%1%2%3")
                       .arg(red8(), 2, 16, QLatin1Char('0'))
                       .arg(green8(), 2, 16, QLatin1Char('0'))
                       .arg(blue8(), 2, 16, QLatin1Char('0'));
    // Opacity is judged after rounding: an alpha of 0.999 becomes 255 and is left out, while 0.5
    // adds "80".
    if (alpha8() != 255)
        text += QStringLiteral("%1").arg(alpha8(), 2, 16, QLatin1Char('0'));
    return text.toUpper();
}

std::optional<Color> Color::fromHexName(const QString &text)
{
    QStringView digits(text);
    if (digits.startsWith(QLatin1Char('#')))
        digits = digits.mid(1);
    if (digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    const auto hexValue = [](QChar c) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    };
    // Six digits fill three components and leave alpha at 255, opaque; eight digits replace it.
    int components[4] = {0, 0, 0, 255};
    for (qsizetype i = 0; i < digits.size() / 2; ++i) {
        const int high = hexValue(digits[i * 2]);
        const int low = hexValue(digits[i * 2 + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "80" gives 8 * 16 + 0 = 128.
        components[i] = high * 16 + low;
    }
    return fromRgba8(components[0], components[1], components[2], components[3]);
}

} // namespace platform
