/*
 * Checks how a snippet library is turned into named property list blobs for saving, and how those
 * blobs are read back. The fixture puts two groups, their listing and statistics for two devices
 * into the shared controller, and each fixture test then asks for blobs under the controller's
 * exclusive access. Passing no info pointer gives a complete package and leaves the marks alone;
 * passing one gives a partial write that reports a mark per item. In those marks a positive
 * transaction number means already saved, zero means not yet saved, and a negative one means
 * written provisionally. The later tests make a save fail and check that the marks survive.
 */
#include "Common/Storage/VLQSSettingsPackageFormat.h"

#include "Common/Storage/VLQSSettingsReader.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsControllerTesting.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Time/Clock.h"
#include "tests/Common/Storage/StorageTestSupport.h"
#include "tests/support/StoreLibrary.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using GroupPtr = std::shared_ptr<VLQSSnippetGroup>;

// Plays the part of the local machine: the fixture returns it as the device identifier, so its
// statistics land under "hoststatistics" and not under a "statistics_" key.
const QString kDevice = QStringLiteral("11111111-2222-3333-4444-555555555555");
// Stands for a second machine, whose numbers are written under "statistics_" plus this identifier
// in a complete package.
const QString kOther = QStringLiteral("99999999-8888-7777-6666-555555555555");

// Must yield the same controller on each call, because install() fills it through one call and
// blobs() reads it through another. State therefore carries over between tests until SetUp
// installs a new library.
std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

// Builds a group with one snippet per abbreviation, in the given order. "sig" gets the text "sig
// text"; an empty list gives a group without snippets, which the writer tests use as their "Home"
// group.
GroupPtr makeGroup(const QString &name, const QStringList &abbreviations)
{
    auto group = VLQSSnippetGroup::create();
    group->setName(name);
    for (const QString &abbreviation : abbreviations) {
        auto snippet = VLQSSnippet::create();
        snippet->setAbbreviation(abbreviation);
        snippet->setPlainText(abbreviation + QStringLiteral(" text"));
        // The link is made from both ends: the snippet learns its group here, and the next call
        // puts it in the group's own list.
        snippet->setGroup(group);
        group->addSnippet(snippet);
    }
    return group;
}

// Produces the name and uuidString pairs that the settings hold under "groupsQS5", in group order.
// The names are copied at the time of the call, so renaming a group afterwards makes a stored
// listing stale, which tests use to force an index write.
QVariantList listingOf(const QList<GroupPtr> &groups)
{
    QVariantList list;
    for (const auto &group : groups)
        list.append(
            QVariantMap {{QStringLiteral("name"), group->name()}, {QStringLiteral("uuidString"), group->UIDString()}});
    return list;
}

// Describes a device with a single day on which snippets go from 0 to 4 and saved characters from
// 0 to 40. The round trip test relies on the gain of 4.
QVariantMap deviceStatistics(const QString &name)
{
    return {{QStringLiteral("DeviceName"), name},
        {QStringLiteral("DeviceStats"),
            QVariantMap {{QStringLiteral("2024-01-01"),
                QVariantMap {{QStringLiteral("startSnippetCount"), 0}, {QStringLiteral("endSnippetCount"), 4},
                    {QStringLiteral("startCharactersSaved"), 0}, {QStringLiteral("endCharactersSaved"), 40}}}}}};
}

class VLQSSettingsPackageFormatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a fixed identifier the writer could not tell that the kDevice entry is the local
        // one, and the expected key names would depend on the machine running the test.
        VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return kDevice; });
        m_groups = {makeGroup(QStringLiteral("Work"), {QStringLiteral("sig"), QStringLiteral("addr")}),
            makeGroup(QStringLiteral("Home"), {})};
        install(m_groups);
    }
    // An empty function removes the override, so the fixed identifier does not leak into tests
    // that run later in the same process.
    void TearDown() override { VLQSStatsController::setDeviceIdentifierSourceForTesting({}); }

    // Stores a listing that matches the groups exactly. That match is what lets an index with a
    // positive mark count as unchanged until a test alters a name or the listing.
    static void install(const QList<GroupPtr> &groups)
    {
        qstest::installLibrary(*store(), groups,
            QVariantMap {{QStringLiteral("PlaySound"), true}, {QStringLiteral("groupsQS5"), listingOf(groups)}},
            qstest::MarkLoaded::No,
            QVariantMap {{kDevice, deviceStatistics(QStringLiteral("Mine"))},
                {kOther, deviceStatistics(QStringLiteral("Other"))},
                {QStringLiteral("Usage"), QVariantMap {{QStringLiteral("MySnippetCount"), 4}}}});
    }

    // Runs the writer inside exclusive() and hands its result out through a captured local, which
    // works because the callback has finished by the time exclusive() returns. A null info asks
    // for the complete package; a pointer to an optional asks for a partial write and is filled on
    // success.
    static QVariantMap blobs(platform::Error *error, std::optional<QVariantMap> *info)
    {
        QVariantMap result;
        store()->exclusive([&] { result = VLQSSettingsPackageFormat::dataBlobsForSettings(*store(), error, info); });
        return result;
    }

    // These are the same objects the controller holds, so tests can set a mark or text here and
    // see what a save did to it.
    QList<GroupPtr> m_groups;
};

