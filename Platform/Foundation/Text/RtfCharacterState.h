#pragma once

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

// The character formatting in force at a point of an RTF document, in the units of its control words. Internal to
// the RTF codecs: the reader keeps one per group, the writer one per run.
struct RtfCharacterState
{
    int font = -1; // -1: the document's default font
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    int underline = 0;
    int strike = 0;
    int foreground = 0;
    int background = 0;
    int underlineColor = 0;
    int strikeColor = 0;
    int kernTwips = 0;
    int baselineHalfPoints = 0;
    int strokeWidth = 0; // twentieths: control-word parameters are whole numbers
    int strokeColor = 0;
    bool shadow = false;
    int shadowX = 0; // twips
    int shadowY = 0;
    int shadowBlur = 0;
    int shadowOpacity = -1; // 0..255; -1 for the default shadow's
    int shadowColor = 0; // the shadow colour made opaque; 0 for the default shadow's
    int obliqueness = 0; // thousandths
    bool embossed = false;
    QString link; // the reader's: the writer puts a link in a field around the run

    bool operator==(const RtfCharacterState &) const = default;
};

// Control-word parameters are signed 32-bit numbers. A larger one, and a value scaled from one, stops at the limit:
// arithmetic on them must not overflow.
struct RtfParameter
{
    static constexpr int saturated(qint64 value)
    {
        return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }

    // A length or factor scaled to a whole parameter; NaN is 0.
    static int rounded(double value)
    {
        if (std::isnan(value))
            return 0;
        constexpr double low = std::numeric_limits<int>::min();
        constexpr double high = std::numeric_limits<int>::max();
        return int(std::clamp(std::round(value), low, high));
    }
};

} // namespace platform
