#pragma once

#include <QMetaType>

namespace platform {

enum class TextAlignment {
    Left,
    Right,
    Center,
    Justified,
    Natural,
};

// Layout of a paragraph; zero means "no constraint", as attributed text stores it by default.
struct ParagraphStyle
{
    TextAlignment alignment = TextAlignment::Natural;
    double firstLineHeadIndent = 0.0;
    double headIndent = 0.0;
    double tailIndent = 0.0;
    double lineHeightMultiple = 0.0;
    double maximumLineHeight = 0.0;
    double minimumLineHeight = 0.0;
    double lineSpacing = 0.0;
    double paragraphSpacing = 0.0;
    double paragraphSpacingBefore = 0.0;

    bool operator==(const ParagraphStyle &) const = default;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::ParagraphStyle)
