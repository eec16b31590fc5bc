#include "Common/Expansion/VLQSAttributedStringHTML.h"

QString VLQS_HTMLFromRange(
    const platform::AttributedString &string, const platform::Range &range, double givenDefaultFontSize)
{
    Q_UNUSED(string);
    Q_UNUSED(range);
    Q_UNUSED(givenDefaultFontSize);
    return QString();
}

QString VLQS_HTMLFromRange(const platform::AttributedString &string, const platform::Range &range)
{
    return VLQS_HTMLFromRange(string, range, 17.0);
}

QString VLQS_ColorToHTMLColor(const platform::Color &color)
{
    Q_UNUSED(color);
    return QString();
}

QString VLQS_FontSizeToHTMLSize(const platform::Font &font, double defaultSize)
{
    Q_UNUSED(font);
    Q_UNUSED(defaultSize);
    return QString();
}
