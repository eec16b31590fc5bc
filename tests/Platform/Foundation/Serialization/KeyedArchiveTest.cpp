/*
 * Checks keyed archiving in both directions by turning values into archive bytes with
 * KeyedArchiver, reading them back with KeyedUnarchiver and comparing the results by their binary
 * property-list form. The fixture's tests run once for binary and once for XML, and they rely on
 * the process-wide class registry that the fixture fills before a test and empties after it.
 * Python's plistlib serves as an independent reader of what is written and as an independent
 * writer of what is read. The remaining tests build archives by hand from numbered object lists,
 * to pin down the limits, the spending of the read budget and the error texts.
 */
#include "Platform/Foundation/Serialization/KeyedArchiveRegistry.h"
#include "Platform/Foundation/Serialization/KeyedArchiver.h"
#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"
#include "Platform/Foundation/Serialization/PropertyList.h"

#include "tests/TestSupport.h"

#include <QDateTime>
#include <QPoint>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using platform::Error;
using platform::KeyedArchivable;
using platform::KeyedArchiver;
using platform::KeyedArchiveRegistry;
using platform::KeyedUnarchiver;
using platform::PropertyList;
using platform::PropertyListUID;

namespace {

using Format = KeyedArchiver::OutputFormat;

// An archivable class with every kind of value, nested objects and a key that
// needs escaping.
class TestNote : public KeyedArchivable
{
public:
    QString title;
    qint32 count = 0;
    bool pinned = false;
    double weight = 0;
    qint64 big = 0;
    // Archived under a key that itself begins with a dollar sign, the prefix of the archive's own
    // keys such as "$class". The Python check expects the stored key to be "$$weird", while both
    // coders here are given the plain "$weird".
    QString dollar;
    // An invalid variant means there is no value, and its key is then left out of the archive.
    QVariant extra;
    // This and `sibling` may point to the same note. The archive must then hold that note once and
    // decoding must give one object back, so the tests compare the two pointers.
    std::shared_ptr<TestNote> child;
    std::shared_ptr<TestNote> sibling;

    // Must equal the name registered in SetUp: it is written as the "$classname" of the object's
    // class entry, and reading finds the factory by that name.
    QString className() const override { return QStringLiteral("QSTestNote"); }

    // The scalars and both strings are written even at their defaults, whereas the last three are
    // skipped when unset. That is why the Python check expects the shared note to have "count",
    // "weight" and an empty "$$weird", but no "extra", "child" or "sibling".
    void encodeWithCoder(KeyedArchiver &coder) const override
    {
        coder.encodeString(title, "title");
        coder.encodeInt32(count, "count");
        coder.encodeBool(pinned, "pinned");
        coder.encodeDouble(weight, "weight");
        coder.encodeInt64(big, "big");
        coder.encodeString(dollar, "$weird");
        if (extra.isValid())
            coder.encodeObject(extra, "extra");
        if (child)
            coder.encodeObject(child, "child");
        if (sibling)
            coder.encodeObject(sibling, "sibling");
    }

