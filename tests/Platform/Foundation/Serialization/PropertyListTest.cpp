/*
 * Holds PropertyList to Python's plistlib in both the XML and the binary form, and to fixed texts
 * where plistlib is no guide. The PropertyListForms tests run once per Form: they write through
 * its function pointer, pass its name to a Python script as the format and exchange the bytes over
 * standard input and output. The same sample exists twice, in pythonCommon and in sample(), and
 * the two must be changed together. Values read back go through readOrFail() and expectSame(),
 * which also compares types. The remaining tests cover XML layout, XML errors and UIDs.
 */
#include "Platform/Foundation/Serialization/PropertyList.h"

#include "tests/TestSupport.h"

#include <QDateTime>
#include <QPoint>
#include <QStringList>

#include "tests/Platform/Foundation/Serialization/PropertyListRefusals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using platform::Error;
using platform::PropertyList;

namespace {

// The same sample in Python; `same` compares types strictly (True is not 1).
const QString pythonCommon = QStringLiteral(R"py(
import datetime, math, plistlib, sys
D = datetime.datetime
FMT = {"xml": plistlib.FMT_XML, "binary": plistlib.FMT_BINARY}[sys.argv[1]]

def nested(n):
    v = "bottom"
    for i in range(n):
        v = [v] if i % 2 else {"level": v}
    return v

def sample():
    return {
        "string": "a & b < c > d",
        "cdata end": "]]> and &amp; as typed",
        "whitespace": " tab\tand\nnewline ",
        "unicode": "\u00e9 \u00fc \U0001F600 \u65e5\u672c",
        "clé": "non-ASCII key",
        "": "empty key",
        "empty string": "",
        "key & <>": True,
        "false": False,
        "integers": [0, 1, -1, 255, 256, 65535, 65536, 2**32, -2**63, 2**63 - 1, 2**64 - 1],
        "reals": [0.1, -2.5e-300, 1e300, 3.25],
        "data": [b"", bytes(range(256))],
        "dates": [D(2001, 1, 1), D(1969, 7, 20, 20, 17, 40), D(1900, 1, 1), D(2024, 2, 29, 12, 30, 45)],
        "empty dict": {},
        "empty array": [],
        "nested": nested(40),
        "many": ["item %d" % i for i in range(300)],
    }

def same(a, b, path="$"):
    if type(a) is not type(b):
        raise SystemExit("%s: %s != %s" % (path, type(a).__name__, type(b).__name__))
    if isinstance(a, dict):
        if sorted(a) != sorted(b):
            raise SystemExit("%s: keys %r != %r" % (path, sorted(a), sorted(b)))
        for k in a:
            same(a[k], b[k], path + "/" + k)
    elif isinstance(a, list):
        if len(a) != len(b):
            raise SystemExit("%s: %d items != %d" % (path, len(a), len(b)))
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, "%s[%d]" % (path, i))
    elif isinstance(a, float) and math.isnan(a):
        if not math.isnan(b):
            raise SystemExit("%s: %r != nan" % (path, b))
    elif a != b or (isinstance(a, float) and math.copysign(1, a) != math.copysign(1, b)):
        raise SystemExit("%s: %r != %r" % (path, a, b))

def ours():
    return plistlib.loads(sys.stdin.buffer.read())
)py");

// Wraps a string in `levels` containers, dictionaries for even i and arrays for odd, so nested(2)
// is [{"level": "bottom"}]. It has to alternate exactly like nested() in pythonCommon, because the
// results of the two are compared. The depth in containers equals `levels`, which the limit tests
// rely on.
QVariant nested(int levels)
{
    QVariant value = QStringLiteral("bottom");
    for (int i = 0; i < levels; ++i)
        value = i % 2 ? QVariant(QVariantList {value}) : QVariant(QVariantMap {{QStringLiteral("level"), value}});
    return value;
}

// The UTC spec is explicit because expectSame() checks it and Python's dates, which carry no zone,
// are taken as UTC.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

