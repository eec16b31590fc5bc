/*
 * Turns attributed strings into the content of a QTextDocument and back, and goes through a
 * temporary document for HTML. On the way in, each run of attributes becomes a character format
 * and its text is inserted with it; paragraph styles are laid on the blocks once all the text is
 * there. On the way out, blocks and fragments are walked in order and their formats read back as
 * attributes. Values that Qt's formats would round or lose travel as extra format properties, and
 * when read back they refine what the format shows but do not overrule it. Nothing is kept between
 * calls.
 */
#include "Platform/UI/text/TextDocumentConversion.h"

#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"
#include "Platform/Foundation/Text/TextAttachment.h"
#include "Platform/UI/text/OfflineTextDocument.h"

#include <QBuffer>
#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <optional>

namespace ui {

namespace {

namespace name = platform::AttributeName;
using platform::AttributedString;
using platform::Color;
using platform::Font;
using platform::ParagraphStyle;
using platform::TextAlignment;

// What Qt's formats cannot hold exactly, kept beside what they show.
enum Property {
    // Numbered on from here, in the range Qt leaves to applications. The values are written by
    // formatOf() and blockFormat() and read by fontOf(), attributesOf() and paragraphStyleOf(), so
    // a change of what one holds must be made on both sides.
    FontProperty = QTextFormat::UserProperty + 0x5100, // platform::Font
    UnderlineStyleProperty, // int
    StrikethroughStyleProperty, // int
    ParagraphStyleProperty, // platform::ParagraphStyle, on blocks
};

QColor qColor(const Color &color)
{
    return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), float(color.alpha));
}

