/*
 * Checks the V4 settings file from both ends: what the writer makes of the library in the store,
 * and what the reader makes of a file. write() returns the bytes for the installed library,
 * readFile() collects what the reader hands to its callback, and install() between them closes the
 * round trip. Python's plistlib serves as an independent reader of written files and as the author
 * of one input. The store, the clock, the device identifier and the abbreviation mode outlive a
 * single test, so the fixture sets or resets them around each one.
 */
#include "Common/Storage/VLQSV4SettingsReader.h"
#include "Common/Storage/VLQSV4SettingsWriter.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/Time/Clock.h"
#include "tests/Common/Storage/StorageTestSupport.h"
#include "tests/support/StoreLibrary.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using GroupPtr = std::shared_ptr<VLQSSnippetGroup>;

const QString kDevice = QStringLiteral("11111111-2222-3333-4444-555555555555");
// Sorts after kDevice, so a QVariantMap visits it second; the rebasing test counts on that order
// for its 10 and 15.
const QString kOther = QStringLiteral("99999999-8888-7777-6666-555555555555");
// Has no fraction of a second, as an XML property list date cannot carry one; the date text in the
// written file is compared exactly.
const QDateTime kNow(QDate(2024, 3, 6), QTime(5, 0, 7), Qt::UTC);

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

// groups and settings turn "not given" into an empty value, so a test cannot tell the two apart
// there; statistics stays optional and keeps the difference.
struct ReadResult
{
    QList<GroupPtr> groups;
    QVariantMap settings;
    std::optional<QVariantMap> statistics;
    platform::Error error;
};

// The results come back through references to locals, so the callback has to run before
// processFileWrappers returns. The count catches a reader that reports twice, or not at all, for
// one file. isDefaults adds the is_defaults entry, which lets a file without an import date
// through.
ReadResult readFile(const QByteArray &data, bool isDefaults = false)
{
    QVariantMap wrappers {{kVLQSV4BlobName, data}};
    if (isDefaults)
        wrappers.insert(QStringLiteral("is_defaults"), true);
    ReadResult result;
    int calls = 0;
    VLQSSettingsReader().processFileWrappers(
        wrappers, [&](const auto &groups, const auto &settings, const auto &statistics, const platform::Error &error) {
            ++calls;
            result.groups = groups.value_or(QList<GroupPtr>());
            result.settings = settings.value_or(QVariantMap());
            result.statistics = statistics;
            result.error = error;
        });
    EXPECT_EQ(calls, 1);
    return result;
}

// Both snippet counts come first, then both character counts: dayRecord(4, 6, 40, 70) means
// snippets 4 to 6 and characters 40 to 70.
QVariantMap dayRecord(qint64 startSnippets, qint64 endSnippets, qint64 startCharacters, qint64 endCharacters)
{
    return {{QStringLiteral("startSnippetCount"), startSnippets}, {QStringLiteral("endSnippetCount"), endSnippets},
        {QStringLiteral("startCharactersSaved"), startCharacters},
        {QStringLiteral("endCharactersSaved"), endCharacters}};
}

