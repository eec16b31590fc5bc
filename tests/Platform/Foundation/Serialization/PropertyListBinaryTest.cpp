/*
 * Checks how PropertyList reads and writes the binary form, mostly on files built by hand. A test
 * fills a Layout with raw objects, assemble() turns it into a file with header, offset table and
 * trailer, and PropertyList::read must give the expected value or an error that names the problem.
 * The Layout fields that alter offsets or trailer numbers build files that contradict themselves.
 * Other tests cover the cost of shared objects, the nesting limit and randomly damaged input, and
 * some write a value again after reading it.
 */
#include "Platform/Foundation/Serialization/PropertyList.h"

#include "tests/TestSupport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

#include "tests/Platform/Foundation/Serialization/PropertyListRefusals.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

using platform::Error;
using platform::PropertyList;
using platform::ReadBudget;
using platform::ReadLimits;

namespace {

// Gives the low `size` bytes of `value`, highest first: bigEndian(256, 2) shifts by 8, then by 0,
// and yields 01 00. Higher bytes are dropped silently, and `size` must not exceed 8, as shifting a
// quint64 by 64 or more is undefined.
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
    // Goes into the trailer only; the objects must already encode their references in this width,
    // as array() does with its own argument.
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
        // Taken before the object is appended, so object 0 lies at 8, right behind the header.
        offsets.append(quint64(out.size()));
        out.append(object);
    }
    // Needs at least one object, since offsets[0] must exist.
    if (layout.offsetOfObject0 >= 0)
        offsets[0] = quint64(layout.offsetOfObject0);
    const quint64 table = quint64(out.size());
    for (const quint64 offset : offsets)
        out.append(bigEndian(offset, 8));
    // The 32-byte trailer starts here: 6 zero bytes, the offset width of 8 used above, the
    // reference width, then object count, top object and table position in eight bytes each.
    out.append(6, '\0');
    out.append(char(8));
    out.append(char(layout.referenceSize));
    // The sum is unsigned and wraps: one object plus an extraObjects of quint64(-1) claims a count
    // of 0.
    out.append(bigEndian(quint64(layout.objects.size()) + layout.extraObjects, 8));
    out.append(bigEndian(layout.top, 8));
    out.append(bigEndian(table + quint64(layout.offsetTableShift), 8));
    return out;
}

// The low four bits of the marker hold the count, so this works for up to 14 references: 15 would
// announce a separate length, and more would spill into the type bits. `referenceSize` must equal
// the Layout's.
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
    // The length is spelled out because the bytes contain a zero, where a plain literal would end:
    // marker 0x61 for one UTF-16 unit, then 00 E9.
    EXPECT_TRUE(small.contains(QByteArray("\x61\x00\xe9", 3)));
    // The trailer is the last 32 bytes, so its byte 6 is 26 from the end, byte 7 is 25 from it,
    // and the object count starts at 24.
    EXPECT_EQ(small.at(small.size() - 26), 1); // offset size
    EXPECT_EQ(small.at(small.size() - 25), 1); // reference size
    EXPECT_EQ(qFromBigEndian<quint64>(small.constData() + small.size() - 24), 3u);

    // 300 different numbers and their array make 301 objects, too many for one-byte references,
    // and the file grows past 255 bytes, so both widths must become 2.
    QVariantList many;
    for (int i = 0; i < 300; ++i)
        many.append(QVariant::fromValue(qint64(i)));
    const QByteArray wide = PropertyList::writeBinary(many);
    EXPECT_EQ(wide.at(wide.size() - 26), 2);
    EXPECT_EQ(wide.at(wide.size() - 25), 2);
}

// Object i is an array naming object i + 1 twice, and the last object is the string x. Two levels
// give 1 + 2 + 4 = 7 values. One-byte references limit `levels` to 255.
QByteArray sharedChain(int levels)
{
    // Each level holds the next one twice: 2^(levels+1) - 1 values once expanded.
    Layout layout;
    for (quint64 i = 0; i < quint64(levels); ++i)
        layout.objects.append(array({i + 1, i + 1}));
    layout.objects.append("\x51x");
    return assemble(layout);
}