// A brush may hold its colour as HSV or CMYK, so it is brought to RGB before the components are
// read.
Color color(const QColor &qColor)
{
    const QColor rgb = qColor.toRgb();
    return Color {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

// Without a family the part of the name before the first hyphen stands in: "Helvetica-Bold" gives
// "Helvetica", and a name without a hyphen is taken whole. fontOf() compares through this same
// function, so both directions must derive the family alike.
QString familyOf(const Font &font)
{
    return font.family.isEmpty() ? font.name.section(QLatin1Char('-'), 0, 0) : font.family;
}

// Sets a property only for an attribute that is present, so that attributesOf() does not report
// attributes the text never had. The paragraph style is not looked at here; it belongs on the
// block.
QTextCharFormat formatOf(const QVariantMap &attributes)
{
    QTextCharFormat format;
    const QVariant font = attributes.value(name::Font);
    // The exact type is asked for because value() would quietly give a default Font for a missing
    // or foreign value. The colours below are checked the same way.
    if (font.metaType() == QMetaType::fromType<Font>()) {
        const Font value = font.value<Font>();
        format.setFontFamilies({familyOf(value)});
        // One point is one pixel on this desktop, as everywhere in the layer.
        format.setProperty(QTextFormat::FontPixelSize, std::max(1, int(std::lround(value.pointSize))));
        // Set even when normal: an unset weight or slant would be read back from the document's
        // default font, which may be bold or italic.
        format.setFontWeight(value.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(value.italic);
        // The whole font goes along because the pixel size above is rounded: 12.5 points is shown
        // as 13 pixels, and fontOf() finds the 12.5 here.
        format.setProperty(FontProperty, font);
    }
    const QVariant foreground = attributes.value(name::ForegroundColor);
    if (foreground.metaType() == QMetaType::fromType<Color>())
        format.setForeground(qColor(foreground.value<Color>()));
    const QVariant background = attributes.value(name::BackgroundColor);
    if (background.metaType() == QMetaType::fromType<Color>())
        format.setBackground(qColor(background.value<Color>()));
    // Zero, a missing value and one that is not a number all mean no underline. Every other style
    // is drawn as a single line, with its number kept beside it: 9 looks like 1 but reads back as
    // 9.
    if (const int underline = attributes.value(name::UnderlineStyle).toInt()) {
        format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        format.setProperty(UnderlineStyleProperty, underline);
    }
    const QVariant underlineColor = attributes.value(name::UnderlineColor);
    if (underlineColor.metaType() == QMetaType::fromType<Color>())
        format.setUnderlineColor(qColor(underlineColor.value<Color>()));
    if (const int strikethrough = attributes.value(name::StrikethroughStyle).toInt()) {
        format.setFontStrikeOut(true);
        format.setProperty(StrikethroughStyleProperty, strikethrough);
    }
    // The format holds the address as text only, so a QUrl and a string end up alike, and
    // attributesOf() makes a QUrl of either.
    const QVariant link = attributes.value(name::Link);
    if (link.isValid()) {
        format.setAnchor(true);
        format.setAnchorHref(
            link.metaType() == QMetaType::fromType<QUrl>() ? link.toUrl().toString() : link.toString());
    }
    return format;
}

// Measures of zero are left unset, while the complete style is always attached, so even a style of
// nothing but defaults is found again by paragraphStyleOf().
QTextBlockFormat blockFormat(const ParagraphStyle &style)
{
    QTextBlockFormat format;
    switch (style.alignment) {
    // Without AlignAbsolute Qt mirrors left and right in right-to-left paragraphs, and an explicit
    // Left would show on the right.
    case TextAlignment::Left:
        format.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        break;
    case TextAlignment::Right:
        format.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
        break;
    case TextAlignment::Center:
        format.setAlignment(Qt::AlignHCenter);
        break;
    case TextAlignment::Justified:
        format.setAlignment(Qt::AlignJustify);
        break;
    // No alignment is set, so the paragraph follows its text direction; paragraphStyleOf() reads
    // the missing property as Natural again.
    case TextAlignment::Natural:
        break;
    }
    // Qt's first-line indent counts from the left margin, the paragraph style's from the edge.
    if (style.headIndent != 0.0)
        format.setLeftMargin(style.headIndent);
    if (style.firstLineHeadIndent != style.headIndent)
        format.setTextIndent(style.firstLineHeadIndent - style.headIndent);
    // A positive tail indent counts from the leading edge, which Qt cannot say.
    if (style.tailIndent < 0.0)
        format.setRightMargin(-style.tailIndent);
    if (style.paragraphSpacingBefore != 0.0)
        format.setTopMargin(style.paragraphSpacingBefore);
    if (style.paragraphSpacing != 0.0)
        format.setBottomMargin(style.paragraphSpacing);
    // Qt wants percent, so 1.5 becomes 150. Zero sets nothing and leaves Qt's single height.
    if (style.lineHeightMultiple > 0.0)
        format.setLineHeight(style.lineHeightMultiple * 100.0, QTextBlockFormat::ProportionalHeight);
    // Keeps what has no counterpart above, such as a positive tail indent.
    format.setProperty(ParagraphStyleProperty, QVariant::fromValue(style));
    return format;
}

// Rebuilds a font from what the format shows now, so a change made in the editor wins over the
// stored font, which only restores the exact size and name while they still fit. Gives nothing
// when the format says nothing about a font, so plain text does not gain the document's default as
// an attribute.
std::optional<Font> fontOf(const QTextCharFormat &format, const QTextDocument &document)
{
    const QVariant stored = format.property(FontProperty);
    const bool hasFont = stored.isValid() || format.hasProperty(QTextFormat::FontFamilies)
        || format.hasProperty(QTextFormat::FontFamily) || format.hasProperty(QTextFormat::FontPointSize)
        || format.hasProperty(QTextFormat::FontPixelSize) || format.hasProperty(QTextFormat::FontWeight)
        || format.hasProperty(QTextFormat::FontItalic) || format.hasProperty(QTextFormat::FontSizeAdjustment);
    if (!hasFont)
        return std::nullopt;
    // Fills in what a partly specified format leaves open, as when only the weight was set.
    const QFont defaultFont = document.defaultFont();
    Font font;
    const QStringList families = format.property(QTextFormat::FontFamilies).toStringList();
    const QString family = format.property(QTextFormat::FontFamily).toString();
    font.family = !families.isEmpty() ? families.first() : !family.isEmpty() ? family : defaultFont.family();
    // Pixels are taken as points, as the platform's HTML import takes CSS pixels.
    font.pointSize = format.hasProperty(QTextFormat::FontPointSize) ? format.fontPointSize()
        : format.hasProperty(QTextFormat::FontPixelSize)            ? format.intProperty(QTextFormat::FontPixelSize)
                                                                    : defaultFont.pointSizeF();
    // Pixel sizes are whole: a fractional size written by us comes back from the font it was made of.
    if (!format.hasProperty(QTextFormat::FontPointSize) && format.hasProperty(QTextFormat::FontPixelSize)
        && stored.metaType() == QMetaType::fromType<Font>()
        && std::max(1, int(std::lround(stored.value<Font>().pointSize))) == int(font.pointSize))
        font.pointSize = stored.value<Font>().pointSize;
    if (format.hasProperty(QTextFormat::FontSizeAdjustment) && !format.hasProperty(QTextFormat::FontPointSize)
        && !format.hasProperty(QTextFormat::FontPixelSize)) {
        // HTML's relative sizes (headings, <big>, <small>) scale the default size as Qt draws them.
        static constexpr double scale[] = {0.7, 0.8, 1.0, 1.2, 1.5, 2.0, 2.4};
        // Adjustments run from -2 to 4, and adding 2 makes them an index: 1 picks entry 3, so a
        // default of 12 becomes 14.4. The clamp keeps other values inside the table.
        font.pointSize *= scale[std::clamp(format.intProperty(QTextFormat::FontSizeAdjustment) + 2, 0, 6)];
    }
    // Weights are reduced to a flag: DemiBold and heavier are bold, Medium is not.
    font.bold = format.hasProperty(QTextFormat::FontWeight) ? format.fontWeight() >= QFont::DemiBold
                                                            : defaultFont.weight() >= QFont::DemiBold;
    font.italic = format.hasProperty(QTextFormat::FontItalic) ? format.fontItalic() : defaultFont.italic();
    // The full name stays while the font it names is still the one shown; otherwise it is made up the usual way.
    const Font previous = stored.value<Font>();
    // A stored "Helvetica-Bold" survives while the text is still bold, upright Helvetica. Once
    // bold is switched off the flags differ, and the name becomes plain "Helvetica". Size plays no
    // part, since the name does not depend on it here.
    if (stored.metaType() == QMetaType::fromType<Font>() && familyOf(previous) == font.family
        && previous.bold == font.bold && previous.italic == font.italic) {
        font.name = previous.name;
        // May be empty when the family was derived from the name; restoring it as it was keeps the
        // font equal to the one that went in.
        font.family = previous.family;
    } else {
        const QString style = font.bold && font.italic ? QStringLiteral("-BoldItalic")
            : font.bold                                ? QStringLiteral("-Bold")
            : font.italic                              ? QStringLiteral("-Italic")
                                                       : QString();
        font.name = font.family + style;
    }
    return font;
}

// The reverse of formatOf(). Paragraph style and attachments are added by attributedString(),
// which knows the block and the document's resources.
QVariantMap attributesOf(const QTextCharFormat &format, const QTextDocument &document)
{
    QVariantMap attributes;
    if (const auto font = fontOf(format, document))
        attributes.insert(name::Font, QVariant::fromValue(*font));
    // A brush can be set and still paint nothing; its colour would then read as a black nobody
    // chose.
    if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush)
        attributes.insert(name::ForegroundColor, QVariant::fromValue(color(format.foreground().color())));
    if (format.hasProperty(QTextFormat::BackgroundBrush) && format.background().style() != Qt::NoBrush)
        attributes.insert(name::BackgroundColor, QVariant::fromValue(color(format.background().color())));
    // Qt can mark an underline by style or by the font's flag, so both are asked. The stored style
    // counts only while a line is shown: a leftover property must not bring back an underline that
    // was removed.
    if (format.underlineStyle() != QTextCharFormat::NoUnderline || format.fontUnderline()) {
        const QVariant stored = format.property(UnderlineStyleProperty);
        // An underline that did not come from formatOf(), such as one from imported HTML, has no
        // stored number and is given 1.
        attributes.insert(name::UnderlineStyle, stored.isValid() ? stored.toInt() : 1);
        if (format.hasProperty(QTextFormat::TextUnderlineColor))
            attributes.insert(name::UnderlineColor, QVariant::fromValue(color(format.underlineColor())));
    }
    if (format.fontStrikeOut()) {
        const QVariant stored = format.property(StrikethroughStyleProperty);
        attributes.insert(name::StrikethroughStyle, stored.isValid() ? stored.toInt() : 1);
    }
    // An anchor may be only a named target without an address, which is no link.
    if (format.isAnchor() && !format.anchorHref().isEmpty())
        attributes.insert(name::Link, QUrl(format.anchorHref()));
    return attributes;
}

// Starts from the stored style and overwrites it with what the block shows, so edits win and
// fields that Qt cannot express survive. Gives nothing when the block has neither a stored style
// nor any layout of its own.
std::optional<ParagraphStyle> paragraphStyleOf(const QTextBlockFormat &format)
{
    const QVariant stored = format.property(ParagraphStyleProperty);
    const QTextFormat::Property layoutProperties[] = {QTextFormat::BlockAlignment, QTextFormat::BlockLeftMargin,
        QTextFormat::TextIndent, QTextFormat::BlockRightMargin, QTextFormat::BlockTopMargin,
        QTextFormat::BlockBottomMargin, QTextFormat::LineHeightType};
    if (!stored.isValid()
        && std::none_of(std::begin(layoutProperties), std::end(layoutProperties),
            [&format](QTextFormat::Property property) { return format.hasProperty(property); }))
        return std::nullopt;
    // Without a stored style this is a default one, to be filled from the block alone.
    ParagraphStyle style = stored.value<ParagraphStyle>();
    // Reset first, so that an alignment taken off the block does not return from the stored style.
    style.alignment = TextAlignment::Natural;
    if (format.hasProperty(QTextFormat::BlockAlignment)) {
        // AlignAbsolute passes the mask too, so single bits are tested rather than the whole value
        // compared.
        const Qt::Alignment alignment = format.alignment() & Qt::AlignHorizontal_Mask;
        if (alignment & Qt::AlignJustify)
            style.alignment = TextAlignment::Justified;
        else if (alignment & Qt::AlignHCenter)
            style.alignment = TextAlignment::Center;
        else if (alignment & (Qt::AlignRight | Qt::AlignTrailing))
            style.alignment = TextAlignment::Right;
        else if (alignment & (Qt::AlignLeft | Qt::AlignLeading))
            style.alignment = TextAlignment::Left;
    }
    style.headIndent = format.leftMargin();
    // Undoes blockFormat(): margin 20 and text indent -20 give a head indent of 20 and a first
    // line at 0.
    style.firstLineHeadIndent = format.leftMargin() + format.textIndent();
    // blockFormat() sets no right margin for a positive tail indent, so a stored 300 stays while
    // the margin is 0. Once the block has a margin of 15, the tail indent becomes -15.
    if (format.rightMargin() > 0.0 || style.tailIndent <= 0.0)
        style.tailIndent = -format.rightMargin();
    style.paragraphSpacingBefore = format.topMargin();
    style.paragraphSpacing = format.bottomMargin();
    // 150 percent gives 1.5. At exactly 100 the stored value stands, so a multiple of 1.0 is not
    // turned into the 0.0 that means unset.
    if (format.lineHeightType() == QTextBlockFormat::ProportionalHeight && format.lineHeight() != 100.0)
        style.lineHeightMultiple = format.lineHeight() / 100.0;
    else if (format.lineHeightType() == QTextBlockFormat::SingleHeight)
        style.lineHeightMultiple = 0.0;
    return style;
}

} // namespace

// Works in two passes: all the text first, then the block formats. A new block copies the format
// of the one it is split from, so styling during insertion would let one paragraph's style run on
// into following ones that have none. The second pass looks up styles by block position, which
// relies on insertText() keeping positions equal.
void TextDocumentConversion::setAttributedString(QTextDocument &document, const AttributedString &string)
{
    document.clear();
    QTextCursor cursor(&document);
    // Makes the inserts and block formats one step for undo. Edits through blockCursor below fall
    // into it too, because the grouping belongs to the document, not to the cursor.
    cursor.beginEditBlock();
    for (qsizetype index = 0; index < string.length();) {
        platform::Range range;
        const QVariantMap attributes = string.attributesAtIndex(index, &range);
        insertText(cursor, string.string().mid(range.location, range.length), formatOf(attributes));
        // Goes on at the end of the run just inserted, so each pass handles one stretch of equal
        // attributes.
        index = range.location + range.length;
    }
    // Paragraph styles go on the blocks; a paragraph's style is that of its first character.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Text that ends in a line break leaves an empty last block with no character to take a
        // style from: "a\n" has length 2 and its second block starts at 2. An empty string stops
        // here at once.
        if (block.position() >= string.length())
            break;
        const QVariant style = string.attributeAtIndex(name::ParagraphStyle, block.position());
        if (style.metaType() != QMetaType::fromType<ParagraphStyle>())
            continue;
        QTextCursor blockCursor(block);
        blockCursor.setBlockFormat(blockFormat(style.value<ParagraphStyle>()));
    }
    cursor.endEditBlock();
}

