/*
 * Checks the keyed archive form of attributed strings in both directions: what is written reads
 * back equal, plistlib finds the expected object layout in it, and archives that Python builds in
 * that layout read correctly. Other tests put object tables together by hand through archiveWith,
 * to reach damaged shapes. In such a table the entries refer to each other by index, so their
 * order is part of the test. Damage to the text or its runs refuses the whole archive, an
 * attachment that cannot be read costs only its own attribute, and a read budget bounds the
 * expanded size.
 */
#include "Platform/Foundation/Text/AttributedStringArchive.h"

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/Serialization/PropertyListUID.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"
#include "Platform/Foundation/Text/Shadow.h"
#include "Platform/Foundation/Text/TextAttachment.h"

#include "tests/TestSupport.h"

#include <QUrl>

#include <gtest/gtest.h>

using platform::AttributedString;
using platform::AttributedStringArchive;
using platform::Color;
using platform::Error;
using platform::Font;
using platform::KeyedArchiver;
using platform::ParagraphStyle;
using platform::PropertyListUID;
using platform::Range;
using platform::Shadow;
using platform::TextAlignment;
using platform::TextAttachment;
namespace name = platform::AttributeName;

namespace {

// Attribute maps hold variants, and QVariant does not convert by itself from types such as Font or
// Color.
template<typename T> QVariant v(const T &value)
{
    return QVariant::fromValue(value);
}

// The arguments must agree with each other. An archive may give just the name and size, and the
// reader is expected to supply the rest: below, "Menlo-Regular" with a size reads back with the
// family Menlo.
Font font(const QString &name, const QString &family, double size, bool bold = false, bool italic = false)
{
    return Font {name, family, size, bold, italic};
}

// Texts with every attribute the archive keeps, runs that repeat a dictionary, and non-BMP characters.
std::vector<std::pair<const char *, AttributedString>> roundTripCases()
{
    std::vector<std::pair<const char *, AttributedString>> cases;
    cases.emplace_back("empty", AttributedString());
    cases.emplace_back("plain", AttributedString(QStringLiteral("no attributes at all")));
    cases.emplace_back(
        "one run", AttributedString(QStringLiteral("one run"), {{name::Font, v(font("Menlo-Regular", "Menlo", 11))}}));

    // The numeric fields all get different values, so a writer or reader that swaps two of them
    // fails the comparison.
    ParagraphStyle centred;
    centred.alignment = TextAlignment::Center;
    centred.firstLineHeadIndent = 10;
    centred.headIndent = 4.5;
    centred.tailIndent = -3;
    centred.lineHeightMultiple = 1.2;
    centred.maximumLineHeight = 30;
    centred.minimumLineHeight = 12;
    centred.lineSpacing = 2;
    centred.paragraphSpacing = 6;
    centred.paragraphSpacingBefore = 3;
    ParagraphStyle justified;
    justified.alignment = TextAlignment::Justified;
    ParagraphStyle right;
    right.alignment = TextAlignment::Right;

    AttributedString runs;
    // Used for runs that do not touch each other, so that one set of attributes is referred to
    // from several places in the text.
    const QVariantMap base {{name::Font, v(font("Helvetica", "Helvetica", 12))}};
    // The emoji takes two UTF-16 units, and run lengths count units: this run is 6 + 2 + 1 = 9
    // long.
    runs.append(QString::fromUtf8("Plain 😀 "), base);
    runs.append(QStringLiteral("bold italic "),
        {{name::Font, v(font("Helvetica-BoldOblique", "Helvetica", 13.5, true, true))},
            {name::ForegroundColor, v(Color {0.1, 0.2, 0.3, 0.4})},
            {name::BackgroundColor, v(Color::fromRgba8(255, 255, 0))}});
    runs.append(QStringLiteral("back to plain "), base);
    runs.append(QString::fromUtf8("𝄞 underlined, struck\n"),
        {{name::UnderlineStyle, 1}, {name::StrikethroughStyle, 2}, {name::UnderlineColor, v(Color {1, 0, 0, 1})},
            {name::StrikethroughColor, v(Color {0, 0, 1, 1})}, {name::ParagraphStyle, v(centred)}});
    runs.append(QStringLiteral("kern, stroke, shadow, offset\n"),
        {{name::Kern, 1.5}, {name::StrokeWidth, -3.0}, {name::StrokeColor, v(Color {0, 0.5, 0, 1})},
            {name::Shadow, v(Shadow {2, -2, 3, Color {0, 0, 0, 0.5}})}, {name::BaselineOffset, 4.0},
            {name::Obliqueness, 0.25}, {name::TextEffect, QStringLiteral("_UIKitNewLetterpressStyle")},
            {name::ParagraphStyle, v(justified)}});
    runs.append(QStringLiteral("a link"), {{name::Link, QUrl(QStringLiteral("https://example.com/a?b=c d"))}});
    runs.append(QStringLiteral(" and a text link"),
        {{name::Link, QStringLiteral("qstouch://open")}, {name::ParagraphStyle, v(right)}});
    // Long enough that a run length takes two bytes in the run table.
    runs.append(QString(300, QLatin1Char('x')), base);
    cases.emplace_back("several runs", runs);

    // Attachments as files in the text, one of them twice; data with every byte value; an empty attachment.
    QByteArray png("\x89PNG\r\n\x1a\n");
    for (int byte = 0; byte < 256; ++byte)
        png.append(char(byte));
    const TextAttachment picture {QStringLiteral("Pasted Graphic 😀.png"), png, QStringLiteral("public.png")};
    // Has a name but neither contents nor a type, so it differs from the wholly empty attachment
    // used further down.
    const TextAttachment notes {QStringLiteral("notes"), QByteArray(), QString()};
    AttributedString attachments(QStringLiteral("see "), base);
    // An attachment takes up one special character in the text; the file itself travels in that
    // character's attribute.
    const QString object(QChar(TextAttachment::Character));
    attachments.append(object, {{name::Attachment, v(picture)}, {name::Font, v(font("Helvetica", "Helvetica", 12))}});
    attachments.append(QStringLiteral(" and "), base);
    attachments.append(object, {{name::Attachment, v(notes)}});
    attachments.append(QStringLiteral(", again "), base);
    // The same picture with the same font as before, so an attachment that is met twice has to
    // come back in both places.
    attachments.append(object, {{name::Attachment, v(picture)}, {name::Font, v(font("Helvetica", "Helvetica", 12))}});
    // Two characters in one run, both with the empty attachment.
    attachments.append(object + object, {{name::Attachment, v(TextAttachment())}});
    cases.emplace_back("attachments", attachments);
    return cases;
}

// Needs no members: it only carries the output format, and each test on it runs once for binary
// and once for XML.
class AttributedStringArchiveFormat : public testing::TestWithParam<KeyedArchiver::OutputFormat>
{ };

INSTANTIATE_TEST_SUITE_P(Formats, AttributedStringArchiveFormat,
    testing::Values(KeyedArchiver::OutputFormat::Binary, KeyedArchiver::OutputFormat::Xml));

// Writes and reads each text of roundTripCases in the format under test. The assertions that stop
// the test guard the steps after them: without data there is nothing to read, and without a result
// there is nothing to compare.
TEST_P(AttributedStringArchiveFormat, RoundTripsText)
{
    for (const auto &[label, string] : roundTripCases()) {
        Error error;
        const QByteArray data = AttributedStringArchive::archivedData(string, &error, GetParam());
        ASSERT_FALSE(data.isEmpty()) << label << ": " << error.description().toStdString();
        const auto read = AttributedStringArchive::attributedStringWithData(data, &error);
        ASSERT_TRUE(read.has_value()) << label << ": " << error.description().toStdString();
        EXPECT_TRUE(*read == string) << label;
        // Prints both texts if they differ, which the plain true or false above cannot do.
        EXPECT_EQ(read->string(), string.string()) << label;
    }
}

// Attachments are kept; attributes we do not know go, and the rest is kept.
TEST(AttributedStringArchive, KeepsAttachmentsAndLeavesOutUnknownAttributes)
{
    AttributedString string(QStringLiteral("a\uFFFCb"), {{name::Kern, 1.0}});
    string.addAttribute(name::Attachment, v(platform::TextAttachment {"x.png", "png", "public.png"}), Range {1, 1});
    // Copied before the unknown attribute goes on, so equality at the end means that this
    // attribute was lost and nothing else.
    AttributedString expected = string;
    string.addAttribute(QStringLiteral("NSCustomThing"), 5, Range {0, 1});
    const auto read = AttributedStringArchive::attributedStringWithData(AttributedStringArchive::archivedData(string));
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read == expected);
}