// Shared objects are read once but cost the budget once per reference: what walks or writes the value meets them
// that often.
TEST(PropertyListBinary, SharedObjectsCostTheirExpandedSize)
{
    ReadBudget budget;
    Error error;
    // Ten levels expand to 2^11 - 1 = 2047 values. The 2^10 = 1024 uses of the string cost one
    // byte each, although the file stores it once.
    const QVariant shared = PropertyList::read(sharedChain(10), &error, budget);
    ASSERT_TRUE(shared.isValid()) << error.description().toStdString();
    EXPECT_EQ(budget.nodesSpent(), (1 << 11) - 1);
    EXPECT_EQ(budget.bytesSpent(), 1 << 10);
    EXPECT_FALSE(PropertyList::writeBinary(shared).isEmpty());

    // Limits one below the real cost, 2046 values and 1023 bytes, must already fail.
    EXPECT_FALSE(PropertyList::read(sharedChain(10), &error, ReadLimits {.maxNodes = (1 << 11) - 2}).isValid());
    EXPECT_TRUE(error.description().contains("more than 2046 values")) << error.description().toStdString();
    EXPECT_FALSE(PropertyList::read(sharedChain(10), &error, ReadLimits {.maxBytes = (1 << 10) - 1}).isValid());
    EXPECT_TRUE(error.description().contains("more than 1023 bytes")) << error.description().toStdString();
}

