/*
 * Turns an attributed string into an RTF document. Writer walks the text paragraph by paragraph
 * and, within each, run by run, appending to a body in which formatting words appear only where
 * the character state changes. Fonts and colours get their table indexes the first time a run uses
 * them, so the header with both tables can be assembled only after the whole body exists. The
 * formatting in force and the need for a space after a control word are carried in members from
 * one run to the next, which makes the order of calls matter.
 */
#include "Platform/Foundation/Text/RtfWriter.h"

#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"
#include "Platform/Foundation/Text/RtfCharacterState.h"
#include "Platform/Foundation/Text/RtfCodePage.h"
#include "Platform/Foundation/Text/Shadow.h"
#include "Platform/Foundation/Text/TextAttachment.h"

#include <QHash>
#include <QUrl>

#include <cmath>
#include <tuple>
#include <vector>

namespace platform {

namespace {

const QString DefaultFontName = QStringLiteral("Helvetica");

// RTF measures in twentieths of a point: 0.5 points become 10.
int twips(double points)
{
    return RtfParameter::rounded(points * 20.0);
}

class Writer
{
public:
    // Keeps a reference to the string, not a copy, so the string must outlive the writer.
    explicit Writer(const AttributedString &string)
        : m_string(string)
    { }

    QByteArray run();

private:
    int fontIndex(const QString &name);
    int colorIndex(const QVariant &value);
    RtfCharacterState stateFor(const QVariantMap &attributes);
    void word(const char *name);
    void word(const char *name, int parameter);
    void changeTo(const RtfCharacterState &state);
    void paragraph(const ParagraphStyle &style);
    void text(QStringView text, const QVariantMap &attributes);
    void escaped(QStringView text, QByteArray &out);
    void character(char16_t c, QByteArray &out);