    // The factory that the registry calls for a class entry named "QSTestNote". It reads the same
    // keys with the matching types and checks nothing itself: an absent key gives a zero, empty or
    // null value without an error, and a mismatched one puts the coder in its failed state, which
    // makes the whole read give nothing even though a note is returned here.
    static std::shared_ptr<KeyedArchivable> initWithCoder(KeyedUnarchiver &coder)
    {
        auto note = std::make_shared<TestNote>();
        note->title = coder.decodeString("title");
        note->count = coder.decodeInt32("count");
        note->pinned = coder.decodeBool("pinned");
        note->weight = coder.decodeDouble("weight");
        note->big = coder.decodeInt64("big");
        note->dollar = coder.decodeString("$weird");
        note->extra = coder.decodeObject("extra");
        // Asking for the type makes any other object under this key a failure, "not of the
        // expected class", while an absent key gives a null pointer.
        note->child = coder.decodeObjectOfType<TestNote>("child");
        note->sibling = coder.decodeObjectOfType<TestNote>("sibling");
        return note;
    }
};

PropertyListUID uid(quint64 value)
{
    return {value};
}

// A reference as it stands inside "$top" or an object's fields: the index of the target in the
// "$objects" array. Index 0 is the "$null" entry, so ref(0) stands for nil.
QVariant ref(quint64 value)
{
    return QVariant::fromValue(uid(value));
}

// The time zone is given explicitly so that the samples name the same instant on every machine; a
// local time would shift with the machine's zone and no longer match the times fixed in the Python
// scripts.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int msec)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

// Same values of the same property-list types: the binary form tells bool from
// integer, every bit of a real and dates to the millisecond.
void expectSameValue(const QVariant &actual, const QVariant &expected, const char *what)
{
    // Maps keep their keys sorted, so equal maps give equal bytes whatever order they were filled
    // in. An empty result means the value could not be written, and the assertion then leaves this
    // helper but not the test that called it.
    const QByteArray a = PropertyList::writeBinary(actual);
    ASSERT_FALSE(a.isEmpty()) << what << ": not a property-list value";
    EXPECT_EQ(a, PropertyList::writeBinary(expected)) << what << ": got\n"
                                                      << PropertyList::writeXml(actual).toStdString();
}

// The keys are labels for failure messages, and each value is archived as a root of its own. The
// values sit at edges: both ends of the 64-bit integers, 1 beside true to show they stay distinct,
// a leap day, a date before 1970, empty containers, and text that contains "$null" without being
// the nil marker. The byte array gets its length explicitly because its first byte is zero.
QVariantMap foundationSample()
{
    return {
        {"string", QString::fromUtf8("Café 😀 $null")},
        {"empty", QString()},
        {"integers",
            QVariantList {qint64(0), qint64(-1), std::numeric_limits<qint64>::min(),
                QVariant::fromValue(std::numeric_limits<quint64>::max())}},
        {"reals", QVariantList {0.25, -1e300}},
        {"booleans", QVariantList {true, false, qint64(1)}},
        {"data", QVariantList {QByteArray("\0\1\xff", 3), QByteArray()}},
        {"date", utc(2020, 2, 29, 12, 34, 56, 789)},
        {"old date", utc(1969, 7, 20, 20, 17, 40, 5)},
        {"nested", QVariantMap {{"list", QVariantList {QVariantMap(), QVariantList()}}, {"same", QString("empty")}}},
    };
}

// Builds a root whose two links lead to one shared note. These values are repeated by hand in the
// round-trip test and in the Python script that checks the layout, so a change here has to be made
// there too.
std::shared_ptr<TestNote> sampleNote()
{
    auto shared = std::make_shared<TestNote>();
    shared->title = "shared";
    shared->count = -3;
    auto root = std::make_shared<TestNote>();
    root->title = QString::fromUtf8("Café 😀");
    root->count = 7;
    root->pinned = true;
    root->weight = 0.25;
    // 2^40 does not fit in 32 bits, so a path that narrowed the value would show up.
    root->big = qint64(1) << 40;
    root->dollar = "dollar";
    root->extra = QVariantMap {
        {"list", QVariantList {qint64(1), 2.5, false, "s", QByteArray("\0data", 5), utc(2020, 2, 29, 12, 34, 56, 789)}},
        {"empty", QVariantMap()},
    };
    root->child = shared;
    root->sibling = shared;
    return root;
}

class KeyedArchive : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        // The registry is static and outlives the fixture, so the names are registered before each
        // test and removed after it.
        KeyedArchiveRegistry::registerClass("QSTestNote", &TestNote::initWithCoder);
        // Reports its own error and returns null. The test of bad archives expects this very
        // message, so the reader must not replace it with a general one about the missing object.
        KeyedArchiveRegistry::registerClass("QSFailingNote", [](KeyedUnarchiver &coder) {
            coder.failWithError(Error("TestError", 1, "the note is unusable"));
            return std::shared_ptr<KeyedArchivable>();
        });
    }
    void TearDown() override
    {
        // Without this the factories would stay registered for tests that run later in the same
        // process.
        KeyedArchiveRegistry::unregisterClass("QSTestNote");
        KeyedArchiveRegistry::unregisterClass("QSFailingNote");
    }
};

INSTANTIATE_TEST_SUITE_P(Forms, KeyedArchive, ::testing::Values(Format::Binary, Format::Xml),
    [](const auto &info) { return std::string(info.param == Format::Binary ? "binary" : "xml"); });

QString formName(Format format)
{
    return format == Format::Binary ? QStringLiteral("binary") : QStringLiteral("xml");
}

} // namespace