// The counterpart of the Python sample(), entry by entry. The map sorts its keys, so the order
// written here does not matter; the keys stay within the Basic Multilingual Plane, where Qt's
// order by UTF-16 unit and Python's by code point agree.
QVariantMap sample()
{
    // The values sit on both sides of the points where one, two and four bytes stop being enough,
    // and at the ends of the signed range. They are qint64 throughout because the reader returns
    // that type for whatever fits it.
    QVariantList integers;
    for (const qint64 i : {qint64(0), qint64(1), qint64(-1), qint64(255), qint64(256), qint64(65535), qint64(65536),
             qint64(1) << 32, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()})
        integers.append(QVariant::fromValue(i));
    // 2^64 - 1 does not fit qint64, so this one is expected as quint64.
    integers.append(QVariant::fromValue(std::numeric_limits<quint64>::max()));
    // Every byte value once, so that base64 and raw data are both tried with zero bytes and with
    // bytes above 127.
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    // 300 different strings push the object count past 256, so the binary form needs two-byte
    // references.
    QVariantList many;
    for (int i = 0; i < 300; ++i)
        many.append(QStringLiteral("item %1").arg(i));
    return {
        {"string", "a & b < c > d"},
        {"cdata end", "]]> and &amp; as typed"},
        {"whitespace", " tab\tand\nnewline "},
        {"unicode", QString::fromUtf8("\u00e9 \u00fc \U0001F600 \u65e5\u672c")},
        {QString::fromUtf8("clé"), "non-ASCII key"},
        {"", "empty key"},
        {"empty string", ""},
        {"key & <>", true},
        {"false", false},
        {"integers", integers},
        {"reals", QVariantList {0.1, -2.5e-300, 1e300, 3.25}},
        {"data", QVariantList {QByteArray(""), bytes}},
        {"dates",
            QVariantList {
                utc(2001, 1, 1), utc(1969, 7, 20, 20, 17, 40), utc(1900, 1, 1), utc(2024, 2, 29, 12, 30, 45)}},
        {"empty dict", QVariantMap()},
        {"empty array", QVariantList()},
        {"nested", nested(40)},
        {"many", many},
    };
}

// Equal values of exactly the same types (qint64 is not int, quint64 not qint64).
void expectSame(const QVariant &actual, const QVariant &expected, const QString &path = QStringLiteral("$"))
{
    // Compared first, so that the conversions below cannot hide a wrong type. An ASSERT leaves
    // only the current call: after a mismatch inside one entry, the entries beside it are still
    // compared. The path in the message grows with the recursion, as in $/dates[1] for the second
    // date.
    ASSERT_EQ(actual.metaType(), expected.metaType())
        << path.toStdString() << ": " << actual.typeName() << " != " << expected.typeName();
    switch (expected.metaType().id()) {
    case QMetaType::QVariantMap: {
        const QVariantMap a = actual.toMap();
        const QVariantMap e = expected.toMap();
        // With equal key lists each lookup below finds its entry, so a missing key is not mistaken
        // for an invalid value.
        ASSERT_EQ(a.keys(), e.keys()) << path.toStdString();
        for (auto it = e.cbegin(); it != e.cend(); ++it)
            expectSame(a.value(it.key()), it.value(), path + "/" + it.key());
        break;
    }
    case QMetaType::QVariantList: {
        const QVariantList a = actual.toList();
        const QVariantList e = expected.toList();
        // Must hold before the loop, which indexes both lists up to the expected size.
        ASSERT_EQ(a.size(), e.size()) << path.toStdString();
        for (qsizetype i = 0; i < e.size(); ++i)
            expectSame(a[i], e[i], QStringLiteral("%1[%2]").arg(path).arg(i));
        break;
    }
    case QMetaType::Double: {
        const double a = actual.toDouble();
        const double e = expected.toDouble();
        // NaN is unequal to itself and has many bit patterns, so any NaN will do. Other numbers
        // are compared by their bits, since == would take -0.0 for 0.0.
        if (std::isnan(e))
            EXPECT_TRUE(std::isnan(a)) << path.toStdString();
        else
            EXPECT_EQ(std::bit_cast<quint64>(a), std::bit_cast<quint64>(e)) << path.toStdString() << ": " << a;
        break;
    }
    case QMetaType::QDateTime:
        // QDateTime's == compares instants, so a local time for the same moment would pass without
        // this check.
        EXPECT_EQ(actual.toDateTime().timeSpec(), Qt::UTC) << path.toStdString();
        EXPECT_EQ(actual.toDateTime(), expected.toDateTime()) << path.toStdString();
        break;
    default:
        EXPECT_EQ(actual, expected) << path.toStdString();
    }
}

// Reads either form, as the reader tells them apart by the bytes. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value; after a failure the invalid value is
// still returned, and expectSame() then reports it as a type mismatch.
QVariant readOrFail(const QByteArray &data)
{
    Error error;
    const QVariant value = PropertyList::read(data, &error);
    EXPECT_TRUE(value.isValid()) << error.description().toStdString();
    EXPECT_TRUE(error.isNull());
    return value;
}