TEST(VLQSSettingsPackageFormatNames, TakesNamesApart)
{
    struct Case
    {
        QString name;
        QString uid;
        qint64 transno;
    };
    // The whole name has to match: "group_ABC-12_345.xml" splits into "ABC-12" and 345, and the
    // suffix may be absent or doubled. Lower case identifiers, a non-numeric transaction part, or
    // two names in one string give an empty identifier and 0.
    const QList<Case> groups {
        {QStringLiteral("group_ABC-12_345.xml"), QStringLiteral("ABC-12"), 345},
        {QStringLiteral("group_ABC-12_345"), QStringLiteral("ABC-12"), 345},
        {QStringLiteral("group_ABC_7.xml.xml"), QStringLiteral("ABC"), 7},
        {QStringLiteral("group_abc_7.xml"), QString(), 0},
        {QStringLiteral("group_ABC_x7.xml"), QString(), 0},
        {QStringLiteral("group_ABC_1.xml group_DEF_2.xml"), QString(), 0},
    };
    for (const Case &test : groups) {
        SCOPED_TRACE(test.name.toStdString());
        EXPECT_EQ(VLQSSettingsPackageFormat::uidFromGroupFileName(test.name), test.uid);
        EXPECT_EQ(VLQSSettingsPackageFormat::transnoFromGroupFileName(test.name), test.transno);
    }
    EXPECT_EQ(VLQSSettingsPackageFormat::deviceFromIndexFileName(
                  QStringLiteral("index_") + kDevice + QStringLiteral("_9.xml")),
        kDevice);
    EXPECT_EQ(VLQSSettingsPackageFormat::transnoFromIndexFileName(
                  QStringLiteral("index_") + kDevice + QStringLiteral("_9.xml")),
        9);
    EXPECT_EQ(VLQSSettingsPackageFormat::deviceFromStatisticsName(
                  QStringLiteral("statistics_") + kOther + QStringLiteral(".xml")),
        kOther);
    EXPECT_EQ(VLQSSettingsPackageFormat::deviceFromStatisticsName(QStringLiteral("perHost_") + kOther), kOther);
    EXPECT_TRUE(VLQSSettingsPackageFormat::deviceFromStatisticsName(QStringLiteral("hoststatistics")).isNull());

    // Transaction numbers are seconds shifted left by three, leaving room for 0 to 7 in the low
    // bits. If the clock ticks once between the two calls, the number can reach 8(s+1)+7 = 8s+15,
    // hence the upper bound of 15 above the earlier value.
    const qint64 before = VLQSSettingsPackageFormat::secondsSinceReferenceDate(platform::Clock::now()) << 3;
    const qint64 number = VLQSSettingsPackageFormat::transactionNumber();
    EXPECT_GE(number, before);
    EXPECT_LE(number, before + 15);
}

TEST(VLQSSettingsPackageFormatNames, ComparesGroupLists)
{
    const auto entry = [](const char *name, const char *uid) {
        return QVariant(QVariantMap {{QStringLiteral("name"), QString::fromLatin1(name)},
            {QStringLiteral("uuidString"), QString::fromLatin1(uid)}});
    };
    const QVariantList list {entry("A", "1"), entry("B", "2")};
    EXPECT_TRUE(VLQSSettingsPackageFormat::groupInfoIsEqualToGroupInfo(list, list));
    // Two empty lists count as different on purpose of the index: an empty library would otherwise
    // look unchanged. The empty library test below depends on this.
    EXPECT_FALSE(VLQSSettingsPackageFormat::groupInfoIsEqualToGroupInfo({}, {}));
    EXPECT_FALSE(VLQSSettingsPackageFormat::groupInfoIsEqualToGroupInfo(list, {entry("A", "1")}));
    EXPECT_FALSE(VLQSSettingsPackageFormat::groupInfoIsEqualToGroupInfo(list, {entry("A", "1"), entry("C", "2")}));
    // Order matters, so moving a group is enough to make the listing differ.
    EXPECT_FALSE(VLQSSettingsPackageFormat::groupInfoIsEqualToGroupInfo(list, {entry("B", "2"), entry("A", "1")}));
}