// Python that reads a binary archive from its input as `a`, with `obj` for the object a reference names and `cls`
// for an object's class name.
const QString PlistlibArchive = QStringLiteral(R"py(
import plistlib, sys
from plistlib import UID
a = plistlib.loads(sys.stdin.buffer.read(), fmt=plistlib.FMT_BINARY)
objs = a["$objects"]
def obj(ref):
    assert isinstance(ref, UID), ref
    return objs[ref.data]
def cls(o):
    return obj(o["$class"])["$classname"]
)py");

// What we write has the platform's layout, read by a program we did not write.
TEST(AttributedStringArchive, PlistlibReadsOurLayout)
{
    // Three runs, but the first and last have equal attributes, so two dictionaries are enough.
    // The run table holds pairs of length and dictionary index, here 3, 0, 200, 1, 1, 0. The first
    // length is 3 because the emoji counts as two UTF-16 units.
    AttributedString string;
    string.append(QString::fromUtf8("R😀"),
        {{name::Font, v(font("Helvetica-Bold", "Helvetica", 14, true))},
            {name::ForegroundColor, v(Color {1, 0, 0, 1})}});
    // 200 does not fit into seven bits, so the table stores it as the bytes 0xC8 0x01: 72 with the
    // continuation bit, then 1, and 72 + 128 = 200.
    string.append(QString(200, QLatin1Char('-')), {{name::UnderlineStyle, 1}});
    string.append(QStringLiteral("R"),
        {{name::Font, v(font("Helvetica-Bold", "Helvetica", 14, true))},
            {name::ForegroundColor, v(Color {1, 0, 0, 1})}});
    ParagraphStyle style;
    style.alignment = TextAlignment::Center;
    style.paragraphSpacing = 6;
    // Covers the whole text, so the first and last runs gain the same style and remain equal; they
    // must still share one dictionary.
    string.addAttribute(name::ParagraphStyle, v(style), Range {0, string.length()});
    // The script joins the run table's numbers from seven-bit groups, lowest first, where 0x80
    // says that another byte follows. Colour components are expected as text that ends in a zero
    // byte. An assertion that fails ends Python before it prints "ok".
    const auto python = qstest::runPython(PlistlibArchive + QStringLiteral(R"py(
assert a["$archiver"] == "NSKeyedArchiver" and a["$version"] == 100000
def dictionary(o):
    assert cls(o) == "NSDictionary", cls(o)
    return {obj(k): obj(x) for k, x in zip(o["NS.keys"], o["NS.objects"])}

root = obj(a["$top"]["root"])
assert cls(root) == "NSAttributedString"
assert obj(root["$class"])["$classes"] == ["NSAttributedString", "NSObject"]
assert obj(root["NSString"]) == "R\U0001F600" + "-" * 200 + "R"
attrs = obj(root["NSAttributes"])
assert cls(attrs) == "NSArray"
dicts = [dictionary(obj(r)) for r in attrs["NS.objects"]]
assert len(dicts) == 2, dicts

info = obj(root["NSAttributeInfo"])
assert isinstance(info, bytes)
numbers, value, shift = [], 0, 0
for b in info:
    value |= (b & 0x7f) << shift
    shift += 7
    if not b & 0x80:
        numbers.append(value)
        value, shift = 0, 0
assert numbers == [3, 0, 200, 1, 1, 0], numbers

first = dicts[0]
assert sorted(first) == ["NSColor", "NSFont", "NSParagraphStyle"], sorted(first)
f = first["NSFont"]
assert cls(f) == "UIFont" and obj(f["NSName"]) == "Helvetica-Bold" and f["NSSize"] == 14.0, f
c = first["NSColor"]
assert cls(c) == "UIColor" and c["NSColorSpace"] == 2 and c["NSRGB"] == b"1 0 0\0", c
p = first["NSParagraphStyle"]
assert cls(p) == "NSParagraphStyle" and p["NSAlignment"] == 2 and p["NSParagraphSpacing"] == 6.0, p
assert dicts[1]["NSUnderline"] == 1
print("ok")
)py"),
        AttributedStringArchive::archivedData(string));
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    EXPECT_EQ(python.out.trimmed(), "ok");
}