// One way of writing a property list. The name serves three purposes: suffix of the test name, key
// into FMT in pythonCommon, and the switch in tests where the forms differ, so it must remain
// "xml" or "binary".
struct Form
{
    const char *name;
    QByteArray (*write)(const QVariant &);
};

class PropertyListForms : public ::testing::TestWithParam<Form>
{ };

// A function of one argument that Form::write can point to; the tests that need the error call
// PropertyList directly.
QByteArray writeXml(const QVariant &value)
{
    return PropertyList::writeXml(value);
}

QByteArray writeBinary(const QVariant &value)
{
    return PropertyList::writeBinary(value);
}

// The last argument puts the form's name into the test name, as in
// Forms/PropertyListForms.CarriageReturnsSurvive/xml, so one form can be selected with a filter.
INSTANTIATE_TEST_SUITE_P(Forms, PropertyListForms,
    ::testing::Values(Form {"xml", &writeXml}, Form {"binary", &writeBinary}),
    [](const auto &info) { return std::string(info.param.name); });

// Becomes sys.argv[1]. pythonCommon looks the format up as soon as it starts, so each script built
// on it needs this argument, even one that only reads.
QString arg(const Form &form)
{
    return QString::fromLatin1(form.name);
}

} // namespace

TEST_P(PropertyListForms, ReadsWhatPlistlibWrites)
{
    const auto python = qstest::runPython(
        pythonCommon + "sys.stdout.buffer.write(plistlib.dumps(sample(), fmt=FMT))", {}, {arg(GetParam())});
    // Stops the test here, since the output of a failed script would only add misleading read
    // errors.
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    expectSame(readOrFail(python.out), sample());
}

TEST_P(PropertyListForms, PlistlibReadsWhatWeWrite)
{
    const QByteArray written = GetParam().write(sample());
    // same() leaves through SystemExit with a message, which makes Python exit with a failure and
    // print the path of the first difference to standard error.
    const auto python = qstest::runPython(pythonCommon + "same(ours(), sample())", written, {arg(GetParam())});
    EXPECT_TRUE(python.ok()) << python.err.toStdString();
    // Our own reader gets the same bytes as well. Alone this would miss a mistake that the writer
    // and the reader share, which is why plistlib goes first.
    expectSame(readOrFail(written), sample());
}

// Both forms lay the sample out exactly as plistlib does: same indentation, key
// order, base64 lines, object order, sharing, widths and trailer.
TEST_P(PropertyListForms, WritesTheSameBytesAsPlistlib)
{
    const auto python = qstest::runPython(
        pythonCommon + "sys.stdout.buffer.write(plistlib.dumps(sample(), fmt=FMT))", {}, {arg(GetParam())});
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    // Needs the two samples to agree in every entry; a change to only one of them shows up here as
    // differing bytes.
    EXPECT_EQ(GetParam().write(sample()), python.out);
}

TEST_P(PropertyListForms, SpecialRealsBothWays)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Includes the smallest and the largest positive double, which survive the XML form only if
    // enough digits are written, and the negative zero, which must keep its sign.
    const QVariantList reals {1.0, -0.0, std::nan(""), inf, -inf, 5e-324, std::numeric_limits<double>::max()};
    const QString pythonReals
        = QStringLiteral("[1.0, -0.0, math.nan, math.inf, -math.inf, 5e-324, 1.7976931348623157e308]");

    const auto written = qstest::runPython(
        pythonCommon + "sys.stdout.buffer.write(plistlib.dumps(" + pythonReals + ", fmt=FMT))", {}, {arg(GetParam())});
    ASSERT_TRUE(written.ok()) << written.err.toStdString();
    // Reading and writing are checked against Python separately, so a failure shows which
    // direction is wrong.
    expectSame(readOrFail(written.out), reals);

    const auto read = qstest::runPython(
        pythonCommon + "same(ours(), " + pythonReals + ")", GetParam().write(reals), {arg(GetParam())});
    EXPECT_TRUE(read.ok()) << read.err.toStdString();
}

