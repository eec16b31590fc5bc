#pragma once

#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/Range.h"

#include <QString>

// Formatted text as a simple HTML fragment: spans with inline font and colour styles, "i", "b" and "tt", the text
// escaped. Runs that overlap the range are written whole; an invalid range is logged and gives "".
QString VLQS_HTMLFromRange(
    const platform::AttributedString &string, const platform::Range &range, double givenDefaultFontSize);
QString VLQS_HTMLFromRange(const platform::AttributedString &string, const platform::Range &range);

// "#RRGGBB", each component times 255 truncated; alpha ignored.
QString VLQS_ColorToHTMLColor(const platform::Color &color);
// The font's size as an HTML relative size ("-2", "-1", "4", "+1", "+2") against the default (0 counts as 17).
QString VLQS_FontSizeToHTMLSize(const platform::Font &font, double defaultSize);