TEST_F(VLQSSettingsPackageFormatTest, CompletePackageIsReadByPlistlib)
{
    platform::Error error;
    const QVariantMap result = blobs(&error, nullptr);
    ASSERT_TRUE(error.isNull());
    const QString work = QStringLiteral("group_") + m_groups[0]->UIDString();
    const QString home = QStringLiteral("group_") + m_groups[1]->UIDString();
    const QString other = QStringLiteral("statistics_") + kOther;
    QStringList expected {work, home, QStringLiteral("hoststatistics"), QStringLiteral("index"), other};
    // QVariantMap returns its keys in ascending order, and the group identifiers are not known
    // beforehand, so the expected list has to be sorted too.
    expected.sort();
    EXPECT_EQ(result.keys(), expected);
    // A complete package is a copy, not a save, so the group keeps its zero mark even though its
    // blob was produced.
    EXPECT_EQ(m_groups[0]->cleanFromTrans(), 0);

    const QJsonObject parsed = qstest::parsedByPlistlib(result);
    const QJsonObject index = parsed.value(QStringLiteral("index")).toObject();
    EXPECT_EQ(index.value(QStringLiteral("PlaySound")).toBool(), true);
    const QJsonArray listing = index.value(QStringLiteral("groupsQS5")).toArray();
    ASSERT_EQ(listing.size(), 2);
    EXPECT_EQ(listing[1].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Home"));
    const QJsonObject group = parsed.value(work).toObject();
    EXPECT_EQ(group.value(QStringLiteral("uuidString")).toString(), m_groups[0]->UIDString());
    const QJsonArray snippets = group.value(QStringLiteral("snippetPlists")).toArray();
    ASSERT_EQ(snippets.size(), 2);
    EXPECT_EQ(snippets[1].toObject().value(QStringLiteral("abbreviation")).toString(), QStringLiteral("addr"));
    EXPECT_FALSE(snippets[0].toObject().contains(QStringLiteral("useCount")));
    EXPECT_EQ(parsed.value(other).toObject().value(QStringLiteral("DeviceName")).toString(), QStringLiteral("Other"));
    EXPECT_FALSE(parsed.value(QStringLiteral("hoststatistics")).toObject().contains(QStringLiteral("MySnippetCount")));
}

TEST_F(VLQSSettingsPackageFormatTest, WrittenPackageReadsBack)
{
    platform::Error error;
    QVariantMap wrappers;
    const QVariantMap written = blobs(&error, nullptr);
    // The writer's group keys carry no transaction number, while the reader takes it from the
    // name. "group_X" therefore becomes "group_X_42"; the other keys go in unchanged.
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        wrappers.insert(
            it.key().startsWith(QStringLiteral("group_")) ? it.key() + QStringLiteral("_42") : it.key(), it.value());

    std::optional<QList<GroupPtr>> groups;
    std::optional<QVariantMap> settings;
    std::optional<QVariantMap> statistics;
    VLQSSettingsReader().processFileWrappers(
        wrappers, [&](const auto &g, const auto &s, const auto &st, const auto &e) {
            groups = g;
            settings = s;
            statistics = st;
            error = e;
        });
    ASSERT_TRUE(error.isNull());
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2);
    for (int i = 0; i < 2; ++i) {
        // Compared as written: the XML form keeps whole seconds of the dates.
        EXPECT_EQ(platform::PropertyList::writeXml(groups->at(i)->plistWithSnippets()),
            platform::PropertyList::writeXml(m_groups[i]->plistWithSnippets()));
        // The 42 added to the key comes back as a positive mark, so a freshly read group counts as
        // saved.
        EXPECT_EQ(groups->at(i)->cleanFromTrans(), 42);
    }
    EXPECT_EQ(settings->value(QStringLiteral("groupsQS5")), listingOf(m_groups));
    EXPECT_EQ(settings->value(QStringLiteral("PlaySound")), true);
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->value(kOther).toMap().value(QStringLiteral("DeviceName")), QStringLiteral("Other"));
    // Matches the gain of the other device alone, 4 - 0 = 4. Counting the local device as well
    // would give 8.
    EXPECT_EQ(
        statistics->value(QStringLiteral("Usage")).toMap().value(QStringLiteral("OtherHostSnippetCount")).toULongLong(),
        4u);
}

