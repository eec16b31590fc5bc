/*
 * Checks how a settings package, a folder of XML property lists, is named, dated, written and read
 * back. The fixture picks a package path in a temporary folder and pins the device identifier, so
 * that file names can be predicted. A test fills the folder by hand, passes blobs plus an optional
 * map of transaction numbers to the static write, then compares the entries on disk with the
 * reported dates and actions. Reads go through a manager object pointed at a path. A derived
 * fixture takes its blobs from the shared snippets controller instead of writing them by hand.
 */
#include "Common/Storage/VLQSSettingsPackageManager.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsControllerTesting.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "tests/Common/Storage/StorageTestSupport.h"
#include "tests/support/StoreLibrary.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using ModDates = VLQSSettingsFileManager::ModDates;
using WrapperPtr = std::shared_ptr<platform::FileWrapper>;

// SetUp makes this the identifier of the running device; kOther stands for a second device sharing
// the package. It holds digits only, so lower-casing it changes nothing, and tests of letter case
// use kA or a UID with letters.
const QString kDevice = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString kOther = QStringLiteral("99999999-8888-7777-6666-555555555555");
// The three group UIDs sort as A, B, C, which lets expected listings be typed in name order and
// compared directly with entries().
const QString kA = QStringLiteral("AAAAAAAA-0000-0000-0000-00000000000A");
const QString kB = QStringLiteral("BBBBBBBB-0000-0000-0000-00000000000B");
const QString kC = QStringLiteral("CCCCCCCC-0000-0000-0000-00000000000C");

// The number is the transaction that wrote the file, so one group can have several files side by
// side: groupFile(kA, 10) and groupFile(kA, 12) differ only in the ending, "_10.xml" against
// "_12.xml".
QString groupFile(const QString &uid, qint64 number)
{
    return QStringLiteral("group_%1_%2.xml").arg(uid).arg(number);
}
QString indexFile(const QString &device, qint64 number)
{
    return QStringLiteral("index_%1_%2.xml").arg(device).arg(number);
}
QString statisticsFile(const QString &device)
{
    return QStringLiteral("statistics_%1.xml").arg(device);
}
// The key has neither number nor extension. The same key finds a group's blob in the blobs map and
// its transaction number in the info map.
QString groupKey(const QString &uid)
{
    return QStringLiteral("group_") + uid;
}
// The text marks who produced a file: comparing bytes tells an untouched file from a rewritten
// one, and the content is still a real property list that plistlib can parse.
QByteArray bytesSaying(const QString &text)
{
    return platform::PropertyList::writeXml(QVariantMap {{QStringLiteral("text"), text}});
}

// What one write hands back. Both maps start empty, so a failed write can be seen to have added
// nothing.
struct WriteResult
{
    platform::Error error;
    ModDates dates;
    QVariantMap actions;
};

// The number of the index file a write reports a date for.
qint64 indexNumberOf(const ModDates &dates)
{
    // The dates also have a plain "index" key for the latest index. Testing for "index_" with the
    // underscore passes over it, as it carries no number. With several index files the first key
    // wins; with none the result is 0.
    for (auto it = dates.begin(); it != dates.end(); ++it) {
        if (it.key().startsWith(QStringLiteral("index_")))
            return VLQSSettingsPackageFormat::transnoFromIndexFileName(it.key());
    }
    return 0;
}

// Sorted, so a comparison doesn't depend on the order in which the write added its entries. An
// absent action is an invalid QVariant, which becomes an empty list; a write that added nothing
// can thus be compared with {}.
QStringList fileNames(const QVariant &wrappers)
{
    QStringList names;
    for (const QVariant &wrapper : wrappers.toList())
        names.append(wrapper.value<WrapperPtr>()->filename());
    names.sort();
    return names;
}