class VLQSV4SettingsTest : public ::testing::Test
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
        // Replaces what the test installed with an empty library, since the store is shared with
        // the next test.
        install({}, QVariantMap(), std::nullopt);
        VLQSStatsController::setDeviceIdentifierSourceForTesting({});
        platform::Clock::setNowForTesting(QDateTime());
        // Reading a file can change this global mode; ReadsAFileThatPlistlibWrote leaves it at
        // true.
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);
    }

    static void install(
        const QList<GroupPtr> &groups, const QVariantMap &settings, const std::optional<QVariantMap> &statistics)
    {
        qstest::installLibrary(*store(), groups, settings, qstest::MarkLoaded::No, statistics);
    }

    // Runs the writer inside the store's exclusive() and takes the blob out by reference. When the
    // blob has nothing under kVLQSV4BlobName the caller gets empty bytes, so a failed write shows
    // as an empty result and the reason has to be read from error.
    static QByteArray write(bool shared, platform::Error *error = nullptr)
    {
        QVariantMap blob;
        store()->exclusive([&] { blob = VLQSV4SettingsWriter::v4BlobForSettings(*store(), error, shared); });
        return blob.value(kVLQSV4BlobName).toByteArray();
    }

    // Two groups, the second excluded from expanding; one used snippet.
    void makeLibrary()
    {
        for (const char *name : {"Work", "Private"}) {
            auto group = VLQSSnippetGroup::create();
            group->setName(QString::fromLatin1(name));
            for (int i = 0; i < 2; ++i) {
                auto snippet = VLQSSnippet::create();
                snippet->setAbbreviation(QStringLiteral("%1%2").arg(QString::fromLatin1(name).toLower()).arg(i));
                // Gives work0, work1, private0 and private1. In the text below, the closing %- is
                // no place marker for arg(), so it stays in the snippet.
                snippet->setPlainText(QStringLiteral("text %1%-").arg(i));
                snippet->setLabel(QStringLiteral("label"));
                snippet->setGroup(group);
                group->addSnippet(snippet);
            }
            m_groups.append(group);
        }
        // work0 is the one used snippet. Its count of 6 and its date are repeated in the
        // statistics tables below, so the snippet and the tables agree.
        auto used = m_groups[0]->snippets()[0];
        used->setUseCount(6);
        used->setLastUsed(QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC));
        // The settings differ in where they may go: PlaySound, IgnoreCase and AutoCaps are shared,
        // SortOrder is not, and groupsQS5 goes into neither variant. Listing Private under
        // iOSNonExpandingGroups keeps that group out of the shared file.
        const QVariantMap settings {{QStringLiteral("PlaySound"), true}, {QStringLiteral("IgnoreCase"), false},
            {QStringLiteral("SortOrder"), QStringLiteral("label")}, {QStringLiteral("AutoCaps"), true},
            {QStringLiteral("iOSNonExpandingGroups"), QVariantList {m_groups[1]->UIDString()}},
            {QStringLiteral("groupsQS5"), QVariantList()}};
        // The day records already form a running sequence, 0 to 4 then 4 to 6 snippets and 0 to 40
        // then 40 to 70 characters, so rebasing has nothing to change and the round trip can give
        // the same bytes.
        QVariantMap mine {{QStringLiteral("DeviceName"), QStringLiteral("Mine")},
            {QStringLiteral("DeviceStats"),
                QVariantMap {{QStringLiteral("2024-03-01"), dayRecord(0, 4, 0, 40)},
                    {QStringLiteral("2024-03-02"), dayRecord(4, 6, 40, 70)}}},
            {QStringLiteral("SnippetUseCount"), QVariantMap {{used->UIDString(), 6}}},
            {QStringLiteral("SnippetLastUsed"), QVariantMap {{used->UIDString(), used->lastUsed()}}}};
        install(m_groups, settings, QVariantMap {{kDevice, mine}});
    }

    QList<GroupPtr> m_groups;
};

