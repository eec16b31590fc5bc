/*
 * Tests parking and replay of requests, coordinated access, error conversion and URL bookkeeping
 * in a settings file manager, together with its static helpers for reading, deleting and locating
 * packages. TestManager overrides the two virtual functions that touch stored data, so the base
 * class logic around them runs for real against a temporary directory. Calls supplies the
 * completion handlers and counts what reaches them, which lets a test prove that a request was
 * answered once, or not yet. The usual path is to arrange the manager or its hook, issue requests,
 * then check the counters, the recorded events and the files on disk.
 */
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/Foundation/Files/Bookmark.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// The settings error's description ends with its "desc" detail.
bool hasDesc(const platform::Error &error, const QString &desc)
{
    return error.description().endsWith(desc);
}

// Creates missing parent folders first, so a name such as "P/index" also makes the package folder
// P. The file is closed when the helper returns, so its contents and date are settled by then. A
// failed ASSERT leaves only this helper; the calling test carries on.
void writeFile(const QString &path, const QByteArray &contents = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// Sets access and modification time alike, in whole seconds since the epoch, so tests can order
// files by age without sleeping between writes.
void setModificationTime(const QString &path, time_t seconds)
{
    const utimbuf times {seconds, seconds};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Stands in for the package writer and reader: writes each blob as a file of a folder and records what it is asked.
class TestManager : public VLQSSettingsFileManager
{
public:
    // Works in a fixed order: record the request, run the hook, write the files, then report the
    // index date. A hook that throws therefore leaves this call before it has written anything. An
    // empty error means success.
    platform::Error actuallyWriteData(const QVariantMap &blobs, const QUrl &url, VLQSSettingsFileManager *manager,
        const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates) const override
    {
        events.append(QStringLiteral("write"));
        lastInfo = partialWriteInfo;
        if (duringWrite)
            duringWrite(manager);
        // The URL names a folder and each blob key a file in it, so key "b" ends up as
        // Settings.quillspinnersettings/b. Files already in the folder are left alone.
        QDir().mkpath(url.toLocalFile());
        for (auto it = blobs.cbegin(); it != blobs.cend(); ++it) {
            QFile file(QDir(url.toLocalFile()).filePath(it.key()));
            // Stops at the first file that cannot be opened; the ones written before it stay on
            // disk.
            if (!file.open(QIODevice::WriteOnly))
                return snippetsError(4);
            file.write(it.value().toByteArray());
        }
        // The caller may pass no date map. With omitIndexDate set the files are written but the
        // index entry is missing, which is how a test provokes the "No modification date for
        // index." failure.
        if (dates && !omitIndexDate)
            dates->insert(kVLQSIndexName, QDateTime::currentDateTimeUtc());
        return {};
    }

    // Answers before returning, with a map that is empty but present, so Calls counts it as a read
    // with data.
    void coordinatedReadDataThen(const ReadCompletion &completion) override
    {
        events.append(QStringLiteral("read"));
        completion(QVariantMap(), QDateTime::currentDateTimeUtc(), {});
    }

    // Mutable because the write override is const yet has to record its calls.
    mutable QStringList events;
    // Overwritten by each write. Empty both before the first write and after a write that carried
    // no info.
    mutable std::optional<QVariantMap> lastInfo;
    // Optional hook run in the middle of a write. Tests use it to look at the manager, change its
    // URL or throw.
    std::function<void(VLQSSettingsFileManager *manager)> duringWrite;
    bool omitIndexDate = false;
};

// How often each handler ran and with what.
struct Calls
{
    int successes = 0;
    QList<platform::Error> failures;
    QList<platform::Error> readErrors;
    int reads = 0;
    // Counts answers whose map is present, even if that map has no entries.
    int readsWithData = 0;

    // The handlers capture this object's address, so a Calls must stay in place until the requests
    // it was given to can no longer answer.
    VLQSSettingsFileManager::WriteSuccess success()
    {
        return [this](const QDateTime &) { ++successes; };
    }
    VLQSSettingsFileManager::WriteFailure failure()
    {
        return [this](const platform::Error &error) { failures.append(error); };
    }
    VLQSSettingsFileManager::ReadCompletion read()
    {
        // Data and error are counted separately, so an answer carrying both, or neither, would
        // show up in the totals.
        return [this](const std::optional<QVariantMap> &data, const QDateTime &, const platform::Error &error) {
            ++reads;
            readsWithData += data.has_value();
            if (!error.isNull())
                readErrors.append(error);
        };
    }
};

// GoogleTest builds a new fixture for each test, so the directory and manager are never shared.
// Members are destroyed in reverse order, which releases the manager before its directory is
// removed.
class VLQSSettingsFileManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running without a usable directory.
        ASSERT_TRUE(m_dir.isValid());
        m_manager = std::make_shared<TestManager>();
        // Only names the package; nothing is created on disk until a test or a write does so.
        m_manager->setTheFileURL(url(QStringLiteral("Settings.quillspinnersettings")));
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    QTemporaryDir m_dir;
    std::shared_ptr<TestManager> m_manager;
};

TEST_F(VLQSSettingsFileManagerTest, AParkedWriteReplacedByANewerOneIsAnsweredAtOnceAndTheNewerRunsOnReplay)
{
    Calls first, second;
    m_manager->setRelinquished(true);
    m_manager->writeData({{QStringLiteral("a"), QByteArray("1")}}, std::nullopt, first.success(), first.failure());
    m_manager->writeData({{QStringLiteral("b"), QByteArray("2")}},
        QVariantMap {{QStringLiteral("provisionalTransNo"), 9}}, second.success(), second.failure());

    // The replaced save holds the store's file semaphore until one of its handlers runs.
    ASSERT_EQ(first.failures.size(), 1);
    EXPECT_EQ(first.failures[0].domain(), VLQSSCErrorDomain);
    EXPECT_EQ(first.failures[0].code(), 19);
    EXPECT_PRED2(hasDesc, first.failures[0], QStringLiteral("Replaced by a newer write."));
    // Neither request has reached the writer while the manager is relinquished; the replaced one
    // was answered without being run.
    EXPECT_TRUE(m_manager->events.isEmpty());

    m_manager->setRelinquished(false);
    m_manager->performDeferredTasks();
    // The sum stays at 1: the failure from the replacement counts, and the replay must not answer
    // the first request again.
    EXPECT_EQ(first.successes + first.failures.size(), 1);
    EXPECT_EQ(second.successes, 1);
    EXPECT_TRUE(second.failures.isEmpty());
    EXPECT_EQ(m_manager->events, QStringList {QStringLiteral("write")});
    // Only the newer blobs are on disk. The two parked writes are not merged, so "a" never
    // appears.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("Settings.quillspinnersettings/b"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Settings.quillspinnersettings/a"))));
    // The writer hears that this is a handover write; afterwards the count is back to zero.
    ASSERT_TRUE(m_manager->lastInfo.has_value());
    EXPECT_EQ(m_manager->lastInfo->value(QStringLiteral("deferredWriting")).toULongLong(), 1u);
    // The caller's own entry survives beside the deferredWriting entry added for the replay.
    EXPECT_EQ(m_manager->lastInfo->value(QStringLiteral("provisionalTransNo")).toInt(), 9);
    EXPECT_EQ(m_manager->deferredWriting(), 0u);

    // The replay used up the parked write, so a second one finds nothing to run and the success
    // count stays at 1.
    m_manager->performDeferredTasks();
    EXPECT_EQ(second.successes, 1);
}

TEST_F(VLQSSettingsFileManagerTest, AParkedReadReplacedByANewerOneIsAnsweredAtOnceWithoutData)
{
    Calls first, second;
    m_manager->setRelinquished(true);
    m_manager->readDataThen(first.read());
    m_manager->readDataThen(second.read());
    ASSERT_EQ(first.reads, 1);
    EXPECT_EQ(first.readsWithData, 0);
    ASSERT_EQ(first.readErrors.size(), 1);
    EXPECT_EQ(first.readErrors[0].code(), 19);
    EXPECT_PRED2(hasDesc, first.readErrors[0], QStringLiteral("Replaced by a newer read."));
    // The newer read is still parked, so its handler has not run.
    EXPECT_EQ(second.reads, 0);

    m_manager->setRelinquished(false);
    m_manager->performDeferredTasks();
    EXPECT_EQ(first.reads, 1);
    EXPECT_EQ(second.reads, 1);
    EXPECT_EQ(second.readsWithData, 1);
    EXPECT_TRUE(second.readErrors.isEmpty());
}

TEST_F(VLQSSettingsFileManagerTest, ReplayRunsTheParkedWriteBeforeTheParkedRead)
{
    Calls calls;
    m_manager->setRelinquished(true);
    // The read is parked first and the write second, so the order checked below cannot come from
    // the order of arrival. It also shows that a write does not replace a parked read.
    m_manager->readDataThen(calls.read());
    m_manager->writeData({}, std::nullopt, calls.success(), calls.failure());
    m_manager->setRelinquished(false);
    m_manager->performDeferredTasks();
    EXPECT_EQ(m_manager->events, (QStringList {QStringLiteral("write"), QStringLiteral("read")}));
    EXPECT_EQ(calls.successes, 1);
    EXPECT_EQ(calls.reads, 1);
}

TEST_F(VLQSSettingsFileManagerTest, EntriesWithoutAFileURLFailWithCode19UnlessParked)
{
    m_manager->setTheFileURL({});
    Calls calls;
    m_manager->writeData({}, std::nullopt, calls.success(), calls.failure());
    m_manager->readDataThen(calls.read());
    ASSERT_EQ(calls.failures.size(), 1);
    EXPECT_EQ(calls.failures[0].code(), 19);
    // Both failures share code 19, so only the description tells which operation lacked a URL.
    EXPECT_PRED2(hasDesc, calls.failures[0], QStringLiteral("Writing."));
    ASSERT_EQ(calls.readErrors.size(), 1);
    EXPECT_EQ(calls.readErrors[0].code(), 19);
    EXPECT_PRED2(hasDesc, calls.readErrors[0], QStringLiteral("Reading."));

    // Relinquished, the same requests wait instead.
    Calls parked;
    m_manager->setRelinquished(true);
    // The URL is still empty, yet no error arrives: being relinquished takes precedence over the
    // missing URL.
    m_manager->writeData({}, std::nullopt, parked.success(), parked.failure());
    m_manager->readDataThen(parked.read());
    EXPECT_TRUE(parked.failures.isEmpty());
    EXPECT_EQ(parked.reads, 0);
}

TEST_F(VLQSSettingsFileManagerTest, ACoordinatedWriteGuardsTheInternalQueueAndRecordsTheWrittenDates)
{
    int queuedDuringWrite = 0;
    m_manager->duringWrite = [&](VLQSSettingsFileManager *manager) {
        // Sampled from inside the write. A count of 1 means an operation occupies the internal
        // queue for as long as the write runs.
        queuedDuringWrite = manager->internalCoordinationQueue()->operationCount();
    };
    Calls calls;
    m_manager->coordinateWritingData({}, std::nullopt, calls.success(), calls.failure());
    EXPECT_EQ(queuedDuringWrite, 1);
    // The queued operation may finish after the write call has returned, so the count is only
    // checked once the queue has drained.
    m_manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(m_manager->internalCoordinationQueue()->operationCount(), 0);
    EXPECT_EQ(calls.successes, 1);
    ASSERT_TRUE(m_manager->lastKnownModDates().has_value());
    EXPECT_TRUE(m_manager->lastKnownModDates()->contains(kVLQSIndexName));
}

TEST_F(VLQSSettingsFileManagerTest, AWriteLandingElsewhereRepointsTheManager)
{
    // Copied before the write, because the hook changes the manager's URL. The manager goes from
    // Settings.quillspinnersettings to Old during the write and must be back at the first when it
    // ends.
    const QUrl written = m_manager->theFileURL();
    // As if the system had moved the package while the write was under way.
    m_manager->duringWrite
        = [&](VLQSSettingsFileManager *manager) { manager->setTheFileURL(url(QStringLiteral("Old"))); };
    Calls calls;
    m_manager->writeData({}, std::nullopt, calls.success(), calls.failure());
    EXPECT_EQ(calls.successes, 1);
    EXPECT_EQ(m_manager->theFileURL(), written);
}

TEST_F(VLQSSettingsFileManagerTest, WriteFailuresBecomeSettingsErrors)
{
    struct Case
    {
        const char *name;
        std::function<void(TestManager &)> arrange;
        qint64 code;
        QString desc;
    };
    const QList<Case> cases {
        {"exception", [](TestManager &m) { m.duringWrite = [](auto *) { throw std::runtime_error("disk on fire"); }; },
            4, QStringLiteral("disk on fire")},
        {"no index date", [](TestManager &m) { m.omitIndexDate = true; }, 1,
            QStringLiteral("No modification date for index.")},
    };
    for (const Case &c : cases) {
        // A new manager for each case keeps the hook, the flag and any recorded dates of one case
        // out of the next.
        auto manager = std::make_shared<TestManager>();
        manager->setTheFileURL(m_manager->theFileURL());
        c.arrange(*manager);
        Calls calls;
        manager->writeData({}, std::nullopt, calls.success(), calls.failure());
        ASSERT_EQ(calls.failures.size(), 1) << c.name;
        EXPECT_EQ(calls.successes, 0) << c.name;
        EXPECT_EQ(calls.failures[0].code(), c.code) << c.name;
        EXPECT_PRED2(hasDesc, calls.failures[0], c.desc) << c.name;
        // A failed write records no dates, even in the second case, where the writer itself
        // returned no error.
        EXPECT_FALSE(manager->lastKnownModDates().has_value()) << c.name;

        // The one-time write reports the same way.
        Calls once;
        // Uses the same manager, so the arranged fault strikes again on this path.
        manager->oneTimeWriteTo(url(QStringLiteral("Once")), {}, once.success(), once.failure());
        ASSERT_EQ(once.failures.size(), 1) << c.name;
        EXPECT_EQ(once.failures[0].code(), c.code) << c.name;
    }
}

TEST_F(VLQSSettingsFileManagerTest, SalientDataKeepsTheNewestIndexAndNamesStatisticsByDevice)
{
    const QString device = VLQSSettingsPackageManager::deviceID();
    const QString package = path(QStringLiteral("P.quillspinnersettings"));
    const QStringList indexes {
        QStringLiteral("index_AAA_1.xml"), QStringLiteral("index_BBB_2.xml"), QStringLiteral("index_CCC_3.xml")};
    // The times disagree with the names on purpose: index_BBB_2 is newest although index_CCC_3 has
    // the highest number and sorts last. Choosing by name would fail here.
    const time_t times[] = {1000000, 3000000, 2000000};
    for (int i = 0; i < 3; ++i) {
        writeFile(QDir(package).filePath(indexes[i]));
        // Has to follow the write, which would otherwise reset the date to the current time.
        setModificationTime(QDir(package).filePath(indexes[i]), times[i]);
    }
    // Built with the package format's own helper, since the device ID is only known at run time.
    const QString mine = VLQSSettingsPackageFormat::fileNameWithBaseAndHost(kVLQSStatisticsRootName, device);
    for (const QString &name : {QStringLiteral("group_G1_5.xml"), mine + QStringLiteral(".xml"),
             QStringLiteral("statistics_OTHER.xml"), QStringLiteral("notes.txt")})
        writeFile(QDir(package).filePath(name));

    platform::Error error;
    const auto wrapper = platform::FileWrapper::fromPath(package, false, &error);
    ASSERT_TRUE(wrapper);
    QVariantMap entries = VLQSSettingsFileManager::salientDataFrom(*wrapper, &error);
    EXPECT_TRUE(error.isNull());
    // QVariantMap returns its keys sorted, so the list is alphabetical. Extensions are dropped,
    // this device's statistics become "hoststatistics", another device's keep their name, and
    // notes.txt is left out.
    EXPECT_EQ(entries.keys(),
        (QStringList {QStringLiteral("group_G1_5"), QStringLiteral("hoststatistics"), QStringLiteral("index"),
            QStringLiteral("otherIndexes"), QStringLiteral("statistics_OTHER")}));
    EXPECT_EQ(entries.value(kVLQSIndexName).value<std::shared_ptr<platform::FileWrapper>>()->filename(), indexes[1]);
    // The others, newest first, for a reader whose newest index is damaged.
    QStringList others;
    for (const QVariant &other : entries.value(kVLQSOtherIndexesKey).toList())
        others.append(other.value<std::shared_ptr<platform::FileWrapper>>()->filename());
    // After BBB at 3000000 is taken as the index, CCC at 2000000 comes before AAA at 1000000.
    EXPECT_EQ(others, (QStringList {indexes[2], indexes[0]}));

    for (const QString &index : indexes)
        QFile::remove(QDir(package).filePath(index));
    const auto withoutIndex = platform::FileWrapper::fromPath(package, false, &error);
    entries = VLQSSettingsFileManager::salientDataFrom(*withoutIndex, &error);
    // The group files still make a library: the reader lists them.
    EXPECT_TRUE(error.isNull());
    // What remains is the group file and the two statistics files.
    EXPECT_EQ(entries.size(), 3);

    QFile::remove(QDir(package).filePath(QStringLiteral("group_G1_5.xml")));
    const auto nothing = platform::FileWrapper::fromPath(package, false, &error);
    entries = VLQSSettingsFileManager::salientDataFrom(*nothing, &error);
    EXPECT_EQ(error.code(), 6);
    EXPECT_PRED2(hasDesc, error, QStringLiteral("No index file."));
    // The two statistics entries are still returned along with the error, so a non-empty result
    // does not mean success.
    EXPECT_EQ(entries.size(), 2);
}

TEST_F(VLQSSettingsFileManagerTest, ACoordinatedReadOfASymbolicLinkReturnsItsDestinationAndCallsNothing)
{
    writeFile(path(QStringLiteral("real")));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("real")), path(QStringLiteral("link"))));
    int calls = 0;
    // Both handlers raise the same counter, so zero proves that neither ran. The caller learns of
    // the link only from the returned URL.
    const QUrl destination = VLQSSettingsFileManager::coordinateReading(
        url(QStringLiteral("link")), nullptr, [&](const auto &) { ++calls; }, [&](const auto &) { ++calls; });
    EXPECT_EQ(destination, url(QStringLiteral("real")));
    EXPECT_EQ(calls, 0);

    // The any-item read refuses links; a missing item is code 3.
    Calls read;
    VLQSSettingsFileManager::coordinatedReadDataFrom(url(QStringLiteral("link")), nullptr, read.read());
    VLQSSettingsFileManager::coordinatedReadDataFrom(url(QStringLiteral("missing")), nullptr, read.read());
    VLQSSettingsFileManager::coordinatedReadDataFrom(url(QStringLiteral("real")), nullptr, read.read());
    ASSERT_EQ(read.readErrors.size(), 2);
    EXPECT_EQ(read.readErrors[0].code(), 6);
    EXPECT_PRED2(hasDesc, read.readErrors[0], QStringLiteral("Not a file or a package."));
    EXPECT_EQ(read.readErrors[1].code(), 3);
    // Of the three requests only the one for the plain file yields data; the link and the missing
    // item account for the two errors above, in that order.
    EXPECT_EQ(read.readsWithData, 1);
}

