/*
 * Checks the RTF writer from three sides: by reading its output back, by matching exact bytes, and
 * by handing it to an outside converter. The helpers build attributed strings from text pieces,
 * with a font and a paragraph style on each piece, because that is what the reader gives back and
 * the comparison is full equality. The round-trip cases pass through the writer and then the
 * reader, and a failure prints the RTF and a run-by-run dump of both strings. The last test goes
 * through the codec instead, where the document type is stated or detected from the data.
 */
#include "Platform/Foundation/Text/RtfWriter.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/AttributedStringCodec.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"
#include "Platform/Foundation/Text/RtfReader.h"
#include "Platform/Foundation/Text/Shadow.h"
#include "Platform/Foundation/Text/TextAttachment.h"
#include "tests/TestSupport.h"

#include <QTemporaryFile>
#include <QUrl>

#include <gtest/gtest.h>

using platform::AttributedString;
using platform::Color;
using platform::Font;
using platform::ParagraphStyle;
using platform::Shadow;
using platform::TextAlignment;
using platform::TextAttachment;
using Type = platform::AttributedStringCodec::DocumentType;
namespace name = platform::AttributeName;

namespace {

// The font for pieces whose subject is something else. Its 12 points come out as \fs24, since RTF
// counts font sizes in half-points.
const Font Body {"Helvetica", "Helvetica", 12.0, false, false};

// What the reader gives every character: a font and a paragraph style.
QVariantMap attributes(const Font &font = Body, const ParagraphStyle &style = {}, const QVariantMap &more = {})
{
    // The extra attributes go in first, so a font or paragraph style among them is replaced by the
    // arguments. Those have to be passed as the first two parameters to take effect.
    QVariantMap map = more;
    map.insert(name::Font, QVariant::fromValue(font));
    map.insert(name::ParagraphStyle, QVariant::fromValue(style));
    return map;
}

// Shorthand for a piece that differs from plain body text in one attribute.
QVariantMap with(const QString &key, const QVariant &value)
{
    return attributes(Body, {}, {{key, value}});
}

template<typename T> QVariant value(const T &v)
{
    return QVariant::fromValue(v);
}

struct Piece
{
    QString text;
    QVariantMap attributes;
};

// Appends the pieces in order, each with its own attributes. No pieces give an empty string.
AttributedString build(const std::vector<Piece> &pieces)
{
    AttributedString string;
    for (const Piece &piece : pieces)
        string.append(piece.text, piece.attributes);
    return string;
}

// The values here must survive RTF's integer units exactly, since the test compares with == and
// allows no rounding. A size of 12.5 is 25 half-points and fits; 12.3 would be 24.6 and could not
// come back unchanged. Keep to such multiples when adding a case. The names only label failures.
std::vector<std::pair<const char *, AttributedString>> roundTripCases()
{
    ParagraphStyle centred;
    centred.alignment = TextAlignment::Center;
    centred.paragraphSpacing = 12.0;
    centred.paragraphSpacingBefore = 6.0;
    ParagraphStyle indented;
    indented.alignment = TextAlignment::Right;
    indented.headIndent = 36.0;
    indented.firstLineHeadIndent = 18.0;
    // A negative indent with a fraction that still fits: -10.5 points is -210 twentieths.
    indented.tailIndent = -10.5;
    ParagraphStyle lines;
    lines.alignment = TextAlignment::Justified;
    lines.lineHeightMultiple = 1.5;
    lines.minimumLineHeight = 14.0;
    lines.maximumLineHeight = 20.0;
    lines.lineSpacing = 2.0;
    ParagraphStyle left;
    left.alignment = TextAlignment::Left;

    const Color red = Color::fromRgba8(255, 0, 0);
    // 0.5 and 0.25 of 255 are 127.5 and 63.75, so the whole numbers of \red and \green cannot hold
    // this colour, and \colortbl has no opacity at all. It comes back equal only if the finer
    // components and the opacity are carried elsewhere in the RTF.
    const Color translucent {0.5, 0.25, 1.0, 0.5};
    const Color grey = Color::fromRgba8(128, 128, 128);
    const QString letterpress = platform::TextEffectStyle::Letterpress;
    // Offsets and blur in twentieths of a point, opacities in 255ths: what twips and \shado hold exactly.
    const Shadow plainShadow;
    // In twips this is 41 across, -30 down and 60 of blur, with an opacity of 128 out of 255.
    const Shadow blueShadow {2.05, -1.5, 3.0, Color::fromRgba8(0, 0, 255, 128)};
    // -0.05 points is -1 twip, the smallest offset that is not zero, and it is negative. A writer
    // or reader that cut fractions off instead of converting them would lose it.
    const Shadow redShadow {-0.05, 0.0, 0.0, Color::fromRgba8(255, 0, 0, 255)};

    // Most cases put differently styled pieces side by side, so they check that an attribute ends
    // where its piece ends as well as that it starts. In the effects case the closing "plain"
    // piece must come back with nothing but font and paragraph style. The paragraph case has one
    // piece holding two paragraphs, so the same style must apply to both, and its last paragraph
    // has no line end. The line end case keeps empty paragraphs at the start and at the end of the
    // text.
    return {
        {"empty", AttributedString()},
        {"plain", build({{"Hello, world", attributes()}})},
        {"fonts",
            build({{"bold ", attributes(Font {"Helvetica-Bold", "Helvetica", 18.0, true, false})},
                {"italic ", attributes(Font {"Helvetica-Oblique", "Helvetica", 12.5, false, true})},
                {"other", attributes(Font {"Times New Roman", "Times New Roman", 9.0, true, true})},
                {" large", attributes(Font {"Menlo-Regular", "Menlo", 72.0, false, false})}})},
        {"character attributes",
            build({{"red ", with(name::ForegroundColor, value(red))},
                {"on translucent ", with(name::BackgroundColor, value(translucent))},
                {"underlined ", attributes(Body, {}, {{name::UnderlineStyle, 1}, {name::UnderlineColor, value(grey)}})},
                {"double ", with(name::UnderlineStyle, 9)}, {"thick ", with(name::UnderlineStyle, 2)},
                {"dotted ", with(name::UnderlineStyle, 0x101)}, {"by word ", with(name::UnderlineStyle, 0x8001)},
                {"struck ",
                    attributes(Body, {}, {{name::StrikethroughStyle, 1}, {name::StrikethroughColor, value(red)}})},
                {"double struck ", with(name::StrikethroughStyle, 9)}, {"kerned ", with(name::Kern, 1.5)},
                {"tight ", with(name::Kern, -0.25)}, {"raised ", with(name::BaselineOffset, 3.0)},
                {"lowered ", with(name::BaselineOffset, -2.5)},
                {"link", with(name::Link, QUrl("https://example.com/a?b=1&c=%22x%22"))},
                {" red link",
                    attributes(Body, {},
                        {{name::Link, QUrl("mailto:someone@example.com")}, {name::ForegroundColor, value(red)}})}})},
        {"stroke, shadow, obliqueness, letterpress",
            build({{"stroked ", attributes(Body, {}, {{name::StrokeWidth, 3.0}, {name::StrokeColor, value(red)}})},
                {"filled and stroked ",
                    attributes(Body, {}, {{name::StrokeWidth, -2.05}, {name::StrokeColor, value(translucent)}})},
                {"width only ", with(name::StrokeWidth, 0.5)}, {"colour only ", with(name::StrokeColor, value(grey))},
                {"default shadow ", with(name::Shadow, value(plainShadow))},
                {"blue shadow ", with(name::Shadow, value(blueShadow))},
                {"red shadow ", with(name::Shadow, value(redShadow))}, {"slanted ", with(name::Obliqueness, 0.25)},
                {"back ", with(name::Obliqueness, -0.125)}, {"pressed ", with(name::TextEffect, letterpress)},
                {"plain", attributes()}})},
        {"stroke, shadow, obliqueness and letterpress with other attributes",
            build({{"all at once ",
                       attributes(Font {"Helvetica-Bold", "Helvetica", 18.0, true, false}, {},
                           {{name::StrokeWidth, -3.5}, {name::StrokeColor, value(red)},
                               {name::Shadow, value(blueShadow)}, {name::Obliqueness, 0.2},
                               {name::TextEffect, letterpress}, {name::ForegroundColor, value(red)},
                               {name::UnderlineStyle, 1}, {name::Kern, 1.5}, {name::BaselineOffset, 3.0}})},
                {"shadowed link",
                    attributes(
                        Body, {}, {{name::Shadow, value(redShadow)}, {name::Link, QUrl("https://example.com")}})},
                {" shadow changes",
                    attributes(Body, {}, {{name::Shadow, value(blueShadow)}, {name::Obliqueness, 0.2}})}})},
        {"paragraph styles",
            build({{"default\n", attributes()}, {"centred\n", attributes(Body, centred)},
                {"indented\nstill indented\n", attributes(Body, indented)}, {"lines\n", attributes(Body, lines)},
                {"left", attributes(Body, left)}})},
        {"special characters",
            build({{QStringLiteral("a\\b{c}d\te\u2028f\u000Cg\u00A0h\rI\u0001\u007F;"), attributes()}})},
        {"code page characters", build({{QStringLiteral("Café naïve € ½ “quotes” Ÿ ß"), attributes()}})},
        {"non-BMP and other scripts",
            build({{QStringLiteral("😀 𝄞 Привет 日本語 עברית 🇫🇷"), attributes()},
                {QStringLiteral(" 👍🏽"), with(name::ForegroundColor, value(red))}})},
        {"line ends", build({{"\n\nline\n\n", attributes()}})},
        {"object character without attachment", build({{QStringLiteral("a\uFFFCb"), attributes()}})},
        {"unusual font names",
            build({{"x", attributes(Font {"Noto Sans CJK JP", "Noto Sans CJK JP", 12.0, false, false})}})},
    };
}

// Gives the text and then one line for each attribute run, for failure messages. It lists
// attribute names without values, so when two dumps look the same the difference lies in a value,
// and the RTF printed beside them is the place to look.
QString describe(const AttributedString &string)
{
    QString out = string.string().toHtmlEscaped() + QLatin1Char('\n');
    qsizetype index = 0;
    // Each lookup also reports the run that holds the index, and the next lookup starts at that
    // run's end. A run of 5 characters at 0 prints as 0+5 and the walk goes on at 5.
    while (index < string.length()) {
        platform::Range range;
        const QVariantMap map = string.attributesAtIndex(index, &range);
        out += QStringLiteral("  %1+%2: %3\n").arg(range.location).arg(range.length).arg(map.keys().join(','));
        index = range.end();
    }
    return out;
}

} // namespace