// Attachments in the layout the header states, as a program we did not write sees it: each distinct attachment
// is one NSTextAttachment, the repeated one is stored once, and the empty one has no file wrapper.
TEST(AttributedStringArchive, PlistlibReadsAttachments)
{
    // The length 6 keeps the zero byte and the 0xff after it. Without it the contents would stop
    // after "PNG", and the test could not show that binary data is stored whole.
    const TextAttachment picture {
        QStringLiteral("a.png"), QByteArray("\x89PNG\0\xff", 6), QStringLiteral("public.png")};
    AttributedString string(QStringLiteral("x"));
    const QString object(QChar(TextAttachment::Character));
    string.append(object, {{name::Attachment, v(picture)}});
    string.append(object, {{name::Attachment, v(TextAttachment {QStringLiteral("b"), QByteArray("text"), QString()})}});
    string.append(QStringLiteral("y"), {});
    // Equal to the first attachment, so the script expects three attachment objects for the four
    // attachment characters.
    string.append(object, {{name::Attachment, v(picture)}});
    string.append(object, {{name::Attachment, v(TextAttachment())}});
    const QByteArray data = AttributedStringArchive::archivedData(string);
    // The script parses the binary format only, so a change of the default output format would
    // show here first.
    ASSERT_TRUE(data.startsWith("bplist00"));
    // The wrappers are sorted by file name because their order in the object table is not what is
    // tested. The second one must lack the type entry altogether, since its attachment has no
    // type.
    const auto python = qstest::runPython(PlistlibArchive + QStringLiteral(R"py(
classes = [o for o in objs if isinstance(o, dict) and "$classname" in o]
entry = [c for c in classes if c["$classname"] == "NSTextAttachment"]
assert len(entry) == 1 and entry[0]["$classes"] == ["NSTextAttachment", "NSObject"], classes
attachments = [o for o in objs if isinstance(o, dict) and "$class" in o and cls(o) == "NSTextAttachment"]
assert len(attachments) == 3, attachments
wrappers = sorted((obj(o["NSFileWrapper"]) for o in attachments if "NSFileWrapper" in o), key=lambda w: obj(w["NSFileName"]))
assert len(wrappers) == 2, attachments
assert [cls(w) for w in wrappers] == ["NSFileWrapper", "NSFileWrapper"]
assert obj(wrappers[0]["NSFileName"]) == "a.png" and obj(wrappers[0]["NSFileContents"]) == b"\x89PNG\0\xff"
assert obj(wrappers[0]["NSFileType"]) == "public.png"
assert obj(wrappers[1]["NSFileName"]) == "b" and obj(wrappers[1]["NSFileContents"]) == b"text"
assert "NSFileType" not in wrappers[1], wrappers[1]
print("ok")
)py"),
        data);
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    EXPECT_EQ(python.out.trimmed(), "ok");
}