// The binary form keeps milliseconds both ways; XML writes whole seconds.
TEST_P(PropertyListForms, FractionalDates)
{
    // Quarters, halves and eighths of a second are exact in binary, so no rounding blurs the
    // comparison. The 1850 date lies before 2001, the epoch of binary dates, and so is stored as a
    // negative number of seconds.
    const QVariantList dates {
        utc(2010, 5, 6, 7, 8, 9, 250), utc(1999, 12, 31, 23, 59, 59, 500), utc(1850, 3, 4, 5, 6, 7, 125)};
    const QString pythonDates = QStringLiteral(
        "[D(2010, 5, 6, 7, 8, 9, 250000), D(1999, 12, 31, 23, 59, 59, 500000), D(1850, 3, 4, 5, 6, 7, 125000)]");
    // Goes through QByteArray because == on two char pointers would compare addresses.
    const bool binary = QByteArray(GetParam().name) == "binary";
    // XML drops the fraction rather than rounding it: 23:59:59.5 on the last day of 1999 stays in
    // that year.
    const QString expectedInPython = binary
        ? pythonDates
        : QStringLiteral("[D(2010, 5, 6, 7, 8, 9), D(1999, 12, 31, 23, 59, 59), D(1850, 3, 4, 5, 6, 7)]");

    const auto read = qstest::runPython(
        pythonCommon + "same(ours(), " + expectedInPython + ")", GetParam().write(dates), {arg(GetParam())});
    EXPECT_TRUE(read.ok()) << read.err.toStdString();

    // Only for the binary form, as plistlib's XML output has already lost the fraction that
    // `dates` expects.
    if (binary) {
        const auto written
            = qstest::runPython(pythonCommon + "sys.stdout.buffer.write(plistlib.dumps(" + pythonDates + ", fmt=FMT))",
                {}, {arg(GetParam())});
        ASSERT_TRUE(written.ok()) << written.err.toStdString();
        expectSame(readOrFail(written.out), dates);
    }
}

TEST_P(PropertyListForms, CarriageReturnsSurvive)
{
    // An XML parser turns a plain CR or CR LF into LF, so the XML writer has to put the carriage
    // return in a form that the parser leaves alone.
    const QVariant text = QStringLiteral("line\r\nnext\rlast");
    const QByteArray written = GetParam().write(text);
    expectSame(readOrFail(written), text);
    // The doubled backslashes leave the escapes for Python to interpret, so that no raw line break
    // ends up inside its string literal.
    const auto python
        = qstest::runPython(pythonCommon + "same(ours(), 'line\\r\\nnext\\rlast')", written, {arg(GetParam())});
    EXPECT_TRUE(python.ok()) << python.err.toStdString();
}

// A leading U+FEFF is text like any other, in strings and in keys; a decoder that takes it for a byte-order mark
// would drop it.
TEST_P(PropertyListForms, LeadingByteOrderMarkSurvives)
{
    // The mark stands at the start of a key, alone in a string and before other text, as each of
    // these could be decoded separately.
    const QVariant value = QVariantMap {
        {QStringLiteral("\uFEFFkey"), QVariantList {QStringLiteral("\uFEFF"), QStringLiteral("\uFEFFtext")}}};
    const QByteArray written = GetParam().write(value);
    expectSame(readOrFail(written), value);
    const auto python = qstest::runPython(
        pythonCommon + "same(ours(), {'\\ufeffkey': ['\\ufeff', '\\ufefftext']})", written, {arg(GetParam())});
    EXPECT_TRUE(python.ok()) << python.err.toStdString();
}

TEST_P(PropertyListForms, AcceptsOtherIntegerAndContainerTypes)
{
    // The writer takes these types, but the file does not record them, so they come back as the
    // reader's own: integers as qint64 if they fit and as quint64 otherwise, float as double,
    // QStringList as QVariantList and QVariantHash as QVariantMap. 1.5 is exact as a float, so
    // widening it to double changes nothing.
    const QVariantMap value {
        {"int", int(-5)},
        {"uint", uint(7)},
        {"long long", qlonglong(1) << 40},
        {"unsigned long long", qulonglong(std::numeric_limits<quint64>::max())},
        {"float", 1.5f},
        {"string list", QStringList {"b", "a"}},
        {"hash", QVariantHash {{"z", 1}, {"a", 2}}},
    };
    const QVariantMap expected {
        {"int", QVariant::fromValue(qint64(-5))},
        {"uint", QVariant::fromValue(qint64(7))},
        {"long long", QVariant::fromValue(qint64(1) << 40)},
        {"unsigned long long", QVariant::fromValue(std::numeric_limits<quint64>::max())},
        {"float", 1.5},
        {"string list", QVariantList {"b", "a"}},
        {"hash", QVariantMap {{"a", QVariant::fromValue(qint64(2))}, {"z", QVariant::fromValue(qint64(1))}}},
    };
    expectSame(readOrFail(GetParam().write(value)), expected);
}