// 203 bytes standing for 2^41 - 1 values: read at once, it made every later walk or write endless.
TEST(PropertyListBinary, ReferenceBombFailsQuickly)
{
    QFile file(qstest::fixturePath("plist/reference-bomb.bplist"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bomb = file.readAll();
    // This is the size of a 40-level chain with one-byte offsets: 8 for the header, 40 * 3 for the
    // arrays, 2 for the string, 41 offsets and 32 for the trailer.
    ASSERT_EQ(bomb.size(), 203);
    QElapsedTimer timer;
    timer.start();
    Error error;
    EXPECT_FALSE(PropertyList::read(bomb, &error).isValid());
    // A generous bound: the budget has to stop the read while it is counting, as visiting some 2 *
    // 10^12 values would take far longer.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(error.domain(), "PropertyListError");
    EXPECT_TRUE(error.description().contains("more than 50000000 values")) << error.description().toStdString();
    // The budget's own error stays attached as the cause of the property list error.
    EXPECT_EQ(error.userInfo().value(Error::UnderlyingErrorKey).value<Error>().domain(), "ReadBudget");
}

// A shared container is as deep as its deepest use: [S, C], where S is a chain of `levels` arrays and C one whose
// bottom holds S again, is 1 + 2 * levels deep, however shallow S's first use.
TEST(PropertyListBinary, SharedObjectsCountTheirDepthWhereTheyAreUsed)
{
    // Object 0 is [S, C]. Objects 1 to `levels` form S, the last of them empty; objects levels + 1
    // to 2 * levels form C, whose last one refers back to object 1. With 256 levels the indexes
    // reach 512, hence the two-byte references.
    const auto build = [](quint64 levels) {
        Layout layout;
        layout.referenceSize = 2;
        layout.objects.append(array({1, levels + 1}, 2));
        for (quint64 i = 1; i < levels; ++i)
            layout.objects.append(array({i + 1}, 2));
        layout.objects.append("\xA0");
        for (quint64 i = levels + 1; i < 2 * levels; ++i)
            layout.objects.append(array({i + 1}, 2));
        layout.objects.append(array({1}, 2));
        return assemble(layout);
    };
    Error error;
    // 255 levels are 1 + 2 * 255 = 511 deep, within the limit of 512, and 256 are 513 deep. In the
    // second file S first ends at depth 257, so a reader that remembered only that use would
    // accept it.
    const QVariant deepest = PropertyList::read(build(255), &error);
    ASSERT_TRUE(deepest.isValid()) << error.description().toStdString();
    EXPECT_FALSE(PropertyList::writeXml(deepest, &error).isEmpty()) << error.description().toStdString();

    EXPECT_FALSE(PropertyList::read(build(256), &error).isValid());
    EXPECT_TRUE(error.description().contains("nested deeper than 512 levels")) << error.description().toStdString();
}

// One damaged string does not cost the whole file: lone surrogates read as U+FFFD, so what is read writes back.
TEST(PropertyListBinary, LoneSurrogatesReadAsReplacementCharacters)
{
    // A high surrogate forms a pair only with a low one directly behind it: in D83D D83D DE00 the
    // first is replaced alone and the other two become U+1F600.
    const struct
    {
        const char *name;
        QList<char16_t> units;
        QString expected;
    } cases[] = {
        {"high at the end", {u'a', 0xD83D}, QStringLiteral("a\uFFFD")},
        {"low alone", {0xDE00, u'b'}, QStringLiteral("\uFFFDb")},
        {"pair reversed", {0xDE00, 0xD83D}, QStringLiteral("\uFFFD\uFFFD")},
        {"high before a pair", {0xD83D, 0xD83D, 0xDE00}, QStringLiteral("\uFFFD\U0001F600")},
        {"pair kept", {0xD83D, 0xDE00}, QStringLiteral("\U0001F600")},
    };
    for (const auto &c : cases) {
        // Marker 0x60 is a UTF-16 string whose length counts units, not bytes; the cases stay
        // below 15 units, so the count fits into the marker.
        QByteArray object(1, char(0x60 | c.units.size()));
        for (const char16_t unit : c.units)
            object.append(bigEndian(unit, 2));
        Error error;
        const QVariant value = PropertyList::read(assemble({{object}}), &error);
        EXPECT_EQ(value, QVariant(c.expected)) << c.name << ": " << error.description().toStdString();
        EXPECT_FALSE(PropertyList::writeBinary(value).isEmpty()) << c.name;
        EXPECT_FALSE(PropertyList::writeXml(value).isEmpty()) << c.name;
    }
}

TEST(PropertyListBinary, ReadsSixteenByteIntegers)
{
    // A zero upper half leaves the lower one unsigned, while an upper half of all ones makes the
    // number negative.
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
        // Checked separately, because QVariant compares numbers across integer types and would
        // call a qint64 5 and a quint64 5 equal.
        EXPECT_EQ(value.metaType(), c.expected.metaType());
        EXPECT_EQ(value, c.expected);
    }
}

TEST(PropertyListBinary, BadInputGivesAnErrorWithItsOffset)
{
    const QByteArray valid = PropertyList::writeBinary(QVariantMap {{"a", QVariantList {1, "text", 2.5}}});
    QByteArray deep;
    {
        // 100000 arrays, each holding the next, around a single true. The indexes do not fit two
        // bytes, so the references take four.
        Layout layout;
        layout.referenceSize = 4;
        for (quint64 i = 0; i < 100000; ++i)
            layout.objects.append(array({i + 1}, 4));
        layout.objects.append("\x09");
        deep = assemble(layout);
    }
    const QByteArray nan = bigEndian(std::bit_cast<quint64>(std::numeric_limits<double>::quiet_NaN()), 8);
    // Some lengths are chosen to upset arithmetic: 2^62 UTF-16 units are 2^63 bytes, and a count
    // of quint64(-1) is negative when taken as signed. The array of the out-of-range reference
    // starts at 8 and its reference at 9, hence the offset expected. The truncated UID and integer
    // are followed by the offset table, so an object has to end before that table, not merely
    // before the end of the data.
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
        {"reference bomb", sharedChain(40), "more than 50000000 values"},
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
    // The fixed seed repeats the same sequence of positions and bytes, so a failing round comes up
    // again.
    QRandomGenerator random(12345);
    for (const QByteArray &original : originals) {
        for (int round = 0; round < 1500; ++round) {
            QByteArray damaged = original;
            const int changes = 1 + random.bounded(4);
            for (int i = 0; i < changes; ++i)
                damaged[random.bounded(damaged.size())] = char(random.bounded(256));
            // Every fifth round also cuts the file to between 0 bytes and one less than its
            // length.
            if (round % 5 == 0)
                damaged.truncate(random.bounded(damaged.size()));
            Error error;
            const QVariant read = PropertyList::read(damaged, &error);
            // Changed bytes can still leave a readable file, so only the pairing is checked: a
            // value without an error or an error without a value.
            EXPECT_EQ(read.isValid(), error.isNull());
        }
    }
    for (int round = 0; round < 500; ++round) {
        QByteArray garbage(random.bounded(200), Qt::Uninitialized);
        for (char &c : garbage)
            c = char(random.bounded(256));
        // Odd rounds start with a valid header, so that the random bytes are taken as the rest of
        // a binary file.
        if (round % 2)
            garbage.prepend("bplist00");
        Error error;
        EXPECT_FALSE(PropertyList::read(garbage, &error).isValid());
        EXPECT_FALSE(error.isNull());
    }
}
