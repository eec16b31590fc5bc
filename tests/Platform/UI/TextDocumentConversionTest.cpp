/*
 * Checks the conversion between attributed strings and QTextDocument in both directions, and the
 * reading of HTML through a document that refuses outside resources. The round trip writes a
 * string into a document, reads it back and compares the two index by index, with a small
 * tolerance for colours and font sizes. The edit test changes the document between writing and
 * reading. The HTML tests look at the text, the attributes and the list of refused addresses. Each
 * test makes its own documents, so none depends on another.
 */
#include "Platform/UI/text/TextDocumentConversion.h"

#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"
#include "Platform/Foundation/Text/TextAttachment.h"
#include "Platform/UI/text/OfflineTextDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

using platform::AttributedString;
using platform::Color;
using platform::Font;
using platform::ParagraphStyle;
using platform::Range;
using platform::TextAlignment;
using ui::OfflineTextDocument;
using ui::TextDocumentConversion;
namespace name = platform::AttributeName;

namespace {

// Attribute maps hold QVariant values, so platform types are wrapped here. The wrapped type is
// what sameValue and describe later go by.
template<typename T> QVariant v(const T &value)
{
    return QVariant::fromValue(value);
}

// Qt keeps colours in 16 bits a component and font sizes may be rounded, so those compare within a tolerance.
bool sameValue(const QVariant &a, const QVariant &b)
{
    // Both sides have to be colours. A colour against another type goes on to the plain comparison
    // at the end.
    if (a.metaType() == QMetaType::fromType<Color>() && b.metaType() == QMetaType::fromType<Color>()) {
        const Color x = a.value<Color>();
        const Color y = b.value<Color>();
        // A 16-bit step is about 0.000015, far below the limit, while an 8-bit step of about 0.004
        // is above it. Rounding passes and a colour that is one 8-bit step off fails.
        return std::abs(x.red - y.red) < 1e-3 && std::abs(x.green - y.green) < 1e-3 && std::abs(x.blue - y.blue) < 1e-3
            && std::abs(x.alpha - y.alpha) < 1e-3;
    }
    if (a.metaType() == QMetaType::fromType<Font>() && b.metaType() == QMetaType::fromType<Font>()) {
        // A copy that can be changed, because its size is overwritten below.
        Font x = a.value<Font>();
        const Font y = b.value<Font>();
        if (std::abs(x.pointSize - y.pointSize) >= 0.02)
            return false;
        // The sizes are close enough by now. Making them equal lets the comparison check all the
        // other font fields exactly.
        x.pointSize = y.pointSize;
        return x == y;
    }
    // Numbers, links and paragraph styles have to match exactly.
    return a == b;
}

// Used for failure messages only. The map is sorted by key, so two descriptions list their
// attributes in the same order and are easy to compare by eye.
std::string describe(const QVariantMap &attributes)
{
    QStringList parts;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        const QVariant &value = it.value();
        // Good enough for numbers and links. Fonts, colours and paragraph styles get a text of
        // their own below.
        QString text = value.toString();
        if (value.metaType() == QMetaType::fromType<Font>()) {
            const Font font = value.value<Font>();
            // Gives, for example, "Helvetica-BoldOblique/Helvetica 13.5 bold italic". Name and
            // family go in together, so a percent sign in the name is not taken for a placeholder.
            text = QStringLiteral("%1/%2 %3%4%5")
                       .arg(font.name, font.family)
                       .arg(font.pointSize)
                       .arg(font.bold ? " bold" : "", font.italic ? " italic" : "");
        } else if (value.metaType() == QMetaType::fromType<Color>()) {
            text = value.value<Color>().hexName();
        } else if (value.metaType() == QMetaType::fromType<ParagraphStyle>()) {
            // Only the alignment is printed, although sameValue compares the whole style. Two
            // styles that differ in an indent alone therefore look alike in the message.
            text = QStringLiteral("alignment %1").arg(int(value.value<ParagraphStyle>().alignment));
        }
        parts.append(it.key() + QLatin1Char('=') + text);
    }
    return parts.join(QStringLiteral(", ")).toStdString();
}

