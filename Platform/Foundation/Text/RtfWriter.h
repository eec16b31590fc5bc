#pragma once

#include "Platform/Foundation/Text/AttributedString.h"

#include <QByteArray>

namespace platform {

// Writes attributed text as an RTF document in the platform's layout: fonts, colours (with the expanded colour
// table for exact components), paragraph styles, underline, strikethrough, kerning, baseline offset, stroke,
// shadow, obliqueness, the letterpress effect (\embo) and links. Font sizes are stored in half points; lengths in
// twips, and stroke widths in twentieths too, since control words take whole numbers. A shadow's colour is stored
// opaque in the colour table with its opacity from 0 to 255 beside it. An attachment is written as a reference to its
// file name, which the RTFD writer makes unique; the file itself is the RTFD folder's business.
class RtfWriter
{
public:
    static QByteArray write(const AttributedString &string);
};

} // namespace platform