AttributedString TextDocumentConversion::attributedString(const QTextDocument &document)
{
    AttributedString string;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const std::optional<ParagraphStyle> style = paragraphStyleOf(block.blockFormat());
        // The block's one style is repeated on each of its fragments and on its separator, since
        // attributed text holds paragraph styles per character.
        const auto withStyle = [&style](QVariantMap attributes) {
            if (style)
                attributes.insert(name::ParagraphStyle, QVariant::fromValue(*style));
            return attributes;
        };
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            QVariantMap attributes = withStyle(attributesOf(format, document));
            if (format.isImageFormat()) {
                // Each image is one object character; its data is kept when the document holds it.
                const QString source = format.toImageFormat().name();
                platform::TextAttachment attachment;
                // Only the last part of the path is kept, without a query: "pics/cat.png?x=1"
                // gives "cat.png".
                attachment.fileName = QFileInfo(QUrl(source).path()).fileName();
                // An OfflineTextDocument refuses outside addresses, and the answer is then
                // invalid: neither branch below applies, and the attachment has a name but no
                // contents.
                const QVariant data = document.resource(QTextDocument::ImageResource, QUrl(source));
                // Undecoded bytes are passed on as they are, with no type claimed for them.
                if (data.metaType().id() == QMetaType::QByteArray) {
                    attachment.contents = data.toByteArray();
                } else if (data.metaType().id() == QMetaType::QImage || data.metaType().id() == QMetaType::QPixmap) {
                    // Qt keeps a loaded image decoded.
                    const QImage image = data.metaType().id() == QMetaType::QImage ? data.value<QImage>()
                                                                                   : data.value<QPixmap>().toImage();
                    // Writes straight into the attachment, so this must be finished before the
                    // attachment is copied into the attributes below.
                    QBuffer buffer(&attachment.contents);
                    buffer.open(QIODevice::WriteOnly);
                    // The type is named only when encoding succeeded; a null image cannot be
                    // saved.
                    if (image.save(&buffer, "PNG"))
                        attachment.type = QStringLiteral("public.png");
                }
                attributes.insert(name::Attachment, QVariant::fromValue(attachment));
            }
            string.append(fragment.text(), attributes);
        }
        // The block separator belongs to this paragraph and carries the next block's character format.
        const QTextBlock next = block.next();
        // The last block has no separator, so blocks "a" and "b" give "a\nb" without a break at
        // the end.
        if (next.isValid())
            string.append(QStringLiteral("\n"), withStyle(attributesOf(next.charFormat(), document)));
    }
    return string;
}