TEST_P(PropertyListForms, RefusesWhatIsNotAPropertyList)
{
    // Refused values are tried at the top and inside containers, where one bad entry must fail the
    // whole write instead of being left out. nested(513) holds nothing but valid types and is one
    // level too deep.
    const QList<QVariant> values {
        QVariant(),
        QDateTime(),
        QPoint(1, 2),
        QVariantMap {{"ok", 1}, {"bad", QVariant()}},
        QVariantList {1, QVariantList {QVariant::fromValue(QPoint())}},
        nested(513),
    };
    for (const QVariant &value : values)
        EXPECT_TRUE(GetParam().write(value).isEmpty()) << value.typeName();
}

TEST_P(PropertyListForms, NestingUpToTheLimit)
{
    // Exactly at the limit: the writer must accept 512 containers and the reader must take them
    // back, while nested(513) is refused by RefusesWhatIsNotAPropertyList.
    const QByteArray deepest = GetParam().write(nested(512));
    ASSERT_FALSE(deepest.isEmpty());
    expectSame(readOrFail(deepest), nested(512));
    // plistlib recurses per level, so it is asked about a smaller depth.
    const auto python = qstest::runPython(
        pythonCommon + "same(ours(), nested(200))", GetParam().write(nested(200)), {arg(GetParam())});
    EXPECT_TRUE(python.ok()) << python.err.toStdString();
}

// A keyed archive's reference is a dictionary in XML: inside 512 containers it was written one level deeper than
// the reader reads. Whatever a writer writes reads back.
TEST_P(PropertyListForms, UidsCountAsContainersInXml)
{
    // Puts a UID inside `levels` arrays. In XML the UID itself adds a dictionary, so 511 arrays
    // make 512 levels and 512 make 513; in the binary form it is a plain object and adds none.
    const auto uidInside = [](int levels) {
        QVariant value = QVariant::fromValue(platform::PropertyListUID {7});
        for (int i = 0; i < levels; ++i)
            value = QVariantList {value};
        return value;
    };
    const bool xml = QByteArray(GetParam().name) == "xml";
    for (const int levels : {511, 512}) {
        const QByteArray written = GetParam().write(uidInside(levels));
        // An empty result is accepted only for XML with 512 arrays; whatever was written must be
        // readable.
        if (written.isEmpty()) {
            EXPECT_TRUE(xml && levels == 512) << levels;
            continue;
        }
        Error error;
        EXPECT_TRUE(PropertyList::read(written, &error).isValid())
            << levels << ": " << error.description().toStdString();
    }
}

// Dates plistlib and our readers both read, in either form: the years 1 to 9999.
TEST_P(PropertyListForms, DatesAtTheEndsOfTheWritableRange)
{
    // The first and last whole second that Python's datetime can hold;
    // RefusesToWriteWhatCannotBeReadBack tries the dates just outside.
    const QVariantList dates {utc(1, 1, 1), utc(9999, 12, 31, 23, 59, 59)};
    const QByteArray written = GetParam().write(dates);
    expectSame(readOrFail(written), dates);
    const auto python = qstest::runPython(
        pythonCommon + "same(ours(), [D(1, 1, 1), D(9999, 12, 31, 23, 59, 59)])", written, {arg(GetParam())});
    EXPECT_TRUE(python.ok()) << python.err.toStdString();
}