TEST_F(VLQSV4SettingsTest, FullVariantIsReadByPlistlibAndRoundTripsByteForByte)
{
    makeLibrary();
    platform::Error error;
    const QByteArray first = write(false, &error);
    ASSERT_TRUE(error.isNull());
    ASSERT_FALSE(first.isEmpty());

    const QJsonObject file = qstest::parsedByPlistlib({{kVLQSV4BlobName, first}}).value(kVLQSV4BlobName).toObject();
    EXPECT_EQ(file.value(QStringLiteral("groupsQS2")).toArray().size(), 2);
    const QJsonArray snippets = file.value(QStringLiteral("snippetsQS2")).toArray();
    ASSERT_EQ(snippets.size(), 4);
    EXPECT_EQ(snippets[0].toObject().value(QStringLiteral("useCount")).toInt(), 6);
    EXPECT_EQ(snippets[0].toObject().value(QStringLiteral("abbreviation")).toString(), QStringLiteral("work0"));
    EXPECT_FALSE(file.contains(QStringLiteral("groupsQS5")));
    // makeLibrary sets no such entry; the value is the time of the pinned clock. With a running
    // clock two writes could differ by this date alone.
    EXPECT_EQ(file.value(QStringLiteral("Snippets Imported")).toObject().value(QStringLiteral("$date")).toString(),
        QStringLiteral("2024-03-06T05:00:07"));
    const QJsonObject mine = file.value(QStringLiteral("Statistics")).toObject().value(kDevice).toObject();
    EXPECT_EQ(mine.value(QStringLiteral("DeviceName")).toString(), QStringLiteral("Mine"));
    // Use counts travel in the snippet records, so this table stays out of the file and the reader
    // builds it again from those records.
    EXPECT_FALSE(mine.contains(QStringLiteral("SnippetUseCount")));

    const ReadResult read = readFile(first);
    ASSERT_TRUE(read.error.isNull()) << read.error.description().toStdString();
    ASSERT_EQ(read.groups.size(), 2);
    EXPECT_EQ(read.groups[0]->snippets()[0]->useCount(), 6u);
    EXPECT_FALSE(read.settings.contains(QStringLiteral("Snippets Imported")));
    // Replaces the original library with what was read, so the next write works only from what
    // came through the file and anything the reader lost or changed shows as a difference in the
    // bytes.
    install(read.groups, read.settings, read.statistics);
    const QByteArray second = write(false);
    EXPECT_EQ(QString::fromUtf8(second), QString::fromUtf8(first));

    const ReadResult again = readFile(second);
    install(again.groups, again.settings, again.statistics);
    EXPECT_EQ(write(false), second);
}

TEST_F(VLQSV4SettingsTest, SharedVariantCarriesOnlyWhatIsShared)
{
    makeLibrary();
    const QJsonObject file
        = qstest::parsedByPlistlib({{kVLQSV4BlobName, write(true)}}).value(kVLQSV4BlobName).toObject();
    QStringList keys = file.keys();
    keys.sort();
    // Sharing adds the two version entries and leaves out SortOrder. Statistics and the list of
    // non-expanding groups still go along, though the group named in that list does not.
    EXPECT_EQ(keys,
        (QStringList {QStringLiteral("AutoCaps"), QStringLiteral("IgnoreCase"), QStringLiteral("PlaySound"),
            QStringLiteral("SharedDataMinVersionToAccess"), QStringLiteral("SharedDataVersion"),
            QStringLiteral("Snippets Imported"), QStringLiteral("Statistics"), QStringLiteral("groupsQS2"),
            QStringLiteral("iOSNonExpandingGroups"), QStringLiteral("snippetsQS2")}));
    EXPECT_EQ(file.value(QStringLiteral("SharedDataVersion")).toInt(), 2);
    const QJsonArray groups = file.value(QStringLiteral("groupsQS2")).toArray();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Work"));
    const QJsonArray snippets = file.value(QStringLiteral("snippetsQS2")).toArray();
    ASSERT_EQ(snippets.size(), 2);
    QStringList snippetKeys = snippets[0].toObject().keys();
    for (const QString &key : snippetKeys)
        EXPECT_TRUE(VLQSSnippet::keysToShare().contains(key)) << key.toStdString();
    EXPECT_FALSE(snippetKeys.contains(QStringLiteral("useCount")));
}