// A string that cannot be read ends the test, because the comparison dereferences the result. A
// string that reads back differently is reported and the remaining cases still run.
TEST(RtfWriter, RoundTripsThroughTheReader)
{
    for (const auto &[what, string] : roundTripCases()) {
        const QByteArray rtf = platform::RtfWriter::write(string);
        platform::Error error;
        const auto read = platform::RtfReader::read(rtf, &error);
        ASSERT_TRUE(read) << what << ": " << error.description().toStdString() << "\n" << rtf.constData();
        EXPECT_EQ(*read, string) << what << "\n"
                                 << rtf.constData() << "\nread:\n"
                                 << describe(*read).toStdString() << "wrote:\n"
                                 << describe(string).toStdString();
    }
}

TEST(RtfWriter, WritesThePlatformLayout)
{
    // Both non-ASCII characters are in code page 1252, é as E9 and € as 80.
    const QByteArray rtf = platform::RtfWriter::write(build({{QStringLiteral("Café €"), attributes()}}));
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1252\\cocoartf"));
    EXPECT_TRUE(rtf.contains("{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}"));
    EXPECT_TRUE(rtf.contains("{\\*\\expandedcolortbl;;}"));
    EXPECT_TRUE(rtf.contains("\\pardirnatural\\partightenfactor0"));
    // Code-page characters as \'hh, so ANSI-only readers see them too.
    EXPECT_TRUE(rtf.endsWith("\\f0\\fs24\\cf0 Caf\\'e9 \\'80}")) << rtf.constData();
    // Beyond the code page: one \u per UTF-16 unit, signed, with a fallback for readers without Unicode.
    EXPECT_TRUE(
        platform::RtfWriter::write(build({{QStringLiteral("😀"), attributes()}})).endsWith("\\u-10179?\\u-8704?}"));

    // Stroke widths in twentieths, shadow lengths in twips with the opaque colour and its opacity apart, obliqueness
    // in thousandths; any text effect is the letterpress one, the only one RTF has a word for.
    const AttributedString effects
        = build({{"x",
                     attributes(Body, {},
                         {{name::StrokeWidth, -3.5}, {name::StrokeColor, value(Color::fromRgba8(255, 0, 0))},
                             {name::Shadow, value(Shadow {2.05, -1.5, 3.0, Color::fromRgba8(0, 0, 255, 128)})},
                             {name::Obliqueness, 0.2}, {name::TextEffect, QStringLiteral("_SomeOtherEffect")}})},
            {"y", attributes()}});
    const QByteArray written = platform::RtfWriter::write(effects);
    // Colours are referred to by their place in this table, counted from 0 for the empty entry
    // before the first semicolon. Red is therefore 2 and blue 3, which are the numbers after
    // \strokec and \shadc below. White stands at 1 although neither piece uses it.
    EXPECT_TRUE(
        written.contains("{\\colortbl;\\red255\\green255\\blue255;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"))
        << written.constData();
    // The numbers follow from the units: -3.5 × 20 = -70 for the stroke, 2.05, -1.5 and 3.0 × 20 =
    // 41, -30 and 60 for the shadow, and 0.2 × 1000 = 200 for the obliqueness. RTF character
    // formatting stays on until it is changed, so every effect has to be set back to zero before
    // "y" or it would spread to that letter.
    EXPECT_TRUE(written.endsWith("\\f0\\fs24\\cf0\\outl0\\strokewidth-70\\strokec2\\shad\\shadx41\\shady-30\\shadr60"
                                 "\\shado128\\shadc3\\obliqueness200\\embo x\\outl0\\strokewidth0\\strokec0\\shad0"
                                 "\\obliqueness0\\embo0 y}"))
        << written.constData();
    // The name of the effect is lost in writing, so "_SomeOtherEffect" reads back as letterpress.
    // A string with such a name could not be a round-trip case.
    platform::Error error;
    EXPECT_EQ(platform::RtfReader::read(written, &error)->attributeAtIndex(name::TextEffect, 0),
        QVariant(platform::TextEffectStyle::Letterpress));
}