// Cuts the text between each "\r" and "\n" and inserts the pieces in turn. "a\r\nb" goes in as
// "a\r" and "\nb", which makes two paragraph breaks and four positions for four characters.
void TextDocumentConversion::insertText(QTextCursor &cursor, const QString &text, const QTextCharFormat &format)
{
    qsizetype start = 0;
    // Stops one short of the end because each step looks at the next character. A "\r" that ends
    // the text goes in with the remainder.
    for (qsizetype index = 0; index + 1 < text.size(); ++index) {
        if (text.at(index) == QLatin1Char('\r') && text.at(index + 1) == QLatin1Char('\n')) {
            cursor.insertText(text.mid(start, index + 1 - start), format);
            // The "\n" opens the next piece: "\r\n\r\n" is inserted as "\r", "\n\r" and "\n".
            start = index + 1;
        }
    }
    // Empty text is still inserted once, so that a selection held by the cursor is deleted as with
    // any other text.
    if (start < text.size() || text.isEmpty())
        cursor.insertText(text.mid(start), format);
}

QTextCharFormat TextDocumentConversion::charFormat(const QVariantMap &attributes)
{
    return formatOf(attributes);
}

// The document matters for its default font, which completes formats that name only part of one.
QVariantMap TextDocumentConversion::attributes(const QTextCharFormat &format, const QTextDocument &document)
{
    return attributesOf(format, document);
}

AttributedString TextDocumentConversion::attributedStringFromHtml(const QString &html)
{
    OfflineTextDocument document;
    document.setHtml(html);
    return attributedString(document);
}

QString TextDocumentConversion::htmlFromAttributedString(const AttributedString &string)
{
    // Qt's export does not know our extra properties, so the HTML holds what the formats show: a
    // size of 12.5 leaves as 13 pixels.
    OfflineTextDocument document;
    setAttributedString(document, string);
    return document.toHtml();
}

} // namespace ui