TEST_F(VLQSV4SettingsTest, ReadsAFileThatPlistlibWrote)
{
    // The file has loose ends: U has two records and is listed by both groups, MISSING and GONE
    // point at nothing, and the snippet whose UID ends in 9 is in no group. The last-used day is
    // count + 1, which keeps the date valid for a count of 0.
    const qstest::ProcessResult run = qstest::runPython(QStringLiteral(R"(
import plistlib, sys, datetime
A, B = 'AAAAAAAA-0000-0000-0000-00000000000A', 'BBBBBBBB-0000-0000-0000-00000000000B'
U, V = '5A000000-0000-0000-0000-000000000001', '5A000000-0000-0000-0000-000000000002'
ME, OTHER = '11111111-2222-3333-4444-555555555555', '99999999-8888-7777-6666-555555555555'
def snippet(uid, abbreviation, text, count):
    return {'abbreviation': abbreviation, 'plainText': text, 'uuidString': uid, 'snippetType': 0,
            'abbreviationMode': 0, 'useCount': count, 'lastUsed': datetime.datetime(2024, 1, count + 1)}
sys.stdout.buffer.write(plistlib.dumps({
    'Snippets Imported': datetime.datetime(2023, 5, 6), 'PlaySound': False, 'lastSynced': 'x',
    'iOSNonExpandingGroups': [B, 'GONE'],
    'groupsQS2': [{'name': 'A', 'uuidString': A, 'snippetUUIDs': [U, 'MISSING']},
                  {'name': 'B', 'uuidString': B, 'snippetUUIDs': [U, V]}],
    'snippetsQS2': [snippet(U, 'first', 'one', 2), snippet(U, 'second', 'two', 3), snippet(V, 'third', 'three', 0),
                    snippet('5A000000-0000-0000-0000-000000000009', 'orphan', 'nobody', 1)],
    'Statistics': {ME: {'DeviceName': 'Mine', 'DeviceStats': {'2024-01-01': {'startSnippetCount': 100, 'endSnippetCount': 104,
                                                                               'startCharactersSaved': 1000, 'endCharactersSaved': 1040},
                                                                '2024-01-02': {'startSnippetCount': 9, 'endSnippetCount': 5}}},
                   OTHER: {'DeviceName': 'Other', 'DeviceStats': {'2024-01-01': {'startSnippetCount': 3, 'endSnippetCount': 10}}}},
}))
)"));
    ASSERT_TRUE(run.ok()) << run.err.toStdString();
    const ReadResult read = readFile(run.out);
    ASSERT_TRUE(read.error.isNull()) << read.error.description().toStdString();
    ASSERT_EQ(read.groups.size(), 2);
    const auto a = read.groups[0]->snippets();
    const auto b = read.groups[1]->snippets();
    // A lists U and MISSING; a UID without a record is passed over and does not fail the read.
    ASSERT_EQ(a.size(), 1);
    ASSERT_EQ(b.size(), 2);
    EXPECT_EQ(a[0]->abbreviation(), QStringLiteral("first"));
    EXPECT_EQ(a[0]->useCount(), 2u);
    // The second record of U goes to B under a UID of its own.
    EXPECT_EQ(b[0]->abbreviation(), QStringLiteral("second"));
    EXPECT_NE(b[0]->UIDString(), a[0]->UIDString());
    EXPECT_EQ(b[1]->abbreviation(), QStringLiteral("third"));
    EXPECT_EQ(read.groups[1]->cleanFromTrans(), 1);

    EXPECT_EQ(read.settings.value(QStringLiteral("PlaySound")), false);
    EXPECT_FALSE(read.settings.contains(QStringLiteral("lastSynced")));
    EXPECT_FALSE(read.settings.contains(QStringLiteral("groupsQS2")));
    EXPECT_FALSE(read.settings.contains(QStringLiteral("Statistics")));
    // GONE matches no group in the file, so it is taken out of the list while the UID of B stays.
    EXPECT_EQ(read.settings.value(QStringLiteral("iOSNonExpandingGroups")).toList(),
        QVariantList {QStringLiteral("BBBBBBBB-0000-0000-0000-00000000000B")});
    // The file has no IgnoreCase entry, and the global mode is on after reading it.
    EXPECT_TRUE(VLQSSnippet::globalAbbreviationModeIgnoresCase());

    ASSERT_TRUE(read.statistics);
    const QVariantMap mine = read.statistics->value(kDevice).toMap();
    // The table is made from the snippet records and filed under this device. V has a count of 0
    // and gets no entry, which leaves the counts 2, 3 and 1.
    EXPECT_EQ(mine.value(QStringLiteral("SnippetUseCount")).toMap().value(a[0]->UIDString()).toLongLong(), 2);
    EXPECT_EQ(mine.value(QStringLiteral("SnippetUseCount")).toMap().size(), 3); // U, U+ and the orphan
    // Day records become a running sequence; a record whose end is below its start adds nothing.
    const QVariantMap second
        = mine.value(QStringLiteral("DeviceStats")).toMap().value(QStringLiteral("2024-01-02")).toMap();
    // 1 January adds 104 - 100 = 4 and becomes 0 to 4; 2 January runs from 9 down to 5, so it both
    // starts and ends at 4.
    EXPECT_EQ(second.value(QStringLiteral("startSnippetCount")).toULongLong(), 4u);
    EXPECT_EQ(second.value(QStringLiteral("endSnippetCount")).toULongLong(), 4u);
    const QVariantMap usage = read.statistics->value(QStringLiteral("Usage")).toMap();
    // This device's totals are what its days add up to, 4 snippets and 1040 - 1000 = 40
    // characters; the 10 - 3 = 7 of the other device are kept apart.
    EXPECT_EQ(usage.value(QStringLiteral("MySnippetCount")).toULongLong(), 4u);
    EXPECT_EQ(usage.value(QStringLiteral("MyCharsSaved")).toULongLong(), 40u);
    EXPECT_EQ(usage.value(QStringLiteral("OtherHostSnippetCount")).toULongLong(), 7u);
}

// What XML cannot carry fails the write with the writer's error instead of making a file nothing reads.
TEST_F(VLQSV4SettingsTest, WriterErrorFailsTheWrite)
{
    makeLibrary();
    // XML 1.0 does not allow U+0001, not even as a character reference.
    m_groups[0]->snippets()[1]->setPlainText(QStringLiteral("bell \u0001"));
    // Rebasing rewrites the statistics it is given, as
    // StatisticsOfSeveralDevicesAreRebasedIntoOneSequence shows, so this copy is needed to see
    // that a failed write leaves those in the store as they were.
    const std::optional<QVariantMap> statistics = store()->statistics();
    platform::Error error;
    EXPECT_TRUE(write(false, &error).isEmpty());
    EXPECT_EQ(error.domain(), QStringLiteral("com.veltoworks.QSSnippetsSettings"));
    // The text gives the path to the bad value: the list, the position in it and the field.
    // Snippet 1 of the first group is also record 1 of the list.
    EXPECT_TRUE(error.description().contains(QStringLiteral("snippetsQS2/1/plainText")))
        << error.description().toStdString();
    EXPECT_EQ(store()->statistics(), statistics);
}

TEST_F(VLQSV4SettingsTest, ReaderErrors)
{
    const auto file = [](const QVariantMap &content) { return platform::PropertyList::writeXml(content); };
    const QVariantMap groups {
        {QStringLiteral("groupsQS2"), QVariantList {QVariantMap {{QStringLiteral("name"), QStringLiteral("G")}}}},
        {QStringLiteral("snippetsQS2"), QVariantList()}};
    // Without Snippets Imported the file is refused with code 6, unless the wrappers mark it as
    // defaults.
    EXPECT_EQ(readFile(file(groups)).error.code(), 6);
    EXPECT_TRUE(readFile(file(groups), true).error.isNull());

    const QVariantMap imported {{QStringLiteral("Snippets Imported"), kNow}};
    // With the date but without the two lists the code is 3. Empty lists are enough to pass: an
    // empty library is valid, a missing one is not.
    EXPECT_EQ(readFile(file(imported)).error.code(), 3);
    QVariantMap empty = imported;
    empty.insert(QStringLiteral("groupsQS2"), QVariantList());
    empty.insert(QStringLiteral("snippetsQS2"), QVariantList());
    const ReadResult emptyLibrary = readFile(file(empty));
    EXPECT_TRUE(emptyLibrary.error.isNull());
    EXPECT_TRUE(emptyLibrary.groups.isEmpty());

    // Bytes that do not parse and no bytes at all end in the same code.
    EXPECT_EQ(readFile(QByteArray("garbage")).error.code(), 12);
    EXPECT_EQ(readFile(QByteArray()).error.code(), 12);
}

TEST_F(VLQSV4SettingsTest, StatisticsOfSeveralDevicesAreRebasedIntoOneSequence)
{
    const auto device = [](qint64 start, qint64 end) {
        return QVariant(QVariantMap {
            {QStringLiteral("DeviceStats"), QVariantMap {{QStringLiteral("2024-01-01"), dayRecord(start, end, 0, 0)}}},
            {QStringLiteral("SnippetUseCount"), QVariantMap()}});
    };
    std::optional<QVariantMap> single
        = QVariantMap {{kDevice, device(0, 10)}, {QStringLiteral("Usage"), QVariantMap()}};
    const auto one = VLQSV4SettingsWriter::v4StatisticsFrom(single);
    ASSERT_TRUE(one);
    // The Usage entry is left out of what is written; the reader works out a new one from the day
    // records.
    EXPECT_EQ(one->keys(), QStringList {kDevice});
    EXPECT_FALSE(one->value(kDevice).toMap().contains(QStringLiteral("SnippetUseCount")));

    // Both devices count from 0 on the same day. Rebasing puts them end to end, 0 to 10 and then
    // 10 + 0 to 10 + 5 = 15, so each keeps the number of snippets it added.
    std::optional<QVariantMap> two = QVariantMap {{kDevice, device(0, 10)}, {kOther, device(0, 5)}};
    const auto rebased = VLQSV4SettingsWriter::v4StatisticsFrom(two);
    ASSERT_TRUE(rebased);
    const auto record = [](const QVariantMap &statistics, const QString &key) {
        return statistics.value(key)
            .toMap()
            .value(QStringLiteral("DeviceStats"))
            .toMap()
            .value(QStringLiteral("2024-01-01"))
            .toMap();
    };
    EXPECT_EQ(record(*rebased, kDevice).value(QStringLiteral("endSnippetCount")).toULongLong(), 10u);
    EXPECT_EQ(record(*rebased, kOther).value(QStringLiteral("startSnippetCount")).toULongLong(), 10u);
    EXPECT_EQ(record(*rebased, kOther).value(QStringLiteral("endSnippetCount")).toULongLong(), 15u);
    // The argument is changed as well: after the call the caller's own map holds the rebased
    // records.
    EXPECT_EQ(record(*two, kOther).value(QStringLiteral("endSnippetCount")).toULongLong(), 15u);
    // Rebasing again changes nothing.
    EXPECT_EQ(VLQSV4SettingsWriter::v4StatisticsFrom(two), rebased);

    std::optional<QVariantMap> none;
    EXPECT_FALSE(VLQSV4SettingsWriter::v4StatisticsFrom(none));
    std::optional<QVariantMap> noDays
        = QVariantMap {{kDevice, QVariantMap {{QStringLiteral("DeviceName"), QStringLiteral("x")}}}};
    // A device with a name but no day records leaves nothing to write, which gives the same result
    // as having no statistics.
    EXPECT_FALSE(VLQSV4SettingsWriter::v4StatisticsFrom(noDays));
}

TEST_F(VLQSV4SettingsTest, SharedBasicSettings)
{
    const QVariantMap shared = VLQSV4SettingsWriter::sharedBasicSettings(
        {{QStringLiteral("PlaySound"), true}, {QStringLiteral("SortOrder"), QStringLiteral("label")},
            {QStringLiteral("KeyboardClicks"), false}, {QStringLiteral("expanderExceptionApps"), QVariantList()}});
    // KeyboardClicks is false and still goes along, so a setting is chosen by its key and not by
    // its value. SortOrder and expanderExceptionApps are dropped, and the two version entries are
    // added.
    EXPECT_EQ(shared,
        (QVariantMap {{QStringLiteral("PlaySound"), true}, {QStringLiteral("KeyboardClicks"), false},
            {QStringLiteral("SharedDataVersion"), qint64(2)},
            {QStringLiteral("SharedDataMinVersionToAccess"), qint64(2)}}));
}

} // namespace