void expectEquivalent(const AttributedString &actual, const AttributedString &expected, const char *label)
{
    // The loop below relies on equal lengths, so a different text ends the comparison here. The
    // assertion leaves only this helper, and the calling test goes on with its next case.
    ASSERT_EQ(actual.string(), expected.string()) << label;
    // The index counts UTF-16 units, so an emoji is checked at both of its halves.
    for (qsizetype index = 0; index < expected.length(); ++index) {
        const QVariantMap a = actual.attributesAtIndex(index);
        const QVariantMap e = expected.attributesAtIndex(index);
        // The keys are compared first, which catches an attribute that was lost as well as one
        // that was added. After that each lookup by key finds a value.
        bool same = a.keys() == e.keys();
        for (auto it = e.cbegin(); same && it != e.cend(); ++it)
            same = sameValue(a.value(it.key()), it.value());
        if (!same) {
            ADD_FAILURE() << label << " at " << index << ":\n  got      " << describe(a) << "\n  expected "
                          << describe(e);
            // One report is enough, since a wrong run would otherwise fail again at each of its
            // characters.
            return;
        }
    }
}

// The other fields of the style keep their defaults.
ParagraphStyle paragraph(TextAlignment alignment)
{
    ParagraphStyle style;
    style.alignment = alignment;
    return style;
}

// Pairs each string with a label for the failure messages. The labels are string literals, so the
// bare pointers stay valid after the function returns.
std::vector<std::pair<const char *, AttributedString>> roundTripCases()
{
    std::vector<std::pair<const char *, AttributedString>> cases;
    // With no characters to compare, this case checks only that the text comes back empty.
    cases.emplace_back("empty", AttributedString());
    // Has an empty paragraph in the middle and a line break at the end. It carries no attributes,
    // so the way back must not add any from the document's defaults.
    cases.emplace_back("plain with paragraphs", AttributedString(QStringLiteral("one\n\ntwo\n")));

    ParagraphStyle indented = paragraph(TextAlignment::Justified);
    indented.firstLineHeadIndent = 20;
    indented.headIndent = 8;
    indented.tailIndent = -5;
    indented.paragraphSpacing = 6;
    indented.paragraphSpacingBefore = 3;
    indented.lineHeightMultiple = 1.5;
    // Kept though Qt's formats cannot show them.
    indented.maximumLineHeight = 40;
    indented.lineSpacing = 2;

    AttributedString text;
    const QVariantMap centred {{name::ParagraphStyle, v(paragraph(TextAlignment::Center))}};
    // Takes the map by value, so centred itself stays as it is. Where both maps have a key, the
    // added one wins.
    const auto with = [](QVariantMap attributes, const QVariantMap &more) {
        attributes.insert(more);
        return attributes;
    };
    // A document has one block format for each paragraph, so every run up to the line break
    // carries the same paragraph style. With mixed styles in one paragraph the round trip could
    // not give the string back.
    text.append(QStringLiteral("Centred "),
        with(centred, {{name::Font, v(Font {"Helvetica-BoldOblique", "Helvetica", 13.5, true, true})}}));
    // The emoji takes two UTF-16 units and opens the run, so a conversion that counted characters
    // would shift the borders of the runs after it.
    text.append(QString::fromUtf8("😀 red "), with(centred, {{name::ForegroundColor, v(Color {0.8, 0.1, 0.1, 1})}}));
    // An alpha of 128 is about 0.5, which shows that transparency survives too.
    text.append(
        QStringLiteral("on yellow "), with(centred, {{name::BackgroundColor, v(Color::fromRgba8(255, 255, 0, 128))}}));
    // The line break belongs to the run, so its character attributes have to survive although it
    // becomes the border between two blocks.
    text.append(QStringLiteral("underlined\n"),
        with(centred, {{name::UnderlineStyle, 1}, {name::UnderlineColor, v(Color {0, 0, 1, 1})}}));
    text.append(QStringLiteral("struck "),
        {{name::StrikethroughStyle, 1}, {name::ParagraphStyle, v(paragraph(TextAlignment::Right))}});
    // The style has to come back as 9, not reduced to the plain 1 used above.
    text.append(QStringLiteral("double underline\n"),
        {{name::UnderlineStyle, 9}, {name::ParagraphStyle, v(paragraph(TextAlignment::Right))}});
    text.append(QStringLiteral("left "),
        {{name::Font, v(Font {"Menlo-Regular", "Menlo", 11, false, false})},
            {name::ParagraphStyle, v(paragraph(TextAlignment::Left))}});
    text.append(QStringLiteral("link\n"),
        {{name::Link, QUrl(QStringLiteral("https://example.com/x"))},
            {name::ParagraphStyle, v(paragraph(TextAlignment::Left))}});
    text.append(QString::fromUtf8("indented 𝄞 paragraph"), {{name::ParagraphStyle, v(indented)}});
    cases.emplace_back("every attribute", text);
    return cases;
}