// Lengths too large for a parameter, and differences of two that are not, are written at the parameter's limits.
TEST(RtfWriter, WritesParametersAtTheirLimits)
{
    // \fi is relative to \li. The head indent of -1e8 points is -2e9 twips, which still fits 32
    // bits. The first line lies 2e8 points further right, or 4e9 twips, which does not fit and
    // becomes 2147483647.
    ParagraphStyle style;
    style.headIndent = -1e8;
    style.firstLineHeadIndent = 1e8;
    const QByteArray rtf = platform::RtfWriter::write(build({{"x",
        attributes({"Helvetica", "Helvetica", 1e300, false, false}, style,
            {{name::Kern, -1e300}, {name::BaselineOffset, -2e9}, {name::Obliqueness, qQNaN()}})}}));
    EXPECT_TRUE(rtf.contains("\\li-2000000000\\fi2147483647\\")) << rtf.constData();
    // \dn takes the drop as a positive number, so -2e9 points, doubled to half-points, ends at the
    // upper limit, while the kerning ends at the lower one. The obliqueness that is not a number
    // leaves no word at all: the text follows \dn directly.
    EXPECT_TRUE(rtf.endsWith("\\fs2147483647\\cf0\\expndtw-2147483648\\dn2147483647 x}")) << rtf.constData();
}