TEST_P(KeyedArchive, FoundationValuesRoundTrip)
{
    const QVariantMap sample = foundationSample();
    for (auto it = sample.cbegin(); it != sample.cend(); ++it) {
        // Declared inside the loop so that one sample's error cannot be taken for the next one's.
        Error error;
        const QByteArray data = KeyedArchiver::archivedDataWithRootObject(it.value(), &error, GetParam());
        ASSERT_FALSE(data.isEmpty()) << error.description().toStdString();
        // Binary property lists start with this marker, so the check shows that the requested form
        // was really used in both directions: present for binary, absent for XML.
        EXPECT_EQ(data.startsWith("bplist00"), GetParam() == Format::Binary);
        const QVariant read = KeyedUnarchiver::unarchivedObjectWithData(data, &error);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        expectSameValue(read, it.value(), qPrintable(it.key()));
    }
    // Other container and integer types come back as the usual ones; nil as nil.
    expectSameValue(KeyedUnarchiver::unarchivedObjectWithData(KeyedArchiver::archivedDataWithRootObject(
                        QVariantHash {{"list", QStringList {"a", "b"}}, {"n", 5}}, nullptr, GetParam())),
        QVariantMap {{"list", QVariantList {"a", "b"}}, {"n", qint64(5)}}, "hash and string list");
    // Nil and failure both read as an invalid variant, and the error tells them apart. The inner
    // call runs first and shares the same error object, so the last check covers writing nil as
    // well as reading it.
    Error error;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectWithData(
        KeyedArchiver::archivedDataWithRootObject(QVariant(), &error, GetParam()), &error)
                     .isValid());
    EXPECT_TRUE(error.isNull());
}

TEST_P(KeyedArchive, ArchivableObjectsKeepTheirValuesNestingAndSharing)
{
    const auto original = sampleNote();
    Error error;
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(original, &error, GetParam());
    ASSERT_FALSE(data.isEmpty()) << error.description().toStdString();

    // An unarchiver object is used instead of the one-call function because the test goes on to
    // ask it about its state and its top-level keys after decoding.
    KeyedUnarchiver unarchiver(data);
    const auto note = unarchiver.decodeObjectOfType<TestNote>("root");
    ASSERT_TRUE(note) << unarchiver.error().description().toStdString();
    EXPECT_FALSE(unarchiver.hasFailed());
    EXPECT_EQ(note->title, original->title);
    EXPECT_EQ(note->count, 7);
    EXPECT_TRUE(note->pinned);
    EXPECT_EQ(note->weight, 0.25);
    EXPECT_EQ(note->big, qint64(1) << 40);
    EXPECT_EQ(note->dollar, "dollar");
    expectSameValue(note->extra, original->extra, "extra");
    ASSERT_TRUE(note->child);
    // Compares the pointers, not the contents: two separately decoded notes with equal fields
    // would fail here.
    EXPECT_EQ(note->child, note->sibling) << "one shared object, decoded once";
    EXPECT_EQ(note->child->title, "shared");
    EXPECT_EQ(note->child->count, -3);
    // The shared note had no child and no extra value, so their keys are absent, and absence must
    // come back as null or invalid, not as an error.
    EXPECT_FALSE(note->child->child);
    EXPECT_FALSE(note->child->extra.isValid());

    // The top level is an object like any other.
    EXPECT_TRUE(unarchiver.containsValueForKey("root"));
    EXPECT_FALSE(unarchiver.containsValueForKey("other"));
}