// Neither form writes what we or plistlib cannot read back: the write fails, naming where the value is.
TEST_P(PropertyListForms, RefusesToWriteWhatCannotBeReadBack)
{
    const bool xml = QByteArray(GetParam().name) == "xml";
    // Buries the value at groups/3/snippets/12/plainText: the last of 4 groups and the last of 13
    // snippets, counted from 0. The other entries are valid, so the error has to name this place
    // and not merely the first container.
    const auto library = [](const QVariant &value) {
        QVariantList snippets(13, QVariantMap {{"plainText", "fine"}});
        snippets[12] = QVariantMap {{"plainText", value}};
        QVariantList groups(4, QVariantMap());
        groups[3] = QVariantMap {{"snippets", snippets}};
        return QVariantMap {{"groups", groups}};
    };
    const struct
    {
        const char *name;
        QVariant value;
        // XML refuses every case. The binary form can store control characters, U+FFFE and U+FFFF,
        // but not lone surrogates, which its reader would turn into U+FFFD.
        bool refusedInBinary;
        // Part of the error's description. For the lone low surrogate it is U+DC00, the first of
        // two unpaired units in that string.
        const char *expected;
    } cases[] = {
        {"control character", QStringLiteral("a\u0001b"), false, "holds U+0001, a control character"},
        {"NUL", QString(QChar(0)), false, "holds U+0000"},
        {"U+FFFE", QStringLiteral("\uFFFE"), false, "holds U+FFFE"},
        {"U+FFFF", QStringLiteral("x\uFFFF"), false, "holds U+FFFF"},
        {"lone high surrogate", QString(QChar(0xD800)), true, "holds a lone surrogate U+D800"},
        {"lone low surrogate", QStringLiteral("a") + QChar(0xDC00) + QChar(0xD800), true, "lone surrogate U+DC00"},
        {"year 10000", QVariant(utc(10000, 1, 1)), true, "outside the years 1 to 9999"},
        {"year 0", QVariant(utc(1, 1, 1).addMSecs(-1)), true, "outside the years 1 to 9999"},
        {"negative year", QVariant(utc(-5, 3, 1)), true, "outside the years 1 to 9999"},
        {"not a property-list value", QVariant(QPoint(1, 2)), true, "QPoint"},
        {"null date", QVariant(QDateTime()), true, "a null date"},
    };
    for (const auto &c : cases) {
        Error error;
        const QByteArray written = xml ? PropertyList::writeXml(library(c.value), &error)
                                       : PropertyList::writeBinary(library(c.value), &error);
        // What the binary form does not refuse must also come back unchanged, so a writer that
        // quietly replaced the character would fail here.
        if (!xml && !c.refusedInBinary) {
            EXPECT_FALSE(written.isEmpty()) << c.name;
            expectSame(readOrFail(written), library(c.value));
            continue;
        }
        EXPECT_TRUE(written.isEmpty()) << c.name;
        EXPECT_EQ(error.domain(), "PropertyListError") << c.name;
        EXPECT_TRUE(error.description().contains("groups/3/snippets/12/plainText"))
            << error.description().toStdString();
        EXPECT_TRUE(error.description().contains(QLatin1StringView(c.expected))) << error.description().toStdString();
        // The path is available on its own too, so callers need not cut it out of the description.
        EXPECT_EQ(error.userInfo().value("keyPath"), "groups/3/snippets/12/plainText") << c.name;
    }

    Error error;
    // A fault in a key is reported with the path ending in that key, and the text says that the
    // key, not its value, is to blame.
    const QString key = QStringLiteral("a") + QChar(0xD800);
    const QVariantMap badKey {{"ok", QVariantMap {{key, 1}}}};
    EXPECT_TRUE((xml ? PropertyList::writeXml(badKey, &error) : PropertyList::writeBinary(badKey, &error)).isEmpty());
    EXPECT_TRUE(error.description().contains("the value at ok/" + key + " as a property list: the key holds a lone"))
        << error.description().toStdString();
}

TEST(PropertyListXml, WritesThePlatformLayout)
{
    // The keys are given as b, a, c and must come out sorted. The date loses its 999 milliseconds
    // without rounding up, a whole real is written without a decimal point, and empty containers
    // become single tags.
    const QByteArray written = PropertyList::writeXml(QVariantMap {
        {"b", QVariantList {1.0, QVariantMap(), QVariantList()}},
        {"a", utc(2020, 1, 2, 3, 4, 5, 999)},
        {"c", "x < y"},
    });
    EXPECT_EQ(written,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>a</key>\n"
        "\t<date>2020-01-02T03:04:05Z</date>\n"
        "\t<key>b</key>\n"
        "\t<array>\n"
        "\t\t<real>1</real>\n"
        "\t\t<dict/>\n"
        "\t\t<array/>\n"
        "\t</array>\n"
        "\t<key>c</key>\n"
        "\t<string>x &lt; y</string>\n"
        "</dict>\n"
        "</plist>\n");
}