// Which record each group listing takes when snippet UIDs repeat. Records are "uid:abbreviation" (use count = their
// position + 1); groups list UIDs. A result names each group's snippets as abbreviation=UID, with * for a new UID
// and its use count after /.
TEST_F(VLQSV4SettingsTest, DuplicateSnippetUIDsGoToListingsInRecordOrder)
{
    struct Case
    {
        const char *name;
        QStringList records;
        QList<QStringList> groups;
        QString expected;
    };
    // Listings are served in group order, and each takes the next unused record of its UID. In
    // "interleaved" the first group takes b for Y and a for X, the first records of each, which
    // keep their UIDs. The second group gets c for X and d for Y, both under new UIDs, and its
    // last Y finds no record left and is dropped. Records that no listing reaches, such as c in
    // "fewer listings than records", do not appear in a group.
    const QList<Case> cases {
        {"one duplicate listed twice", {"X:a", "X:b"}, {{"X", "X"}}, "a=X/1 b=*/2"},
        {"listed across groups", {"X:a", "X:b", "X:c"}, {{"X"}, {"X", "X"}}, "a=X/1 | b=*/2 c=*/3"},
        {"more listings than records", {"X:a", "X:b"}, {{"X", "X", "X"}}, "a=X/1 b=*/2"},
        {"fewer listings than records", {"X:a", "X:b", "X:c"}, {{"X"}, {"X"}}, "a=X/1 | b=*/2"},
        {"interleaved", {"X:a", "Y:b", "X:c", "Y:d"}, {{"Y", "X"}, {"X", "Y", "Y"}}, "b=Y/2 a=X/1 | c=*/3 d=*/4"},
        {"unlisted UID", {"X:a", "X:b"}, {{"Z", "X"}}, "a=X/1"},
        // A UID ending in + is a UID of its own, not the next copy of another.
        {"a UID that ends in +", {"X:a", "X+:b", "X:c"}, {{"X", "X"}, {"X+"}}, "a=X/1 c=*/3 | b=X+/2"},
        {"listing a UID that ends in +", {"X:a", "X:b"}, {{"X+"}, {"X"}}, "a=X/1"},
    };
    for (const Case &c : cases) {
        QVariantList records;
        QStringList uids;
        for (qsizetype i = 0; i < c.records.size(); ++i) {
            const QStringList parts = c.records[i].split(QLatin1Char(':'));
            uids.append(parts[0]);
            // The use count is the position of the record plus 1, so it tells which of several
            // records with the same UID a listing received, even after the UID was replaced.
            records.append(
                QVariantMap {{QStringLiteral("uuidString"), parts[0]}, {QStringLiteral("abbreviation"), parts[1]},
                    {QStringLiteral("plainText"), parts[1]}, {QStringLiteral("useCount"), i + 1}});
        }
        QVariantList groups;
        for (qsizetype i = 0; i < c.groups.size(); ++i)
            groups.append(QVariantMap {{QStringLiteral("name"), QString::number(i)},
                {QStringLiteral("uuidString"), QStringLiteral("G%1").arg(i)},
                {QStringLiteral("snippetUUIDs"), QVariant(c.groups[i])}});
        const ReadResult read
            = readFile(platform::PropertyList::writeXml(QVariantMap {{QStringLiteral("Snippets Imported"), kNow},
                {QStringLiteral("groupsQS2"), groups}, {QStringLiteral("snippetsQS2"), records}}));
        ASSERT_TRUE(read.error.isNull()) << c.name;
        QStringList result;
        // Lives outside the group loop, so a UID has to be unique over the whole library and not
        // just within its group.
        QSet<QString> seen;
        const QVariantMap counts = read.statistics.value_or(QVariantMap())
                                       .value(kDevice)
                                       .toMap()
                                       .value(QStringLiteral("SnippetUseCount"))
                                       .toMap();
        for (const GroupPtr &group : read.groups) {
            QStringList names;
            for (const auto &snippet : group->snippets()) {
                EXPECT_FALSE(seen.contains(snippet->UIDString())) << c.name;
                seen.insert(snippet->UIDString());
                // Statistics go by the UID the snippet now has.
                EXPECT_EQ(counts.value(snippet->UIDString()).toUInt(), snippet->useCount()) << c.name;
                const QString uid = uids.contains(snippet->UIDString()) ? snippet->UIDString() : QStringLiteral("*");
                names.append(QStringLiteral("%1=%2/%3").arg(snippet->abbreviation(), uid).arg(snippet->useCount()));
            }
            // Groups without snippets leave no trace in the result, which is why the last case
            // expects a=X/1 with no separator although its first group comes out empty.
            if (!names.isEmpty())
                result.append(names.join(QLatin1Char(' ')));
        }
        EXPECT_EQ(result.join(QStringLiteral(" | ")), c.expected) << c.name;
    }
}