TEST_F(VLQSSettingsPackageFormatTest, PartialWriteMarksOnlyWhatChanged)
{
    // Sets up a mixed state: the first group, the index and the statistics are already saved,
    // while the second group still has its zero mark.
    m_groups[0]->setCleanFromTrans(5);
    VLQSSnippetsControllerTesting::setIndexCleanFrom(*store(), 7);
    VLQSSnippetsControllerTesting::setStatisticsClean(*store(), 1);
    platform::Error error;
    std::optional<QVariantMap> info;
    QVariantMap result = blobs(&error, &info);
    ASSERT_TRUE(error.isNull());
    ASSERT_TRUE(info);
    const qint64 provisional = info->value(QStringLiteral("provisionalTransNo")).toLongLong();
    EXPECT_GT(provisional, 0);
    EXPECT_EQ(info->value(QStringLiteral("group_") + m_groups[0]->UIDString()).toLongLong(), 5);
    // With a provisional number P, the info map reports 5 for the untouched group and -P for the
    // one written now. The group object receives the same negative mark.
    EXPECT_EQ(info->value(QStringLiteral("group_") + m_groups[1]->UIDString()).toLongLong(), -provisional);
    EXPECT_EQ(m_groups[1]->cleanFromTrans(), -provisional);
    EXPECT_EQ(info->value(QStringLiteral("index")).toLongLong(), 7);
    EXPECT_EQ(info->value(QStringLiteral("hoststatistics")).toLongLong(), 1);
    EXPECT_FALSE(result.contains(QStringLiteral("statistics_") + kOther));
    // Only the changed group is rebuilt; the clean one keeps its key with a null blob.
    const QString cleanKey = QStringLiteral("group_") + m_groups[0]->UIDString();
    ASSERT_TRUE(result.contains(cleanKey));
    EXPECT_TRUE(result.value(cleanKey).toByteArray().isNull());
    EXPECT_FALSE(result.value(QStringLiteral("group_") + m_groups[1]->UIDString()).toByteArray().isEmpty());

    // A new name alone makes the lists differ, so the index is written.
    m_groups[0]->setName(QStringLiteral("Office"));
    // The statistics mark is a flag and not a transaction number: clean statistics report 1, while
    // resetting it to 0 makes the next save write them and report -1.
    VLQSSnippetsControllerTesting::setStatisticsClean(*store(), 0);
    result = blobs(&error, &info);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value(QStringLiteral("index")).toLongLong(),
        -info->value(QStringLiteral("provisionalTransNo")).toLongLong());
    EXPECT_EQ(store()->indexCleanFrom(), info->value(QStringLiteral("index")).toLongLong());
    EXPECT_EQ(info->value(QStringLiteral("hoststatistics")).toLongLong(), -1);
}

TEST_F(VLQSSettingsPackageFormatTest, EmptyLibraryAlwaysWritesItsIndex)
{
    install({});
    VLQSSnippetsControllerTesting::setIndexCleanFrom(*store(), 3);
    platform::Error error;
    std::optional<QVariantMap> info;
    const QVariantMap result = blobs(&error, &info);
    ASSERT_TRUE(info);
    // The index was marked saved at 3, yet it is written again with a negative mark, since two
    // empty listings never compare as equal.
    EXPECT_LT(info->value(QStringLiteral("index")).toLongLong(), 0);
    const QJsonObject parsed = qstest::parsedByPlistlib(result);
    EXPECT_TRUE(
        parsed.value(QStringLiteral("index")).toObject().value(QStringLiteral("groupsQS5")).toArray().isEmpty());
}