    const AttributedString &m_string;
    // A name's position is its number in \f words and in the font table; m_fontIndexes is the
    // reverse lookup. Entries are never removed or reordered, since the body already refers to
    // them by number.
    QStringList m_fonts;
    QHash<QString, int> m_fontIndexes;
    std::vector<Color> m_colors; // index 0 is colour table entry 1
    QHash<QString, int> m_colorIndexes;
    QByteArray m_body;
    // True while the body ends in a control word that plain text would run into: after \b, the
    // text "old" would read as the word \bold. The space that text() then inserts belongs to the
    // word and isn't part of the document's characters.
    bool m_needsDelimiter = false;
    // The formatting a reader has in force at the end of m_body; changeTo() writes the differences
    // from it.
    RtfCharacterState m_state;
};

// An empty name shares the default font's entry. A new name is appended, so its index is the
// list's size less one.
int Writer::fontIndex(const QString &name)
{
    const QString fontName = name.isEmpty() ? DefaultFontName : name;
    const auto found = m_fontIndexes.constFind(fontName);
    if (found != m_fontIndexes.constEnd())
        return *found;
    m_fonts.append(fontName);
    m_fontIndexes.insert(fontName, int(m_fonts.size() - 1));
    return int(m_fonts.size() - 1);
}

// Answers 0, the table's empty first entry, for a value that isn't a Color; real colours count
// from 1. The size is therefore taken after the append: the first colour added gets 1.
int Writer::colorIndex(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<Color>())
        return 0;
    const Color color = value.value<Color>();
    // Keyed by the exact components: colours that differ in the last bit are different entries.
    const QString key = QString::asprintf("%a %a %a %a", color.red, color.green, color.blue, color.alpha);
    const auto found = m_colorIndexes.constFind(key);
    if (found != m_colorIndexes.constEnd())
        return *found;
    m_colors.push_back(color);
    m_colorIndexes.insert(key, int(m_colors.size()));
    return int(m_colors.size());
}

// Reduces a run's attributes to the whole numbers RTF can carry, so that two states can be
// compared field by field. It also has a side effect: the fonts and colours it meets are entered
// in the tables, which is why it must run before the header is assembled.
RtfCharacterState Writer::stateFor(const QVariantMap &attributes)
{
    namespace name = AttributeName;
    RtfCharacterState state;
    const QVariant fontValue = attributes.value(name::Font);
    Font font;
    if (fontValue.metaType() == QMetaType::fromType<Font>())
        font = fontValue.value<Font>();
    else
        font.name = DefaultFontName;
    state.font = fontIndex(font.name);
    // \fs counts half points, so 12.5 points become 25. The floor of 1 keeps a zero or negative
    // size out of the document.
    state.halfPoints = std::max(1, RtfParameter::rounded(font.pointSize * 2.0));
    state.bold = font.bold;
    state.italic = font.italic;
    state.underline = attributes.value(name::UnderlineStyle).toInt();
    if (state.underline != 0)
        state.underlineColor = colorIndex(attributes.value(name::UnderlineColor));
    state.strike = attributes.value(name::StrikethroughStyle).toInt();
    if (state.strike != 0)
        state.strikeColor = colorIndex(attributes.value(name::StrikethroughColor));
    state.foreground = colorIndex(attributes.value(name::ForegroundColor));
    state.background = colorIndex(attributes.value(name::BackgroundColor));
    state.kernTwips = twips(attributes.value(name::Kern).toDouble());
    state.baselineHalfPoints = RtfParameter::rounded(attributes.value(name::BaselineOffset).toDouble() * 2.0);
    state.strokeWidth = twips(attributes.value(name::StrokeWidth).toDouble());
    state.strokeColor = colorIndex(attributes.value(name::StrokeColor));
    const QVariant shadowValue = attributes.value(name::Shadow);
    if (shadowValue.metaType() == QMetaType::fromType<Shadow>()) {
        const Shadow shadow = shadowValue.value<Shadow>();
        state.shadow = true;
        state.shadowX = twips(shadow.offsetWidth);
        state.shadowY = twips(shadow.offsetHeight);
        state.shadowBlur = twips(shadow.blurRadius);
        // Opacity travels in its own word, so the colour is entered as opaque; shadows that differ
        // only in alpha share one table entry.
        state.shadowOpacity = shadow.color.alpha8();
        Color opaque = shadow.color;
        opaque.alpha = 1.0;
        state.shadowColor = colorIndex(QVariant::fromValue(opaque));
    }
    // Stored in thousandths: an obliqueness of 0.2 becomes 200.
    state.obliqueness = RtfParameter::rounded(attributes.value(name::Obliqueness).toDouble() * 1000.0);
    // RTF has one word for a text effect, and letterpress is the only effect there is.
    state.embossed = !attributes.value(name::TextEffect).toString().isEmpty();
    return state;
}

void Writer::word(const char *name)
{
    m_body.append('\\').append(name);
    m_needsDelimiter = true;
}

void Writer::word(const char *name, int parameter)
{
    m_body.append('\\').append(name).append(QByteArray::number(parameter));
    m_needsDelimiter = true;
}

// Writes words only for the fields that differ from the state in force, then takes the new state
// as current. Two neighbouring runs that differ just in weight cost a single \b or \b0.
void Writer::changeTo(const RtfCharacterState &state)
{
    RtfCharacterState &now = m_state;
    if (state.font != now.font)
        word("f", state.font);
    if (state.halfPoints != now.halfPoints)
        word("fs", state.halfPoints);
    if (state.bold != now.bold)
        state.bold ? word("b") : word("b", 0);
    if (state.italic != now.italic)
        state.italic ? word("i") : word("i", 0);
    if (state.foreground != now.foreground)
        word("cf", state.foreground);
    if (state.background != now.background)
        word("cb", state.background);
    if (state.underline != now.underline) {
        switch (state.underline) {
        case 0:
            word("ulnone");
            break;
        case 2:
            word("ulth");
            break;
        case 9:
            word("uldb");
            break;
        case 0x101:
            word("uld");
            break;
        case 0x201:
            word("uldash");
            break;
        case 0x301:
            word("uldashd");
            break;
        case 0x401:
            word("uldashdd");
            break;
        case 0x8001:
            word("ulw");
            break;
        default:
            word("ul");
            break;
        }
    }
    if (state.underlineColor != now.underlineColor)
        word("ulc", state.underlineColor);
    // Single and double strikethrough are separate switches in RTF, so each branch sets both;
    // otherwise going from double to single would leave \striked on.
    if (state.strike != now.strike) {
        if (state.strike == 0) {
            word("strike", 0);
            word("striked", 0);
        } else if (state.strike == 9) {
            word("strike", 0);
            word("striked", 1);
        } else {
            word("striked", 0);
            word("strike");
        }
    }
    if (state.strikeColor != now.strikeColor)
        word("strikec", state.strikeColor);
    if (state.kernTwips != now.kernTwips)
        word("expndtw", state.kernTwips);
    if (state.baselineHalfPoints != now.baselineHalfPoints)
        state.baselineHalfPoints >= 0 ? word("up", state.baselineHalfPoints)
                                      : word("dn", RtfParameter::saturated(-qint64(state.baselineHalfPoints)));
    if (state.strokeWidth != now.strokeWidth) {
        word("outl", 0);
        word("strokewidth", state.strokeWidth);
    }
    if (state.strokeColor != now.strokeColor)
        word("strokec", state.strokeColor);
    // The shadow fields are compared as one value, so a change in any of them, such as the blur
    // alone, writes the full set again.
    const auto shadowOf = [](const RtfCharacterState &s) {
        return std::tuple(s.shadow, s.shadowX, s.shadowY, s.shadowBlur, s.shadowOpacity, s.shadowColor);
    };
    if (shadowOf(state) != shadowOf(now)) {
        if (state.shadow) {
            word("shad");
            word("shadx", state.shadowX);
            word("shady", state.shadowY);
            word("shadr", state.shadowBlur);
            word("shado", state.shadowOpacity);
            word("shadc", state.shadowColor);
        } else {
            word("shad", 0);
        }
    }
    if (state.obliqueness != now.obliqueness)
        word("obliqueness", state.obliqueness);
    if (state.embossed != now.embossed)
        state.embossed ? word("embo") : word("embo", 0);
    now = state;
}

// Starts with \pard, which resets paragraph formatting, so the words after it need to state only
// what differs from the defaults and nothing leaks from the previous paragraph. Character
// formatting isn't touched by the reset, so m_state stays valid.
void Writer::paragraph(const ParagraphStyle &style)
{
    m_body.append(
        "\\pard\\tx560\\tx1120\\tx1680\\tx2240\\tx2800\\tx3360\\tx3920\\tx4480\\tx5040\\tx5600\\tx6160\\tx6720");
    if (style.headIndent != 0.0)
        word("li", twips(style.headIndent));
    // RTF gives the first line relative to \li, while the style measures both from the margin. A
    // head indent of 36 with a first line at 0 gives \li720\fi-720. The subtraction is done in 64
    // bits so that extreme indents can't overflow.
    if (style.firstLineHeadIndent != style.headIndent)
        word("fi", RtfParameter::saturated(qint64(twips(style.firstLineHeadIndent)) - twips(style.headIndent)));
    if (style.tailIndent < 0.0)
        word("ri", twips(-style.tailIndent));
    m_body.append("\\pardirnatural");
    switch (style.alignment) {
    case TextAlignment::Left:
        word("ql");
        break;
    case TextAlignment::Right:
        word("qr");
        break;
    case TextAlignment::Center:
        word("qc");
        break;
    case TextAlignment::Justified:
        word("qj");
        break;
    case TextAlignment::Natural:
        break;
    }
    if (style.paragraphSpacingBefore != 0.0)
        word("sb", twips(style.paragraphSpacingBefore));
    if (style.paragraphSpacing != 0.0)
        word("sa", twips(style.paragraphSpacing));
    // With \slmult1, \sl counts 240ths of a single line: a multiple of 1.5 becomes \sl360.
    if (style.lineHeightMultiple != 0.0) {
        word("sl", RtfParameter::rounded(style.lineHeightMultiple * 240.0));
        word("slmult", 1);
    }
    if (style.minimumLineHeight != 0.0)
        word("slminimum", twips(style.minimumLineHeight));
    if (style.maximumLineHeight != 0.0)
        word("slmaximum", twips(style.maximumLineHeight));
    if (style.lineSpacing != 0.0)
        word("slleading", twips(style.lineSpacing));
    // The newline ends the last control word and isn't text, so no space is needed before what
    // follows.
    m_body.append("\\partightenfactor0\n\n");
    m_needsDelimiter = false;
}

// Writes one UTF-16 unit. Every form ends itself, by a fixed length, its own trailing space or the
// "?", so the next character can follow directly and m_needsDelimiter needn't be set.
void Writer::character(char16_t c, QByteArray &out)
{
    switch (c) {
    case '\\':
    case '{':
    case '}':
        out.append('\\').append(char(c));
        return;
    // A backslash before a line break means \par; a bare line break would be ignored by readers.
    case '\n':
        out.append("\\\n");
        return;
    case '\t':
        out.append("\\tab ");
        return;
    case 0x2028:
        out.append("\\line ");
        return;
    case 0x000C:
        out.append("\\page ");
        return;
    default:
        break;
    }
    if (c >= 0x20 && c < 0x7F) {
        out.append(char(c));
        return;
    }
    const int ansi = c >= 0xA0 ? RtfCodePage::encodeAnsi(c) : -1;
    if (ansi >= 0) {
        out.append("\\'").append(QByteArray::number(ansi, 16).rightJustified(2, '0'));
        return;
    }
    // One \u per UTF-16 unit (a surrogate pair is two), as a signed 16-bit number with a "?" for old readers.
    out.append("\\u").append(QByteArray::number(int(int16_t(c)))).append('?');
}

void Writer::escaped(QStringView text, QByteArray &out)
{
    for (const QChar c : text)
        character(c.unicode(), out);
}

void Writer::text(QStringView text, const QVariantMap &attributes)
{
    // The state is changed before any field group opens. Closing a group restores the formatting
    // from before it, so words written inside would be lost to the runs that follow.
    changeTo(stateFor(attributes));
    const QVariant link = attributes.value(AttributeName::Link);
    // A link may be a QUrl or something convertible to a string. Encoding it percent-escapes what
    // a URL can't hold literally; a missing or empty link gives an empty target and no field.
    const QByteArray target = link.metaType() == QMetaType::fromType<QUrl>() ? link.toUrl().toEncoded()
        : link.canConvert<QString>()                                         ? QUrl(link.toString()).toEncoded()
                                                                             : QByteArray();
    const RtfCharacterState outside = m_state;
    if (!target.isEmpty()) {
        m_body.append("{\\field{\\*\\fldinst{HYPERLINK \"");
        escaped(QString::fromLatin1(target), m_body);
        m_body.append("\"}}{\\fldrslt ");
        m_needsDelimiter = false;
    }
    const QVariant attachment = attributes.value(AttributeName::Attachment);
    // The attachment character becomes a group naming the file; the contents aren't written.
    // Without a TextAttachment attribute the same character is written as ordinary text.
    for (const QChar c : text) {
        if (c.unicode() == TextAttachment::Character
            && attachment.metaType() == QMetaType::fromType<TextAttachment>()) {
            m_body.append("{{\\NeXTGraphic ");
            escaped(attachment.value<TextAttachment>().fileName, m_body);
            m_body.append("}\\'ac}");
            m_needsDelimiter = false;
            continue;
        }
        if (m_needsDelimiter) {
            m_body.append(' ');
            m_needsDelimiter = false;
        }
        character(c.unicode(), m_body);
    }
    if (!target.isEmpty()) {
        m_body.append("}}");
        m_needsDelimiter = false;
        m_state = outside;
    }
}

QByteArray Writer::run()
{
    const QString &string = m_string.string();
    // Seeding the tables makes the default font \f0 and opaque white colour 1 in every document,
    // whatever the text uses.
    fontIndex(DefaultFontName);
    colorIndex(QVariant::fromValue(Color {1.0, 1.0, 1.0, 1.0}));

    std::optional<ParagraphStyle> paragraphStyle;
    qsizetype index = 0;
    bool first = true;
    while (index < string.size()) {
        // The newline belongs to the paragraph it ends, so it is written before the next
        // paragraph's \pard.
        const qsizetype paragraphEnd = [&] {
            const qsizetype newline = string.indexOf(QLatin1Char('\n'), index);
            return newline < 0 ? string.size() : newline + 1;
        }();
        // The style at a paragraph's first character stands for the whole paragraph, and is
        // written only when it differs from the previous paragraph's.
        const QVariant styleValue = m_string.attributeAtIndex(AttributeName::ParagraphStyle, index);
        const ParagraphStyle style = styleValue.metaType() == QMetaType::fromType<ParagraphStyle>()
            ? styleValue.value<ParagraphStyle>()
            : ParagraphStyle();
        if (!paragraphStyle || !(*paragraphStyle == style)) {
            paragraph(style);
            paragraphStyle = style;
        }
        while (index < paragraphEnd) {
            Range range;
            // The limit stops a run at the paragraph's end even if its attributes go on, so a new
            // \pard can come between the two parts.
            const QVariantMap attributes
                = m_string.attributesAtIndex(index, &range, Range {index, paragraphEnd - index});
            if (first) {
                // The platform states the first run's font and colour in full.
                const RtfCharacterState state = stateFor(attributes);
                // No real state has -1 in these fields, so \f, \fs and \cf are certain to be
                // written. The text() call below then computes the same state and adds no words of
                // its own.
                m_state = RtfCharacterState();
                m_state.font = -1;
                m_state.halfPoints = -1;
                m_state.foreground = -1;
                changeTo(state);
                first = false;
            }
            text(QStringView(string).mid(range.location, range.length), attributes);
            index = range.end();
        }
    }
    // An empty string never enters the loop, yet still gets one default paragraph.
    if (first)
        paragraph(ParagraphStyle());

    QByteArray out("{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\cocoatextscaling0\\cocoaplatform0{\\fonttbl");
    for (qsizetype i = 0; i < m_fonts.size(); ++i) {
        const QString &name = m_fonts[i];
        const bool swiss = name.startsWith(QLatin1String("Helvetica")) || name.startsWith(QLatin1String("Arial"));
        out.append("\\f").append(QByteArray::number(i)).append(swiss ? "\\fswiss" : "\\fnil").append("\\fcharset0 ");
        QByteArray escapedName;
        escaped(name, escapedName);
        // A semicolon would end the entry.
        escapedName.replace(";", "\\u59?");
        out.append(escapedName).append(';');
    }
    // The lone semicolon is entry 0, the automatic colour, which lines the table up with the
    // indexes from colorIndex().
    out.append("}\n{\\colortbl;");
    QByteArray expanded("{\\*\\expandedcolortbl;");
    for (size_t i = 0; i < m_colors.size(); ++i) {
        const Color &c = m_colors[i];
        out.append("\\red").append(QByteArray::number(c.red8()));
        out.append("\\green").append(QByteArray::number(c.green8()));
        out.append("\\blue").append(QByteArray::number(c.blue8())).append(';');
        // Both colour tables need one semicolon per colour to stay in step. The seeded white has
        // an empty expanded entry; later colours repeat their components in 100000ths, finer than
        // the 8-bit values, so 0.5 becomes \c50000, with alpha added only when it isn't 1.
        if (i > 0) {
            auto component = [](double value) {
                return QByteArray::number(RtfParameter::rounded(std::clamp(value, 0.0, 1.0) * 100000.0));
            };
            expanded.append("\\cssrgb\\c").append(component(c.red)).append("\\c").append(component(c.green));
            expanded.append("\\c").append(component(c.blue));
            if (c.alpha != 1.0)
                expanded.append("\\c").append(component(c.alpha));
        }
        expanded.append(';');
    }
    out.append("}\n").append(expanded).append("}\n");
    out.append(m_body).append('}');
    return out;
}

} // namespace

QByteArray RtfWriter::write(const AttributedString &string)
{
    // A new Writer for each call starts with empty tables and no formatting carried over.
    return Writer(string).run();
}

} // namespace platform