// Scalars at the top level, with the conversions and failures of reading them.
TEST_P(KeyedArchive, ScalarsConvertOrFail)
{
    KeyedArchiver archiver;
    archiver.setOutputFormat(GetParam());
    archiver.encodeInt64(qint64(1) << 40, "big");
    archiver.encodeInt32(-5, "small");
    archiver.encodeDouble(2.75, "real");
    archiver.encodeBool(true, "flag");
    archiver.encodeString("text", "text");
    // Nil is stored as a present key, unlike a key that was never encoded: containsValueForKey
    // answers true for "nil", yet decoding it gives an invalid variant.
    archiver.encodeObject(QVariant(), "nil");
    const QByteArray data = archiver.encodedData();
    ASSERT_FALSE(data.isEmpty());

    KeyedUnarchiver unarchiver(data);
    EXPECT_EQ(unarchiver.decodeInt64("big"), qint64(1) << 40);
    EXPECT_EQ(unarchiver.decodeInt32("small"), -5);
    // The fraction is cut off, not rounded: 2.75 gives 2.
    EXPECT_EQ(unarchiver.decodeInt64("real"), 2);
    // 2^40 is below 2^53, so a double holds it exactly and the comparison needs no tolerance.
    EXPECT_EQ(unarchiver.decodeDouble("big"), double(qint64(1) << 40));
    EXPECT_TRUE(unarchiver.decodeBool("flag"));
    EXPECT_EQ(unarchiver.decodeInt32("flag"), 1);
    EXPECT_TRUE(unarchiver.decodeBool("real"));
    EXPECT_EQ(unarchiver.decodeString("text"), "text");
    EXPECT_TRUE(unarchiver.containsValueForKey("nil"));
    EXPECT_FALSE(unarchiver.decodeObject("nil").isValid());
    // An absent key answers zero or false and is no failure. The hasFailed check below also covers
    // the conversions above, since a failure in one of them would have stayed.
    EXPECT_EQ(unarchiver.decodeInt32("absent"), 0);
    EXPECT_FALSE(unarchiver.decodeBool("absent"));
    EXPECT_FALSE(unarchiver.hasFailed());

    // The cases depend on how values are stored. Numbers and booleans sit directly under their
    // key, while strings and objects are references into "$objects". So decodeInt64 on "text"
    // meets a reference, and decodeObject on "flag" meets a plain boolean.
    const struct
    {
        const char *name;
        std::function<void(KeyedUnarchiver &)> decode;
        const char *expected;
    } failures[] = {
        {"int32 out of range", [](KeyedUnarchiver &u) { u.decodeInt32("big"); }, "\"big\" does not fit in 32 bits"},
        {"number from a reference", [](KeyedUnarchiver &u) { u.decodeInt64("text"); }, "\"text\" is not a number"},
        {"object from a number", [](KeyedUnarchiver &u) { u.decodeObject("flag"); },
            "\"flag\" is not an object reference"},
        {"string from a note", [](KeyedUnarchiver &u) { u.decodeString("note"); }, "\"note\" is not a string"},
        {"note from a string", [](KeyedUnarchiver &u) { u.decodeObjectOfType<TestNote>("text"); },
            "not of the expected class"},
    };
    // A second archive that holds all the keys used by the failures above and by the checks after
    // them, so that no case can pass merely because its key is absent.
    KeyedArchiver withNote;
    withNote.setOutputFormat(GetParam());
    withNote.encodeObject(std::make_shared<TestNote>(), "note");
    withNote.encodeString("text", "text");
    withNote.encodeBool(true, "flag");
    withNote.encodeInt64(qint64(1) << 40, "big");
    const QByteArray noteData = withNote.encodedData();
    for (const auto &c : failures) {
        // A new unarchiver for each case, since a failed one stays failed and would hide the next
        // case's error.
        KeyedUnarchiver failing(noteData);
        c.decode(failing);
        EXPECT_TRUE(failing.hasFailed()) << c.name;
        EXPECT_TRUE(failing.error().description().contains(QLatin1String(c.expected)))
            << c.name << ": " << failing.error().description().toStdString();
        // After a failure everything answers nil, and the first error stays.
        const Error first = failing.error();
        // Both keys exist in the archive, so empty answers here can come only from the failed
        // state.
        EXPECT_FALSE(failing.decodeObject("note").isValid()) << c.name;
        EXPECT_EQ(failing.decodeString("text"), QString()) << c.name;
        EXPECT_EQ(failing.error(), first) << c.name;
    }
}

TEST_P(KeyedArchive, WritingRefusesWhatItCannotStore)
{
    // Wraps the string in 256 lists, which is the deepest nesting allowed; the string inside does
    // not count as a level. One more list around it gives the 257 that must be refused.
    QVariant deep = QString("bottom");
    for (int i = 0; i < 256; ++i)
        deep = QVariantList {deep};
    const struct
    {
        const char *name;
        QVariant value;
        const char *expected; // empty: it works
    } cases[] = {
        {"256 levels", deep, ""},
        {"257 levels", QVariantList {deep}, "nested deeper than 256 levels"},
        {"a point", QPoint(1, 2), "A value of type QPoint cannot be archived"},
        {"a null date in a list", QVariantList {QDateTime()}, "cannot be archived"},
    };
    for (const auto &c : cases) {
        Error error;
        const QByteArray data = KeyedArchiver::archivedDataWithRootObject(c.value, &error, GetParam());
        // True when the expected text is empty. Such a case must also read back, which shows that
        // the reader accepts the same depth as the writer.
        if (!*c.expected) {
            EXPECT_TRUE(error.isNull()) << c.name << ": " << error.description().toStdString();
            expectSameValue(KeyedUnarchiver::unarchivedObjectWithData(data), c.value, c.name);
            continue;
        }
        // A refused value leaves no bytes at all, not a partial archive.
        EXPECT_TRUE(data.isEmpty()) << c.name;
        EXPECT_EQ(error.domain(), "KeyedArchiveError") << c.name;
        EXPECT_TRUE(error.description().contains(QLatin1String(c.expected)))
            << c.name << ": " << error.description().toStdString();
    }
}

