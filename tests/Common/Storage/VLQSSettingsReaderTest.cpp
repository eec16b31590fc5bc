/*
 * Feeds the settings reader dictionaries of file name to contents and checks the groups, settings,
 * statistics and errors it hands back. Many of the packages come from a Python script using
 * plistlib, so the reader meets bytes that the program's own writer did not make. A script's
 * output becomes a map, the map goes through the reader, and the callback's arguments are gathered
 * in one result to compare. The fixture fixes the clock and the device identifier and afterwards
 * resets the global case setting, which a read changes. Later tests also damage files, replace
 * bytes with file wrappers and write a library back.
 */
#include "Common/Storage/VLQSSettingsReader.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Files/FileWrapper.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/Time/Clock.h"
#include "tests/Common/Storage/StorageTestSupport.h"
#include "tests/support/StoreLibrary.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// The Python prologue below repeats these identifiers as ME, OTHER, A, B and C, and the tests mix
// both spellings, so a change here has to be made there too.
const QString kDevice = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString kOther = QStringLiteral("99999999-8888-7777-6666-555555555555");
const QString kA = QStringLiteral("AAAAAAAA-0000-0000-0000-00000000000A");
const QString kB = QStringLiteral("BBBBBBBB-0000-0000-0000-00000000000B");
const QString kC = QStringLiteral("CCCCCCCC-0000-0000-0000-00000000000C");
// A fixed moment in UTC. The time at which a group is found missing and the age of groups lost
// earlier are counted from it, so the tests can compare exact seconds.
const QDateTime kNow(QDate(2024, 3, 6), QTime(5, 0), Qt::UTC);

// Holds what the callback was given. Groups and settings that were not handed over become empty
// containers, while the statistics stay optional because one test checks that there are none. The
// counter shows whether the callback came exactly once.
struct ReadResult
{
    QList<std::shared_ptr<VLQSSnippetGroup>> groups;
    QVariantMap settings;
    std::optional<QVariantMap> statistics;
    platform::Error error;
    int calls = 0;
};

ReadResult readPackage(const QVariantMap &wrappers)
{
    ReadResult result;
    // The lambda fills a local variable by reference, and that variable is returned right after,
    // so this relies on the reader calling back before processFileWrappers returns. The reader is
    // a temporary; a test that wants to ask it something after the read has to make its own.
    VLQSSettingsReader().processFileWrappers(
        wrappers, [&](const auto &groups, const auto &settings, const auto &statistics, const platform::Error &error) {
            ++result.calls;
            result.groups = groups.value_or(QList<std::shared_ptr<VLQSSnippetGroup>>());
            result.settings = settings.value_or(QVariantMap());
            result.statistics = statistics;
            result.error = error;
        });
    return result;
}

// Runs a Python program that builds a dictionary `files` of file name to bytes with plistlib, and returns it.
QVariantMap packageFromPython(const QString &program)
{
    // Joins a prologue with the identifiers and the helpers group and snippet, the test's own
    // program, which has to set `files`, and a last line that writes that dictionary to standard
    // output. The program is placed at the top level of the script, so its statements must start
    // without indentation.
    const QString script
        = QStringLiteral(
              "import plistlib, sys, datetime\n"
              "A, B, C = 'AAAAAAAA-0000-0000-0000-00000000000A', 'BBBBBBBB-0000-0000-0000-00000000000B', "
              "'CCCCCCCC-0000-0000-0000-00000000000C'\n"
              "ME, OTHER = '11111111-2222-3333-4444-555555555555', '99999999-8888-7777-6666-555555555555'\n"
              "def group(uid, name, snippets):\n"
              "    return plistlib.dumps({'name': name, 'uuidString': uid, 'writable': True,\n"
              "        'snippetUUIDs': [s['uuidString'] for s in snippets], 'snippetPlists': snippets})\n"
              "def snippet(uid, abbreviation, text):\n"
              "    return {'abbreviation': abbreviation, 'plainText': text, 'uuidString': uid, 'snippetType': 0,\n"
              "        'abbreviationMode': 0, 'label': abbreviation.upper(),\n"
              "        'creationDate': datetime.datetime(2020, 1, 2, 3, 4, 5)}\n")
        + program + QStringLiteral("\nsys.stdout.buffer.write(plistlib.dumps(files, fmt=plistlib.FMT_BINARY))\n");
    const qstest::ProcessResult run = qstest::runPython(script);
    // ASSERT works only in functions that return nothing, so a failed script is noted here and the
    // test goes on with whatever the output gives.
    EXPECT_TRUE(run.ok()) << run.err.toStdString();
    return platform::PropertyList::read(run.out).toMap();
}

// Keeps the order of the groups, so comparing the result with a list checks the order as well as
// the names.
QStringList namesOf(const QList<std::shared_ptr<VLQSSnippetGroup>> &groups)
{
    QStringList names;
    for (const auto &group : groups)
        names.append(group->name());
    return names;
}

class VLQSSettingsReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::Clock::setNowForTesting(kNow);
        VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return kDevice; });
        platform::Assertion::resetForTesting();
    }
    void TearDown() override
    {
        VLQSStatsController::setDeviceIdentifierSourceForTesting({});
        platform::Clock::setNowForTesting(QDateTime());
        // Reading an index sets this switch for the whole process, so it goes back to false for
        // the tests that follow.
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);
    }
};

