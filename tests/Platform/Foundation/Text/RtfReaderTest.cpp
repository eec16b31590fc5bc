/*
 * Checks the reader that turns RTF bytes into an attributed string. Many cases append a short body
 * to PlatformHeader, which leaves the document group open, so the body supplies the closing brace.
 * Successful reads are compared first as text and then by the attributes at a character index, so
 * the indices depend on the exact text. Refusals are checked by error domain and code. The last
 * tests cover numbers beyond their range and budgets that run out, and then read the fixture files
 * under the default limits.
 */
#include "Platform/Foundation/Text/RtfReader.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/Foundation/Text/FlatRtfd.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"
#include "Platform/Foundation/Text/Shadow.h"
#include "Platform/Foundation/Text/TextAttachment.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <limits>

#include <gtest/gtest.h>

using platform::AttributedString;
using platform::Color;
using platform::Font;
using platform::ParagraphStyle;
using platform::RtfReader;
using platform::Shadow;
using platform::TextAlignment;
using platform::TextAttachment;
namespace name = platform::AttributeName;

namespace {

// A non-void function cannot use the fatal assertions, so a failed read is recorded and an empty
// string returned. The caller's comparisons then fail too, but no empty optional is dereferenced.
AttributedString readOrFail(const QByteArray &rtf)
{
    platform::Error error;
    const auto result = RtfReader::read(rtf, &error);
    EXPECT_TRUE(result) << error.description().toStdString();
    return result.value_or(AttributedString());
}

QByteArray fixture(const QString &name)
{
    QFile file(qstest::fixturePath(QStringLiteral("rtf/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

Font fontAt(const AttributedString &string, qsizetype index)
{
    return string.attributeAtIndex(name::Font, index).value<Font>();
}

ParagraphStyle styleAt(const AttributedString &string, qsizetype index)
{
    return string.attributeAtIndex(name::ParagraphStyle, index).value<ParagraphStyle>();
}

// The header the platform's text system writes before the text.
const QByteArray PlatformHeader
    = "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n"
      "\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;"
      "\\f1\\fswiss\\fcharset0 Helvetica-Bold;}\n"
      "{\\colortbl;\\red255\\green255\\blue255;\\red251\\green2\\blue7;}\n"
      "{\\*\\expandedcolortbl;;\\cssrgb\\c100000\\c14913\\c0;}\n"
      "\\pard\\tx560\\tx1120\\tx1680\\tx2240\\tx2800\\tx3360\\tx3920\\tx4480\\tx5040\\tx5600"
      "\\tx6160\\tx6720\\pardirnatural\\partightenfactor0\n\n";

} // namespace

// A bare line break in the source is not text, and one space after a control word only ends that
// word. So "Dear \n\f1\b \cf2 Sir" reads as "Dear Sir", with the single space that follows "Dear".
TEST(RtfReader, ReadsThePlatformLayoutExactly)
{
    struct Case
    {
        const char *body; // after PlatformHeader
        QString text;
    };
    const Case cases[] = {
        // Runs switching font and colour; "\<newline>" ends a paragraph.
        {"\\f0\\fs24 \\cf0 Dear \n\\f1\\b \\cf2 Sir\n\\f0\\b0 \\cf0 ,\\\n\\\nBye}", QStringLiteral("Dear Sir,\n\nBye")},
        // Code-page bytes, \uc0 with the space that delimits \u (a second space is text), a surrogate pair.
        {"\\f0\\fs24 \\cf0 Caf\\'e9 \\uc0\\u8364  \\uc0\\u55357 \\u56832 }", QStringLiteral("Café € 😀")},
        // Escaped specials, \tab, \line, \~ and the quote words.
        {"\\f0\\fs24 \\cf0 a\\\\b\\{c\\}\\tab d\\line e\\~f\\lquote g\\rquote \\ldblquote h\\rdblquote \\emdash "
         "\\endash \\bullet }",
            QStringLiteral("a\\b{c}\td\u2028e\u00A0f‘g’“h”—–•")},
        // A trailing paragraph mark gives a trailing newline; empty text gives nothing.
        {"\\f0\\fs24 \\cf0 end\\\n}", QStringLiteral("end\n")},
        {"}", QString()},
        // Unknown destinations marked \* are skipped, as are known ones such as \info.
        {"{\\*\\unknowndest skipped {nested}}{\\info{\\title T}}\\f0\\fs24 \\cf0 kept}", QStringLiteral("kept")},
        // \uc1 (the default) skips one fallback character, a \'hh fallback counts as one.
        {"\\f0 x\\u8364?y\\u8364\\'80z{\\uc2\\u8364 ab}}", QStringLiteral("x€y€z€")},
        // \bin data is skipped whatever bytes it holds.
        {"\\f0 a{\\*\\blob\\bin4 }}{{}b}", QStringLiteral("ab")},
    };
    for (const Case &c : cases) {
        // The header stops inside the document's group; the body "}" on its own is therefore a
        // complete, empty document.
        const AttributedString string = readOrFail(PlatformHeader + c.body);
        EXPECT_EQ(string.string(), c.text) << c.body;
    }
}

TEST(RtfReader, ReadsPlatformAttributes)
{
    const AttributedString string = readOrFail(PlatformHeader
        + "\\f0\\fs24 \\cf0 Dear \n\\f1\\b \\cf2 Sir\n\\f0\\b0 \\cf0 ,\\\n"
          "\\pard\\li720\\fi-360\\ri360\\sb120\\sa240\\qc\\partightenfactor0\n"
          "\\fs36 \\i \\ul \\strike \\strikec0 big\\i0 \\ulnone \\strike0  "
          "{\\field{\\*\\fldinst{HYPERLINK \"https://example.com/a?b=1\"}}{\\fldrslt link}}"
          "{{\\NeXTGraphic Pasted Graphic.png \\width2880 \\height2880 \\appleattachmentpadding0 \\appleembedtype0 "
          "\\appleaqc\n}\xac}}");
    ASSERT_EQ(string.string(), QStringLiteral("Dear Sir,\nbig link\uFFFC"));

    EXPECT_EQ(fontAt(string, 0), (Font {"Helvetica", "Helvetica", 12.0, false, false}));
    // \cf0 means the automatic colour, which is expressed by having no colour attribute at all.
    EXPECT_FALSE(string.attributesAtIndex(0).contains(name::ForegroundColor));
    // A bold face named by the font table, with the expanded table's exact colour.
    EXPECT_EQ(fontAt(string, 5), (Font {"Helvetica-Bold", "Helvetica", 12.0, true, false}));
    // The plain colour table gives green as 2 of 255, about 0.008, while the expanded one gives
    // 14913 of 100000. Getting 0.14913 shows that the expanded entry wins.
    EXPECT_EQ(string.attributeAtIndex(name::ForegroundColor, 5).value<Color>(), (Color {1.0, 0.14913, 0.0, 1.0}));

    const ParagraphStyle first = styleAt(string, 0);
    EXPECT_EQ(first, ParagraphStyle());
    // Lengths are in twentieths of a point: \li720 is 36. \fi is relative to \li, so the first
    // line starts at (720 - 360) / 20 = 18. The right indent turns negative, since the tail is
    // measured back from the far edge: 360 gives -18.
    ParagraphStyle second;
    second.alignment = TextAlignment::Center;
    second.headIndent = 36.0;
    second.firstLineHeadIndent = 18.0;
    second.tailIndent = -18.0;
    second.paragraphSpacingBefore = 6.0;
    second.paragraphSpacing = 12.0;
    EXPECT_EQ(styleAt(string, 10), second);

    // \fs counts half-points, so 36 is 18 points.
    EXPECT_EQ(fontAt(string, 10), (Font {"Helvetica", "Helvetica", 18.0, false, true}));
    EXPECT_EQ(string.attributeAtIndex(name::UnderlineStyle, 10).toInt(), 1);
    EXPECT_EQ(string.attributeAtIndex(name::StrikethroughStyle, 10).toInt(), 1);
    EXPECT_FALSE(string.attributesAtIndex(13).contains(name::UnderlineStyle));
    EXPECT_EQ(string.attributeAtIndex(name::Link, 14).toUrl(), QUrl("https://example.com/a?b=1"));
    EXPECT_FALSE(string.attributesAtIndex(18).contains(name::Link));

    const auto attachment = string.attributeAtIndex(name::Attachment, 18).value<TextAttachment>();
    EXPECT_EQ(attachment.fileName, "Pasted Graphic.png");
    EXPECT_EQ(attachment.type, "public.png");
    // No files were passed to the reader, so the reference keeps its name and a type that fits the
    // extension, but has no contents. Once files are passed, a name missing from them is an error.
    EXPECT_TRUE(attachment.contents.isEmpty());
}

// Stroke, shadow, obliqueness and the letterpress effect in the words the platform writes; each case's attributes
// are those of its last character, besides font and paragraph style.
TEST(RtfReader, ReadsStrokeShadowObliquenessAndLetterpress)
{
    // Colour 1 of the header. Its entry in the expanded table is empty, so the value comes from
    // the plain table.
    const Color white {1.0, 1.0, 1.0, 1.0};
    const Color orange {1.0, 0.14913, 0.0, 1.0}; // colour 2 of PlatformHeader
    const QVariant letterpress = platform::TextEffectStyle::Letterpress;
    struct Case
    {
        const char *body; // after PlatformHeader
        QVariantMap attributes;
    };
    // Stroke width and shadow lengths are in twentieths of a point: -60 gives -3 and 41 gives
    // 2.05. Shadow opacity is out of 255, so 85 is one third, and it becomes the alpha of the
    // shadow's colour. Obliqueness is in thousandths. A zero width or colour 0 removes the
    // attribute and does not store a zero.
    const Case cases[] = {
        {"\\outl0\\strokewidth-60 \\strokec2 x}",
            {{name::StrokeWidth, -3.0}, {name::StrokeColor, QVariant::fromValue(orange)}}},
        {"\\outl0\\strokewidth41 x}", {{name::StrokeWidth, 2.05}}},
        {"\\outl0\\strokewidth60 \\strokec2 a\\strokewidth0 \\strokec0 x}", {}},
        {"\\shad\\shadx40\\shady-40\\shadr60\\shado85 \\shadc1 x}",
            {{name::Shadow, QVariant::fromValue(Shadow {2.0, -2.0, 3.0, Color {1.0, 1.0, 1.0, 1.0 / 3.0}})}}},
        // Without opacity or colour: the default shadow's; a colour keeps that opacity.
        {"\\shad x}", {{name::Shadow, QVariant::fromValue(Shadow())}}},
        {"\\shad\\shadc2\\shadr10 x}",
            {{name::Shadow, QVariant::fromValue(Shadow {0.0, 0.0, 0.5, Color {1.0, 0.14913, 0.0, 1.0 / 3.0}})}}},
        {"\\shad\\shadx20 a\\shad0 x}", {}},
        {"\\obliqueness250 x}", {{name::Obliqueness, 0.25}}},
        {"\\obliqueness-100 x}", {{name::Obliqueness, -0.1}}},
        {"\\embo x}", {{name::TextEffect, letterpress}}},
        {"\\embo a\\embo0 x}", {}},
        // Unknown words among them are skipped; \plain ends them all; a group ends its own.
        {"\\shad\\shadfancy7 \\shadx20\\embo\\strokec1 x}",
            {{name::Shadow, QVariant::fromValue(Shadow {1.0, 0.0, 0.0, Shadow().color})},
                {name::TextEffect, letterpress}, {name::StrokeColor, QVariant::fromValue(white)}}},
        {"\\shad\\embo\\strokewidth20\\obliqueness10 a\\plain x}", {}},
        {"{\\shad\\embo\\strokewidth20\\obliqueness10 a}x}", {}},
    };
    for (const Case &c : cases) {
        const AttributedString string = readOrFail(PlatformHeader + c.body);
        ASSERT_TRUE(string.string().endsWith(QLatin1Char('x'))) << c.body << ": " << string.string().toStdString();
        // The words under test, known or not, may not leak into the text. Where an "a" comes
        // first, it carries the effect, and the "x" after it shows that the effect has ended.
        EXPECT_TRUE(string.string() == "x" || string.string() == "ax") << c.body;
        QVariantMap attributes = string.attributesAtIndex(string.length() - 1);
        // The reader sets these two on ordinary text as well, so they are taken out to leave just
        // what the case is about.
        attributes.remove(name::Font);
        attributes.remove(name::ParagraphStyle);
        EXPECT_EQ(attributes, c.attributes) << c.body;
    }
}

TEST(RtfReader, DefaultsWithoutFontTable)
{
    const AttributedString string = readOrFail("{\\rtf1 plain}");
    EXPECT_EQ(string.string(), "plain");
    EXPECT_EQ(fontAt(string, 0), (Font {"Helvetica", "Helvetica", 12.0, false, false}));
    EXPECT_EQ(styleAt(string, 0), ParagraphStyle());
}

TEST(RtfReader, DecodesCodePages)
{
    struct Case
    {
        QByteArray rtf;
        QString text;
    };
    // The font's character set overrides the document's code page: in the second case byte e9 is
    // "é" in \f0 and "й" in \f1. In the double-byte case each byte has its own \'hh escape, so
    // bytes have to be collected before decoding; 82 and a0 mean "あ" only as a pair.
    const Case cases[] = {
        {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", QStringLiteral("При")},
        {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}\\f0 \\'e9\\f1 \\'e9}",
            QStringLiteral("éй")},
        // A double-byte code page: lead and trail bytes form one character.
        {"{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset128 MS Gothic;}}\\f0 \\'82\\'a0\\'93\\'fa}", QStringLiteral("あ日")},
        {"{\\rtf1\\mac \\'8e\\'a5}", QStringLiteral("é•")},
        {"{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset238 Arial CE;}}\\f0 \\'9a}", QStringLiteral("š")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readOrFail(c.rtf).string(), c.text) << c.rtf.constData();
}

// Produced once by LibreOffice 7.4 (Debian 12) from the committed HTML files beside them:
//   soffice --headless --infilter="HTML (StarWriter)" --convert-to rtf lo-*.html   (lo-picture.html shows red.png)
// LibreOffice ends every paragraph, the last one too, with \par.
TEST(RtfReader, ReadsWordProcessorDocuments)
{
    const AttributedString basic = readOrFail(fixture("lo-basic.rtf"));
    EXPECT_EQ(basic.string(),
        QStringLiteral("Hello, world\nSecond paragraph with bold, italic and underlined words.\nA centred line\n"));
    // Positions are looked up by word, so they follow the text. The character just before "bold"
    // is tested as well, to show that the run does not start too early.
    const qsizetype bold = basic.string().indexOf("bold");
    EXPECT_TRUE(fontAt(basic, bold).bold);
    EXPECT_FALSE(fontAt(basic, bold - 1).bold);
    EXPECT_EQ(fontAt(basic, 0).name, "DejaVu Serif");
    EXPECT_TRUE(fontAt(basic, basic.string().indexOf("italic")).italic);
    EXPECT_EQ(basic.attributeAtIndex(name::UnderlineStyle, basic.string().indexOf("underlined")).toInt(), 1);
    EXPECT_EQ(styleAt(basic, basic.string().indexOf("centred")).alignment, TextAlignment::Center);
    EXPECT_EQ(styleAt(basic, 0).alignment, TextAlignment::Left);
    EXPECT_DOUBLE_EQ(styleAt(basic, 0).lineHeightMultiple, 1.15);
    EXPECT_DOUBLE_EQ(styleAt(basic, 0).paragraphSpacing, 7.0);

    EXPECT_EQ(readOrFail(fixture("lo-international.rtf")).string(),
        QStringLiteral("Café naïve — “quotes” € ½\nПривет, мир\n日本語のテキスト\nEmoji 😀 end\n"));

    const AttributedString formatting = readOrFail(fixture("lo-formatting.rtf"));
    EXPECT_EQ(formatting.string(), QStringLiteral("Red large struck and a tab\u2028soft break\na link\n"));
    EXPECT_EQ(formatting.attributeAtIndex(name::ForegroundColor, 0).value<Color>(), Color::fromRgba8(255, 0, 0));
    EXPECT_DOUBLE_EQ(fontAt(formatting, formatting.string().indexOf("large")).pointSize, 18.0);
    EXPECT_EQ(formatting.attributeAtIndex(name::StrikethroughStyle, formatting.string().indexOf("struck")).toInt(), 1);
    EXPECT_EQ(formatting.attributeAtIndex(name::Link, formatting.string().indexOf("a link")).toUrl(),
        QUrl("https://example.com/a?b=1"));
}

TEST(RtfReader, ReadsPicturesAsAttachments)
{
    // lo-picture.rtf holds red.png twice: as PNG in \shppict and as a metafile stand-in in \nonshppict.
    const AttributedString document = readOrFail(fixture("lo-picture.rtf"));
    // A single object character proves that one of the two stored copies was passed over. "Before
    // " is seven characters long, so the picture is at index 7.
    ASSERT_EQ(document.string(), QStringLiteral("Before \uFFFC after\n"));
    const auto picture = document.attributeAtIndex(name::Attachment, 7).value<TextAttachment>();
    // Picture data in the text has no file name, so the reader makes one from the picture's
    // format.
    EXPECT_EQ(picture.fileName, "image.png");
    EXPECT_EQ(picture.type, "public.png");
    EXPECT_TRUE(picture.contents.startsWith("\x89PNG")) << picture.contents.toHex().constData();

    // Hex digits may be broken up by spaces and newlines: "ffd8\nff e0" is the four bytes ff d8 ff
    // e0. The second picture holds its two bytes raw, counted by \bin2.
    const AttributedString string = readOrFail("{\\rtf1 a{\\pict\\jpegblip\\picw4 ffd8\nff e0}{\\pict\\bin2 xy}b}");
    EXPECT_EQ(string.string(), QStringLiteral("a\uFFFC\uFFFCb"));
    EXPECT_EQ(string.attributeAtIndex(name::Attachment, 1).value<TextAttachment>(),
        (TextAttachment {"image.jpeg", "\xff\xd8\xff\xe0", "public.jpeg"}));
    EXPECT_EQ(string.attributeAtIndex(name::Attachment, 2).value<TextAttachment>().contents, "xy");
}

TEST(RtfReader, AttachmentsNeedTheirFiles)
{
    const QByteArray rtf = "{\\rtf1\\ansi a{{\\NeXTGraphic pic.png}\\'ac}b}";
    const RtfReader::Files files {{"pic.png", "PNGDATA"}};
    platform::Error error;
    const auto string = RtfReader::read(rtf, &error, &files);
    ASSERT_TRUE(string);
    EXPECT_EQ(string->string(), QStringLiteral("a\uFFFCb"));
    EXPECT_EQ(string->attributeAtIndex(name::Attachment, 1).value<TextAttachment>(),
        (TextAttachment {"pic.png", "PNGDATA", "public.png"}));

    // Without the stand-in "¬" the text after the reference is kept whole.
    EXPECT_EQ(
        RtfReader::read("{\\rtf1 a{{\\NeXTGraphic pic.png}b}}", &error, &files)->string(), QStringLiteral("a\uFFFCb"));

    // Files are given but the referenced name is not among them, so the whole read fails and the
    // picture is not silently lost.
    const RtfReader::Files otherFiles {{"other.png", "PNGDATA"}};
    EXPECT_FALSE(RtfReader::read(rtf, &error, &otherFiles));
    EXPECT_EQ(error.code(), RtfReader::MissingAttachment);
}

TEST(RtfReader, RefusesWhatItCannotReadWithConfidence)
{
    struct Case
    {
        const char *what;
        QByteArray data;
        int code; // 0: any code
    };
    // One level more than allowed inside the document's group, with the braces balanced, so depth
    // is the one thing wrong with it.
    const QByteArray deep = "{\\rtf1 " + QByteArray(RtfReader::MaximumGroupDepth + 1, '{') + "x"
        + QByteArray(RtfReader::MaximumGroupDepth + 2, '}');
    QByteArray random(4096, '\0');
    // A fixed formula, so the bytes are the same on each run. The first is 13, which is not the
    // opening brace RTF needs.
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) % 251);
    // Several cases sit at the edge of a form: "89504" has an odd number of hex digits, \'81 has
    // no character in code page 1252, and \'82 is a lead byte in 932 with no trail byte.
    // \bin2147483647 is the largest int, so adding it to a position in 32 bits would overflow. For
    // random bytes after a header no code is fixed, because it depends on which fault is met
    // first.
    const Case cases[] = {
        {"empty", "", RtfReader::NotRtf},
        {"plain text", "Hello", RtfReader::NotRtf},
        {"random bytes", random, RtfReader::NotRtf},
        {"random bytes after a header", "{\\rtf1 " + random, 0},
        {"truncated", "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 Hel", RtfReader::Malformed},
        {"truncated inside a control word", "{\\rtf1 a\\", RtfReader::Malformed},
        {"truncated inside \\'hh", "{\\rtf1 a\\'e", RtfReader::Malformed},
        {"unbalanced: one brace short", "{\\rtf1 {\\b x}", RtfReader::Malformed},
        {"unbalanced: text after the end", "{\\rtf1 x}}y", RtfReader::Malformed},
        {"bad hex", "{\\rtf1 \\'zz}", RtfReader::Malformed},
        {"damaged picture", "{\\rtf1 {\\pict\\pngblip 89504}}", RtfReader::Malformed},
        {"text in a picture", "{\\rtf1 {\\pict\\pngblip 8950 hello}}", RtfReader::Malformed},
        {"huge \\bin", "{\\rtf1 \\bin2147483647 x}", RtfReader::Malformed},
        {"\\bin past the end", "{\\rtf1 \\bin10 abc}", RtfReader::Malformed},
        {"negative \\bin", "{\\rtf1 \\bin-5 abc}", RtfReader::Malformed},
        {"overlong control word", "{\\rtf1 \\" + QByteArray(40, 'a') + " x}", RtfReader::Malformed},
        {"deep nesting", deep, RtfReader::TooDeep},
        {"bytes invalid in the code page", "{\\rtf1\\ansi\\ansicpg1252 \\'81}", RtfReader::UnknownEncoding},
        {"unknown code page", "{\\rtf1\\ansi\\ansicpg99999 \\'e9}", RtfReader::UnknownEncoding},
        {"broken double-byte character", "{\\rtf1\\ansi\\ansicpg932 \\'82}", RtfReader::UnknownEncoding},
    };
    for (const Case &c : cases) {
        // Created anew for each case, so a code left by an earlier refusal cannot satisfy the
        // checks.
        platform::Error error;
        EXPECT_FALSE(RtfReader::read(c.data, &error)) << c.what;
        EXPECT_EQ(error.domain(), RtfReader::ErrorDomain) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(error.code(), c.code) << c.what;
        }
        EXPECT_FALSE(error.description().isEmpty()) << c.what;
    }

    // Nesting up to the limit is fine; so is whitespace after the end.
    const QByteArray allowed = "{\\rtf1 " + QByteArray(RtfReader::MaximumGroupDepth, '{') + "x"
        + QByteArray(RtfReader::MaximumGroupDepth + 1, '}') + "\r\n";
    // The document's own group is not counted: MaximumGroupDepth further groups fit inside it.
    EXPECT_EQ(readOrFail(allowed).string(), "x");
}

// Parameters past the signed 32-bit range, or that pass it once scaled, stop at its limits and the text reads.
TEST(RtfReader, SaturatesParametersPastTheirRange)
{
    constexpr int most = std::numeric_limits<int>::max();
    struct Saturating
    {
        const char *body; // after PlatformHeader; ends in the character checked
        QString attribute;
        QVariant value;
    };
    // The first two numbers exceed even 64 bits, so digits may not wrap while being parsed. A
    // negative size falls back to 12 points. \expnd counts quarter points, five twentieths each:
    // 2,000,000,000 fits an int but five times that does not, so it stops at the limit and is then
    // divided by 20. \dn lowers the text and so flips the sign; -2147483648 negated is one too
    // large and stops at the limit.
    const Saturating saturating[] = {
        {"\\fs99999999999999999999 x}", name::Font, QVariant::fromValue(Font {"Helvetica", "Helvetica", most / 2.0})},
        {"\\fs-99999999999999999999 x}", name::Font, QVariant::fromValue(Font {"Helvetica", "Helvetica", 12.0})},
        {"\\expnd2000000000 x}", name::Kern, most / 20.0},
        {"\\dn-2147483648 x}", name::BaselineOffset, most / 2.0},
        {"\\dn2147483647 x}", name::BaselineOffset, -most / 2.0},
        {"\\shad\\shadx-99999999999 x}", name::Shadow,
            QVariant::fromValue(Shadow {std::numeric_limits<int>::min() / 20.0, 0.0, 0.0, Shadow().color})},
    };
    for (const Saturating &c : saturating) {
        platform::Error error;
        const auto string = RtfReader::read(PlatformHeader + c.body, &error);
        ASSERT_TRUE(string) << c.body << ": " << error.description().toStdString();
        // The bodies end in the character to check, so the last index is the right one whatever
        // comes before it.
        EXPECT_EQ(string->attributeAtIndex(c.attribute, string->length() - 1), c.value) << c.body;
    }
    ParagraphStyle indented;
    indented.headIndent = most / 20.0;
    // \li plus \fi would be twice the largest int; the sum stops at the limit before it is
    // divided.
    indented.firstLineHeadIndent = most / 20.0;
    // The sign changes after the division to a double, so the smallest int keeps its full size and
    // is not cut to the largest one.
    indented.tailIndent = -(std::numeric_limits<int>::min() / 20.0);
    EXPECT_EQ(
        styleAt(readOrFail(PlatformHeader + "\\pard\\li2147483647\\fi2147483647\\ri-2147483648 x}"), 0), indented);
}

TEST(RtfReader, SpendsFromItsReadBudget)
{
    const auto limits = [](qint64 nodes, qint64 bytes, int depth) {
        return platform::ReadLimits {nodes, bytes, depth};
    };
    // Bold is switched on and off twenty times, which makes forty runs of one letter.
    QByteArray runs = "{\\rtf1 ";
    for (int i = 0; i < 20; ++i)
        runs += "\\b a\\b0 b";
    runs += "}";
    struct Case
    {
        const char *what;
        QByteArray rtf;
        platform::ReadLimits limits;
    };
    // The limits are one short of the need. A hundred characters cost two bytes each, 200 against
    // 199. Forty runs meet 39 nodes, and five groups meet 4. Three nested groups meet a depth of
    // 2, the document's own group not counted. The picture costs its ten bytes plus two for the
    // object character, 12 against 11.
    const Case cases[] = {
        {"text", "{\\rtf1 " + QByteArray(100, 'x') + "}", limits(1000, 199, 10)},
        {"runs", runs, limits(39, 1000, 10)},
        {"paragraphs", "{\\rtf1 a\\par\\par\\par\\par b}", limits(8, 1000, 10)},
        {"groups", "{\\rtf1 {}{}{}{}{}}", limits(4, 1000, 10)},
        {"depth", "{\\rtf1 {{{x}}}}", limits(1000, 1000, 2)},
        {"colours", "{\\rtf1 {\\colortbl;;;;;;;;;;}x}", limits(11, 1000, 10)},
        {"attachment contents", "{\\rtf1 {\\pict\\pngblip 0102030405060708090a}}", limits(1000, 11, 10)},
    };
    for (const Case &c : cases) {
        platform::ReadBudget budget(c.limits);
        platform::Error error;
        EXPECT_FALSE(RtfReader::read(c.rtf, &error, nullptr, &budget)) << c.what;
        EXPECT_TRUE(budget.isExhausted()) << c.what;
        // The reader hands on the budget's error as it is, so a caller can tell a spent budget
        // from damaged RTF.
        EXPECT_EQ(error, budget.error()) << c.what;

        // One more of what ran out, and the same document reads.
        platform::ReadLimits more = c.limits;
        // All three limits go up by one, so the case need not say which was short. A new budget is
        // needed as well, since the first is already spent.
        ++more.maxNodes;
        ++more.maxBytes;
        ++more.maxDepth;
        platform::ReadBudget enough(more);
        EXPECT_TRUE(RtfReader::read(c.rtf, &error, nullptr, &enough))
            << c.what << ": " << error.description().toStdString();
    }

    // The default limits read every document the tests have.
    const QDir folders[] = {QDir(qstest::fixturePath("rtf")), QDir(qstest::fixturePath("rtf-corpus"))};
    for (const QDir &folder : folders) {
        // Only regular files are listed, so an .rtfd here is the serialised form and not a folder
        // on disk. The extension decides which reader gets the bytes.
        for (const QString &name : folder.entryList({"*.rtf", "*.rtfd"}, QDir::Files)) {
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QByteArray data = file.readAll();
            platform::Error error;
            // A new budget for each file, because spending adds up and many files sharing one
            // would test their total.
            platform::ReadBudget budget;
            const bool read = name.endsWith(".rtfd") ? bool(platform::FlatRtfd::read(data, &error, &budget))
                                                     : bool(RtfReader::read(data, &error, nullptr, &budget));
            EXPECT_TRUE(read) << name.toStdString() << ": " << error.description().toStdString();
            // Shows that the reader really charged this budget; a reader that ignored it would
            // pass the check above as well.
            EXPECT_GT(budget.bytesSpent(), 0) << name.toStdString();
        }
    }
}