// What we write has the platform's layout, read by a program we did not write;
// a small unarchiver in Python gives back the same values.
TEST_P(KeyedArchive, PlistlibReadsThePlatformLayout)
{
    // The script gets the archive on standard input and reports through its assertions. It
    // compares types as well as values because in Python True equals 1 and 1 equals 1.0. Dates get
    // a small tolerance since they are stored as floating-point seconds from the start of 2001. It
    // also checks that equal strings are stored once and that exactly two notes exist, the root
    // and the shared one.
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(sampleNote(), nullptr, GetParam());
    const auto python = qstest::runPython(QStringLiteral(R"py(
import datetime, plistlib, sys
from plistlib import UID
a = plistlib.loads(sys.stdin.buffer.read())

def is_ref(v):
    return isinstance(v, UID) or (isinstance(v, dict) and list(v) == ["CF$UID"])

def uid(v):
    # The binary form has UIDs, the XML form {"CF$UID": n}.
    assert is_ref(v), v
    return v.data if isinstance(v, UID) else v["CF$UID"]

assert sorted(a) == ["$archiver", "$objects", "$top", "$version"], sorted(a)
assert a["$archiver"] == "NSKeyedArchiver" and a["$version"] == 100000
assert list(a["$top"]) == ["root"] and uid(a["$top"]["root"]) == 1
objs = a["$objects"]
assert objs[0] == "$null"
strings = [o for o in objs if isinstance(o, str)]
assert len(strings) == len(set(strings)), "strings stored once"

def decode(ref):
    o = objs[uid(ref)]
    if not isinstance(o, dict):
        return o
    c = objs[uid(o["$class"])]
    name, classes = c["$classname"], c["$classes"]
    assert sorted(c) == ["$classes", "$classname"] and classes[0] == name and classes[-1] == "NSObject", c
    if name == "NSDate":
        return datetime.datetime(2001, 1, 1) + datetime.timedelta(seconds=o["NS.time"])
    if name == "NSArray":
        return [decode(r) for r in o["NS.objects"]]
    if name == "NSDictionary":
        return {decode(k): decode(v) for k, v in zip(o["NS.keys"], o["NS.objects"])}
    assert name == "QSTestNote", name
    return {k: decode(v) if is_ref(v) else v for k, v in o.items() if k != "$class"}

root = objs[1]
assert uid(root["child"]) == uid(root["sibling"]), "shared object stored once"
assert sum(1 for o in objs if isinstance(o, dict) and "$class" in o and objs[uid(o["$class"])]["$classname"] == "QSTestNote") == 2
shared = {"title": "shared", "count": -3, "pinned": False, "weight": 0.0, "big": 0, "$$weird": ""}
expected = {
    "title": "Caf\u00e9 \U0001F600", "count": 7, "pinned": True, "weight": 0.25, "big": 1 << 40, "$$weird": "dollar",
    "extra": {"list": [1, 2.5, False, "s", b"\0data", datetime.datetime(2020, 2, 29, 12, 34, 56, 789000)], "empty": {}},
    "child": shared, "sibling": shared,
}

def same(a, b, path="root"):
    assert type(a) is type(b), "%s: %r != %r" % (path, a, b)
    if isinstance(a, dict):
        assert sorted(a) == sorted(b), "%s: %r != %r" % (path, sorted(a), sorted(b))
        for k in a:
            same(a[k], b[k], path + "/" + k)
    elif isinstance(a, list):
        assert len(a) == len(b), path
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, "%s[%d]" % (path, i))
    elif isinstance(a, datetime.datetime):
        assert abs((a - b).total_seconds()) < 1e-5, "%s: %r != %r" % (path, a, b)
    else:
        assert a == b, "%s: %r != %r" % (path, a, b)

same(decode(a["$top"]["root"]), expected)
)py"),
        data, {formName(GetParam())});
    EXPECT_TRUE(python.ok()) << python.err.toStdString();
}

