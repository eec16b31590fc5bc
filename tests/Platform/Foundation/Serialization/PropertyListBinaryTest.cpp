#include "Platform/Foundation/Serialization/PropertyList.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QtEndian>

#include "tests/Platform/Foundation/Serialization/PropertyListRefusals.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

using platform::Error;
using platform::PropertyList;

namespace {

QByteArray bigEndian(quint64 value, int size)
{
    QByteArray bytes;
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        bytes.append(char(value >> shift));
    return bytes;
}

// A binary property list from raw objects, object i at offset-table entry i,
// with eight-byte offsets and the given reference width; `patch` edits the trailer.
struct Layout
{
    QList<QByteArray> objects;
    int referenceSize = 1;
    quint64 top = 0;
    quint64 extraObjects = 0; // claimed beyond the table
    qint64 offsetOfObject0 = -1; // replaces object 0's offset
    qint64 offsetTableShift = 0; // added to the offset table's offset in the trailer
};

QByteArray assemble(const Layout &layout)
{
    QByteArray out = "bplist00";
    QList<quint64> offsets;
    for (const QByteArray &object : layout.objects) {
        offsets.append(quint64(out.size()));
        out.append(object);
    }
    if (layout.offsetOfObject0 >= 0)
        offsets[0] = quint64(layout.offsetOfObject0);
    const quint64 table = quint64(out.size());
    for (const quint64 offset : offsets)
        out.append(bigEndian(offset, 8));
    out.append(6, '\0');
    out.append(char(8));
    out.append(char(layout.referenceSize));
    out.append(bigEndian(quint64(layout.objects.size()) + layout.extraObjects, 8));
    out.append(bigEndian(layout.top, 8));
    out.append(bigEndian(table + quint64(layout.offsetTableShift), 8));
    return out;
}

QByteArray array(std::initializer_list<quint64> references, int referenceSize = 1)
{
    QByteArray bytes(1, char(0xA0 | references.size()));
    for (const quint64 reference : references)
        bytes.append(bigEndian(reference, referenceSize));
    return bytes;
}

} // namespace

TEST(PropertyListBinary, NarrowReferencesAsciiAndUtf16Strings)
{
    const QByteArray small = PropertyList::writeBinary(QVariantList {"ab", QString::fromUtf8("é"), "ab"});
    // Three objects: the array, "ab" once, and "é" as UTF-16BE.
    EXPECT_TRUE(small.contains(QByteArray("\x52"
                                          "ab")));
    EXPECT_TRUE(small.contains(QByteArray("\x61\x00\xe9", 3)));
    EXPECT_EQ(small.at(small.size() - 26), 1); // offset size
    EXPECT_EQ(small.at(small.size() - 25), 1); // reference size
    EXPECT_EQ(qFromBigEndian<quint64>(small.constData() + small.size() - 24), 3u);

    QVariantList many;
    for (int i = 0; i < 300; ++i)
        many.append(QVariant::fromValue(qint64(i)));
    const QByteArray wide = PropertyList::writeBinary(many);
    EXPECT_EQ(wide.at(wide.size() - 26), 2);
    EXPECT_EQ(wide.at(wide.size() - 25), 2);
}

TEST(PropertyListBinary, SharedObjectsAreReadOnce)
{
    // Each level holds the next one twice: 2^60 paths, 61 objects.
    Layout layout;
    for (quint64 i = 0; i < 60; ++i)
        layout.objects.append(array({i + 1, i + 1}));
    layout.objects.append("\x51x");
    Error error;
    EXPECT_TRUE(PropertyList::read(assemble(layout), &error).isValid()) << error.description().toStdString();
}

TEST(PropertyListBinary, ReadsSixteenByteIntegers)
{
    const struct
    {
        QByteArray bytes;
        QVariant expected;
    } cases[] = {
        {bigEndian(0, 8) + bigEndian(std::numeric_limits<quint64>::max(), 8),
            QVariant::fromValue(std::numeric_limits<quint64>::max())},
        {bigEndian(0, 8) + bigEndian(5, 8), QVariant::fromValue(qint64(5))},
        {bigEndian(std::numeric_limits<quint64>::max(), 8) + bigEndian(quint64(-5), 8),
            QVariant::fromValue(qint64(-5))},
    };
    for (const auto &c : cases) {
        const QVariant value = PropertyList::read(assemble({{QByteArray("\x14") + c.bytes}}));
        EXPECT_EQ(value.metaType(), c.expected.metaType());
        EXPECT_EQ(value, c.expected);
    }
}