TEST_F(VLQSSettingsFileManagerTest, CopyingOntoAnExistingDestinationReplacesIt)
{
    // The source and destination hold differently named files, so merging the folders instead of
    // replacing the destination would leave "old" behind and be noticed.
    writeFile(path(QStringLiteral("Settings.quillspinnersettings/new")));
    writeFile(path(QStringLiteral("Dest.quillspinnersettings/old")));
    const platform::Error error = m_manager->moveSettingsTo(url(QStringLiteral("Dest.quillspinnersettings")), true);
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("Dest.quillspinnersettings/new"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Dest.quillspinnersettings/old"))));
    // The second argument asks for a copy, so the source must survive, while the manager moves on
    // to the destination.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("Settings.quillspinnersettings/new"))));
    EXPECT_EQ(m_manager->theFileURL(), url(QStringLiteral("Dest.quillspinnersettings")));
}

TEST_F(VLQSSettingsFileManagerTest, MovingSettingsThatDoNotExistYetOnlyRepointsTheManager)
{
    for (const bool copy : {true, false}) {
        auto manager = std::make_shared<TestManager>();
        manager->setTheFileURL(url(QStringLiteral("Missing.quillspinnersettings")));
        // Each pass has its own destination, so the second cannot be affected by the first.
        const QUrl destination = url(copy ? QStringLiteral("CopyDest") : QStringLiteral("MoveDest"));
        const platform::Error error = manager->moveSettingsTo(destination, copy);
        EXPECT_TRUE(error.isNull()) << copy << error.description().toStdString();
        EXPECT_EQ(manager->theFileURL(), destination) << copy;
        EXPECT_TRUE(manager->needsSecureAccess()) << copy;
    }
}

TEST_F(VLQSSettingsFileManagerTest, DeletingSettingsRemovesTheItemAndAMissingOneIsNoError)
{
    // P is a folder with a file in it, so deletion has to remove contents as well.
    writeFile(path(QStringLiteral("P/index")));
    EXPECT_TRUE(VLQSSettingsFileManager::deleteSettingsAt(url(QStringLiteral("P"))).isNull());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("P"))));
    EXPECT_TRUE(VLQSSettingsFileManager::deleteSettingsAt(url(QStringLiteral("P"))).isNull());
}