// Archives in exactly the platform's layout, made by hand with plistlib: the
// archived date that goes on the pasteboard, and an array of dictionaries with
// the mutable classes, shared strings and every scalar.
TEST(KeyedArchiveRead, ReadsArchivesPlistlibWritesInThePlatformLayout)
{
    // UID(n) is a position in the list, so inserting an entry into `rows` means renumbering the
    // references to everything after it. For example, the array at 1 holds the dictionaries at 2
    // and 12, both of which use the key at 3 and the string at 7. The four archives travel back as
    // byte strings in one outer binary property list.
    const auto python = qstest::runPython(QStringLiteral(R"py(
import plistlib, sys
from plistlib import UID

def xml_layout(v):
    # XML has no UID element; the platform writes {"CF$UID": n}.
    if isinstance(v, UID):
        return {"CF$UID": v.data}
    if isinstance(v, dict):
        return {k: xml_layout(x) for k, x in v.items()}
    if isinstance(v, list):
        return [xml_layout(x) for x in v]
    return v

def archive(objects, fmt):
    a = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID(1)}, "$objects": objects}
    return plistlib.dumps(a if fmt == "binary" else xml_layout(a),
                          fmt=plistlib.FMT_BINARY if fmt == "binary" else plistlib.FMT_XML)

def cls(*names):
    return {"$classname": names[0], "$classes": list(names) + ["NSObject"]}

date = ["$null", {"NS.time": 700000000.25, "$class": UID(2)}, cls("NSDate")]
rows = [
    "$null",
    {"NS.objects": [UID(2), UID(12)], "$class": UID(11)},
    {"NS.keys": [UID(3), UID(4), UID(5), UID(6), UID(19)],
     "NS.objects": [UID(7), UID(8), UID(9), UID(10), UID(20)], "$class": UID(13)},
    "name", "count", "flag", "note",
    "Caf\u00e9 \U0001F600", 42, True, {"NS.string": "mutable", "$class": UID(14)},
    cls("NSMutableArray", "NSArray"),
    {"NS.keys": [UID(3), UID(15)], "NS.objects": [UID(7), UID(16)], "$class": UID(17)},
    cls("NSDictionary"),
    cls("NSMutableString", "NSString"),
    "bytes", {"NS.data": b"\0\1\xff", "$class": UID(18)},
    cls("NSMutableDictionary", "NSDictionary"),
    cls("NSMutableData", "NSData"),
    "ratio", -2.5,
]
out = {}
for fmt in ("binary", "xml"):
    out["date " + fmt] = archive(date, fmt)
    out["rows " + fmt] = archive(rows, fmt)
sys.stdout.buffer.write(plistlib.dumps(out, fmt=plistlib.FMT_BINARY))
)py"));
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    const QVariantMap archives = PropertyList::read(python.out).toMap();
    // Two archives in two forms. The lookups below would give empty data for a missing name, so
    // the count is settled first.
    ASSERT_EQ(archives.size(), 4);

    // The stored seconds count from 2001-01-01 UTC, which is 978307200000 ms after 1970. The
    // 700000000.25 s in the script are 700000000250 ms, and the quarter second shows that
    // fractions survive.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(978307200000 + 700000000250, Qt::UTC);
    // The mutable classes in the script must come back as the ordinary types: a mutable string as
    // a plain string, mutable data as a byte array.
    const QVariantList rows {
        QVariantMap {{"name", QString::fromUtf8("Café 😀")}, {"count", qint64(42)}, {"flag", true}, {"note", "mutable"},
            {"ratio", -2.5}},
        QVariantMap {{"name", QString::fromUtf8("Café 😀")}, {"bytes", QByteArray("\0\1\xff", 3)}},
    };
    for (const QString form : {"binary", "xml"}) {
        Error error;
        const QVariant readDate
            = KeyedUnarchiver::unarchivedObjectWithData(archives.value("date " + form).toByteArray(), &error);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        expectSameValue(readDate, date, qPrintable("date " + form));
        const QVariant readRows
            = KeyedUnarchiver::unarchivedObjectWithData(archives.value("rows " + form).toByteArray(), &error);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        expectSameValue(readRows, rows, qPrintable("rows " + form));
    }
}

// "$null", then `levels` arrays each holding the next one twice, then "x" and the array class.
QVariantList sharedArrays(quint64 levels)
{
    // The entry at levels + 1 is "x" and the one at levels + 2 is the class. With levels = 2 the
    // list is "$null", [2, 2], [3, 3], "x", class. Followed from object 1 that is 1 + 2 + 4 = 7
    // values, or 2^(levels + 1) - 1, although few objects are stored.
    QVariantList objects {"$null"};
    for (quint64 i = 1; i <= levels; ++i)
        objects.append(
            QVariantMap {{"NS.objects", QVariantList {ref(i + 1), ref(i + 1)}}, {"$class", ref(levels + 2)}});
    objects.append("x");
    objects.append(QVariantMap {{"$classname", "NSArray"}, {"$classes", QVariantList {"NSArray", "NSObject"}}});
    return objects;
}