// Archives in the platform's layout written by plistlib, with what the platform's text system puts there and we
// do not model: mutable classes, an NSString object, catalog and grey colours, tab stops, an attachment, unknown
// attributes. They read with the characters exactly and the attributes we know.
TEST(AttributedStringArchive, ReadsArchivesPlistlibWritesInThePlatformLayout)
{
    // The Python class adds objects to one list and returns their index as the reference, storing
    // each class entry once. The text is 155 UTF-16 units long. Its run table gives 5 and 3 units
    // to dictionary 0, 5 to dictionary 1 and the other 142 to dictionary 2; that last length takes
    // two bytes.
    const auto python = qstest::runPython(QStringLiteral(R"py(
import base64, plistlib
from plistlib import UID

def varints(*numbers):
    out = bytearray()
    for n in numbers:
        while True:
            low, n = n & 0x7f, n >> 7
            out.append(low | (0x80 if n else 0))
            if not n:
                break
    return bytes(out)

class Archive:
    def __init__(self):
        self.objects = ["$null"]
        self.classes = {}
    def add(self, o):
        self.objects.append(o)
        return UID(len(self.objects) - 1)
    def cls(self, *names):
        if names[0] not in self.classes:
            self.classes[names[0]] = self.add({"$classname": names[0], "$classes": list(names) + ["NSObject"]})
        return self.classes[names[0]]
    def obj(self, classes, **values):
        values["$class"] = self.cls(*classes)
        return self.add(values)
    def dictionary(self, d):
        return self.obj(["NSDictionary"], **{"NS.keys": [self.add(k) for k in d], "NS.objects": list(d.values())})
    def data(self, root):
        a = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": root}, "$objects": self.objects}
        return plistlib.dumps(a, fmt=plistlib.FMT_BINARY)

text = "Bold \U0001F600 grey\tcentred " + "y" * 130 + " end"
a = Archive()
bold = a.obj(["UIFont"], NSName=a.add("Helvetica-Bold"), NSSize=14.0, NSfFlags=16)
red = a.obj(["UIColor"], NSColorSpace=1, NSRGB=b"1 0 0\0")
grey = a.obj(["NSColor"], NSColorSpace=3, NSWhite=b"0.5 0.25\0")
blue = a.obj(["NSColor"], NSColorSpace=6, NSCatalogName=a.add("System"), NSColorName=a.add("linkColor"),
             NSColor=a.obj(["NSColor"], NSColorSpace=2, NSRGB=b"0 0 1\0"))
tab = a.obj(["NSTextTab"], NSLocation=28.0)
tabs = a.obj(["NSArray"], **{"NS.objects": [tab]})
style = a.obj(["NSMutableParagraphStyle", "NSParagraphStyle"], NSAlignment=2, NSTabs=tabs, NSParagraphSpacing=6.0,
              NSHeadIndent=3.0)
wrapper = a.obj(["NSFileWrapper"], NSFileWrapperContents=a.add(b"png"))
attachment = a.obj(["NSTextAttachment"], NSFileWrapper=wrapper)
d0 = a.dictionary({"NSFont": bold, "NSColor": red, "NSOriginalFont": bold, "NSSomethingNew": a.add(7)})
d1 = a.dictionary({"NSColor": grey, "NSUnderline": a.add(1), "NSAttachment": attachment})
d2 = a.dictionary({"NSParagraphStyle": style, "NSColor": blue, "NSStrikethrough": a.add(1)})
string = a.obj(["NSMutableString", "NSString"], **{"NS.string": text})
attrs = a.obj(["NSMutableArray", "NSArray"], **{"NS.objects": [d0, d1, d2]})
root = a.obj(["NSMutableAttributedString", "NSAttributedString"], NSString=string, NSAttributes=attrs,
             NSAttributeInfo=a.add(varints(5, 0, 3, 0, 5, 1, len(text.encode("utf-16-le")) // 2 - 13, 2)))
print(base64.b64encode(a.data(root)).decode())

# One dictionary and no run table.
b = Archive()
root = b.obj(["NSAttributedString"], NSString=b.add("whole"),
             NSAttributes=b.dictionary({"NSFont": b.obj(["NSFont"], NSName=b.add("Menlo-Regular"), NSSize=11.0)}))
print(base64.b64encode(b.data(root)).decode())
)py"));
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    // Each archive is one line of base64, which contains no line breaks of its own here, so
    // splitting at newlines separates the two.
    const QList<QByteArray> archives = python.out.trimmed().split('\n');
    ASSERT_EQ(archives.size(), 2);

    Error error;
    const auto read = AttributedStringArchive::attributedStringWithData(QByteArray::fromBase64(archives[0]), &error);
    ASSERT_TRUE(read.has_value()) << error.description().toStdString();
    const QString text = QString::fromUtf8("Bold 😀 grey\tcentred ") + QString(130, QLatin1Char('y')) + " end";
    // What should remain of the mutable paragraph style. Its tab stop has no counterpart here and
    // must not prevent the other fields from being read.
    ParagraphStyle style;
    style.alignment = TextAlignment::Center;
    style.paragraphSpacing = 6;
    style.headIndent = 3;
    AttributedString expected;
    // The archived red has three components and no alpha, and is expected to be opaque. The
    // entries NSOriginalFont and NSSomethingNew are expected to vanish.
    const QVariantMap boldRed {
        {name::Font, v(font("Helvetica-Bold", "Helvetica", 14, true))}, {name::ForegroundColor, v(Color {1, 0, 0, 1})}};
    // The table has two neighbouring runs of 5 and 3 units with the same dictionary; together they
    // are these first 8 units, and they must equal a single run.
    expected.append(text.left(8), boldRed);
    // The grey colour stores white 0.5 and alpha 0.25, so white fills all three components. No
    // attachment is expected on these 5 units, because its wrapper lacks the NSFileContents entry.
    expected.append(
        text.mid(8, 5), {{name::ForegroundColor, v(Color {0.5, 0.5, 0.5, 0.25})}, {name::UnderlineStyle, 1}});
    // The blue comes from a catalog colour, which reads as the plain RGB colour stored inside it.
    expected.append(text.mid(13),
        {{name::ParagraphStyle, v(style)}, {name::ForegroundColor, v(Color {0, 0, 1, 1})},
            {name::StrikethroughStyle, 1}});
    EXPECT_EQ(read->string(), text);
    EXPECT_TRUE(*read == expected);

    // Here the attributes are a single dictionary instead of an array and there is no run table,
    // so the dictionary applies to the whole text.
    const auto whole = AttributedStringArchive::attributedStringWithData(QByteArray::fromBase64(archives[1]), &error);
    ASSERT_TRUE(whole.has_value()) << error.description().toStdString();
    EXPECT_TRUE(*whole == AttributedString("whole", {{name::Font, v(font("Menlo-Regular", "Menlo", 11))}}));
}

// A reference to an entry of $objects by its index; ref(0) therefore names "$null".
QVariant ref(quint64 uid)
{
    return QVariant::fromValue(PropertyListUID {uid});
}

// A binary archive of an attributed string whose root holds the given values; objects[0] is "$null", the root is
// objects[1], and the class entries follow what the caller puts in `objects`.
QByteArray archiveWith(QVariantMap rootValues, QVariantList objects = {})
{
    // Holds the root's place. With "$null" put in front of it next, the caller's first object
    // lands at index 2, which the references in the tests rely on.
    objects.prepend(QVariant());
    objects.prepend(QStringLiteral("$null"));
    objects.append(QVariantMap {
        {"$classname", "NSAttributedString"}, {"$classes", QStringList {"NSAttributedString", "NSObject"}}});
    // The class entry comes last so that it does not shift the caller's indices. Six objects from
    // the caller occupy 2 to 7 and the class is 8; only now is that number known, so the root is
    // filled in last.
    rootValues.insert("$class", ref(quint64(objects.size() - 1)));
    objects[1] = rootValues;
    return platform::PropertyList::writeBinary(QVariantMap {{"$archiver", "NSKeyedArchiver"}, {"$version", 100000},
        {"$top", QVariantMap {{"root", ref(1)}}}, {"$objects", objects}});
}

// Damaged run tables and shapes are refused with an error, never read as a guess.
TEST(AttributedStringArchive, RefusesDamagedArchives)
{
    // objects[2] is the text "abc", [3] and [4] empty dictionaries' class and an array's class.
    const QVariantMap dictionaryClass {
        {"$classname", "NSDictionary"}, {"$classes", QStringList {"NSDictionary", "NSObject"}}};
    const QVariantMap arrayClass {{"$classname", "NSArray"}, {"$classes", QStringList {"NSArray", "NSObject"}}};
    // The class reference depends on the order of the object list in the lambda below: moving an
    // entry there means changing the numbers here.
    const QVariantMap emptyDictionary {{"NS.keys", QVariantList()}, {"NS.objects", QVariantList()}, {"$class", ref(3)}};
    // [2] text, [3] dictionary class, [4] array class, [5] an empty dictionary, [6] an array of two of it,
    // [7] the run table.
    const auto archive
        = [&](const QVariant &runTable, const QVariant &attributes = ref(6), const QString &text = "abc") {
              // All six entries are present in every case. When there is no run table a string
              // that nothing refers to takes place 7, and the root just lacks its NSAttributeInfo
              // entry.
              const QVariantList objects {text, dictionaryClass, arrayClass, emptyDictionary,
                  QVariantMap {{"NS.objects", QVariantList {ref(5), ref(5)}}, {"$class", ref(4)}},
                  runTable.isValid() ? runTable : QVariant(QStringLiteral("unused"))};
              QVariantMap root {{"NSString", ref(2)}, {"NSAttributes", attributes}};
              if (runTable.isValid())
                  root.insert("NSAttributeInfo", ref(7));
              return archiveWith(root, objects);
          };
    // A sound table first, so the cases below fail for their own reason.
    ASSERT_TRUE(AttributedStringArchive::attributedStringWithData(archive(QByteArray("\x02\x00\x01\x01", 4))));

    // The text has 3 units and there are two dictionaries, 0 and 1. The bytes 02 00 cover only 2
    // units, while 02 00 02 01 add up to 4. 03 02 asks for a third dictionary. 83 promises another
    // byte that does not come, and a lone 03 is a length without its index.
    const struct
    {
        const char *label;
        // For the oversized numbers: nine bytes of seven bits fill 63 bits, so a tenth byte of 7f
        // goes beyond 64. The bytes ff ff ff ff 0f give 4294967295, a valid number that a 32-bit
        // signed integer would turn into -1, so the end check must work in a wider type.
        QByteArray data;
        // A piece of the expected description, so that a case refused for some other reason does
        // not pass.
        const char *error;
    } cases[] = {
        {"runs short of the text", archive(QByteArray("\x02\x00", 2)), "cover 2 of its 3"},
        {"runs past the text", archive(QByteArray("\x02\x00\x02\x01", 4)), "pass the end"},
        {"dictionary out of range", archive(QByteArray("\x03\x02", 2)), "dictionary 2 of 2"},
        {"truncated number", archive(QByteArray("\x83", 1)), "damaged"},
        {"length without index", archive(QByteArray("\x03", 1)), "damaged"},
        {"number over 64 bits", archive(QByteArray("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f\x00", 11)), "damaged"},
        {"huge length", archive(QByteArray("\xff\xff\xff\xff\x0f\x00", 6)), "pass the end"},
        {"table not data", archive(QStringLiteral("abc")), "not data"},
        {"several dictionaries, no runs", archive(QVariant()), "no runs"},
        {"attributes of another kind", archive(QVariant(), ref(2)), "neither"},
    };
    for (const auto &c : cases) {
        // A new error for each case, so that a message left from the one before cannot satisfy the
        // checks.
        Error error;
        EXPECT_FALSE(AttributedStringArchive::attributedStringWithData(c.data, &error).has_value()) << c.label;
        EXPECT_EQ(error.domain(), "KeyedArchiveError") << c.label;
        EXPECT_TRUE(error.description().contains(QLatin1String(c.error)))
            << c.label << ": " << error.description().toStdString();
    }

    Error error;
    // The root's NSString points at [2], here an array object whose class is [3]. The reader must
    // check the kind of the object it is led to.
    EXPECT_FALSE(AttributedStringArchive::attributedStringWithData(
        archiveWith(
            {{"NSString", ref(2)}}, {QVariantMap {{"NS.objects", QVariantList()}, {"$class", ref(3)}}, arrayClass}),
        &error));
    EXPECT_TRUE(error.description().contains("not a string")) << error.description().toStdString();
    // A sound archive whose root is a plain string: the container reads well, and only the kind of
    // root is wrong.
    EXPECT_FALSE(AttributedStringArchive::attributedStringWithData(
        platform::KeyedArchiver::archivedDataWithRootObject(QStringLiteral("just text")), &error));
    EXPECT_TRUE(error.description().contains("not an attributed string"));
    // Not a property list at all. Just the presence of an error is checked, not its wording.
    EXPECT_FALSE(AttributedStringArchive::attributedStringWithData("random bytes", &error));
    EXPECT_FALSE(error.isNull());
}

// The budget counts the text as it stands once shared objects are expanded: an attachment stored once costs its
// contents at each character that refers to it.
TEST(AttributedStringArchive, SpendsFromItsReadBudget)
{
    // 1000 bytes of contents under 100 characters: stored once the archive stays below 2000 bytes,
    // but expanded the text costs more than 100 * 1000.
    const TextAttachment picture {"p.png", QByteArray(1000, 'p'), "public.png"};
    const AttributedString string(QString(100, QChar(TextAttachment::Character)), {{name::Attachment, v(picture)}});
    const QByteArray data = AttributedStringArchive::archivedData(string);
    ASSERT_LT(data.size(), 2000);
    Error error;
    // This read only measures what the archive costs; the limits below are made from the result.
    platform::ReadBudget measured;
    ASSERT_TRUE(AttributedStringArchive::attributedStringWithData(data, &error, &measured));
    EXPECT_GT(measured.bytesSpent(), 100 * 1000) << "the picture counts at every reference";
    const platform::ReadLimits enough {measured.nodesSpent(), measured.bytesSpent(), 64};
    // Takes one unit away from the nodes and then from the bytes, so each limit is shown to stop
    // the read by itself.
    for (const platform::ReadLimits limits : {platform::ReadLimits {enough.maxNodes - 1, enough.maxBytes, 64},
             platform::ReadLimits {enough.maxNodes, enough.maxBytes - 1, 64}}) {
        // A budget remembers what was spent, so each read needs a new one.
        platform::ReadBudget budget(limits);
        EXPECT_FALSE(AttributedStringArchive::attributedStringWithData(data, &error, &budget));
        EXPECT_TRUE(budget.isExhausted());
        EXPECT_TRUE(error.description().contains(QLatin1String("more than a reader accepts")))
            << error.description().toStdString();
    }
    // Limits equal to the measured cost must be enough: a read fails when it goes beyond a limit,
    // not when it reaches it.
    platform::ReadBudget budget(enough);
    EXPECT_TRUE(AttributedStringArchive::attributedStringWithData(data, &error, &budget))
        << error.description().toStdString();
}

// An attachment we cannot read loses its attribute alone: the text and its other attributes still read.
TEST(AttributedStringArchive, DropsAttachmentsItCannotRead)
{
    // [2] the text, [3] the dictionary class, [4] the dictionary, [5] [6] its keys, [7] the attachment, [8] a kern,
    // [9] [10] the attachment and file wrapper classes, [11] the wrapper, [12]-[15] values for it, [16] an empty
    // attachment.
    const auto archive = [](const QVariantMap &attachment, const QVariantMap &wrapper) {
        const auto classEntry = [](const QString &name) {
            return QVariantMap {{"$classname", name}, {"$classes", QStringList {name, "NSObject"}}};
        };
        QVariantMap attachmentObject = attachment;
        // The class references are filled in here, so the cases list only the entries they differ
        // in. An empty map still makes a proper attachment object without a wrapper.
        attachmentObject.insert("$class", ref(9));
        QVariantMap wrapperObject = wrapper;
        wrapperObject.insert("$class", ref(10));
        // The attributes are one dictionary and there is no run table, so both the attachment and
        // the kern cover all three characters.
        return archiveWith({{"NSString", ref(2)}, {"NSAttributes", ref(4)}},
            {QStringLiteral("a\uFFFCb"), classEntry("NSDictionary"),
                QVariantMap {{"NS.keys", QVariantList {ref(5), ref(6)}}, {"NS.objects", QVariantList {ref(7), ref(8)}},
                    {"$class", ref(3)}},
                QStringLiteral("NSAttachment"), QStringLiteral("NSKern"), attachmentObject, 2.0,
                classEntry("NSTextAttachment"), classEntry("NSFileWrapper"), wrapperObject, QStringLiteral("pic.png"),
                QByteArray("PNG"), QStringLiteral("public.png"), 7, QVariantMap {{"$class", ref(9)}}});
    };
    const QVariantMap toWrapper {{"NSFileWrapper", ref(11)}};
    const QVariantMap goodWrapper {{"NSFileName", ref(12)}, {"NSFileContents", ref(13)}, {"NSFileType", ref(14)}};
    // The good wrapper with one value changed, or taken out when it is invalid.
    const auto wrapperWith = [&](const QString &key, const QVariant &value) {
        QVariantMap wrapper = goodWrapper;
        if (value.isValid())
            wrapper.insert(key, value);
        else
            wrapper.remove(key);
        return wrapper;
    };
    // Absent and wrong are told apart. Without a wrapper, or with one that refers to "$null", the
    // result is an empty attachment, and a missing type is allowed. Missing contents, a value of
    // the wrong kind, or one stored inline where a reference belongs drop the attachment.
    const struct
    {
        const char *label;
        QVariantMap attachment;
        QVariantMap wrapper;
        // No value means that the attribute must be gone, which differs from an empty
        // TextAttachment that must be present.
        std::optional<TextAttachment> read;
    } cases[] = {
        {"our layout", toWrapper, goodWrapper, TextAttachment {"pic.png", "PNG", "public.png"}},
        {"no type", toWrapper, wrapperWith("NSFileType", {}), TextAttachment {"pic.png", "PNG", ""}},
        {"no wrapper", {}, {}, TextAttachment()},
        {"nil wrapper", {{"NSFileWrapper", ref(0)}}, {}, TextAttachment()},
        {"wrapper is a string", {{"NSFileWrapper", ref(12)}}, {}, std::nullopt},
        {"wrapper is an attachment", {{"NSFileWrapper", ref(16)}}, {}, std::nullopt},
        {"wrapper stored inline", {{"NSFileWrapper", 5}}, {}, std::nullopt},
        {"no contents", toWrapper, wrapperWith("NSFileContents", {}), std::nullopt},
        {"contents a string", toWrapper, wrapperWith("NSFileContents", ref(12)), std::nullopt},
        {"contents stored inline", toWrapper, wrapperWith("NSFileContents", QByteArray("PNG")), std::nullopt},
        {"name a number", toWrapper, wrapperWith("NSFileName", ref(15)), std::nullopt},
        {"type is data", toWrapper, wrapperWith("NSFileType", ref(13)), std::nullopt},
    };
    for (const auto &c : cases) {
        Error error;
        const auto read = AttributedStringArchive::attributedStringWithData(archive(c.attachment, c.wrapper), &error);
        // Reading has to succeed in every case, including those whose attachment is lost.
        ASSERT_TRUE(read.has_value()) << c.label << ": " << error.description().toStdString();
        // The kern is expected throughout: it stands beside the attachment in the same dictionary,
        // so keeping it shows that a bad attachment does not take the whole dictionary with it.
        AttributedString expected(QStringLiteral("a\uFFFCb"), {{name::Kern, 2.0}});
        if (c.read)
            expected.addAttribute(name::Attachment, v(*c.read), Range {0, 3});
        EXPECT_TRUE(*read == expected) << c.label;
    }
}

} // namespace