TEST(TextDocumentConversion, RoundTripsThroughADocument)
{
    for (const auto &[label, string] : roundTripCases()) {
        // A new document for each case, so no format is left over from the one before.
        QTextDocument document;
        TextDocumentConversion::setAttributedString(document, string);
        EXPECT_EQ(document.toPlainText(), string.string()) << label;
        expectEquivalent(TextDocumentConversion::attributedString(document), string, label);
    }
}

// The document shows what the attributes say, and an edit in the document wins over what rides along.
TEST(TextDocumentConversion, DocumentShowsTheAttributesAndEditsComeBack)
{
    // "Title" takes positions 0 to 4, the line break 5 and "body" 6 to 9. The selection and the
    // expected runs below follow from this.
    AttributedString string(QStringLiteral("Title\nbody"),
        {{name::Font, v(Font {"Helvetica-Light", "Helvetica", 12, false, false})},
            {name::ParagraphStyle, v(paragraph(TextAlignment::Center))}});
    QTextDocument document;
    TextDocumentConversion::setAttributedString(document, string);
    QTextCursor cursor(&document);
    // The mask drops any vertical flags that share the value.
    EXPECT_EQ(document.begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // A cursor reports the format of the character before it, so position 1 reads the "T".
    cursor.setPosition(1);
    // The document gets the family only. The face name "Helvetica-Light" has to travel beside it
    // to come back for the text that is not edited.
    EXPECT_EQ(cursor.charFormat().fontFamilies().toStringList(), QStringList {"Helvetica"});
    // One point is one pixel on this desktop.
    EXPECT_EQ(cursor.charFormat().intProperty(QTextFormat::FontPixelSize), 12);

    cursor.setPosition(0);
    // Selects positions 0 to 4 and leaves out the line break at 5, which therefore keeps its old
    // font.
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setFontPointSize(18);
    cursor.mergeCharFormat(bold);
    QTextBlockFormat right;
    // AlignAbsolute makes this the right edge whatever the direction of the text.
    right.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    // Applies to every block the selection touches, here just the first.
    cursor.mergeBlockFormat(right);

    const AttributedString edited = TextDocumentConversion::attributedString(document);
    ParagraphStyle rightStyle = paragraph(TextAlignment::Right);
    AttributedString expected;
    // The new weight no longer fits the Light face, so the name becomes that of the bold face of
    // the same family.
    expected.append("Title",
        {{name::Font, v(Font {"Helvetica-Bold", "Helvetica", 18, true, false})},
            {name::ParagraphStyle, v(rightStyle)}});
    // The line break keeps the Light font at 12 points because it was not selected. It still
    // belongs to the first paragraph, so it turns right with it.
    expected.append("\n",
        {{name::Font, v(Font {"Helvetica-Light", "Helvetica", 12, false, false})},
            {name::ParagraphStyle, v(rightStyle)}});
    expected.append("body",
        {{name::Font, v(Font {"Helvetica-Light", "Helvetica", 12, false, false})},
            {name::ParagraphStyle, v(paragraph(TextAlignment::Center))}});
    expectEquivalent(edited, expected, "edited");
}

// Qt's HTML import, with every resource outside the process refused: a remote image, a local style sheet.
TEST(TextDocumentConversion, ReadsHtmlWithoutFetchingAnything)
{
    // The style sheet is a real, readable file. If its colour is missing from the result, that is
    // because it was refused and not because it was absent.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile css(dir.filePath("style.css"));
    ASSERT_TRUE(css.open(QIODevice::WriteOnly));
    css.write("p { color: #00ff00; }");
    // Closing writes the buffered text out, so the file is complete before the HTML refers to it.
    css.close();
    const QUrl cssUrl = QUrl::fromLocalFile(css.fileName());
    // Names ending in .invalid are reserved and do not resolve, so the test needs no network.
    const QUrl imageUrl(QStringLiteral("http://example.invalid/pixel.png"));
    const QString html = QStringLiteral(
        "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"><script>document.write('ran')</script>"
        "</head><body>"
        "<p align=\"center\"><b>Bold</b> <i>it</i> <u>under</u> <s>struck</s> <font color=\"#ff0000\">red</font> "
        "<span style=\"background-color:#0000ff\">bg</span> &amp; &lt;&eacute;&#x1F600;</p>"
        "<p align=\"right\">R<img src=\"%2\"></p></body></html>")
                             .arg(cssUrl.toString(), imageUrl.toString());

    OfflineTextDocument document;
    document.setHtml(html);
    document.documentLayout()->documentSize(); // lays the image out, which asks for it
    EXPECT_TRUE(document.refusedUrls().contains(imageUrl));
    EXPECT_TRUE(document.refusedUrls().contains(cssUrl));

    const AttributedString string = TextDocumentConversion::attributedString(document);
    // The script leaves no text, the entities are decoded, the paragraphs are joined by a line
    // break and the image is the single character U+FFFC.
    const QString expectedText = QString::fromUtf8("Bold it under struck red bg & <é😀\nR\uFFFC");
    ASSERT_EQ(string.string(), expectedText);
    EXPECT_FALSE(string.string().contains(QLatin1String("ran")));
    // Looks at the first place a text occurs, so each text searched for has to occur first in its
    // own run. The capital "R" works because no earlier letter is a capital R. The text was
    // checked above, so the searches find their targets.
    const auto at = [&string](const char *text) { return string.attributesAtIndex(string.string().indexOf(text)); };

    EXPECT_TRUE(at("Bold").value(name::Font).value<Font>().bold);
    EXPECT_FALSE(at("it").value(name::Font).value<Font>().bold);
    EXPECT_TRUE(at("it").value(name::Font).value<Font>().italic);
    EXPECT_EQ(at("under").value(name::UnderlineStyle), 1);
    EXPECT_EQ(at("struck").value(name::StrikethroughStyle), 1);
    EXPECT_EQ(at("red").value(name::ForegroundColor).value<Color>().hexName(), "#FF0000");
    EXPECT_EQ(at("bg").value(name::BackgroundColor).value<Color>().hexName(), "#0000FF");
    // Neither text has a colour or underline in the HTML, so both would show the style sheet's
    // green, and both would reveal an underline that ran on from its neighbour.
    for (const char *plain : {"it", "&"}) {
        EXPECT_FALSE(at(plain).contains(name::ForegroundColor)) << plain << ": the style sheet was applied";
        EXPECT_FALSE(at(plain).contains(name::UnderlineStyle)) << plain;
    }
    EXPECT_EQ(at("Bold").value(name::ParagraphStyle).value<ParagraphStyle>().alignment, TextAlignment::Center);
    EXPECT_EQ(at("R").value(name::ParagraphStyle).value<ParagraphStyle>().alignment, TextAlignment::Right);
    const auto attachment = at("\uFFFC").value(name::Attachment).value<platform::TextAttachment>();
    // A refused image still leaves an attachment, named after the last part of its address, but
    // without contents.
    EXPECT_EQ(attachment.fileName, "pixel.png");
    EXPECT_TRUE(attachment.contents.isEmpty());

    // The same through the one-call reader.
    EXPECT_EQ(TextDocumentConversion::attributedStringFromHtml(html).string(), expectedText);
    // Headings are larger than body text, as Qt shows them.
    const AttributedString heading = TextDocumentConversion::attributedStringFromHtml("<h1>H</h1><p>p</p>");
    // Puts "H" at index 0 and "p" at index 2, which are the two places compared next.
    ASSERT_EQ(heading.string(), "H\np");
    EXPECT_GT(heading.attributeAtIndex(name::Font, 0).value<Font>().pointSize,
        heading.attributeAtIndex(name::Font, 2).value<Font>().pointSize);
}

// Images given in the HTML itself are used.
TEST(TextDocumentConversion, HtmlDataImagesAreKept)
{
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==");
    OfflineTextDocument document;
    // The bytes travel inside the address itself, so showing the image needs nothing from outside
    // the document.
    document.setHtml(QStringLiteral("a<img src=\"data:image/png;base64,%1\">b").arg(QLatin1String(png.toBase64())));
    const AttributedString string = TextDocumentConversion::attributedString(document);
    // The image counts as one character, which puts its attachment at index 1.
    ASSERT_EQ(string.string(), QStringLiteral("a\uFFFCb"));
    // A data address must not be treated like the remote one above, so nothing may be listed as
    // refused.
    EXPECT_TRUE(document.refusedUrls().isEmpty());
    const auto attachment = string.attributesAtIndex(1).value(name::Attachment).value<platform::TextAttachment>();
    EXPECT_FALSE(attachment.contents.isEmpty());
}

} // namespace