// unrtf (Debian) is a reader we did not write. Its text mode prints a header block, then a line of dashes, then the
// text; it has no output for characters beyond ASCII there, so those are checked through its HTML mode.
TEST(RtfWriter, UnrtfReadsTheSameCharacters)
{
    // The program takes a file name, so the RTF goes through a temporary file. It must be flushed
    // first, since the file is still open here and buffered bytes would not be seen by another
    // process. The file is deleted when the lambda returns, by which time the output has been
    // collected.
    const auto unrtf = [](const QByteArray &rtf, const char *mode) {
        QTemporaryFile file;
        EXPECT_TRUE(file.open());
        file.write(rtf);
        file.flush();
        const qstest::ProcessResult run
            = qstest::runProgram(QStringLiteral("unrtf"), {QString::fromLatin1(mode), file.fileName()});
        EXPECT_NE(run.exitCode, -1) << run.err.toStdString(); // it ran to its end
        return run.out;
    };

    // One piece for each kind of formatting, in ASCII only. The comparison is on the text alone,
    // so it fails if a control word unknown to the program shows up as characters or swallows
    // some. The backslash and the braces must arrive as text, and the newline as a paragraph
    // break.
    const AttributedString ascii = build({{"First paragraph, ", attributes()},
        {"bold", attributes(Font {"Helvetica-Bold", "Helvetica", 12, true, false})},
        {" and \\back{braces}\nsecond ", attributes()},
        {"red", with(name::ForegroundColor, QVariant::fromValue(Color::fromRgba8(255, 0, 0)))},
        {" stroked", attributes(Body, {}, {{name::StrokeWidth, -3.5}, {name::StrokeColor, value(Color {0, 0, 1, 1})}})},
        {" shadowed", with(name::Shadow, value(Shadow {1.0, -1.0, 2.0, Color {0, 0, 0, 0.5}}))},
        {" slanted", with(name::Obliqueness, 0.25)},
        {" pressed", with(name::TextEffect, platform::TextEffectStyle::Letterpress)}, {" end", attributes()}});
    QByteArray text = unrtf(platform::RtfWriter::write(ascii), "--text");
    const qsizetype body = text.indexOf("-----------------\n");
    ASSERT_GE(body, 0) << text.constData();
    // Skips the 17 dashes and the line break. With the line break in the search string, the match
    // sits at the end of the dashes even if the line is longer.
    text = text.mid(body + 18);
    // Trimming drops the white space the program puts around the text. The expected string neither
    // starts nor ends with any, so nothing of it is lost.
    EXPECT_EQ(QString::fromUtf8(text).trimmed(), ascii.string());

    const QString international = QStringLiteral("Café naïve € ½ — Привет 日本語 😀 𝄞");
    // The script below turns decimal references into characters before calling html.unescape,
    // which would replace a surrogate with U+FFFD. Encoding to UTF-16 with surrogatepass then puts
    // the two halves side by side, and decoding joins them: D83D and DE00 become 😀.
    const QByteArray html = unrtf(platform::RtfWriter::write(build({{international, attributes()}})), "--html");
    // Tags out, entities decoded; unrtf writes a non-BMP character as two numeric references, one per surrogate.
    const auto decoded = qstest::runPython(QStringLiteral(R"(
import html, re, sys
body = sys.stdin.read().split('<body>', 1)[1].split('</body>', 1)[0]
body = re.sub(r'<[^>]*>', '', body)
body = re.sub(r'&#(\d+);', lambda m: chr(int(m.group(1))), body)
body = html.unescape(body).encode('utf-16-le', 'surrogatepass').decode('utf-16-le')
sys.stdout.buffer.write(body.strip().encode('utf-8'))
)"),
        html);
    ASSERT_TRUE(decoded.ok()) << decoded.err.constData();
    EXPECT_EQ(QString::fromUtf8(decoded.out), international) << html.constData();
}