TEST_F(VLQSSettingsFileManagerTest, ThePackageBesideAnOldSingleFileOrInsideAFolder)
{
    const struct
    {
        QString path;
        QString expected;
    } cases[] = {
        {QStringLiteral("/data/Sync/Settings.quillspinner"),
            QStringLiteral("/data/Sync/Settings.quillspinnersettings")},
        {QStringLiteral("/data/Sync"), QStringLiteral("/data/Sync/Settings.quillspinnersettings")},
        {QStringLiteral("/data/Sync/"), QStringLiteral("/data/Sync/Settings.quillspinnersettings")},
    };
    // An old single file is swapped for the package name in the same folder, while a folder gets
    // the name appended. A trailing slash must not produce a double one.
    for (const auto &c : cases)
        EXPECT_EQ(VLQSSettingsFileManager::settingsURLToMatchOldSymlinkedLocation(c.path).toLocalFile(), c.expected)
            << c.path.toStdString();
}

TEST_F(VLQSSettingsFileManagerTest, TeardownClosesAnOutstandingSecureAccess)
{
    // The count is read through a static function and may include accesses opened elsewhere, so
    // the test compares with the starting value instead of zero.
    const int before = platform::SecurityScopedAccess::openCountForTesting();
    ASSERT_TRUE(platform::SecurityScopedAccess::start(path(QStringLiteral("Outside"))));
    // Hands the access just started to the manager, which then has to end it.
    m_manager->setOutstandingSecureAccessURL(url(QStringLiteral("Outside")));
    // Drops the fixture's reference so that the manager is torn down before the count is read, not
    // at the end of the test.
    m_manager.reset();
    EXPECT_EQ(platform::SecurityScopedAccess::openCountForTesting(), before);
}

} // namespace