// Objects made once and shared cost the budget once per reference, as whoever walks or writes them meets them.
TEST_P(KeyedArchive, SharedObjectsCostTheirExpandedSize)
{
    const QVariantMap archive {{"$archiver", "NSKeyedArchiver"}, {"$version", 100000},
        {"$top", QVariantMap {{"root", ref(1)}}}, {"$objects", sharedArrays(10)}};
    const QByteArray data
        = GetParam() == Format::Binary ? PropertyList::writeBinary(archive) : PropertyList::writeXml(archive);
    // Passed in so that the test can see what was spent. Ten levels expand to 1023 arrays and 1024
    // strings, 2047 values in all. Counting each stored object once would stay far below the lower
    // bound, and the upper one leaves a little room for the property list's own values.
    platform::ReadBudget budget;
    Error error;
    ASSERT_TRUE(KeyedUnarchiver::unarchivedObjectWithData(data, &error, budget).isValid())
        << error.description().toStdString();
    // The property list's own values, then 2^11 - 1 decoded ones.
    EXPECT_GT(budget.nodesSpent(), (1 << 11) - 1);
    EXPECT_LT(budget.nodesSpent(), (1 << 11) + 200);

    // One less than the same read just spent, so it must fail. This shows that the limit is
    // applied to the very count measured above.
    const platform::ReadLimits limits {.maxNodes = budget.nodesSpent() - 1};
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectWithData(data, &error, limits).isValid());
    EXPECT_EQ(error.domain(), "KeyedArchiveError");
    EXPECT_TRUE(error.description().contains("more than")) << error.description().toStdString();
}

