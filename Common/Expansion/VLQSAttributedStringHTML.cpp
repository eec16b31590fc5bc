/*
 * Turns attributed text into an HTML fragment, one attribute run at a time. The range function
 * checks its input, then walks the runs and hands each to a helper, which writes escaped text,
 * wrapped in a styled span and trait elements when the run has a font or a colour. Sizes are
 * expressed relative to a default that the caller passes or that falls back to the constant here.
 * The colour function serves the spans; the relative size function stands apart from that walk.
 */
#include "Common/Expansion/VLQSAttributedStringHTML.h"

#include "Common/Expansion/VLQSHTMLEntities.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/FontTraits.h"

#include <iterator>

namespace {

constexpr double defaultFontSize = 17.0;

// The family goes inside a quoted style value of an attribute; a received snippet's family must not close either.
QString familyForStyle(const QString &family)
{
    QString safe = family;
    safe.removeIf([](QChar c) { return c == u'\'' || c == u'"' || c == u'\\' || c == u'<' || c == u'>' || c == u'&'; });
    return safe;
}

// Pairs a trait bit with the element that shows it; a new entry in the table below is both opened
// and closed without further code.
struct TraitElement
{
    quint32 trait;
    QLatin1String name;
};

// Opened in this order, closed in the reverse one.
constexpr TraitElement traitElements[] = {{platform::FontTraits::Italic, QLatin1String("i")},
    {platform::FontTraits::Bold, QLatin1String("b")}, {platform::FontTraits::Monospace, QLatin1String("tt")}};

void appendRun(QString &html, QStringView text, const QVariantMap &attributes, double defaultSize)
{
    const QVariant fontValue = attributes.value(platform::AttributeName::Font);
    const QVariant colorValue = attributes.value(platform::AttributeName::ForegroundColor);
    // The stored type must match exactly: a variant of another type counts as absent instead of
    // being converted.
    const bool hasFont = fontValue.metaType() == QMetaType::fromType<platform::Font>();
    const bool hasColor = colorValue.metaType() == QMetaType::fromType<platform::Color>();
    if (!hasFont && !hasColor) {
        VLQS_appendHTMLEntities(html, text, true);
        return;
    }

    // Stays 0 for a run with only a colour, so that run gets a span but no trait elements.
    quint32 traits = 0;
    html += QLatin1String("<span style=\"");
    if (hasFont) {
        const platform::Font font = fontValue.value<platform::Font>();
        html += QLatin1String("font-family:'") + familyForStyle(font.family) + QLatin1String("';");
        // A size less than one point from the default is left out: with 17, a font of 16.5 writes
        // no size, while 16 and 18 do.
        if (font.pointSize <= defaultSize - 1 || font.pointSize >= defaultSize + 1)
            html += QLatin1String("font-size:") + QString::asprintf("%.3f4em;", font.pointSize / defaultSize);
        traits = platform::FontTraits::symbolicTraits(font);
    }
    if (hasColor)
        html += QLatin1String("color:") + VLQS_ColorToHTMLColor(colorValue.value<platform::Color>());
    html += QLatin1String("\">");
    for (const TraitElement &element : traitElements) {
        if (traits & element.trait)
            html += QLatin1String("<") + element.name + QLatin1String(">");
    }
    VLQS_appendHTMLEntities(html, text, true);

    // Walking the same table backwards keeps the elements properly nested: bold italic opens i, b
    // and closes b, i.
    for (auto element = std::rbegin(traitElements); element != std::rend(traitElements); ++element) {
        if (traits & element->trait)
            html += QLatin1String("</") + element->name + QLatin1String(">");
    }
    html += QLatin1String("</span>");
}

} // namespace

QString VLQS_HTMLFromRange(
    const platform::AttributedString &string, const platform::Range &range, double givenDefaultFontSize)
{
    const qsizetype length = string.length();
    if (length == 0)
        return QString();
    // Comparing with what remains after the location avoids a sum that could overflow. For length
    // 10, the range {8, 3} fails because 3 > 2. A location equal to the length fails too, even
    // with an empty range.
    if (range.location < 0 || range.location >= length || range.length < 0 || range.length > length - range.location) {
        platform::SystemLog::write(
            QStringLiteral("Invalid range ({%1, %2}) supplied to VLQS_HTMLFromRange: for string with length: %3")
                .arg(range.location)
                .arg(range.length)
                .arg(length));
        return QString();
    }

    // Runs are written whole, and the first one even for an empty range.
    QString html;
    const QStringView text = string.string();
    platform::Range run;
    qsizetype position = range.location;
    // With runs 0 to 5 and 5 to 9, the range {3, 4} writes the first run, moves to 5, which is
    // still below 7, and writes the second. Each step relies on the run ending past the position.
    do {
        const QVariantMap attributes = string.attributesAtIndex(position, &run);
        appendRun(html, text.sliced(run.location, run.length), attributes, givenDefaultFontSize);
        position = run.end();
    } while (position < range.end());
    return html;
}

QString VLQS_HTMLFromRange(const platform::AttributedString &string, const platform::Range &range)
{
    return VLQS_HTMLFromRange(string, range, defaultFontSize);
}

QString VLQS_ColorToHTMLColor(const platform::Color &color)
{
    // Components need to lie within 0 to 1 to give two digits each; 0.5 becomes 127 and prints as
    // 7F.
    return QString::asprintf("#%2.2X%2.2X%2.2X", int(color.red * 255), int(color.green * 255), int(color.blue * 255));
}

QString VLQS_FontSizeToHTMLSize(const platform::Font &font, double defaultSize)
{
    // Both sizes lose their fraction first, and the tests rely on the smaller bands having
    // returned already. With 17 as the base, 13.9 counts as 13 and gives "-2", 14 and 15 give
    // "-1", 16 to 18 give "4", 19 and 20 give "+1".
    const int points = int(font.pointSize);
    const int base = int(defaultSize == 0 ? defaultFontSize : defaultSize);
    if (points <= base - 4)
        return QStringLiteral("-2");
    if (points <= base - 2)
        return QStringLiteral("-1");
    if (points < base + 2)
        return QStringLiteral("4");
    if (points < base + 4)
        return QStringLiteral("+1");
    if (points >= base + 6)
        return QStringLiteral("+2");
    return QStringLiteral("4");
}