// Forms other writers produce that plistlib does not.
TEST(PropertyListXml, ReadsWhatOtherWritersProduce)
{
    // Covers empty key and string tags, CDATA in which &bogus; is plain text, references up to
    // U+10FFFF, base64 broken over lines or without padding, fractions of a second, and integers
    // with a sign, spaces or a hexadecimal prefix. The blank string keeps its spaces, although
    // whitespace around an integer is ignored.
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key/><string/>
<key>cdata</key><string>a<![CDATA[ <b> & &bogus; ]]>c &#x1F600;&#233;</string>
<key>&lt;references&gt;</key><string>&amp;&apos;&quot;&#9;&#x10FFFF;&#xd7ff;&#13;</string>
<key>blank</key><string>   </string>
<key>data</key><data>
  AAEC
  Aw==
</data>
<key>unpadded</key><data>AAECAw</data>
<key>dates</key><array><date>2010-05-06T07:08:09.25Z</date><date>1999-12-31T23:59:59.5Z</date></array>
<key>integers</key><array><integer>+42</integer><integer> -7 </integer><integer>0x1F</integer></array>
<key>reals</key><array><real>+infinity</real><real>-inf</real><real>2</real><real>-1.5E3</real></array>
<key>booleans</key><array><true></true><false/></array>
</dict></plist>)";
    // AAECAw== stands for the bytes 0 to 3, whose first is zero, so the expected data needs an
    // explicit length. The fractions .25 and .5 become 250 and 500 milliseconds, and 0x1F becomes
    // 31.
    expectSame(readOrFail(xml),
        QVariantMap {
            {"", ""},
            {"cdata", QString::fromUtf8("a <b> & &bogus; c \U0001F600\u00e9")},
            {"<references>", QString::fromUtf8("&'\"\t\U0010FFFF\uD7FF\r")},
            {"blank", "   "},
            {"data", QByteArray("\x00\x01\x02\x03", 4)},
            {"unpadded", QByteArray("\x00\x01\x02\x03", 4)},
            {"dates", QVariantList {utc(2010, 5, 6, 7, 8, 9, 250), utc(1999, 12, 31, 23, 59, 59, 500)}},
            {"integers",
                QVariantList {
                    QVariant::fromValue(qint64(42)), QVariant::fromValue(qint64(-7)), QVariant::fromValue(qint64(31))}},
            {"reals",
                QVariantList {
                    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 2.0, -1500.0}},
            {"booleans", QVariantList {true, false}},
        });
}