TEST(PropertyListBinary, BadInputGivesAnErrorWithItsOffset)
{
    const QByteArray valid = PropertyList::writeBinary(QVariantMap {{"a", QVariantList {1, "text", 2.5}}});
    QByteArray deep;
    {
        Layout layout;
        layout.referenceSize = 4;
        for (quint64 i = 0; i < 100000; ++i)
            layout.objects.append(array({i + 1}, 4));
        layout.objects.append("\x09");
        deep = assemble(layout);
    }
    const QByteArray nan = bigEndian(std::bit_cast<quint64>(std::numeric_limits<double>::quiet_NaN()), 8);
    const struct
    {
        const char *name;
        QByteArray data;
        const char *expected;
    } cases[] = {
        {"header only", "bplist00", "Truncated binary property list at byte offset 8"},
        {"unknown version", "bplist15" + QByteArray(40, '\0'), "Unsupported binary property list version"},
        {"truncated", valid.left(valid.size() - 5), "at byte offset"},
        {"trailer of zeros", "bplist00\x09" + QByteArray(32, '\0'), "Invalid offset or reference size"},
        {"no objects", assemble({.objects = {"\x09"}, .extraObjects = quint64(-1)}), "Invalid object count"},
        {"top object out of range", assemble({.objects = {"\x09"}, .top = 1}), "top object"},
        {"offset table past the trailer", assemble({.objects = {"\x09"}, .offsetTableShift = 1}),
            "Offset table outside the data"},
        {"offset table before the objects", assemble({.objects = {"\x09"}, .offsetTableShift = -9}),
            "Offset table outside the data"},
        {"object offset out of range", assemble({.objects = {"\x09"}, .offsetOfObject0 = 1000}),
            "Object 0 has an offset outside the data"},
        {"object offset inside the header", assemble({.objects = {"\x09"}, .offsetOfObject0 = 3}),
            "offset outside the data"},
        {"reference out of range", assemble({.objects = {array({7})}}),
            "Object reference 7 out of range at byte offset 9"},
        {"array containing itself", assemble({.objects = {array({0})}}), "Object 0 contains itself"},
        {"cycle through two objects", assemble({.objects = {array({1}), array({0})}}), "contains itself"},
        {"dictionary key not a string", assemble({.objects = {"\xD1\x01\x01", "\x10\x05"}}),
            "Dictionary key is not a string"},
        {"string past the end",
            assemble({.objects = {"\x5F\x10\x64"
                                  "abc"}}),
            "runs past the end"},
        {"UTF-16 string past the end", assemble({.objects = {"\x6F\x13" + bigEndian(quint64(1) << 62, 8)}}),
            "runs past the end"},
        {"array count past the end", assemble({.objects = {"\xAF\x13" + bigEndian(quint64(-1), 8)}}),
            "runs past the end"},
        {"bad length marker", assemble({.objects = {"\x5F\x55"}}), "Invalid length"},
        {"null object", assemble({.objects = {QByteArray(1, '\0')}}), "Unsupported object type 0x00"},
        {"UID wider than 8 bytes", assemble({.objects = {"\x88" + QByteArray(9, '\1')}}), "Invalid UID"},
        {"truncated UID", assemble({.objects = {"\x83\x01"}}), "Invalid UID"},
        {"set object", assemble({.objects = {"\xC0"}}), "Unsupported object type 0xc0"},
        {"integer too wide", assemble({.objects = {"\x15" + QByteArray(32, '\1')}}), "Invalid integer"},
        {"integer above 64 bits", assemble({.objects = {"\x14" + bigEndian(1, 8) + bigEndian(0, 8)}}),
            "Integer does not fit in 64 bits"},
        {"truncated integer", assemble({.objects = {"\x13\x01"}}), "Invalid integer"},
        {"date that is not a number", assemble({.objects = {"\x33" + nan}}), "Date out of range"},
        {"100,000-deep nesting", deep, "nested deeper than 512 levels"},
    };
    expectPropertyListRefusals(cases);
}

// Damaged files: any outcome but a crash (the tests run under the sanitizers),
// and an error whenever there is no value.
TEST(PropertyListBinary, SurvivesDamagedAndRandomInput)
{
    const QVariantMap value {
        {"strings", QVariantList {"ascii", QString::fromUtf8("ünï 😀"), QString(40, 'x')}},
        {"numbers", QVariantList {1, -1, 1e10, QVariant::fromValue(std::numeric_limits<quint64>::max())}},
        {"nested", QVariantMap {{"data", QByteArray(30, '\7')}, {"date", QDateTime::currentDateTimeUtc()}}},
    };
    const QByteArray originals[] = {PropertyList::writeBinary(value), PropertyList::writeXml(value)};
    QRandomGenerator random(12345);
    for (const QByteArray &original : originals) {
        for (int round = 0; round < 1500; ++round) {
            QByteArray damaged = original;
            const int changes = 1 + random.bounded(4);
            for (int i = 0; i < changes; ++i)
                damaged[random.bounded(damaged.size())] = char(random.bounded(256));
            if (round % 5 == 0)
                damaged.truncate(random.bounded(damaged.size()));
            Error error;
            const QVariant read = PropertyList::read(damaged, &error);
            EXPECT_EQ(read.isValid(), error.isNull());
        }
    }
    for (int round = 0; round < 500; ++round) {
        QByteArray garbage(random.bounded(200), Qt::Uninitialized);
        for (char &c : garbage)
            c = char(random.bounded(256));
        if (round % 2)
            garbage.prepend("bplist00");
        Error error;
        EXPECT_FALSE(PropertyList::read(garbage, &error).isValid());
        EXPECT_FALSE(error.isNull());
    }
}