TEST_F(VLQSV4SettingsTest, WhatXmlCannotCarryIsRemovedOnReadAndTheFileWritesBack)
{
    const QVariantMap record {{QStringLiteral("uuidString"), QStringLiteral("5A000000-0000-0000-0000-000000000001")},
        {QStringLiteral("abbreviation"), qstest::withUnwritable(QStringLiteral("sig"))},
        {QStringLiteral("plainText"), qstest::withUnwritable(QStringLiteral("Regards%-"))},
        {QStringLiteral("label"), qstest::withUnwritable(QStringLiteral("Label"))},
        {QStringLiteral("creationDate"), qstest::unwritableDate()}};
    const QVariantMap group {{QStringLiteral("name"), qstest::withUnwritable(QStringLiteral("Work"))},
        {QStringLiteral("uuidString"), QStringLiteral("AAAAAAAA-0000-0000-0000-00000000000A")},
        {QStringLiteral("snippetUUIDs"), QVariantList {record.value(QStringLiteral("uuidString"))}}};
    // The input is a binary property list, since an XML one could not hold these values and there
    // would be nothing for the reader to remove.
    const ReadResult read = readFile(qstest::binaryWithUnwritable(QVariantMap {
        {QStringLiteral("Snippets Imported"), qstest::unwritableDate()},
        {QStringLiteral("SortOrder"), qstest::withUnwritable(QStringLiteral("label"))},
        {QStringLiteral("groupsQS2"), QVariantList {group}}, {QStringLiteral("snippetsQS2"), QVariantList {record}}}));
    ASSERT_TRUE(read.error.isNull()) << read.error.description().toStdString();
    ASSERT_EQ(read.groups.size(), 1);
    EXPECT_EQ(read.groups[0]->name(), QStringLiteral("Work"));
    ASSERT_EQ(read.groups[0]->snippets().size(), 1);
    const auto snippet = read.groups[0]->snippets()[0];
    EXPECT_EQ(snippet->abbreviation(), QStringLiteral("sig"));
    EXPECT_EQ(snippet->plainText(), QStringLiteral("Regards%-"));
    EXPECT_TRUE(snippet->shouldAbandonDelimiter());
    EXPECT_EQ(snippet->label(), QStringLiteral("Label"));
    // A date too late for the file is moved back to the latest writable one, in the year 9999, and
    // not dropped; the written file is checked for the same date further down.
    EXPECT_EQ(snippet->creationDate().date().year(), 9999);
    EXPECT_EQ(read.settings.value(QStringLiteral("SortOrder")), QStringLiteral("label"));

    // The writer refuses such characters, as WriterErrorFailsTheWrite shows, so a write without an
    // error from this library means that the reader let none of them through.
    install(read.groups, read.settings, read.statistics);
    platform::Error error;
    const QByteArray written = write(false, &error);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    const QJsonObject file = qstest::parsedByPlistlib({{kVLQSV4BlobName, written}}).value(kVLQSV4BlobName).toObject();
    const QJsonObject stored = file.value(QStringLiteral("snippetsQS2")).toArray().at(0).toObject();
    EXPECT_EQ(stored.value(QStringLiteral("abbreviation")).toString(), QStringLiteral("sig"));
    EXPECT_EQ(stored.value(QStringLiteral("plainText")).toString(), QStringLiteral("Regards%-"));
    EXPECT_EQ(stored.value(QStringLiteral("creationDate")).toObject().value(QStringLiteral("$date")).toString(),
        qstest::latestWritableDateText());
    EXPECT_EQ(file.value(QStringLiteral("groupsQS2")).toArray().at(0).toObject().value(QStringLiteral("name")),
        QStringLiteral("Work"));
}
