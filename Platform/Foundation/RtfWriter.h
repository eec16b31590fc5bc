#pragma once

#include "Platform/Foundation/AttributedString.h"

#include <QByteArray>

namespace platform {

// Writes attributed text as an RTF document in the platform's layout: fonts, colours (with the expanded colour
// table for exact components), paragraph styles, underline, strikethrough, kerning, baseline offset and links.
// Font sizes are stored in half points. An attachment is written as a reference to its file name, which the RTFD
// writer makes unique; the file itself is the RTFD folder's business.
class RtfWriter
{
public:
    static QByteArray write(const AttributedString &string);
};

} // namespace platform