// The string holds an attachment on its object character, and the two formats are held to
// different standards. For both, the characters must survive detection; only for RTFD must the
// whole string, attachment included, come back equal.
TEST(AttributedStringCodec, ReadsAndWritesRtfAndRtfd)
{
    const auto codec = platform::AttributedStringCodec::current();
    AttributedString string = build({{"Look: ", attributes()},
        {QString(QChar(TextAttachment::Character)),
            attributes(Body, {}, {{name::Attachment, value(TextAttachment {"a.png", "PNG", "public.png"})}})}});
    platform::Error error;
    for (const Type type : {Type::RTF, Type::RTFD}) {
        const auto data = codec->write(string, type, &error);
        ASSERT_TRUE(data);
        EXPECT_TRUE(codec->read(*data, type, &error));
        const auto detected = codec->read(*data, Type::Detect, &error);
        ASSERT_TRUE(detected);
        EXPECT_EQ(detected->string(), string.string());
    }
    EXPECT_EQ(*codec->read(*codec->write(string, Type::RTFD, &error), Type::Detect, &error), string);

    // Detect is a choice for reading only. Writing needs a definite format, so it fails with the
    // codec's own error domain.
    EXPECT_FALSE(codec->write(string, Type::Detect, &error));
    EXPECT_EQ(error.domain(), platform::AttributedStringCodec::ErrorDomain);
    // Data that matches no known format is refused and not taken as plain text.
    EXPECT_FALSE(codec->read("plain text", Type::Detect, &error));
    EXPECT_EQ(error.domain(), platform::AttributedStringCodec::ErrorDomain);
    // A stated type is read as that type only.
    EXPECT_FALSE(codec->read(*codec->write(string, Type::RTF, &error), Type::RTFD, &error));
}