TEST_F(VLQSSettingsPackageFormatTest, GroupThatCannotBeWrittenFailsTheSave)
{
    m_groups[0]->setCleanFromTrans(5);
    VLQSSnippetsControllerTesting::setIndexCleanFrom(*store(), 7);
    auto bad = VLQSSnippet::create();
    bad->setAbbreviation(QStringLiteral("bad"));
    // An invalid date has no property list form, so the group holding it cannot be written.
    bad->setExtraInfo(QVariantMap {{QStringLiteral("when"), QDateTime()}});
    bad->setGroup(m_groups[1]);
    m_groups[1]->addSnippet(bad);
    auto last = makeGroup(QStringLiteral("Last"), {QStringLiteral("z")});
    // The unsaved group "Last" stands before the failing one, so the save gets past it before it
    // fails. Its mark must still be 0 afterwards, or its changes would be taken for written.
    install({m_groups[0], last, m_groups[1]});

    platform::Error error;
    std::optional<QVariantMap> info;
    const QVariantMap result = blobs(&error, &info);
    EXPECT_EQ(error.domain(), QStringLiteral("com.veltoworks.QSSnippetsSettings"));
    EXPECT_EQ(error.code(), 2);
    EXPECT_FALSE(info);
    EXPECT_FALSE(result.contains(QStringLiteral("index")));
    EXPECT_EQ(m_groups[0]->cleanFromTrans(), 5);
    EXPECT_EQ(last->cleanFromTrans(), 0);
    EXPECT_EQ(m_groups[1]->cleanFromTrans(), 0);
    EXPECT_EQ(store()->indexCleanFrom(), 7);
}

// What XML cannot carry fails the save with the writer's error, naming the value, and leaves every mark as it was.
TEST_F(VLQSSettingsPackageFormatTest, WriterErrorFailsTheSaveAndKeepsTheMarks)
{
    // Negative marks still count as unsaved, so both groups are written again. The two values
    // differ to show that each group gets its own mark back and not a shared one.
    m_groups[0]->setCleanFromTrans(-3);
    m_groups[1]->setCleanFromTrans(-4);
    VLQSSnippetsControllerTesting::setIndexCleanFrom(*store(), 7);
    VLQSSnippetsControllerTesting::setStatisticsClean(*store(), -1);
    const auto expectMarksKept = [&](const char *what) {
        EXPECT_EQ(m_groups[0]->cleanFromTrans(), -3) << what;
        EXPECT_EQ(m_groups[1]->cleanFromTrans(), -4) << what;
        EXPECT_EQ(store()->indexCleanFrom(), 7) << what;
        EXPECT_EQ(store()->statisticsClean(), -1) << what;
    };

    m_groups[1]->addSnippet(VLQSSnippet::create());
    // XML 1.0 does not allow U+0001. "Home" starts without snippets, so this one has index 0,
    // which gives the path "snippetPlists/0/plainText" expected in the message.
    m_groups[1]->snippets().last()->setPlainText(QStringLiteral("bell \u0001"));
    platform::Error error;
    std::optional<QVariantMap> info;
    EXPECT_FALSE(blobs(&error, &info).contains(QStringLiteral("index")));
    EXPECT_FALSE(info);
    EXPECT_EQ(error.domain(), QStringLiteral("com.veltoworks.QSSnippetsSettings"));
    EXPECT_EQ(error.code(), 2);
    EXPECT_TRUE(error.description().contains(QStringLiteral("snippetPlists/0/plainText")))
        << error.description().toStdString();
    EXPECT_TRUE(error.description().contains(QStringLiteral("U+0001"))) << error.description().toStdString();
    // The save reports its own domain and code, and keeps the property list writer's error inside
    // as the underlying one.
    EXPECT_EQ(error.userInfo().value(platform::Error::UnderlyingErrorKey).value<platform::Error>().domain(),
        QStringLiteral("PropertyListError"));
    expectMarksKept("group");

    // The index fails after the groups are marked, and after the changed listing cleared its own mark.
    m_groups[1]->snippets().last()->setPlainText(QStringLiteral("bell"));
    m_groups[1]->setName(QStringLiteral("Renamed"));
    // The listing is stored while the group is called "Renamed", and the name is then set back.
    // Stored and current listings now differ, so the index must be written despite its mark of 7,
    // and the U+FFFF in its settings makes that fail.
    store()->exclusive([&] {
        store()->setSettings(QVariantMap {{QStringLiteral("Signature"), QStringLiteral("\uFFFF")},
            {QStringLiteral("groupsQS5"), listingOf(m_groups)}});
    });
    m_groups[1]->setName(QStringLiteral("Home"));
    // Clears the first failure, so the code and description checked next can come only from the
    // second save.
    error = {};
    EXPECT_FALSE(blobs(&error, &info).contains(QStringLiteral("index")));
    EXPECT_FALSE(info);
    EXPECT_EQ(error.code(), 2);
    EXPECT_TRUE(error.description().contains(QStringLiteral("Signature"))) << error.description().toStdString();
    expectMarksKept("index");
}

} // namespace
