#pragma once

#include <QStringView>

#include <concepts>
#include <limits>

namespace platform {

// How stored texts read as numbers and booleans, the way the platform's string conversions read them.
class TextValue
{
public:
    // The integer a text starts with after white space and an optional sign ("12abc" is 12, "abc" is 0); a number
    // beyond 64 bits gives the nearest limit.
    static qint64 leadingInteger(QStringView text);
    // True when, after white space, a sign and leading zeros, the text starts with Y, y, T, t or a digit 1-9
    // ("YES", "true", "1").
    static bool isTrue(QStringView text);

    // The nearest value of T: narrows integers by saturation instead of dropping high bits.
    template<std::integral T> static constexpr T saturated(qint64 value)
    {
        if constexpr (std::numeric_limits<T>::is_signed) {
            if (value < qint64(std::numeric_limits<T>::min()))
                return std::numeric_limits<T>::min();
        } else if (value < 0) {
            return 0;
        }
        if (value > 0 && quint64(value) > quint64(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        return T(value);
    }
};

} // namespace platform
