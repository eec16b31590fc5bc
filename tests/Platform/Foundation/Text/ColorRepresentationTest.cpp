/*
 * Checks how a colour is decoded from a loosely typed value: text in hex or component form, a
 * Color held in a variant, or bytes that hold a keyed archive. A value goes to
 * colorFromRepresentation, which gives an optional; a hit is compared through expectColor, and a
 * refusal must leave the optional empty. The archives come from two sides, one from the project's
 * own archiver and eight from a Python script, so the reader is not checked against its own writer
 * alone.
 */
#include "Platform/Foundation/Text/ColorRepresentation.h"

#include "Platform/Foundation/Serialization/KeyedArchiver.h"
#include "Platform/Foundation/Text/ArchivedTextAttribute.h"

#include "tests/TestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

using platform::Color;
using platform::ColorRepresentation;

namespace {

// Compares within 1e-9, since components such as 128 / 255.0 are not exact in binary. The fatal
// check on the optional returns from this helper and not from the calling test, so a missing
// colour is never dereferenced and a caller's loop still goes on to its next case.
void expectColor(const std::optional<Color> &color, const Color &expected, const char *what)
{
    ASSERT_TRUE(color.has_value()) << what;
    EXPECT_NEAR(color->red, expected.red, 1e-9) << what;
    EXPECT_NEAR(color->green, expected.green, 1e-9) << what;
    EXPECT_NEAR(color->blue, expected.blue, 1e-9) << what;
    EXPECT_NEAR(color->alpha, expected.alpha, 1e-9) << what;
}

TEST(ColorRepresentation, ReadsHexAndComponentText)
{
    // In the eight-digit form alpha comes last: "#ff800080" ends in 0x80, which is 128 / 255. Six
    // digits or three components leave alpha at 1. Component text may be split by runs of spaces
    // and tabs.
    const struct
    {
        const char *text;
        Color expected;
    } cases[] = {
        {"#FF8000", {1.0, 128 / 255.0, 0.0, 1.0}},
        {"#ff800080", {1.0, 128 / 255.0, 0.0, 128 / 255.0}},
        {"  #00FF00\n", {0.0, 1.0, 0.0, 1.0}},
        {"1 0.5 0", {1.0, 0.5, 0.0, 1.0}},
        {"1 0.5 0 0.25", {1.0, 0.5, 0.0, 0.25}},
        {" 0  0\t0 0 ", {0.0, 0.0, 0.0, 0.0}},
        {"1e0 0 0", {1.0, 0.0, 0.0, 1.0}},
    };
    for (const auto &c : cases)
        expectColor(ColorRepresentation::colorFromRepresentation(QString::fromUtf8(c.text)), c.expected, c.text);
}

TEST(ColorRepresentation, RejectsEverythingElse)
{
    // The last entry hides a null character after a valid colour. It must fail as a whole, so the
    // parser may not stop at the null and accept the "1 0 0" before it.
    const QStringList texts {
        QString(),
        QStringLiteral("#"),
        QStringLiteral("#FFF"),
        QStringLiteral("#FF00001"),
        QStringLiteral("#GG0000"),
        QStringLiteral("##FF0000"),
        QStringLiteral("FF0000"), // hex needs its "#"
        QStringLiteral("red"),
        QStringLiteral("1 0"), // too few
        QStringLiteral("0.5"), // a grey level is not this form
        QStringLiteral("1 0 0 1 1"), // too many
        QStringLiteral("1,0,0"),
        QStringLiteral("255 0 0"), // out of range
        QStringLiteral("-0.1 0 0"),
        QStringLiteral("1 0 0 1.5"),
        QStringLiteral("nan 0 0"),
        QStringLiteral("inf 0 0"),
        QStringLiteral("0x1 0 0"),
        QStringLiteral("1 0 0") + QChar(0) + QStringLiteral(" junk"),
    };
    for (const QString &text : texts)
        EXPECT_FALSE(ColorRepresentation::colorFromRepresentation(text).has_value()) << text.toStdString();

    // The type decides how a value is read: the same "#FF0000" that works as a string is refused
    // as a byte array, in a list and inside an archive.
    const QList<QVariant> others {
        QVariant(),
        QVariant(42),
        QVariant(0.5),
        QVariant(true),
        QVariant(QStringList {QStringLiteral("#FF0000")}),
        QVariant(QVariantList {1.0, 0.0, 0.0}),
        QVariant(QByteArray("#FF0000")), // data is an archive, never text
        QVariant(QByteArray()),
        // An archive of something other than a colour.
        QVariant(platform::KeyedArchiver::archivedDataWithRootObject(QStringLiteral("#FF0000"))),
    };
    for (const QVariant &other : others)
        EXPECT_FALSE(ColorRepresentation::colorFromRepresentation(other).has_value()) << other.typeName();
}

TEST(ColorRepresentation, AColourValueStaysItself)
{
    const Color color {0.2, 0.4, 0.6, 0.5};
    expectColor(ColorRepresentation::colorFromRepresentation(QVariant::fromValue(color)), color, "value");
}

TEST(ColorRepresentation, ReadsTheColourOfAnArchiveWeWrite)
{
    const Color color {0.25, 0.5, 0.75, 0.5};
    // The colour is first wrapped by ArchivedTextAttribute and the wrapper is archived; the reader
    // has to undo both steps.
    const QByteArray data = platform::KeyedArchiver::archivedDataWithRootObject(
        platform::ArchivedTextAttribute::forValue(QVariant::fromValue(color)));
    // Checked apart from the reading, so that a failure to write is not reported as a failure to
    // read.
    ASSERT_FALSE(data.isEmpty());
    expectColor(ColorRepresentation::colorFromRepresentation(data), color, "our archive");
}

// Colour archives in the platform's layout, written by plistlib: device RGB as text, the phone's own components, a
// grey level, a named colour with the colour it stood for; and damaged ones, which give none.
TEST(ColorRepresentation, ReadsColourArchivesPlistlibWrites)
{
    // The script keeps objects in a flat table with "$null" at index 0, and add() returns the
    // index as a UID. obj() adds the class entry before the object, so in the first archive the
    // class is 1, the colour 2 and the root points at 2. The \0 in the component text reaches
    // Python as an escape and becomes a closing null byte.
    const auto python = qstest::runPython(QStringLiteral(R"py(
import base64, plistlib
from plistlib import UID

def archive(make):
    objects = ["$null"]
    def add(o):
        objects.append(o)
        return UID(len(objects) - 1)
    def obj(name, **values):
        values["$class"] = add({"$classname": name, "$classes": [name, "NSObject"]})
        return add(values)
    root = make(add, obj)
    a = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": root}, "$objects": objects}
    print(base64.b64encode(plistlib.dumps(a, fmt=plistlib.FMT_BINARY)).decode())

archive(lambda add, obj: obj("UIColor", NSColorSpace=2, NSRGB=b"1 0.5 0\0"))
archive(lambda add, obj: obj("UIColor", UIColorComponentCount=4, UIRed=0.25, UIGreen=0.5, UIBlue=1.0, UIAlpha=0.5))
archive(lambda add, obj: obj("NSColor", NSColorSpace=3, NSWhite=b"0.5 0.25\0"))
archive(lambda add, obj: obj("NSColor", NSColorSpace=6, NSCatalogName=add("System"), NSColorName=add("textColor"),
                             NSColor=obj("NSColor", NSColorSpace=1, NSRGB=b"0 0 1\0")))
archive(lambda add, obj: obj("UIColor", NSColorSpace=2, NSRGB=b"red\0"))
archive(lambda add, obj: obj("UIColor", NSColorSpace=99))
archive(lambda add, obj: obj("NSFont", NSName=add("Helvetica"), NSSize=12.0))
archive(lambda add, obj: obj("NSSomethingElse", NSRGB=b"1 0 0\0"))
)py"));
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    // Base64 has no line breaks here, so one line is one archive. Trimming removes the newline
    // after the last print, which would otherwise give a ninth, empty entry.
    const QList<QByteArray> archives = python.out.trimmed().split('\n');
    ASSERT_EQ(archives.size(), 8);
    const auto read = [&archives](int i) {
        return ColorRepresentation::colorFromRepresentation(QByteArray::fromBase64(archives[i]));
    };
    expectColor(read(0), {1.0, 0.5, 0.0, 1.0}, "device RGB");
    expectColor(read(1), {0.25, 0.5, 1.0, 0.5}, "components");
    // A grey archive holds white and alpha: "0.5 0.25" spreads 0.5 over red, green and blue and
    // takes 0.25 as alpha.
    expectColor(read(2), {0.5, 0.5, 0.5, 0.25}, "grey");
    // The catalogue and colour names play no part in the expected value; it comes from the nested
    // colour, "0 0 1".
    expectColor(read(3), {0.0, 0.0, 1.0, 1.0}, "named");
    EXPECT_FALSE(read(4).has_value()) << "unreadable components";
    EXPECT_FALSE(read(5).has_value()) << "unknown colour space";
    EXPECT_FALSE(read(6).has_value()) << "a font";
    // Its component text would read as red, so the class name alone must be enough to refuse it.
    EXPECT_FALSE(read(7).has_value()) << "an unknown class";
    // Cut short, the archive is no colour.
    EXPECT_FALSE(
        ColorRepresentation::colorFromRepresentation(QByteArray::fromBase64(archives[0]).chopped(10)).has_value());
}

} // namespace