// A whole package: an index, two groups, the statistics of this device and those of another. It
// shows where each part of the model comes from: the order and the settings from the index, the
// snippets from the group files, and the use counts from both statistics files together.
TEST_F(VLQSSettingsReaderTest, ReadsAPackageThatPlistlibWrote)
{
    const QVariantMap files = packageFromPython(QStringLiteral(R"(
s1 = snippet('5A000000-0000-0000-0000-000000000001', 'sig', 'Best regards')
s2 = snippet('5A000000-0000-0000-0000-000000000002', 'addr', '1 Main Street%-')
s3 = snippet('5B000000-0000-0000-0000-000000000003', 'ty', 'Thank you')
files = {
    'index': plistlib.dumps({'IgnoreCase': False, 'PlaySound': True, 'SortOrder': 'label',
        'groupsQS5': [{'name': 'Work', 'uuidString': A}, {'name': 'Home', 'uuidString': B}]}),
    'group_' + A + '_7': group(A, 'Work', [s1, s2]),
    'group_' + B + '_9': group(B, 'Home', [s3]),
    'hoststatistics': plistlib.dumps({'DeviceName': 'Mine',
        'SnippetUseCount': {s1['uuidString']: 3}, 'SnippetLastUsed': {s1['uuidString']: datetime.datetime(2024, 1, 1)},
        'DeviceStats': {'2024-01-01': {'startSnippetCount': 0, 'endSnippetCount': 5,
                                       'startCharactersSaved': 0, 'endCharactersSaved': 50}}}),
    'statistics_' + OTHER: plistlib.dumps({'DeviceName': 'Other', 'SnippetUseCount': {s1['uuidString']: 4, s3['uuidString']: 0},
        'SnippetLastUsed': {s1['uuidString']: datetime.datetime(2024, 2, 1)},
        'DeviceStats': {'2024-01-01': {'endSnippetCount': 1, 'endCharactersSaved': 10},
                        '2024-01-02': {'endSnippetCount': 2, 'endCharactersSaved': 20}}}),
}
)"));
    // Set to the opposite of the index's IgnoreCase, so the false expected after the read can only
    // come from the file.
    VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(true);
    const ReadResult read = readPackage(files);
    // Asserted first: without a call the checks below would look at an untouched result.
    ASSERT_EQ(read.calls, 1);
    ASSERT_TRUE(read.error.isNull()) << read.error.description().toStdString();
    EXPECT_FALSE(VLQSSnippet::globalAbbreviationModeIgnoresCase());

    ASSERT_EQ(namesOf(read.groups), (QStringList {QStringLiteral("Work"), QStringLiteral("Home")}));
    // The number at the end of the file name becomes the group's cleanFromTrans, so the file of A
    // ending in _7 gives 7.
    EXPECT_EQ(read.groups[0]->cleanFromTrans(), 7);
    EXPECT_EQ(read.groups[1]->cleanFromTrans(), 9);
    const auto work = read.groups[0]->snippets();
    ASSERT_EQ(work.size(), 2);
    EXPECT_EQ(work[0]->abbreviation(), QStringLiteral("sig"));
    EXPECT_EQ(work[0]->plainText(), QStringLiteral("Best regards"));
    EXPECT_EQ(work[0]->label(), QStringLiteral("SIG"));
    // plistlib writes a date without a time zone as it stands and marks it as UTC, so 03:04:05
    // comes back as 03:04:05 UTC whatever the machine's zone.
    EXPECT_EQ(work[0]->creationDate(), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
    // The snippet has to point back to the very group object that was handed over, not to an equal
    // one.
    EXPECT_EQ(work[0]->group(), read.groups[0]);
    // The text "1 Main Street%-" ends with the drop marker, which sets this flag.
    EXPECT_TRUE(work[1]->shouldAbandonDelimiter());
    EXPECT_EQ(read.groups[0]->sensitiveAbbrevs().value(QStringLiteral("addr")), work[1]);

    EXPECT_EQ(read.settings.value(QStringLiteral("SortOrder")), QStringLiteral("label"));
    EXPECT_EQ(read.settings.value(QStringLiteral("PlaySound")), true);

    // Counts of all devices add up, the latest date wins, a count of 0 adds nothing.
    EXPECT_EQ(work[0]->useCount(), 7u);
    EXPECT_EQ(work[0]->lastUsed(), QDateTime(QDate(2024, 2, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(read.groups[1]->snippets()[0]->useCount(), 0u);
    ASSERT_TRUE(read.statistics);
    // The name hoststatistics carries no device, so its contents are filed under the identifier of
    // the running device.
    EXPECT_EQ(read.statistics->value(kDevice).toMap().value(QStringLiteral("DeviceName")), QStringLiteral("Mine"));
    const QVariantMap usage = read.statistics->value(QStringLiteral("Usage")).toMap();
    // This device's one day starts at 0 and ends at 5 snippets, and at 50 characters, which gives
    // 5 and 50.
    EXPECT_EQ(usage.value(QStringLiteral("MySnippetCount")).toULongLong(), 5u);
    EXPECT_EQ(usage.value(QStringLiteral("MyCharsSaved")).toULongLong(), 50u);
    // The other device's two days end at 1 and 2 and give 2, not the sum of 3; its characters, 10
    // and 20, give 20. The end values are thus taken as running totals, not as amounts for each
    // day.
    EXPECT_EQ(usage.value(QStringLiteral("OtherHostSnippetCount")).toULongLong(), 2u);
    EXPECT_EQ(usage.value(QStringLiteral("OtherHostCharsSaved")).toULongLong(), 20u);
}

// The index lists A and B; the folder holds A twice (10 and 20), B, and C which the index does not list.
TEST_F(VLQSSettingsReaderTest, LatestGroupFileWinsAndUnlistedGroupsComeLast)
{
    // The index also names A a second time and has an entry without an identifier. Both have to
    // disappear from the listing.
    const QVariantMap files = packageFromPython(QStringLiteral(R"(
files = {
    'index': plistlib.dumps({'groupsQS5': [{'name': 'A', 'uuidString': A}, {'name': 'B', 'uuidString': B},
                                           {'name': 'A again', 'uuidString': A}, {'name': 'no uid'}]}),
    'group_' + A + '_20': group(A, 'A new', [snippet('5A000000-0000-0000-0000-000000000020', 'a', 'twenty')]),
    'group_' + A + '_10': group(A, 'A old', [snippet('5A000000-0000-0000-0000-000000000010', 'a', 'ten')]),
    'group_' + B + '_5': group(B, 'B', []),
    'group_' + C + '_3': group(C, 'C', []),
}
)"));
    const ReadResult read = readPackage(files);
    ASSERT_TRUE(read.error.isNull());
    // The names are those stored in the group files: the index calls the first group A, its file
    // says "A new".
    EXPECT_EQ(namesOf(read.groups), (QStringList {QStringLiteral("A new"), QStringLiteral("B"), QStringLiteral("C")}));
    // Of the two files for A, the one ending in 20 is chosen over the one ending in 10, and its
    // number stays with the group.
    EXPECT_EQ(read.groups[0]->cleanFromTrans(), 20);
    EXPECT_EQ(read.groups[0]->snippets()[0]->plainText(), QStringLiteral("twenty"));
    const QVariantList listing = read.settings.value(QStringLiteral("groupsQS5")).toList();
    // Four entries in the index, less the repeated A and the one without an identifier, plus C,
    // which was found only as a file, make 3.
    ASSERT_EQ(listing.size(), 3);
    // The listing is brought into line with the group file, so the old name from the index does
    // not survive the read.
    EXPECT_EQ(listing[0].toMap().value(QStringLiteral("name")), QStringLiteral("A new"));
    EXPECT_EQ(listing[2].toMap(),
        (QVariantMap {{QStringLiteral("uuidString"), kC}, {QStringLiteral("name"), QStringLiteral("C")}}));
    // Each listed group with an identifier has a file, so none is lost, and the key is left out
    // instead of holding an empty list.
    EXPECT_FALSE(read.settings.contains(QStringLiteral("lostGroups")));
}

TEST_F(VLQSSettingsReaderTest, LostGroupsAreRememberedAndExpireAfter45Days)
{
    // Lost times are seconds since the platform's reference date, so the fixed clock is converted
    // before the script is filled in.
    const qint64 now = VLQSSettingsPackageFormat::secondsSinceReferenceDate(kNow);
    // The 45 days are 45 * 86400 = 3888000 seconds. D is one second past that and goes, E is
    // exactly at it and stays. The 0 of F is not taken for a very old time: it counts as no time,
    // and F stays. The numbers are put in through arg, so any other percent sign followed by a
    // digit in this program would be taken for a placeholder.
    const QString program = QStringLiteral(R"(
D = 'DDDDDDDD-0000-0000-0000-00000000000D'
E = 'EEEEEEEE-0000-0000-0000-00000000000E'
F = 'FFFFFFFF-0000-0000-0000-00000000000F'
files = {
    'index': plistlib.dumps({'groupsQS5': [{'name': 'A', 'uuidString': A}, {'name': 'B', 'uuidString': B}],
        'lostGroups': [{'name': 'A', 'uuidString': A, 'lostSecs': %1},
                       {'name': 'D', 'uuidString': D, 'lostSecs': %2},
                       {'name': 'E', 'uuidString': E, 'lostSecs': %3},
                       {'name': 'F', 'uuidString': F, 'lostSecs': 0}]}),
    'group_' + A + '_1': group(A, 'A', []),
}
)")
                                .arg(now - 100)
                                .arg(now - 3888000 - 1)
                                .arg(now - 3888000);
    const ReadResult read = readPackage(packageFromPython(program));
    ASSERT_TRUE(read.error.isNull());
    // B is listed but has no file, so it is not among the groups; it turns up in the lost ones
    // below.
    EXPECT_EQ(namesOf(read.groups), QStringList {QStringLiteral("A")});
    QStringList lost;
    QVariantMap lostB;
    // Entries kept from the index come first, in their old order, and groups found missing in this
    // read follow.
    for (const QVariant &entry : read.settings.value(QStringLiteral("lostGroups")).toList()) {
        lost.append(entry.toMap().value(QStringLiteral("name")).toString());
        if (entry.toMap().value(QStringLiteral("uuidString")) == kB)
            lostB = entry.toMap();
    }
    // A is back, D is older than 45 days, E is exactly 45 days old, F has no time.
    EXPECT_EQ(lost, (QStringList {QStringLiteral("E"), QStringLiteral("F"), QStringLiteral("B")}));
    // The moment of loss is the fixed clock to the second, which the real clock would not allow to
    // be checked.
    EXPECT_EQ(lostB.value(QStringLiteral("lostSecs")).toLongLong(), now);
    // B has moved from the listing to the lost groups, so only A is left here.
    EXPECT_EQ(read.settings.value(QStringLiteral("groupsQS5")).toList().size(), 1);

    // The last entry going removes the key.
    platform::Clock::setNowForTesting(kNow.addDays(50));
    // Only E, the first of the lost entries, is passed on, with an empty list of groups. It was 45
    // days old and is now 95, so it is dropped, and with nothing left the key goes too.
    const ReadResult later = readPackage(QVariantMap {{QStringLiteral("index"),
        platform::PropertyList::writeXml(QVariantMap {{QStringLiteral("groupsQS5"), QVariantList()},
            {QStringLiteral("lostGroups"), read.settings.value(QStringLiteral("lostGroups")).toList().mid(0, 1)}})}});
    ASSERT_TRUE(later.error.isNull());
    EXPECT_FALSE(later.settings.contains(QStringLiteral("lostGroups")));
}

TEST_F(VLQSSettingsReaderTest, BadGroupFilesAreLeftOutAndTheRestLoads)
{
    // Three kinds of bad file: the one for B is readable but holds C's identifier, the one for C
    // is no property list at all, and the other device's statistics break off inside a key. The
    // file named for B is not used for C either, although C has nothing else to load from.
    const QVariantMap files = packageFromPython(QStringLiteral(R"(
files = {
    'index': plistlib.dumps({'groupsQS5': [{'name': 'A', 'uuidString': A}, {'name': 'B', 'uuidString': B},
                                           {'name': 'C', 'uuidString': C}]}),
    'group_' + A + '_1': group(A, 'A', [snippet('5A000000-0000-0000-0000-000000000001', 'a', 'x')]),
    'group_' + B + '_2': group(C, 'holds C', [snippet('5B000000-0000-0000-0000-000000000001', 'b', 'y')]),
    'group_' + C + '_3': b'not a property list',
    'statistics_' + OTHER: b'<plist><dict><key>broken',
}
)"));
    const ReadResult read = readPackage(files);
    ASSERT_TRUE(read.error.isNull()) << read.error.description().toStdString();
    EXPECT_EQ(namesOf(read.groups), QStringList {QStringLiteral("A")});
    // The caller learns from the settings which listed groups could not be read, here in the order
    // of the index. The read itself still succeeds.
    EXPECT_EQ(VLQSSettingsReader::unreadableGroupUIDs(read.settings), (QStringList {kB, kC}));
    // There is no hoststatistics file and the only other statistics are broken, so none are handed
    // over, rather than an empty map.
    EXPECT_FALSE(read.statistics);

    // A file whose contents are not there yet is left out the same way.
    QVariantMap undelivered = files;
    // Replaces C's garbage under the same key with a null byte array, which stands for a file
    // whose name is known but whose bytes have not arrived.
    undelivered.insert(QStringLiteral("group_") + kC + QStringLiteral("_3"), QByteArray());
    const ReadResult second = readPackage(undelivered);
    ASSERT_TRUE(second.error.isNull());
    EXPECT_TRUE(VLQSSettingsReader::unreadableGroupUIDs(second.settings).contains(kC));
}

TEST_F(VLQSSettingsReaderTest, IndexErrors)
{
    // Makes a package that consists of an index alone, written by the platform's own property list
    // writer.
    const auto indexWith = [](const QVariantMap &index) {
        return QVariantMap {{QStringLiteral("index"), platform::PropertyList::writeXml(index)}};
    };
    // An index that can be parsed but has no groupsQS5 is an error with code 3; only a list that
    // is there and empty counts as a library without groups.
    const ReadResult missing = readPackage(indexWith({{QStringLiteral("IgnoreCase"), true}}));
    EXPECT_EQ(missing.error.code(), 3);
    // Errors come through the same callback as results, and just once.
    EXPECT_EQ(missing.calls, 1);

    // The XML breaks off, so the index cannot be parsed, and there are no group files to build a
    // list from: code 12 remains. The last test shows a damaged index being replaced when group
    // files can be read.
    const ReadResult garbage = readPackage({{QStringLiteral("index"), QByteArray("<plist><dict>")}});
    EXPECT_EQ(garbage.error.code(), 12);

    // What the writer makes of a library without groups reads back as one.
    const ReadResult empty = readPackage(indexWith({{QStringLiteral("groupsQS5"), QVariantList()}}));
    EXPECT_TRUE(empty.error.isNull());
    EXPECT_TRUE(empty.groups.isEmpty());
    EXPECT_TRUE(VLQSSnippet::globalAbbreviationModeIgnoresCase());
}

TEST_F(VLQSSettingsReaderTest, DuplicateSnippetUIDsGetNewOnesAndStaleExclusionsGo)
{
    // Both groups hold a snippet with the same identifier, and the list of groups that do not
    // expand names C, which has neither a listing nor a file.
    const QVariantMap files = packageFromPython(QStringLiteral(R"(
same = '5A000000-0000-0000-0000-000000000001'
files = {
    'index': plistlib.dumps({'groupsQS5': [{'name': 'A', 'uuidString': A}, {'name': 'B', 'uuidString': B}],
                             'iOSNonExpandingGroups': [B, C]}),
    'group_' + A + '_1': group(A, 'A', [snippet(same, 'a', 'x')]),
    'group_' + B + '_1': group(B, 'B', [snippet(same, 'b', 'y')]),
}
)"));
    const ReadResult read = readPackage(files);
    // Asserted because the lines below reach into both groups by position.
    ASSERT_EQ(read.groups.size(), 2);
    const QString first = read.groups[0]->snippets()[0]->UIDString();
    const QString second = read.groups[1]->snippets()[0]->UIDString();
    // Groups are gone through in the order of the index, so the snippet in A keeps the identifier
    // and the one in B gets a new one.
    EXPECT_EQ(first, QStringLiteral("5A000000-0000-0000-0000-000000000001"));
    EXPECT_NE(second, first);
    // A UUID written as text has 32 hexadecimal digits and 4 hyphens. The new value is not
    // predictable, so only its length and its difference from the first are checked.
    EXPECT_EQ(second.size(), 36);
    // C is dropped from the exclusions because there is no such group any more, while B stays.
    EXPECT_EQ(read.settings.value(QStringLiteral("iOSNonExpandingGroups")).toList(), QVariantList {kB});
}

struct RepairCase
{
    const char *name;
    QVariantMap plist;
    QString plainText; // after the read
    bool abandon;
    bool retain;
    // Absent when no cursor route is taken from the text. The steps are listed from the last in
    // the text to the first: "ab%<%^" gives ^ and then <.
    std::optional<QStringList> cursor;
    // False throughout this table: setting flags from markers and removing NUL characters do not
    // count as repairs.
    bool repaired;
};

TEST_F(VLQSSettingsReaderTest, SnippetRepairs)
{
    // A bare record with neither identifier, label nor creation date, so the builder also has to
    // cope without them.
    const auto plain = [](const QString &text, int type = 0) {
        return QVariantMap {{QStringLiteral("abbreviation"), QStringLiteral("x")}, {QStringLiteral("plainText"), text},
            {QStringLiteral("snippetType"), type}};
    };
    // A string of length 1 that holds the NUL character, not an empty string.
    const QString nul(QChar(0));
    // Percent signs are paired from the left: "a%%-" is an escaped percent and a plain minus and
    // sets no flag, while "a%%%-" is an escaped percent followed by the drop marker. When both
    // markers end the text, as in "a%+%-", only the drop flag is set. In "a%|b%<" the cursor
    // marker keeps the step at the end from becoming a route, and in "ab%v%>%-" the drop marker is
    // not part of the route.
    const QList<RepairCase> cases {
        {"drop marker", plain(QStringLiteral("a%-")), QStringLiteral("a%-"), true, false, std::nullopt, false},
        {"escaped percent then minus", plain(QStringLiteral("a%%-")), QStringLiteral("a%%-"), false, false,
            std::nullopt, false},
        {"escaped percent then marker", plain(QStringLiteral("a%%%-")), QStringLiteral("a%%%-"), true, false,
            std::nullopt, false},
        {"keep marker", plain(QStringLiteral("a%+")), QStringLiteral("a%+"), false, true, std::nullopt, false},
        {"one route step", plain(QStringLiteral("ab%<")), QStringLiteral("ab%<"), false, false,
            QStringList {QStringLiteral("<")}, false},
        {"two different route steps", plain(QStringLiteral("ab%<%^")), QStringLiteral("ab%<%^"), false, false,
            QStringList {QStringLiteral("^"), QStringLiteral("<")}, false},
        {"route and drop marker", plain(QStringLiteral("ab%v%>%-")), QStringLiteral("ab%v%>%-"), true, false,
            QStringList {QStringLiteral(">"), QStringLiteral("v")}, false},
        {"cursor marker wins", plain(QStringLiteral("a%|b%<")), QStringLiteral("a%|b%<"), false, false, std::nullopt,
            false},
        {"nul characters", plain(QStringLiteral("a") + QChar(0) + QStringLiteral("b")), QStringLiteral("ab"), false,
            false, std::nullopt, false},
        // The flags come out as for the same text without its NULs.
        {"nul before an escaped keep", plain(QStringLiteral("a") + nul + QStringLiteral("%%+")), QStringLiteral("a%%+"),
            false, false, std::nullopt, false},
        {"nul before keep and drop", plain(QStringLiteral("a") + nul + QStringLiteral("%+%-")), QStringLiteral("a%+%-"),
            true, false, std::nullopt, false},
        {"nul in an AppleScript", plain(QStringLiteral("say") + nul + QStringLiteral(" hi"), 2),
            QStringLiteral("say hi"), false, false, std::nullopt, false},
        {"nul in a JavaScript", plain(nul + QStringLiteral("go()%-"), 3), QStringLiteral("go()%-"), true, false,
            std::nullopt, false},
    };
    for (const RepairCase &test : cases) {
        // Adds the name of the case to each failure reported in this round of the loop.
        SCOPED_TRACE(test.name);
        bool repaired = false;
        const auto snippet = VLQSSettingsReader::buildSnippetFromPlist(test.plist, &repaired);
        ASSERT_TRUE(snippet);
        EXPECT_EQ(snippet->plainText(), test.plainText);
        EXPECT_EQ(snippet->shouldAbandonDelimiter(), test.abandon);
        EXPECT_EQ(snippet->shouldRetainDelimiter(), test.retain);
        EXPECT_EQ(snippet->cursor(), test.cursor);
        EXPECT_EQ(repaired, test.repaired);
        // Written and read again, the text stays as it is.
        const auto again = VLQSSettingsReader::buildSnippetFromPlist(snippet->plist(), nullptr);
        EXPECT_EQ(again->plainText(), test.plainText);
    }
}

TEST_F(VLQSSettingsReaderTest, FormattedSnippetRepairs)
{
    platform::AttributedString text(QStringLiteral("Formatted words"));
    auto source = VLQSSnippet::create();
    source->setSnippetType(VLQSSnippet::FormattedText);
    source->setFormattedText(text);
    // Taken from a real formatted snippet, so its RTF and its plain text agree. The variants below
    // are copies in which only the plain text is spoilt.
    QVariantMap stored = source->plist();
    // Guards what the test rests on: without stored RTF there would be nothing to repair the plain
    // text from.
    ASSERT_TRUE(stored.value(QStringLiteral("extraInfo")).toMap().contains(QStringLiteral("RTF")));

    // The two stored forms of the text disagree. The formatted one wins, and the plain text is
    // made from it again.
    QVariantMap mismatched = stored;
    mismatched.insert(QStringLiteral("plainText"), QStringLiteral("stale words"));
    bool repaired = false;
    auto snippet = VLQSSettingsReader::buildSnippetFromPlist(mismatched, &repaired);
    EXPECT_TRUE(repaired);
    EXPECT_EQ(snippet->plainText(), QStringLiteral("Formatted words"));

    QVariantMap missing = stored;
    missing.remove(QStringLiteral("plainText"));
    // Reset before the next read, so that the true left by the last one cannot pass for the new
    // answer.
    repaired = false;
    snippet = VLQSSettingsReader::buildSnippetFromPlist(missing, &repaired);
    EXPECT_TRUE(repaired);
    EXPECT_EQ(snippet->plainText(), QStringLiteral("Formatted words"));

    repaired = false;
    // The unspoilt record is the counterpart: matching texts must not be reported as repaired, or
    // an unchanged snippet would look changed at each read.
    snippet = VLQSSettingsReader::buildSnippetFromPlist(stored, &repaired);
    EXPECT_FALSE(repaired);
}

} // namespace

namespace {

// A global because Qt takes a plain function pointer as its message handler, which cannot carry
// captured variables.
QStringList g_logLines;

// While this is installed, messages go only into the list and are not printed.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_logLines.append(message);
}

} // namespace

TEST_F(VLQSSettingsReaderTest, ABadListingIsLoggedInAFewKilobytesHoweverLargeItsValue)
{
    // plistlib writes a list that appears many times once: the listing stands for 10^8 characters.
    const QVariantMap files = packageFromPython(QStringLiteral(R"(
shared = [['x' * 100] * 1000] * 1000
files = {
    'index': plistlib.dumps({'groupsQS5': [{'name': shared}, {'name': 'A', 'uuidString': A}]}, fmt=plistlib.FMT_BINARY),
    'group_' + A + '_1': group(A, 'A', []),
}
)"));
    // The list outlives a single run of the test, so lines from an earlier run are removed first.
    g_logLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    const ReadResult read = readPackage(files);
    // Put back before the first ASSERT, since leaving the test early would otherwise keep the
    // capturing handler installed.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(read.error.isNull()) << read.error.description().toStdString();
    EXPECT_EQ(namesOf(read.groups), QStringList {QStringLiteral("A")});
    // Other messages may be logged during the read, so the line is looked for by how it starts.
    const auto line = std::find_if(g_logLines.cbegin(), g_logLines.cend(),
        [](const QString &text) { return text.startsWith(QStringLiteral("Removing bad group listing")); });
    ASSERT_NE(line, g_logLines.cend());
    // The value written out in full would have 100 * 1000 * 1000 characters, so it has to be cut
    // short for the line to stay within this limit.
    EXPECT_LT(line->size(), 5000);
    // The shortened line still shows the beginning of the bad value, so the entry can be
    // recognised from the log.
    EXPECT_TRUE(line->contains(QStringLiteral("xxxxx")));
}

// The text has 16 * 200 = 3200 characters and the group refers to its record 16,000 times.
// Decoding it anew for each reference would mean going through 51.2 million characters for a file
// of a few kilobytes.
TEST_F(VLQSSettingsReaderTest, AGroupFileThatRefersToOneFormattedSnippetManyTimesDecodesItOnce)
{
    auto source = VLQSSnippet::create();
    source->setAbbreviation(QStringLiteral("fmt"));
    source->setSnippetType(VLQSSnippet::FormattedText);
    source->setFormattedText(platform::AttributedString(QStringLiteral("Formatted words ").repeated(200)));
    const QVariantMap group {{QStringLiteral("name"), QStringLiteral("A")}, {QStringLiteral("uuidString"), kA},
        {QStringLiteral("snippetPlists"), QVariantList {source->plist()}}};
    // plistlib writes the one record once and refers to it 16,000 times.
    const qstest::ProcessResult run = qstest::runPython(QStringLiteral(R"(
import plistlib, sys
group = plistlib.loads(sys.stdin.buffer.read())
group['snippetPlists'] = group['snippetPlists'] * 16000
sys.stdout.buffer.write(plistlib.dumps(group, fmt=plistlib.FMT_BINARY))
)"),
        platform::PropertyList::writeXml(group));
    ASSERT_TRUE(run.ok()) << run.err.toStdString();
    // 16,000 entries in less than 65,536 bytes leave about 4 bytes for each, which is possible
    // only if they are references to one shared record. This makes sure that the file is of the
    // kind the test is about.
    ASSERT_LT(run.out.size(), 64 * 1024);
    // The index comes from the platform's writer, while the group's bytes are passed on just as
    // Python wrote them; writing them again here could lose the sharing.
    const QVariantMap files {{QStringLiteral("index"),
                                 platform::PropertyList::writeXml(QVariantMap {{QStringLiteral("groupsQS5"),
                                     QVariantList {QVariantMap {{QStringLiteral("name"), QStringLiteral("A")},
                                         {QStringLiteral("uuidString"), kA}}}}})},
        {QStringLiteral("group_") + kA + QStringLiteral("_1"), run.out}};
    const ReadResult read = readPackage(files);
    ASSERT_TRUE(read.error.isNull()) << read.error.description().toStdString();
    ASSERT_EQ(read.groups.size(), 1);
    const auto snippets = read.groups[0]->snippets();
    // Only the decoding is shared: each reference still becomes a snippet in the group.
    ASSERT_EQ(snippets.size(), 16000);
    const auto first = snippets.first()->formattedSnippetReplacement();
    EXPECT_EQ(first->string(), QStringLiteral("Formatted words ").repeated(200));
    // The last entry has to give the same replacement as the first.
    EXPECT_EQ(snippets.last()->formattedSnippetReplacement(), first);
}

TEST_F(VLQSSettingsReaderTest, WhatXmlCannotCarryIsRemovedOnReadAndThePackageWritesBack)
{
    // The name, the abbreviation, the text and the date all hold something that an XML property
    // list has no way to write. The reader has to clean them so that the library can be saved
    // again.
    const QVariantMap snippet {{QStringLiteral("uuidString"), QStringLiteral("5A000000-0000-0000-0000-000000000001")},
        {QStringLiteral("abbreviation"), qstest::withUnwritable(QStringLiteral("sig"))},
        {QStringLiteral("plainText"), qstest::withUnwritable(QStringLiteral("Regards"))},
        {QStringLiteral("creationDate"), qstest::unwritableDate()}};
    const QVariantMap group {{QStringLiteral("name"), qstest::withUnwritable(QStringLiteral("Work"))},
        {QStringLiteral("uuidString"), kA}, {QStringLiteral("snippetPlists"), QVariantList {snippet}}};
    // The files are made in the binary format because an XML one could not hold these values in
    // the first place.
    const QVariantMap package {{QStringLiteral("index"),
                                   qstest::binaryWithUnwritable(QVariantMap {
                                       {QStringLiteral("SortOrder"), qstest::withUnwritable(QStringLiteral("label"))},
                                       {QStringLiteral("Since"), qstest::unwritableDate()},
                                       {QStringLiteral("groupsQS5"),
                                           QVariantList {QVariantMap {{QStringLiteral("uuidString"), kA},
                                               {QStringLiteral("name"), QStringLiteral("Work")}}}}})},
        {QStringLiteral("group_") + kA + QStringLiteral("_1"), qstest::binaryWithUnwritable(group)}};
    const ReadResult read = readPackage(package);
    ASSERT_TRUE(read.error.isNull()) << read.error.description().toStdString();
    ASSERT_EQ(read.groups.size(), 1);
    // What cannot be written is taken out and the rest of the text is kept, so the words compare
    // equal to the plain ones.
    EXPECT_EQ(read.groups[0]->name(), QStringLiteral("Work"));
    ASSERT_EQ(read.groups[0]->snippets().size(), 1);
    EXPECT_EQ(read.groups[0]->snippets()[0]->abbreviation(), QStringLiteral("sig"));
    EXPECT_EQ(read.groups[0]->snippets()[0]->plainText(), QStringLiteral("Regards"));
    EXPECT_EQ(read.settings.value(QStringLiteral("SortOrder")), QStringLiteral("label"));
    // A date out of range is not dropped but moved to the latest one that can be written, which
    // lies in the year 9999.
    EXPECT_EQ(read.settings.value(QStringLiteral("Since")).toDateTime().date().year(), 9999);

    const auto store = VLQSSnippetsController::snippetsController();
    QVariantMap blobs;
    read.groups[0]->setCleanFromTrans(0); // as after an edit, so its file is written
    // The writer takes its data from a store, so what was read is installed in the shared one
    // first.
    qstest::installLibrary(*store, read.groups, read.settings, qstest::MarkLoaded::No);
    // The blobs are built with exclusive access to the store, so the library cannot change while
    // they are made.
    store->exclusive([&] {
        std::optional<QVariantMap> info;
        blobs = VLQSSettingsPackageFormat::dataBlobsForSettings(*store, nullptr, &info);
    });
    // An empty blob has no contents to parse, so only the filled ones are passed on to plistlib.
    QVariantMap files;
    for (auto it = blobs.cbegin(); it != blobs.cend(); ++it)
        if (!it.value().toByteArray().isEmpty())
            files.insert(it.key(), it.value());
    // A second, independent parser reads the result and would fail on characters that XML does not
    // allow. Dates come back as objects with a "$date" entry that holds their text.
    const QJsonObject parsed = qstest::parsedByPlistlib(files);
    const QJsonObject index = parsed.value(QStringLiteral("index")).toObject();
    EXPECT_EQ(index.value(QStringLiteral("SortOrder")).toString(), QStringLiteral("label"));
    EXPECT_EQ(index.value(QStringLiteral("Since")).toObject().value(QStringLiteral("$date")).toString(),
        qstest::latestWritableDateText());
    // The number at the end of the new file name does not matter here, so the file is found by its
    // prefix. If there is none the name is empty, the lookups below give empty values, and the
    // comparisons fail.
    const QString groupFile = [&] {
        for (const QString &name : parsed.keys())
            if (name.startsWith(QStringLiteral("group_")))
                return name;
        return QString();
    }();
    const QJsonObject stored = parsed.value(groupFile).toObject();
    EXPECT_EQ(stored.value(QStringLiteral("name")).toString(), QStringLiteral("Work"));
    const QJsonObject storedSnippet = stored.value(QStringLiteral("snippetPlists")).toArray().at(0).toObject();
    EXPECT_EQ(storedSnippet.value(QStringLiteral("abbreviation")).toString(), QStringLiteral("sig"));
    EXPECT_EQ(storedSnippet.value(QStringLiteral("creationDate")).toObject().value(QStringLiteral("$date")).toString(),
        qstest::latestWritableDateText());
}

// Wrapper dictionaries from a read of the package hold file wrappers: they must give the model that the same bytes
// give, and a file that cannot be read counts as one not delivered yet.
TEST_F(VLQSSettingsReaderTest, FileWrappersReadLikeTheirBytes)
{
    // Holds both a package and a v4File; the two are separated further down and read in turn, once
    // as bytes and once as wrappers.
    const QVariantMap files = packageFromPython(QStringLiteral(R"(
s1 = snippet('5A000000-0000-0000-0000-000000000001', 'sig', 'Best regards')
files = {
    'index': plistlib.dumps({'PlaySound': True, 'groupsQS5': [{'name': 'Work', 'uuidString': A},
                                                              {'name': 'Home', 'uuidString': B}]}),
    'group_' + A + '_7': group(A, 'Work', [s1]),
    'group_' + B + '_9': group(B, 'Home', [snippet('5B000000-0000-0000-0000-000000000003', 'ty', 'Thank you')]),
    'hoststatistics': plistlib.dumps({'DeviceName': 'Mine', 'SnippetUseCount': {s1['uuidString']: 3}}),
    'statistics_' + OTHER: plistlib.dumps({'DeviceName': 'Other', 'SnippetUseCount': {s1['uuidString']: 4}}),
    'v4File': plistlib.dumps({'Snippets Imported': datetime.datetime(2023, 5, 6), 'groupsQS2': [], 'snippetsQS2': []}),
}
)"));
    // The wrappers read from disk when their contents are first needed, so this folder has to stay
    // until the last read.
    QTemporaryDir folder;
    QVariantMap wrappers;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // The index keeps its file name: the load reads the transaction number from it.
        const QString name = it.key() == QStringLiteral("index") ? QStringLiteral("index_%1_5.xml").arg(kDevice)
                                                                 : it.key() + QStringLiteral(".xml");
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(it.value().toByteArray()) > 0);
        // Closing writes out what is still buffered, so the wrapper made from the path finds the
        // whole file.
        file.close();
        platform::Error error;
        const auto wrapper = platform::FileWrapper::fromPath(file.fileName(), false, &error);
        ASSERT_TRUE(wrapper) << error.description().toStdString();
        // The wrapper goes under the same key as the bytes, although its file name ends in .xml:
        // the reader finds files by key.
        wrappers.insert(it.key(), QVariant::fromValue(wrapper));
    }
    // Two reads make separate objects, which cannot be compared directly. This puts what should
    // agree into lines of text: the error, the name, identifier and cleanFromTrans of each group,
    // and the abbreviation, text and use count of each snippet.
    const auto describe = [](const ReadResult &read) {
        QStringList lines {read.error.description()};
        for (const auto &group : read.groups) {
            lines.append(
                QStringLiteral("%1 %2 %3").arg(group->name(), group->UIDString()).arg(group->cleanFromTrans()));
            for (const auto &snippet : group->snippets())
                lines.append(QStringLiteral("  %1 %2 %3")
                                 .arg(snippet->abbreviation(), snippet->plainText().value_or(QString()))
                                 .arg(snippet->useCount()));
        }
        return lines;
    };
    QVariantMap package = files;
    package.remove(QStringLiteral("v4File"));
    QVariantMap packageWrappers = wrappers;
    packageWrappers.remove(QStringLiteral("v4File"));
    // The snippet sig was used 3 times on this device and 4 times on the other, so both
    // descriptions should show a use count of 7.
    const ReadResult fromBytes = readPackage(package);
    const ReadResult fromWrappers = readPackage(packageWrappers);
    ASSERT_TRUE(fromWrappers.error.isNull()) << fromWrappers.error.description().toStdString();
    // Keeps two failed reads, whose descriptions could be equally empty, from passing as a match.
    ASSERT_EQ(fromBytes.groups.size(), 2);
    EXPECT_EQ(describe(fromWrappers), describe(fromBytes));
    EXPECT_EQ(fromWrappers.settings, fromBytes.settings);
    EXPECT_EQ(fromWrappers.statistics, fromBytes.statistics);
    // The read has left the wrapper's file name as it was, so the transaction number can still be
    // taken from it.
    EXPECT_EQ(wrappers.value(QStringLiteral("index")).value<std::shared_ptr<platform::FileWrapper>>()->filename(),
        QStringLiteral("index_%1_5.xml").arg(kDevice));

    // A dictionary with this one key is read as settings of their own, without index or group
    // files.
    const QVariantMap single {{QStringLiteral("v4File"), files.value(QStringLiteral("v4File"))}};
    const QVariantMap singleWrapper {{QStringLiteral("v4File"), wrappers.value(QStringLiteral("v4File"))}};
    const ReadResult v4Bytes = readPackage(single);
    const ReadResult v4Wrapper = readPackage(singleWrapper);
    ASSERT_TRUE(v4Wrapper.error.isNull()) << v4Wrapper.error.description().toStdString();
    EXPECT_EQ(v4Wrapper.settings, v4Bytes.settings);

    // Gone from disk before the lazy read, or a folder: no contents, so B is left out and stays listed.
    const QString groupB = QStringLiteral("group_") + kB + QStringLiteral("_9");
    const QString pathB = folder.filePath(groupB + QStringLiteral(".xml"));
    // A new wrapper takes the place of the one used above, which may already hold its contents. It
    // is made while the file still exists, and the file is removed before the wrapper is first
    // read.
    packageWrappers.insert(groupB, QVariant::fromValue(platform::FileWrapper::fromPath(pathB, false, nullptr)));
    ASSERT_TRUE(QFile::remove(pathB));
    const ReadResult vanished = readPackage(packageWrappers);
    ASSERT_TRUE(vanished.error.isNull());
    EXPECT_EQ(namesOf(vanished.groups), QStringList {QStringLiteral("Work")});
    // The missing contents do not make the read fail; the group is reported as unreadable, just as
    // with the bytes that had not arrived.
    EXPECT_EQ(VLQSSettingsReader::unreadableGroupUIDs(vanished.settings), QStringList {kB});
    // A folder where a file is expected has no contents either and leads to the same result.
    packageWrappers.insert(groupB, QVariant::fromValue(platform::FileWrapper::folder()));
    EXPECT_EQ(namesOf(readPackage(packageWrappers).groups), QStringList {QStringLiteral("Work")});
    // The same wrapper was read before; reading it again still brings exactly one callback.
    EXPECT_EQ(readPackage(singleWrapper).calls, 1);
}

namespace {

// What stands in for a damaged file: another device's index, a list built from the group files, a group's older
// file; the files done without are named for their caller to keep, and the stand-ins are marked to be written.
TEST_F(VLQSSettingsReaderTest, DamagedFilesAreReplacedByWhatElseReadsAndNamed)
{
    // The index lists Home before Work, while a list built from the group files comes out as Work,
    // Home. The order of the groups therefore tells which of the two the reader used. The group B
    // has two files, with different texts for the same snippet.
    const QVariantMap files = packageFromPython(QStringLiteral(R"(
s1 = snippet('5A000000-0000-0000-0000-000000000001', 'sig', 'Best regards')
s2 = snippet('5B000000-0000-0000-0000-000000000002', 'ty', 'Thank you')
s2old = snippet('5B000000-0000-0000-0000-000000000002', 'ty', 'Thanks')
files = {
    'index': plistlib.dumps({'groupsQS5': [{'name': 'Home', 'uuidString': B}, {'name': 'Work', 'uuidString': A}]}),
    'group_' + A + '_7': group(A, 'Work', [s1]),
    'group_' + B + '_9': group(B, 'Home', [s2]),
    'group_' + B + '_5': group(B, 'Home', [s2old]),
}
)"));
    // Breaks off inside a key, so it starts like a property list but cannot be parsed.
    const QByteArray damage = "<?xml version=\"1.0\"?><plist><dict><key>";
    // The dictionary knows the file only as "index", so the wrapper carries the real name, by
    // which a damaged one is reported.
    const auto indexFile = [](const QByteArray &bytes, const QString &name) {
        auto file = platform::FileWrapper::regularFile(bytes);
        file->setPreferredFilename(name);
        return QVariant::fromValue(file);
    };
    const QString ours = QStringLiteral("index_%1_20.xml").arg(kDevice);
    const QString theirs = QStringLiteral("index_%1_10.xml").arg(kOther);
    struct Case
    {
        const char *name;
        // Changes the copy of the intact package that belongs to this case.
        std::function<void(QVariantMap &)> damageIt;
        QStringList groups; // in the order read
        // "Thank you" comes from the file ending in _9, "Thanks" from the older one ending in _5.
        QString thanks; // the text of B's snippet
        QStringList damaged;
        // Also true when there was no index at all: nothing damaged is named then, but the list
        // that was used is still not from the device's own file.
        bool indexReplaced;
    };
    // The first case is the undamaged counterpart. Without another index the list is built from
    // the group files; with another device's whole index its order is used instead. In both cases
    // our own index is named as damaged. A damaged group file is named with ".xml" although its
    // key has no such ending.
    const Case cases[] = {
        {"whole",
            [&](QVariantMap &w) {
                w.insert(QStringLiteral("index"), indexFile(w.value(QStringLiteral("index")).toByteArray(), ours));
            },
            {QStringLiteral("Home"), QStringLiteral("Work")}, QStringLiteral("Thank you"), {}, false},
        {"garbage index, no other", [&](QVariantMap &w) { w.insert(QStringLiteral("index"), indexFile(damage, ours)); },
            {QStringLiteral("Work"), QStringLiteral("Home")}, QStringLiteral("Thank you"), {ours}, true},
        {"empty index, another device's whole",
            [&](QVariantMap &w) {
                // The good bytes are taken out before the entry is overwritten, since they become
                // the other device's index.
                const QByteArray good = w.value(QStringLiteral("index")).toByteArray();
                w.insert(QStringLiteral("index"), indexFile(QByteArray(""), ours));
                w.insert(kVLQSOtherIndexesKey, QVariantList {indexFile(good, theirs)});
            },
            {QStringLiteral("Home"), QStringLiteral("Work")}, QStringLiteral("Thank you"), {ours}, true},
        {"no index", [](QVariantMap &w) { w.remove(QStringLiteral("index")); },
            {QStringLiteral("Work"), QStringLiteral("Home")}, QStringLiteral("Thank you"), {}, true},
        {"newest group file damaged",
            [&](QVariantMap &w) {
                w.insert(QStringLiteral("index"), indexFile(w.value(QStringLiteral("index")).toByteArray(), ours));
                w.insert(QStringLiteral("group_") + kB + QStringLiteral("_9"), damage);
            },
            {QStringLiteral("Home"), QStringLiteral("Work")}, QStringLiteral("Thanks"),
            {QStringLiteral("group_") + kB + QStringLiteral("_9.xml")}, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts from a fresh copy, so the damage done for one does not reach the next.
        QVariantMap wrappers = files;
        test.damageIt(wrappers);
        // A named reader instead of readPackage, because it is asked for the damaged files and the
        // replaced index after the read.
        VLQSSettingsReader reader;
        ReadResult read;
        reader.processFileWrappers(
            wrappers, [&](const auto &groups, const auto &settings, const auto &, const auto &error) {
                read.groups = groups.value_or(QList<std::shared_ptr<VLQSSnippetGroup>>());
                read.settings = settings.value_or(QVariantMap());
                read.error = error;
            });
        ASSERT_TRUE(read.error.isNull()) << read.error.description().toStdString();
        EXPECT_EQ(namesOf(read.groups), test.groups);
        // Looked up by identifier, as the position of this group differs from case to case.
        const auto home = std::find_if(
            read.groups.cbegin(), read.groups.cend(), [](const auto &group) { return group->UIDString() == kB; });
        ASSERT_NE(home, read.groups.cend());
        EXPECT_EQ((*home)->snippets().first()->plainText(), test.thanks);
        // A group read from its older file is written again.
        EXPECT_EQ((*home)->cleanFromTrans(), test.thanks == QStringLiteral("Thanks") ? 0 : 9);
        QStringList damaged;
        for (const auto &file : reader.damagedFiles())
            damaged.append(file.name);
        EXPECT_EQ(damaged, test.damaged);
        EXPECT_EQ(reader.indexReplaced(), test.indexReplaced);
        // Holds for the damaged group file too: its older file stands in for it, so the group does
        // not count as unreadable.
        EXPECT_TRUE(VLQSSettingsReader::unreadableGroupUIDs(read.settings).isEmpty());
    }

    // Nothing readable at all: the index's error.
    QVariantMap nothing {
        {QStringLiteral("index"), damage}, {QStringLiteral("group_") + kA + QStringLiteral("_7"), damage}};
    // The only group file is damaged as well, so no list can be built from it and the index's own
    // error comes through.
    EXPECT_EQ(readPackage(nothing).error.code(), 12);
}

} // namespace