class VLQSSettingsPackageManagerTest : public ::testing::Test
{
protected:
    // Only the path is chosen here. The folder doesn't exist until a test calls makePackage or a
    // write creates it, which the new-package test relies on.
    void SetUp() override
    {
        VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return kDevice; });
        m_package = m_folder.filePath(QStringLiteral("Settings.quillspinnersettings"));
    }
    // Both settings are made through static functions and would outlast the fixture. Clearing them
    // here also covers a test that stops at a failed ASSERT while failAfterEntries is still set.
    void TearDown() override
    {
        VLQSSettingsPackageManager::setWriteOptionsForTesting({});
        VLQSStatsController::setDeviceIdentifierSourceForTesting({});
    }

    // Each file holds a property list naming it.
    void makePackage(const QStringList &names)
    {
        // mkpath also succeeds on an existing folder, so files are added to whatever is there;
        // callers wanting a fresh package remove the old one first. A failed ASSERT leaves this
        // helper only, and the calling test runs on, marked as failed.
        ASSERT_TRUE(QDir().mkpath(m_package));
        for (const QString &name : names) {
            QFile file(QDir(m_package).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytesSaying(name));
        }
    }
    // Hidden and system entries are included so that a leftover dot file would show up as a
    // difference.
    QStringList entries() const
    {
        return QDir(m_package).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // What lies beside the package: nothing half-written may stay there.
    QStringList besideThePackage() const
    {
        return QDir(m_folder.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // A missing file reads as an empty array. The files made here are never empty, so comparing
    // with expected bytes also proves that the file exists.
    QByteArray contents(const QString &name) const
    {
        QFile file(QDir(m_package).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Runs the write with fresh, empty outputs. A test that needs the dates filled beforehand has
    // to call the static function itself.
    WriteResult write(const QVariantMap &blobs, const std::optional<QVariantMap> &info)
    {
        WriteResult result;
        result.error = VLQSSettingsPackageManager::actuallyWriteDataReturningActions(
            blobs, QUrl::fromLocalFile(m_package), nullptr, info, &result.dates, &result.actions);
        return result;
    }
    // Every file of the package through plistlib: name -> value.
    QJsonObject readByPlistlib() const
    {
        // Raw bytes go in under the file name and parsed values come out under the same name, so
        // the size of the result can be checked against the number of files. Names without the
        // .xml ending, such as notes.txt, are skipped.
        QVariantMap files;
        for (const QString &name : entries()) {
            if (name.endsWith(QStringLiteral(".xml")))
                files.insert(name, contents(name));
        }
        return qstest::parsedByPlistlib(files);
    }

    // Removed with everything in it when the fixture is destroyed; gtest builds a new fixture for
    // each test, so no package carries over.
    QTemporaryDir m_folder;
    QString m_package;
};

TEST(VLQSSettingsPackageManagerNames, ExpectedNamesAndHosts)
{
    const QString uid = QStringLiteral("0EA8C837-0E5C-4349-B26C-D0787D4E5617");
    EXPECT_EQ(VLQSSettingsPackageFormat::uidFromGroupFileName(groupFile(uid, 12)), uid);
    EXPECT_EQ(VLQSSettingsPackageFormat::transnoFromGroupFileName(groupFile(uid, 12)), 12);
    // UIDs must be upper case: the same name in lower case yields a null UID and the number 0
    // rather than a converted UID.
    EXPECT_TRUE(VLQSSettingsPackageFormat::uidFromGroupFileName(groupFile(uid.toLower(), 12)).isNull());
    EXPECT_EQ(VLQSSettingsPackageFormat::transnoFromGroupFileName(groupFile(uid.toLower(), 12)), 0);

    struct Case
    {
        QString name;
        bool expected;
        bool index;
    };
    // Three names are accepted and only the index one sets the flag. The rejected ones cover a
    // perHost_ prefix, lower-case letters, a space in the identifier, a wrong extension, a missing
    // extension and an unrelated name.
    const QList<Case> cases {
        {indexFile(kDevice, 12), true, true},
        {groupFile(uid, 12), true, false},
        {statisticsFile(kDevice), true, false},
        {QStringLiteral("perHost_%1.xml").arg(kDevice), false, false},
        {QStringLiteral("index_%1_12.xml").arg(kA.toLower()), false, false},
        {QStringLiteral("index_%1_12.xml").arg(QStringLiteral("11111111 2222")), false, false},
        {groupFile(uid.toLower(), 12), false, false},
        {QStringLiteral("group_%1_12.plist").arg(uid), false, false},
        {QStringLiteral("group_%1_12").arg(uid), false, false},
        {QStringLiteral("notes.txt"), false, false},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the flag unset fails
        // the check, for rejected names too.
        bool isIndex = !c.index;
        EXPECT_EQ(VLQSSettingsPackageManager::fileNameIsExpected(c.name, &isIndex), c.expected) << qPrintable(c.name);
        EXPECT_EQ(isIndex, c.index) << qPrintable(c.name);
    }

    // Only the prefix is taken off: "statistics_X.xml" gives "X.xml", extension included, and
    // "perHost_X" gives "X". An index name has no such prefix and gives a null string.
    EXPECT_EQ(VLQSSettingsPackageManager::hostNameByStrippingHostFrom(statisticsFile(kOther)), kOther + ".xml");
    EXPECT_EQ(VLQSSettingsPackageManager::hostNameByStrippingHostFrom(QStringLiteral("perHost_") + kOther), kOther);
    EXPECT_TRUE(VLQSSettingsPackageManager::hostNameByStrippingHostFrom(indexFile(kOther, 1)).isNull());
}

TEST_F(VLQSSettingsPackageManagerTest, DatesListEveryIndexAndTheLatestUnderIndex)
{
    // The last two names aren't package entries and must get no date. The lower-case group uses
    // number 4, not 3, so it remains a separate file even where the file system ignores case.
    const QStringList names {indexFile(kDevice, 5), indexFile(kOther, 6), groupFile(kA, 3), statisticsFile(kOther),
        groupFile(kA.toLower(), 4), QStringLiteral("notes.txt")};
    makePackage(names);
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    for (qsizetype i = 0; i < names.size(); ++i) {
        QFile file(QDir(m_package).filePath(names.at(i)));
        // ReadWrite, because setFileTime needs an open file and WriteOnly alone would truncate the
        // contents.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The other device's index is the later one.
        ASSERT_TRUE(file.setFileTime(base.addDays(i == 1 ? 30 : i), QFileDevice::FileModificationTime));
    }
    // Four files are listed plus "index". The two indexes are dated 1 and 31 January, so "index"
    // takes the 31st even though that file belongs to the other device.
    const ModDates expected {{names.at(0), base}, {names.at(1), base.addDays(30)}, {names.at(2), base.addDays(2)},
        {names.at(3), base.addDays(3)}, {QStringLiteral("index"), base.addDays(30)}};
    EXPECT_EQ(VLQSSettingsPackageManager::modDatesFromSubItemsOfURL(QUrl::fromLocalFile(m_package)), expected);

    // The same dates must come out of a file wrapper loaded from the folder as from listing the
    // folder by URL.
    platform::Error error;
    const auto wrapper = platform::FileWrapper::fromPath(m_package, false, &error);
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(VLQSSettingsPackageManager::modDatesFromWrapper(*wrapper, {}, &error), expected);
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(VLQSSettingsPackageManager::modDatesFromSubItemsOfURL(QUrl::fromLocalFile(m_folder.filePath("none")))
                    .isEmpty());
}

// The package holds: this device's index 5 and another device's 6; group A (dirty) at 10 and 12; group B (clean at
// 12) at 10 and 12; group C, which the blobs no longer hold; both devices' statistics; an entry of nobody's.
TEST_F(VLQSSettingsPackageManagerTest, PartialWrites)
{
    const QStringList before {groupFile(kA, 10), groupFile(kA, 12), groupFile(kB, 10), groupFile(kB, 12),
        groupFile(kC, 7), indexFile(kDevice, 5), indexFile(kOther, 6), QStringLiteral("notes.txt"),
        statisticsFile(kDevice), statisticsFile(kOther)};
    // Counts the runs of B's builder. It has to stay 0 as long as B's file numbered 12 is on disk,
    // because a clean group with a file needs no new bytes.
    int rebuilds = 0;
    const VLQSSettingsPackageFormat::GroupBlobBuilder rebuildB = [&rebuilds] {
        ++rebuilds;
        return bytesSaying(QStringLiteral("B rebuilt"));
    };
    // A group's blob is either finished bytes, as for A, or a builder that produces them on
    // demand, as for B.
    const QVariantMap blobs {{QStringLiteral("index"), bytesSaying(QStringLiteral("index new"))},
        {groupKey(kA), bytesSaying(QStringLiteral("A new"))}, {groupKey(kB), QVariant::fromValue(rebuildB)},
        {QStringLiteral("hoststatistics"), bytesSaying(QStringLiteral("statistics new"))}};
    // A negative number marks an entry as dirty, to be written under provisionalTransNo; a
    // positive one says it is clean since that transaction. So info(20, 5, 12, 1) writes nothing
    // and keeps A's file 12, while a = -20 gives A a file 20. B is clean at 12 throughout, and C
    // has no key at all.
    const auto info = [](qint64 number, qint64 index, qint64 a, qint64 statistics, qint64 deferred = 0) {
        QVariantMap map {{QStringLiteral("provisionalTransNo"), number}, {QStringLiteral("index"), index},
            {groupKey(kA), a}, {groupKey(kB), 12}, {QStringLiteral("hoststatistics"), statistics}};
        // With 0 the key is left out altogether, which is the ordinary, non-deferring write.
        if (deferred)
            map.insert(QStringLiteral("deferredWriting"), deferred);
        return map;
    };
    struct Case
    {
        const char *what;
        // Run in order on the same package; only the state after the last one is compared.
        QList<QVariantMap> writes;
        QStringList after;
        QStringList added; // by the last write
    };
    // A new index from an ordinary write retires the other device's index 6, but with a clean
    // index it stays. Group files with superseded numbers go in both cases, as does C's file 7.
    // Deferring keeps all of these, yet this device's own index 5 is still replaced by 20. In the
    // last case the second write adds only index 21, since A is by then clean at 20.
    const QList<Case> cases {
        {"dirty index, group A and statistics", {info(20, -20, -20, -1)},
            {groupFile(kA, 20), groupFile(kB, 12), indexFile(kDevice, 20), QStringLiteral("notes.txt"),
                statisticsFile(kDevice), statisticsFile(kOther)},
            {groupFile(kA, 20), indexFile(kDevice, 20), statisticsFile(kDevice)}},
        {"all clean", {info(20, 5, 12, 1)},
            {groupFile(kA, 12), groupFile(kB, 12), indexFile(kDevice, 5), indexFile(kOther, 6),
                QStringLiteral("notes.txt"), statisticsFile(kDevice), statisticsFile(kOther)},
            {}},
        {"deferring keeps what it retires, and the other device's index", {info(20, -20, -20, -1, 1)},
            {groupFile(kA, 10), groupFile(kA, 12), groupFile(kA, 20), groupFile(kB, 10), groupFile(kB, 12),
                groupFile(kC, 7), indexFile(kDevice, 20), indexFile(kOther, 6), QStringLiteral("notes.txt"),
                statisticsFile(kDevice), statisticsFile(kOther)},
            {groupFile(kA, 20), indexFile(kDevice, 20), statisticsFile(kDevice)}},
        {"the next ordinary write retires them", {info(20, -20, -20, -1, 1), info(21, -21, 20, 1)},
            {groupFile(kA, 20), groupFile(kB, 12), indexFile(kDevice, 21), QStringLiteral("notes.txt"),
                statisticsFile(kDevice), statisticsFile(kOther)},
            {indexFile(kDevice, 21)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(m_package).removeRecursively();
        makePackage(before);
        // Each case as a process of its own, which has seen none of the numbers the last one wrote.
        VLQSSettingsPackageFormat::forgetTransactionNumbersForTesting();
        WriteResult result;
        for (const QVariantMap &partial : c.writes) {
            // Overwritten on each pass, so the dates and actions checked below are those of the
            // last write.
            result = write(blobs, partial);
            ASSERT_TRUE(result.error.isNull()) << result.error.description().toStdString();
        }
        EXPECT_EQ(entries(), c.after);
        EXPECT_EQ(fileNames(result.actions.value(QStringLiteral("added_wrappers"))), c.added);
        // This action belongs to a write that creates the package; here the folder already
        // existed.
        EXPECT_FALSE(result.actions.contains(QStringLiteral("new_package")));
        EXPECT_EQ(rebuilds, 0);
        // The dates list every expected entry left, deferred ones too.
        QStringList dated = c.after;
        // The foreign entry survives on disk but gets no date, while the extra "index" key has no
        // file of that name. Sorting puts it where the map's keys have it.
        dated.removeAll(QStringLiteral("notes.txt"));
        dated.append(QStringLiteral("index"));
        dated.sort();
        EXPECT_EQ(result.dates.keys(), dated);
        EXPECT_EQ(besideThePackage(), QStringList {QStringLiteral("Settings.quillspinnersettings")});
    }
    // The package is still the one the last case left. Its first write stored the new statistics;
    // B's file and the other device's statistics still hold the bytes makePackage gave them.
    EXPECT_EQ(contents(statisticsFile(kDevice)), bytesSaying(QStringLiteral("statistics new")));
    EXPECT_EQ(contents(groupFile(kB, 12)), bytesSaying(groupFile(kB, 12)));
    EXPECT_EQ(contents(statisticsFile(kOther)), bytesSaying(statisticsFile(kOther)));

    // B's file is gone: its builder gives the bytes, under this write's number.
    ASSERT_TRUE(QFile::remove(QDir(m_package).filePath(groupFile(kB, 12))));
    // All the numbers are positive, so nothing is marked dirty. B claims to be clean at 12 but has
    // no such file, so its builder runs once and the result is stored as number 22, not 12.
    const WriteResult rebuilt = write(blobs, info(22, 21, 20, 1));
    ASSERT_TRUE(rebuilt.error.isNull()) << rebuilt.error.description().toStdString();
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(contents(groupFile(kB, 22)), bytesSaying(QStringLiteral("B rebuilt")));
    EXPECT_EQ(readByPlistlib().value(groupFile(kA, 20)).toObject().value("text").toString(), "A new");
}

TEST_F(VLQSSettingsPackageManagerTest, NewPackageAndRefusedWrites)
{
    const VLQSSettingsPackageFormat::GroupBlobBuilder buildB = [] { return bytesSaying(QStringLiteral("B")); };
    // Six blobs but five files: v4File has no place in the package. Another device's statistics
    // are keyed by file name without extension, this device's by "hoststatistics".
    const QVariantMap blobs {{QStringLiteral("index"), bytesSaying(QStringLiteral("index"))},
        {groupKey(kA), bytesSaying(QStringLiteral("A"))}, {groupKey(kB), QVariant::fromValue(buildB)},
        {QStringLiteral("hoststatistics"), bytesSaying(QStringLiteral("mine"))},
        {QStringLiteral("statistics_") + kOther, bytesSaying(QStringLiteral("other"))},
        {QStringLiteral("v4File"), bytesSaying(QStringLiteral("not a package entry"))}};
    // No entry is given a number of its own. With no package on disk each one is written, and
    // group and index files take number 30.
    const QVariantMap info {{QStringLiteral("provisionalTransNo"), 30}};
    const QStringList written {
        groupFile(kA, 30), groupFile(kB, 30), indexFile(kDevice, 30), statisticsFile(kDevice), statisticsFile(kOther)};

    // A write that fails part-way leaves no package and nothing beside where it would be.
    VLQSSettingsPackageManager::setWriteOptionsForTesting({.failAfterEntries = 2});
    WriteResult failed;
    // Filled beforehand to show that a failing write leaves the caller's dates alone instead of
    // clearing them; this is why write() isn't used here.
    failed.dates = {{QStringLiteral("index"), QDateTime::currentDateTimeUtc()}};
    const ModDates untouched = failed.dates;
    failed.error = VLQSSettingsPackageManager::actuallyWriteDataReturningActions(
        blobs, QUrl::fromLocalFile(m_package), nullptr, info, &failed.dates, &failed.actions);
    EXPECT_FALSE(failed.error.isNull());
    EXPECT_EQ(failed.dates, untouched);
    EXPECT_TRUE(failed.actions.isEmpty());
    EXPECT_TRUE(besideThePackage().isEmpty());
    VLQSSettingsPackageManager::setWriteOptionsForTesting({});

    // The same blobs and info now succeed, so the failed attempt left nothing behind that blocks a
    // later one.
    const WriteResult created = write(blobs, info);
    ASSERT_TRUE(created.error.isNull()) << created.error.description().toStdString();
    EXPECT_EQ(entries(), written);
    EXPECT_EQ(created.actions.value(QStringLiteral("new_package")), true);
    EXPECT_EQ(fileNames(created.actions.value(QStringLiteral("added_wrappers"))), written);
    EXPECT_TRUE(created.dates.contains(QStringLiteral("index")));
    EXPECT_EQ(readByPlistlib().size(), written.size());

    // A partial write that fails part-way leaves the package as it was.
    const QByteArray indexBefore = contents(indexFile(kDevice, 30));
    VLQSSettingsPackageManager::setWriteOptionsForTesting({.failAfterEntries = 2});
    // Index and A are dirty and would become number 31, B is clean at 30. After the failure no
    // file numbered 31 may be visible, and the old index must be unchanged byte for byte.
    const WriteResult halfway = write(blobs,
        QVariantMap {{QStringLiteral("provisionalTransNo"), 31}, {QStringLiteral("index"), -31}, {groupKey(kA), -31},
            {groupKey(kB), 30}});
    EXPECT_FALSE(halfway.error.isNull());
    EXPECT_TRUE(halfway.dates.isEmpty());
    EXPECT_EQ(entries(), written);
    EXPECT_EQ(contents(indexFile(kDevice, 30)), indexBefore);
    EXPECT_EQ(besideThePackage(), QStringList {QStringLiteral("Settings.quillspinnersettings")});
    VLQSSettingsPackageManager::setWriteOptionsForTesting({});

    // No index on disk and none given: nothing is written.
    QDir(m_package).removeRecursively();
    makePackage({groupFile(kA, 10)});
    QVariantMap withoutIndex = blobs;
    withoutIndex.remove(QStringLiteral("index"));
    // Group A is dirty, but a package needs an index. The refusal comes before any change: no file
    // for number 32 appears and A's file 10 is still there.
    const WriteResult noIndex
        = write(withoutIndex, QVariantMap {{QStringLiteral("provisionalTransNo"), 32}, {groupKey(kA), -32}});
    EXPECT_EQ(noIndex.error.domain(), VLQSSCErrorDomain);
    EXPECT_EQ(noIndex.error.code(), 1);
    EXPECT_EQ(noIndex.error.userInfo(), snippetsError(1, {.desc = QStringLiteral("No index file.")}).userInfo());
    EXPECT_EQ(entries(), QStringList {groupFile(kA, 10)});

    // A package that a killed write set aside is put back, and the new package's write never replaces it.
    QDir(m_package).removeRecursively();
    makePackage({indexFile(kDevice, 40), groupFile(kA, 40)});
    // After the rename nothing is left at the package path; the contents exist only in the hidden
    // folder beside it.
    ASSERT_TRUE(QDir().rename(
        m_package, m_folder.filePath(QStringLiteral(".Settings.quillspinnersettings.old-7fffffff01234567"))));
    // This call created a package earlier in the test. Now the set-aside package returns to its
    // path first, so the write finds a package there and is refused: the files numbered 40 remain,
    // none numbered 30 appear, and the hidden folder is gone.
    const WriteResult refused = write(blobs, info);
    EXPECT_EQ(refused.error.domain(), platform::FileSystem::ErrorDomain);
    EXPECT_EQ(refused.error.code(), platform::FileSystem::WriteFileExistsError)
        << refused.error.description().toStdString();
    EXPECT_EQ(entries(), (QStringList {groupFile(kA, 40), indexFile(kDevice, 40)}));
    EXPECT_EQ(besideThePackage(), QStringList {QStringLiteral("Settings.quillspinnersettings")});
}

// Reads go through the base class's coordinated read step and its collection of the package entries.
TEST_F(VLQSSettingsPackageManagerTest, ReadsThePackageThroughOneLinkAndMeasuresIt)
{
    const QStringList names {indexFile(kDevice, 5), groupFile(kA, 3), statisticsFile(kDevice)};
    makePackage(names);
    // Records what the read callback received. The count shows that it runs exactly once, on
    // failure as well as on success.
    struct Read
    {
        std::optional<QVariantMap> wrappers;
        QDateTime date;
        platform::Error error;
        int calls = 0;
    };
    const auto read = [](VLQSSettingsPackageManager &manager, const QString &path) {
        Read result;
        manager.setTheFileURL(QUrl::fromLocalFile(path));
        // The lambda writes to a local by reference, and read() returns that local straight
        // afterwards. This works because the callback has run by the time the call returns, which
        // calls == 1 confirms.
        manager.coordinatedReadDataThen([&](const auto &wrappers, const QDateTime &date, const platform::Error &error) {
            ++result.calls;
            result.wrappers = wrappers;
            result.date = date;
            result.error = error;
        });
        return result;
    };
    const auto manager = std::make_shared<VLQSSettingsPackageManager>();
    // No URL has been set yet, and the size is then 0.
    EXPECT_EQ(manager->settingsSize(), 0);

    const QString link = m_folder.filePath(QStringLiteral("link"));
    const QString linkToLink = m_folder.filePath(QStringLiteral("link2"));
    // "link" points at the package and "link2" at "link", so the paths are one and two links away
    // from the folder.
    ASSERT_TRUE(QFile::link(m_package, link));
    ASSERT_TRUE(QFile::link(link, linkToLink));
    for (const QString &path : {m_package, link}) {
        const Read package = read(*manager, path);
        ASSERT_EQ(package.calls, 1);
        ASSERT_TRUE(package.error.isNull()) << package.error.description().toStdString();
        ASSERT_TRUE(package.wrappers);
        // The keys differ from the file names: a group keeps its number, as in "group_" + kA +
        // "_3", while the index and this device's statistics lose both identifier and number.
        EXPECT_EQ(package.wrappers->keys(),
            (QStringList {QStringLiteral("group_") + kA + QStringLiteral("_3"), QStringLiteral("hoststatistics"),
                QStringLiteral("index")}));
        EXPECT_TRUE(package.date.isValid());
        ASSERT_TRUE(manager->lastKnownModDates());
        // One date for each of the three files plus the "index" key, so four.
        EXPECT_EQ(manager->lastKnownModDates()->size(), names.size() + 1);
    }

    // Following stops after one link: a link to a link is reported as error 7, without wrappers.
    const Read twice = read(*manager, linkToLink);
    EXPECT_EQ(twice.calls, 1);
    EXPECT_EQ(twice.error.code(), 7);
    EXPECT_FALSE(twice.wrappers);

    // A plain file where a folder is expected gives error 6. It is closed first so that its byte
    // is on disk when the read begins.
    const QString single = m_folder.filePath(QStringLiteral("Settings.quillspinner"));
    QFile file(single);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    file.close();
    const Read notAPackage = read(*manager, single);
    EXPECT_EQ(notAPackage.calls, 1);
    EXPECT_EQ(notAPackage.error.code(), 6);

    qint64 total = 0;
    for (const QString &name : names)
        total += contents(name).size();
    // The manager still points at the plain file from the check above, so it has to be pointed
    // back at the package.
    manager->setTheFileURL(QUrl::fromLocalFile(m_package));
    // Sizes count what the files take on disk, at least their bytes.
    EXPECT_GE(manager->settingsSize(), total);
}

// Adds blobs taken from the shared controller, so that a save can be tested from groups in memory
// through to files on disk.
class VLQSSettingsPackageManagerStoreTest : public VLQSSettingsPackageManagerTest
{
protected:
    void TearDown() override { VLQSSettingsPackageManagerTest::TearDown(); }
    static QVariantMap blobs(std::optional<QVariantMap> *info)
    {
        const auto store = VLQSSnippetsController::snippetsController();
        QVariantMap result;
        platform::Error error;
        // The index's clean number is reset and the blobs are taken inside one exclusive call on
        // the store. The error is checked afterwards with EXPECT, since gtest's ASSERT macros
        // can't be used in a function that returns a value.
        store->exclusive([&] {
            VLQSSnippetsControllerTesting::setIndexCleanFrom(*store, 0);
            result = VLQSSettingsPackageFormat::dataBlobsForSettings(*store, &error, info);
        });
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        return result;
    }
};

// Group C's file could not be read at the load: it stays listed and its file outlives the saves. Then the file of
// the clean group Work goes: the save writes it again from the group in memory.
TEST_F(VLQSSettingsPackageManagerStoreTest, UnreadableGroupsSurviveAndMissingCleanFilesAreRebuilt)
{
    // The clean number 12 matches the number in the file names made below, so a save finds the
    // files of Work and Home and can leave them alone.
    auto work = VLQSSnippetGroup::create();
    work->setName(QStringLiteral("Work"));
    auto snippet = VLQSSnippet::create();
    snippet->setAbbreviation(QStringLiteral("sig"));
    snippet->setPlainText(QStringLiteral("Best regards"));
    snippet->setGroup(work);
    work->addSnippet(snippet);
    work->setCleanFromTrans(12);
    auto home = VLQSSnippetGroup::create();
    home->setName(QStringLiteral("Home"));
    home->setCleanFromTrans(12);
    const QString unreadable = kC;
    const auto listing = [](const QString &name, const QString &uid) {
        return QVariantMap {{QStringLiteral("name"), name}, {QStringLiteral("uuidString"), uid}};
    };
    // Listed by name and UID like the others, but with an error and without a group object in
    // memory. Nothing could rebuild its file if a save dropped it.
    QVariantMap broken = listing(QStringLiteral("Broken"), unreadable);
    broken.insert(QStringLiteral("error"), QVariant::fromValue(snippetsError(12)));
    const auto store = VLQSSnippetsController::snippetsController();
    // Three groups are listed but only two installed. Broken sits in the middle, so a save that
    // dropped it or moved it to the end would show up in the index.
    qstest::installLibrary(*store, {work, home},
        QVariantMap {{QStringLiteral("groupsQS5"),
            QVariantList {listing(QStringLiteral("Work"), work->UIDString()), broken,
                listing(QStringLiteral("Home"), home->UIDString())}}},
        qstest::MarkLoaded::No);
    const QString workFile = groupFile(work->UIDString(), 12);
    makePackage({indexFile(kDevice, 5), workFile, groupFile(home->UIDString(), 12), groupFile(unreadable, 3)});

    // The second save runs on the package the first one left, which shows that keeping the
    // unreadable group doesn't wear off after one save.
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        std::optional<QVariantMap> info;
        const QVariantMap written = blobs(&info);
        ASSERT_TRUE(info);
        // This list tells the write to spare a group file that has no blob. Without it the file
        // would go, as group C's file 7 does in the partial writes.
        EXPECT_EQ(info->value(QStringLiteral("unreadableGroups")).toStringList(), QStringList {unreadable});
        const WriteResult result = write(written, info);
        ASSERT_TRUE(result.error.isNull()) << result.error.description().toStdString();
        // The save picks the number itself, so the test reads it from the dates. Only the index
        // takes it; the group files keep 12, 12 and 3.
        const qint64 number = indexNumberOf(result.dates);
        QStringList expected {
            indexFile(kDevice, number), workFile, groupFile(home->UIDString(), 12), groupFile(unreadable, 3)};
        // Work and Home get their UIDs when they are created, so the order of their file names
        // isn't known in advance.
        expected.sort();
        EXPECT_EQ(entries(), expected);

        // Listed in place, without the error; plistlib reads every file.
        const QJsonObject files = readByPlistlib();
        const QJsonArray groups
            = files.value(indexFile(kDevice, number)).toObject().value(QStringLiteral("groupsQS5")).toArray();
        // An ASSERT, because the next check reads position 1 and needs the array to have it.
        ASSERT_EQ(groups.size(), 3);
        EXPECT_EQ(groups.at(1).toObject(),
            QJsonObject(
                {{QStringLiteral("name"), QStringLiteral("Broken")}, {QStringLiteral("uuidString"), unreadable}}));
        EXPECT_EQ(files.size(), entries().size());
    }

    ASSERT_TRUE(QFile::remove(QDir(m_package).filePath(workFile)));
    std::optional<QVariantMap> info;
    QVariantMap written = blobs(&info);
    // An entry that arrives while the write runs is not the write's to drop.
    const auto builder
        = written.value(groupKey(work->UIDString())).value<VLQSSettingsPackageFormat::GroupBlobBuilder>();
    ASSERT_TRUE(builder);
    const QString arrived = groupFile(kA, 1);
    // The replacement builder drops a new file into the package in the middle of the write, then
    // returns the real builder's bytes. It captures locals by reference, which holds because it
    // runs inside the write() call below. Nothing lists that group, so its file would be retired
    // like any unlisted one had it been there from the start.
    written.insert(groupKey(work->UIDString()), QVariant::fromValue(VLQSSettingsPackageFormat::GroupBlobBuilder([&] {
        QFile file(QDir(m_package).filePath(arrived));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytesSaying(arrived)) > 0);
        return builder();
    })));
    const WriteResult result = write(written, info);
    ASSERT_TRUE(result.error.isNull());
    const qint64 number = indexNumberOf(result.dates);
    // The rebuilt file carries this save's number instead of 12, and its single snippet shows that
    // the contents came from the group in memory.
    const QJsonObject rebuilt = readByPlistlib().value(groupFile(work->UIDString(), number)).toObject();
    EXPECT_EQ(rebuilt.value(QStringLiteral("name")).toString(), QStringLiteral("Work"));
    EXPECT_EQ(rebuilt.value(QStringLiteral("snippetPlists")).toArray().size(), 1);
    EXPECT_TRUE(entries().contains(arrived));
    EXPECT_TRUE(entries().contains(groupFile(unreadable, 3)));
}

} // namespace