TEST_P(KeyedArchive, BadArchivesGiveAnErrorAndMakeNothing)
{
    // Needs no capture although it uses the test parameter, because GetParam is a static member.
    const auto write = [](const QVariant &plist) {
        return GetParam() == Format::Binary ? PropertyList::writeBinary(plist) : PropertyList::writeXml(plist);
    };
    // Wraps an object list in a valid envelope whose root is object 1, so that a case can replace
    // just the part it wants to break.
    const auto header = [](const QVariantList &objects, const QVariantMap &top = {{"root", ref(1)}}) {
        return QVariantMap {
            {"$archiver", "NSKeyedArchiver"}, {"$version", 100000}, {"$top", top}, {"$objects", objects}};
    };
    const auto archive = [&](const QVariantList &objects) { return write(header(objects)); };
    const auto cls = [](const QString &name) {
        return QVariantMap {{"$classname", name}, {"$classes", QVariantList {name, "NSObject"}}};
    };
    // Takes the map by value, so templates such as `note` stay unchanged, and insert replaces a
    // key that is already there, which is how "$version" or "$class" gets a wrong value.
    const auto with = [](QVariantMap map, const QString &key, const QVariant &value) {
        map.insert(key, value);
        return map;
    };

    // Arrays 1 to 300 each hold the next one, and their class is at 301. The loop would make array
    // 300 refer to that class entry, so it is replaced by an empty array. Depth is then the only
    // thing wrong with the chain.
    QVariantList chain {"$null"};
    for (quint64 i = 1; i <= 300; ++i)
        chain.append(QVariantMap {{"NS.objects", QVariantList {ref(i + 1)}}, {"$class", ref(301)}});
    chain.last() = QVariantMap {{"NS.objects", QVariantList()}, {"$class", ref(301)}};
    chain.append(cls("NSArray"));

    // Just an object whose class is at index 2, not necessarily a test note: placed at index 1 it
    // takes on whatever class entry the case puts after it.
    const QVariantMap note {{"$class", ref(2)}};
    const struct
    {
        const char *name;
        QByteArray data;
        // A fragment that the error's description must contain. Where it names an object or a
        // count, it follows from the case's list: with "$null" alone the archive has 1 object, so
        // reference 9 is out of range.
        const char *expected;
    } cases[] = {
        {"empty data", {}, "not a property list: Empty property list"},
        {"random bytes", "\x01\x02 not a plist", "not a property list"},
        {"an array", write(QVariantList {1}), "not a keyed archive"},
        {"another archiver", write(with(header({"$null"}), "$archiver", "NSArchiver")), "not a keyed archive"},
        {"no archiver", write(header({"$null"}).value("$top")), "not a keyed archive"},
        {"another version", write(with(header({"$null"}), "$version", 5)), "Unsupported keyed archive version"},
        {"objects not an array", write(with(header({"$null"}), "$objects", "x")), "no \"$objects\" array"},
        {"root not a reference", write(header({"$null"}, {{"root", 1}})), "\"root\" is not an object reference"},
        {"root out of range", write(header({"$null"}, {{"root", ref(9)}})),
            "Object reference 9 out of range (the archive has 1 objects)"},
        {"negative XML reference", write(header({"$null"}, {{"root", QVariantMap {{"CF$UID", -1}}}})),
            "not an object reference"},
        {"object without a class", archive({"$null", QVariantMap {{"NS.time", 1.0}}}), "no valid \"$class\""},
        {"class out of range", archive({"$null", with(note, "$class", ref(7))}), "no valid \"$class\""},
        {"class entry is a string", archive({"$null", note, "NSDate"}), "has no \"$classname\""},
        {"class not registered", archive({"$null", note, cls("QSUnregisteredThing")}),
            "class \"QSUnregisteredThing\", which is not registered for unarchiving"},
        {"inline array", archive({"$null", QVariantList {}}), "Object 1 is not an archived object"},
        {"array containing itself", archive({"$null", with(note, "NS.objects", QVariantList {ref(1)}), cls("NSArray")}),
            "Object 1 refers back to itself"},
        {"note containing itself", archive({"$null", with(note, "child", ref(1)), cls("QSTestNote")}),
            "refers back to itself"},
        {"array entry not a reference", archive({"$null", with(note, "NS.objects", QVariantList {3}), cls("NSArray")}),
            "\"NS.objects\" entry that is not an object reference"},
        {"nil in an array", archive({"$null", with(note, "NS.objects", QVariantList {ref(0)}), cls("NSArray")}),
            "holds nil"},
        {"array without objects", archive({"$null", note, cls("NSMutableArray")}), "no \"NS.objects\" array"},
        {"dictionary key not a string",
            archive({"$null", with(with(note, "NS.keys", QVariantList {ref(3)}), "NS.objects", QVariantList {ref(3)}),
                cls("NSDictionary"), 5}),
            "a key that is not a string"},
        {"keys and values differ in number",
            archive({"$null", with(with(note, "NS.keys", QVariantList {ref(3)}), "NS.objects", QVariantList {}),
                cls("NSDictionary"), "key"}),
            "has 1 keys and 0 values"},
        {"date without a time", archive({"$null", with(note, "NS.time", "soon"), cls("NSDate")}),
            "Date object 1 has no valid \"NS.time\""},
        {"date far away", archive({"$null", with(note, "NS.time", 1e300), cls("NSDate")}), "no valid \"NS.time\""},
        {"mutable data without data", archive({"$null", with(note, "NS.data", "x"), cls("NSMutableData")}),
            "no \"NS.data\" data"},
        {"mutable string without a string", archive({"$null", with(note, "NS.string", 1), cls("NSMutableString")}),
            "no \"NS.string\" string"},
        {"note with a string for a number", archive({"$null", with(note, "count", "many"), cls("QSTestNote")}),
            "\"count\" is not a number"},
        {"note whose factory fails", archive({"$null", note, cls("QSFailingNote")}), "the note is unusable"},
        {"300 nested arrays", archive(chain), "nested deeper than 256 levels"},
        // Shared by reference, 40 arrays each holding the next twice stand for 2^41 values.
        {"reference bomb", archive(sharedArrays(40)), "more than 50000000 values"},
    };
    for (const auto &c : cases) {
        Error error;
        // No budget is passed, so the default limit of 50000000 values applies. The reference bomb
        // stands for about 2.2 million million values, so the read has to stop at the limit
        // instead of finishing the expansion first.
        const QVariant value = KeyedUnarchiver::unarchivedObjectWithData(c.data, &error);
        EXPECT_FALSE(value.isValid()) << c.name;
        // An invalid value alone could also mean a stored nil, so a bad archive has to set the
        // error too.
        EXPECT_FALSE(error.isNull()) << c.name;
        EXPECT_TRUE(error.description().contains(QLatin1String(c.expected)))
            << c.name << ": " << error.description().toStdString();
    }
}