TEST(PropertyListXml, BadInputGivesAnErrorWithItsPlace)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    // The two integers out of range are 2^64 and -2^63 - 1, each one step beyond what sample()
    // reads successfully. In the reference cases the error must quote the reference as it was
    // typed, be it decimal, hexadecimal or a name. The garbage case gives its length because it
    // contains a zero byte.
    const struct
    {
        const char *name;
        QByteArray data;
        const char *expected; // part of the description
    } cases[] = {
        {"empty", "", "Empty property list at byte offset 0"},
        {"garbage", QByteArray("\x01\xff\x00garbage", 10), "at line 1"},
        {"not XML", "hello", "Malformed XML (No document element found) at line 1"},
        {"truncated", head + "<dict>\n<key>a</key>\n<string>abc", "Malformed XML"},
        {"wrong closing tag", head + "<array>\n<string>a</dict>\n</plist>", "at line 4"},
        {"root is not plist", "<dict/>", "not <plist>"},
        {"no value", head + "</plist>", "No value in <plist>"},
        {"two values", head + "<true/>\n<false/>\n</plist>", "More than one value in <plist> at line 4"},
        {"element after plist", head + "<true/></plist><x/>", "Element after <plist>"},
        {"unknown element", head + "<array>\n<true/>\n<foo/>\n</array>\n</plist>", "Unknown element <foo> at line 5"},
        {"key in array", head + "<array><key>a</key></array></plist>", "<key> outside a <dict>"},
        {"key at top", head + "<key>a</key></plist>", "<key> outside a <dict>"},
        {"value without key", head + "<dict><string>a</string></dict></plist>", "without a <key>"},
        {"key without value", head + "<dict><key>a</key></dict></plist>", "<key> without a value"},
        {"two keys", head + "<dict><key>a</key><key>b</key><true/></dict></plist>", "<key> without a value"},
        {"text in array", head + "<array>x</array></plist>", "Text inside <array>"},
        {"text in dict after a comment", head + "<dict><!--\n-->x</dict></plist>", "Text inside <dict> at line 4"},
        {"element in string", head + "<string>a<b/>c</string></plist>", "Element <b> inside <string>"},
        {"text in true", head + "<true>yes</true></plist>", "Text inside <true/>"},
        {"bad integer", head + "<integer>12a</integer></plist>", "Invalid integer \"12a\" at line 3"},
        {"empty integer", head + "<integer/></plist>", "Invalid integer"},
        {"integer above UINT64_MAX", head + "<integer>18446744073709551616</integer></plist>", "Invalid integer"},
        {"integer below INT64_MIN", head + "<integer>-9223372036854775809</integer></plist>", "Invalid integer"},
        {"bad real", head + "<real>1.2.3</real></plist>", "Invalid real"},
        {"bad month", head + "<date>2001-13-01T00:00:00Z</date></plist>", "Invalid date"},
        {"date without time", head + "<date>2001-01-01</date></plist>", "Invalid date"},
        {"date without Z", head + "<date>2001-01-01T00:00:00</date></plist>", "Invalid date"},
        {"bad base64", head + "<data>AA@A</data></plist>", "Invalid base64"},
        {"base64 after padding", head + "<data>AA==AA</data></plist>", "Invalid base64"},
        {"100,000-deep nesting",
            head + QByteArray("<array>").repeated(100000) + QByteArray("</array>").repeated(100000) + "</plist>",
            "nested deeper than 512 levels, more than a reader accepts at line 3"},
        // &#0; cut the text, so that two keys could merge and lose an entry.
        {"NUL reference", head + "<dict><key>keep&#0;lost</key><true/><key>keep</key><false/></dict></plist>",
            "Reference to a character XML does not allow \"&#0;\" at line 3"},
        {"control character reference", head + "<string>&#1;</string></plist>", "\"&#1;\""},
        {"hexadecimal control character reference", head + "<string>a&#x1f;</string></plist>", "\"&#x1f;\""},
        {"surrogate reference", head + "<string>&#xD800;</string></plist>", "\"&#xD800;\""},
        {"U+FFFE reference", head + "<string>&#65534;</string></plist>", "\"&#65534;\""},
        {"reference beyond Unicode", head + "<string>&#x110000;</string></plist>", "\"&#x110000;\""},
        {"empty reference", head + "<string>&#;</string></plist>", "\"&#;\""},
        {"unknown entity", head + "<string>a&bogus;b</string></plist>", "Undefined entity \"&bogus;\" at line 3"},
        {"unknown entity in a key", head + "<dict><key>&entity;</key><true/></dict></plist>", "\"&entity;\""},
        {"unknown entity after CDATA", head + "<string><![CDATA[&amp;]]>&x;</string></plist>", "\"&x;\""},
        {"entity a DOCTYPE declares",
            "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY e \"boom\">]>\n<plist><string>&e;</string></plist>",
            "Undefined entity \"&e;\" at line 3"},
        {"entity in an integer", head + "<integer>&one;</integer></plist>", "\"&one;\""},
        {"bare ampersand", head + "<string>a & b</string></plist>", "Unterminated reference"},
    };
    // This also requires an "offset" entry in each error, even where the description names only a
    // line.
    expectPropertyListRefusals(cases);
}

// Keyed archives' references: UID objects in the binary form, byte for byte as
// plistlib writes them; in XML the platform's one-key dictionaries, which read
// back as dictionaries.
TEST(PropertyListUid, BothFormsAsThePlatformWritesThem)
{
    QVariantList uids;
    // 0 and 255 fit one byte and 256 needs two; 70000 no longer fits 16 bits, and 2^40 no longer
    // fits 32.
    for (const quint64 value : {quint64(0), quint64(255), quint64(256), quint64(70000), quint64(1) << 40})
        uids.append(QVariant::fromValue(platform::PropertyListUID {value}));
    // Does without pythonCommon and so needs no format argument; the binary format is fixed in the
    // script.
    const auto python
        = qstest::runPython(QStringLiteral("import plistlib, sys\n"
                                           "v = [plistlib.UID(n) for n in (0, 255, 256, 70000, 1 << 40)]\n"
                                           "sys.stdout.buffer.write(plistlib.dumps(v, fmt=plistlib.FMT_BINARY))"));
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    EXPECT_EQ(PropertyList::writeBinary(uids), python.out);
    EXPECT_EQ(readOrFail(python.out), uids);

    // Takes 70000 alone, so that the whole array can be matched as one piece of text with its
    // indentation.
    const QByteArray xml = PropertyList::writeXml(QVariantList {uids[3]});
    EXPECT_TRUE(
        xml.contains("<array>\n\t<dict>\n\t\t<key>CF$UID</key>\n\t\t<integer>70000</integer>\n\t</dict>\n</array>"))
        << xml.toStdString();
    // The XML reader does not turn the dictionary back into a UID, so a UID that passes through
    // XML comes back as a map holding a qint64.
    expectSame(readOrFail(xml), QVariantList {QVariantMap {{"CF$UID", qint64(70000)}}});
}
