// The single settings file synced whole with the Dropbox stand-in over HTTP: whether it exists, where the pointer
// file puts it, when a check downloads, the merge of another device's edit with this device's, the upload after each
// save, and what a corrupt, deleted or misplaced file does to sync.

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "tests/Common/Storage/DropboxSyncTestSupport.h"
#include "tests/Common/Storage/StorageTestSupport.h"
#include "tests/Common/Storage/StoreTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using namespace qstest::store_tests;
using namespace std::chrono_literals;

// Runs the real store and the shared Dropbox controller against an HTTP account and checks that
// library, local file and remote file end up agreeing. A test usually calls loadDevice to load a
// local file with sync on, changes the remote copy with putRemote or the library with editHere,
// then lets settle or runSaves drain the queues before it asserts. Sync state such as the last
// download date lives in the user defaults, and the clock, services and controller are shared by
// the process. The fixture therefore installs and undoes them around each test, and table tests
// call freshStart between cases.
const QString kRemote = QStringLiteral("/Quillspinner/Settings.quillspinner");
const QString kPointer = QStringLiteral("/.com.veltoworks.quillspinner.settings");
const QString kGroup = QStringLiteral("A0000000-0000-0000-0000-0000000000G1");
// Serves as both creation and modification date of each snippet that singleFile writes, so two
// such files differ in their text and not in their dates.
const QDateTime kJan(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

// Takes one digit: uid(1) ends in twelve digits, as a UUID does, while uid(10) would end in
// thirteen.
QString uid(int n)
{
    return QStringLiteral("B0000000-0000-0000-0000-00000000000%1").arg(n);
}

// A single settings file as older editions write it: one group, snippets as abbreviation → text.
QByteArray singleFile(const QList<std::pair<QString, QString>> &snippets)
{
    QVariantList plists;
    QStringList members;
    int n = 0;
    for (const auto &[abbreviation, text] : snippets) {
        // The count goes up before its first use, so the first pair gets uid(1), and the next line
        // reuses the same number for the snippet itself. Identifiers follow the position and not
        // the abbreviation: the second pair is uid(2) in any file built here. That is how a test
        // writes another version of the same snippet, by keeping its place in the list.
        members.append(uid(++n));
        plists.append(QVariantMap {{QStringLiteral("uuidString"), uid(n)},
            {QStringLiteral("abbreviation"), abbreviation}, {QStringLiteral("plainText"), text},
            {QStringLiteral("snippetType"), 0}, {QStringLiteral("abbreviationMode"), 1},
            {QStringLiteral("creationDate"), kJan}, {QStringLiteral("modificationDate"), kJan}});
    }
    // The group has the same identifier and name in every file built here, so files from two
    // devices describe one group with different members.
    const QVariantMap group {{QStringLiteral("uuidString"), kGroup}, {QStringLiteral("name"), QStringLiteral("Mine")},
        {QStringLiteral("snippetUUIDs"), members}};
    return platform::PropertyList::writeXml(QVariantMap {{QStringLiteral("Snippets Imported"), true},
        {QStringLiteral("groupsQS2"), QVariantList {group}}, {QStringLiteral("snippetsQS2"), plists}});
}

// abbreviation=text of the file's snippets, read by plistlib.
QStringList describeFile(const QByteArray &data)
{
    // The bytes go in under the key "file" and the parsed contents come back under it. A missing
    // value turns into an empty object and then an empty array, so a file without snippets gives
    // an empty list and no error.
    const QJsonObject parsed
        = qstest::parsedByPlistlib({{QStringLiteral("file"), data}}).value(QStringLiteral("file")).toObject();
    QStringList lines;
    for (const QJsonValue &entry : parsed.value(QStringLiteral("snippetsQS2")).toArray()) {
        const QJsonObject item = entry.toObject();
        lines.append(item.value(QStringLiteral("abbreviation")).toString() + QLatin1Char('=')
            + item.value(QStringLiteral("plainText")).toString());
    }
    // Sorted so that the order of snippets in the file does not matter. Expected lists in the
    // tests must therefore be written in sorted order too, as in s1=mine, s2=theirs.
    lines.sort();
    return lines;
}

// Gives the library in the same form as describeFile, so one expected list can be compared with
// both the store and the file on Dropbox. It walks the groups inside a store read, so a snippet is
// listed once for each group that holds it. A snippet without plain text appears as its
// abbreviation and an equals sign.
QStringList libraryNow()
{
    return store().read([] {
        QStringList lines;
        for (const auto &group : store().snippetGroups()) {
            for (const auto &snippet : group->snippets())
                lines.append(snippet->abbreviation() + QLatin1Char('=') + snippet->plainText().value_or(QString()));
        }
        lines.sort();
        return lines;
    });
}

class DropboxCompatibilitySyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion inside a helper returns from the helper only, so the result is checked
        // here, before any shared state is replaced.
        m_account.start();
        if (HasFatalFailure())
            return;
        VLQSApplicationServices::setShared(m_services);
        VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return kDevice; });
        // Starts the test clock at the present time. From here runSaves moves it forward by hand,
        // which lets a test decide when a pending save falls due.
        platform::Clock::setNowForTesting(QDateTime::currentDateTimeUtc());
        VLQSSettingsFileManager::resetContainerURLForTesting();
        m_folder = VLQSSettingsFileManager::containerURL(nullptr).toLocalFile();
        // loadDevice writes the settings file directly, and opening a file for writing does not
        // create its folder, so the folder has to exist first.
        QDir().mkpath(m_folder);
        qstest::resetStore();
    }
    void TearDown() override
    {
        // Cancelling comes first so that settle waits for operations to wind down and not for
        // whole transfers still queued by a failed test.
        if (const auto controller = VLQSDropboxController::sharedDropboxController())
            controller->cancelOperations();
        settle();
        // Nothing left holding the store for the next test.
        EXPECT_TRUE(waitUntil([] {
            // A successful tryWait takes the semaphore, so it must be signalled back at once, or
            // this check would itself leave the store held. The wait ends only when the semaphore
            // was free and the settings are unlocked in the same pass.
            if (!store().fileSem().tryWait())
                return false;
            store().fileSem().signal();
            return !store().settingsAreLocked();
        }));
        qstest::resetStore();
        // The controller's activities are reset while the account still answers. Stopping the
        // account first could leave a late request with nothing to talk to.
        VLQSDropboxController::resetActivitiesForTesting();
        m_account.stop();
        VLQSApplicationServices::setShared(nullptr);
        platform::Clock::setNowForTesting({});
        VLQSStatsController::setDeviceIdentifierSourceForTesting({});
        VLQSSettingsFileManager::resetContainerURLForTesting();
    }

    QString settingsFile() const { return m_folder + QStringLiteral("/Settings.quillspinner"); }

    // The device's single file loaded, then Compatibility sync on with the store as the controller's delegate.
    std::shared_ptr<VLQSDropboxController> loadDevice(const QByteArray &device)
    {
        platform::UserDefaults::standardUserDefaults().setObject(
            QStringLiteral("legacy"), QStringLiteral("SyncMethod"));
        // Paused while loading: a load under Compatibility sync starts a check of its own, which each test starts
        // itself.
        const auto controller = VLQSDropboxController::sharedDropboxController();
        VLQSDropboxController::suspendDropboxActivities(true);
        writeFile(settingsFile(), device);
        // Holds 0 while the load runs, 1 after success and 2 after an error, so a failed load ends
        // the wait at once and is then told apart from a good one. The callback shares ownership,
        // because it may still run after waitUntil has given up and this function has returned.
        auto loaded = std::make_shared<std::atomic<int>>(0);
        store().loadSettingsThen([loaded](const platform::Error &error) { *loaded = error.isNull() ? 1 : 2; });
        EXPECT_TRUE(waitUntil([&] { return loaded->load() != 0; }));
        EXPECT_EQ(loaded->load(), 1);
        EXPECT_TRUE(store().fileMgr()->legacy());
        // What the load left for the main queue runs while activities are still suspended. Lifting
        // the suspension earlier would let the load's own check through and add requests the test
        // did not make.
        drainMain();
        VLQSDropboxController::suspendDropboxActivities(false);
        EXPECT_EQ(controller->delegate(), VLQSSnippetsController::snippetsController());
        // Tests start with no merge asked for; one that needs a merge sets the flag itself after
        // this call.
        controller->setNeedsMerge(false);
        return controller;
    }

    // Puts a marker at the end of the main queue and runs the queue until the marker has executed,
    // so work queued before the call is done by then. Work that those blocks queue in turn may
    // land behind the marker, which is one reason settle repeats the call.
    static void drainMain()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        platform::DispatchQueue::main().async([done] { *done = true; });
        EXPECT_TRUE(waitUntil([&] { return done->load(); }));
    }
    // Until the controller's queue is empty and what its last reports left for the main queue has run.
    static void settle()
    {
        // One pass is not enough, because a report handled on the main queue can change the store
        // or start a new operation after the operation queue was seen empty. Each round empties
        // the controller's queue, then the store's, then the main queue, in the direction results
        // travel.
        for (int round = 0; round < 3; ++round) {
            const auto controller = VLQSDropboxController::sharedDropboxController();
            // Generous: a loaded two-core machine runs this beside everything else.
            EXPECT_TRUE(
                platform::MainQueue::runUntil([&] { return controller->opQueue().operationCount() == 0; }, 120000));
            store().waitForQueuedWork();
            drainMain();
        }
    }
    // Saves due on the test clock run, and the uploads they start end.
    static void runSaves()
    {
        // A save can start a check whose merge schedules another save, and that one falls due only
        // when the clock moves again. Each round therefore advances the clock and settles, 6300 ms
        // in all over the three rounds.
        for (int round = 0; round < 3; ++round) {
            // Timers are armed on the file queue: one armed after the clock moved would wait for the next move.
            store().fileQ().sync([] {});
            platform::Clock::advanceForTesting(2100ms);
            // An empty synchronous block returns once the blocks queued before it have run. The
            // first covers the timers that the new time released, the second the work those timers
            // queued behind it.
            store().fileQ().sync([] {});
            store().fileQ().sync([] {});
            drainMain();
            settle();
        }
    }
    // The snippet `abbreviation` edited here, as the editor does; saved when its save is due.
    static void editHere(const QString &abbreviation, const QString &text)
    {
        // The lookup, the change and the end of the transaction happen under exclusive access, so
        // no merge can replace the snippet between finding it and changing it. Nothing is written
        // yet: the edit reaches the file only after the clock is advanced, and a test can run a
        // check in that gap.
        store().exclusive([&] {
            store().beginSettingsTransaction();
            const auto snippets = store().snippetsForAbbreviation(abbreviation, true);
            ASSERT_EQ(snippets.size(), 1);
            snippets.first()->setPlainText(text);
            // Taken from the test clock, so it is later than kJan and marks this version as newer
            // than one that singleFile wrote.
            snippets.first()->setModificationDate(platform::Clock::now());
            store().completeSnippetTransactionSaveWithNote({});
        });
    }

    // The modified date is given only where a test depends on it, such as two revisions within one
    // second. It is an ISO text in UTC.
    void putRemote(const QString &path, const QByteArray &data, const QString &modified = {})
    {
        m_account.put(path, data, modified);
    }
    QJsonObject remoteEntry() { return m_account.standin.command({{"op", "get"}, {"path", kRemote}}); }
    QByteArray remote() { return m_account.get(kRemote); }
    // Reading the log also empties it. Tests call this once to discard the requests of their
    // preparation, and again to see what their own step sent.
    QStringList requests() { return m_account.requests(); }
    // A fault is used up by the first request to that endpoint; later requests to it are answered
    // normally.
    void fault(const QString &path, const QJsonObject &fault) { m_account.fault(path, fault); }
    // Gives an invalid date when the key is not set, which tests use to tell that a download or
    // merge was not recorded.
    static QDateTime dateDefault(const char *key)
    {
        return platform::UserDefaults::standardUserDefaults().dateForKey(QString::fromLatin1(key));
    }
    // This device's file on Dropbox, as the set-up's "replace" leaves it.
    void syncedOnce(const std::shared_ptr<VLQSDropboxController> &controller)
    {
        // Gives both sides a common starting point: the file is uploaded as it is and then
        // compared with the local one. A later putRemote then counts as a change made elsewhere
        // since the last sync. The request log is emptied at the end, so a test can count its own
        // uploads from zero.
        controller->replaceSettings(nullptr);
        settle();
        ASSERT_EQ(describeFile(remote()), describeFile(readFile(settingsFile())));
        requests();
    }
    // Another case of a table: no controller, no dates, no library, nothing on Dropbox.
    void freshStart()
    {
        // The controller is stopped before the store it reports to is reset and before the remote
        // files are removed. Only the two usual paths are cleared, so a file that a case put in
        // another folder stays there.
        VLQSDropboxController::stopAllDropbox();
        qstest::resetStore();
        for (const QString &path : {kRemote, kPointer})
            m_account.standin.command({{"op", "remove"}, {"path", path}});
        // Done last, so that anything reported while stopping does not count for the next case.
        // The mutex is needed because reports may arrive from other threads.
        std::lock_guard lock(m_services->mutex);
        m_services->stops.clear();
        m_services->reports.clear();
    }
    // Returns a copy made under the lock. Each entry joins its parts with a vertical bar: kind,
    // title, then message.
    QStringList reports()
    {
        std::lock_guard lock(m_services->mutex);
        return m_services->reports;
    }
    // Each map holds the details given with one stop of sync, such as whether the account stays
    // linked.
    QList<QVariantMap> stops()
    {
        std::lock_guard lock(m_services->mutex);
        return m_services->stops;
    }

    qstest::DropboxStandinAccount m_account;
    std::shared_ptr<qstest::Services> m_services = std::make_shared<qstest::Services>();
    QString m_folder;
};

// Built during static initialisation from kJan and kGroup. Constants of one source file are
// initialised in the order they are written, so this line must stay below both.
const QByteArray kDeviceFile = singleFile({{QStringLiteral("s1"), QStringLiteral("one")}});

// An error must not be read as absence: uploading after a passing server failure could replace
// another device's file. The table therefore keeps "does not exist" and "could not tell" apart,
// and only the first may upload.
TEST_F(DropboxCompatibilitySyncTest, TheExistenceCheckUploadsOnlyWhenDropboxSaysNotFound)
{
    struct Case
    {
        const char *name;
        bool remoteFile;
        const char *faultPath; // answered 500 once
        bool exists;
        bool failed;
        bool uploads;
    };
    // In both error cases the file counts as not existing while an error is set, so the error has
    // to be looked at before the flag. The pointer case fails at the earlier download of the
    // pointer file, even though the settings file is there.
    const Case cases[] = {
        {"absent", false, nullptr, false, false, true},
        {"present", true, nullptr, true, false, false},
        {"metadata error", false, "/2/files/get_metadata", false, true, false},
        {"pointer error", true, "/2/files/download", false, true, false},
    };
    const QByteArray theirs = singleFile({{QStringLiteral("t1"), QStringLiteral("theirs")}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        if (c.remoteFile)
            putRemote(kRemote, theirs);
        if (c.faultPath)
            fault(QString::fromLatin1(c.faultPath), {{"status", 500}});
        // The fault is armed before this load, but activities are suspended during it, so the
        // single 500 is still waiting for the check below.
        const auto controller = loadDevice(kDeviceFile);
        requests();

        controller->checkIfSettingsFileExists();
        // The call only queues the work. The result arrives while settle runs the queues, so
        // callers must not read the existence flag until this one is true.
        EXPECT_FALSE(controller->settingsExistsDone());
        settle();
        EXPECT_TRUE(controller->settingsExistsDone());
        EXPECT_EQ(controller->settingsFileExists(), c.exists);
        EXPECT_EQ(!controller->settingsExistsError().isNull(), c.failed);
        EXPECT_EQ(requests().contains(QStringLiteral("/2/files/upload")), c.uploads);
        if (c.uploads)
            EXPECT_EQ(describeFile(remote()), QStringList({QStringLiteral("s1=one")}));
        else
            EXPECT_EQ(remote(), c.remoteFile ? theirs : QByteArray("<none>")) << "the copy on Dropbox is untouched";
        EXPECT_TRUE(stops().isEmpty());
    }
}

// A readable path is a prefix to the usual location: /Work leads to
// /Work/Quillspinner/Settings.quillspinner. A missing pointer, one without a path and one that
// cannot be parsed all fall back to the usual location, without failing the check.
TEST_F(DropboxCompatibilitySyncTest, ThePointerFileNamesTheFolder)
{
    const auto pointer = [](const QVariantMap &contents) { return platform::PropertyList::writeXml(contents); };
    const struct
    {
        const char *name;
        QByteArray pointer; // null: none on Dropbox
        QString path;
    } cases[] = {
        {"no pointer file", {}, kRemote},
        {"a folder", pointer({{QStringLiteral("path"), QStringLiteral("/Work")}}),
            QStringLiteral("/Work/Quillspinner/Settings.quillspinner")},
        {"no path in it", pointer({{QStringLiteral("other"), 1}}), kRemote},
        {"not a property list", "garbage", kRemote},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        // Tests for null and not for empty, since null is what stands for no pointer file in the
        // table.
        if (!c.pointer.isNull())
            putRemote(kPointer, c.pointer);
        // The settings file is put only at the expected path, so it is found only if the
        // controller looked there.
        putRemote(c.path, kDeviceFile);
        const auto controller = loadDevice(kDeviceFile);
        controller->checkIfSettingsFileExists();
        settle();
        EXPECT_EQ(controller->settingsPath(), c.path);
        EXPECT_TRUE(controller->settingsFileExists());
    }
}

TEST_F(DropboxCompatibilitySyncTest, AnUnchangedFileIsOneRequestAndMergesOnlyWhenAsked)
{
    const auto controller = loadDevice(kDeviceFile);
    // Downloaded once: the local copy is what a merge asked for later takes again.
    putRemote(kRemote, kDeviceFile);
    controller->downloadSettingsIfNotSuspended();
    settle();
    ASSERT_TRUE(dateDefault("dropboxLastDownloaded").isValid());
    requests();
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    for (const bool needsMerge : {false, true}) {
        SCOPED_TRACE(needsMerge ? "merge asked for" : "no merge asked for");
        // Removed in each round, so that a valid date afterwards can only come from that round.
        defaults.removeObjectForKey(QStringLiteral("dropboxLastLocalModDate"));
        controller->setNeedsMerge(needsMerge);
        controller->downloadSettingsIfNotSuspended();
        settle();
        EXPECT_EQ(requests(), QStringList({QStringLiteral("/2/files/get_metadata")}));
        // Only the store's answer to a merge records the local date.
        EXPECT_EQ(dateDefault("dropboxLastLocalModDate").isValid(), needsMerge);
        EXPECT_FALSE(controller->needsMerge());
        EXPECT_EQ(libraryNow(), QStringList({QStringLiteral("s1=one")}));
    }
}

// Both revisions carry the same server date, 10:00:00, so comparing dates would call the second
// one unchanged. Only its revision shows that the contents are new, and the check has to go by
// that.
TEST_F(DropboxCompatibilitySyncTest, ANewRevisionInTheSameSecondIsDownloaded)
{
    const auto controller = loadDevice(kDeviceFile);
    const QString second = QStringLiteral("2026-06-01T10:00:00Z");
    putRemote(kRemote, singleFile({{QStringLiteral("s1"), QStringLiteral("first")}}), second);
    controller->downloadSettingsIfNotSuspended();
    settle();
    ASSERT_EQ(libraryNow(), QStringList({QStringLiteral("s1=first")}));
    EXPECT_EQ(dateDefault("dropboxLastDownloaded"), QDateTime::fromString(second, Qt::ISODate));
    requests();

    putRemote(kRemote, singleFile({{QStringLiteral("s1"), QStringLiteral("second")}}), second);
    controller->downloadSettingsIfNotSuspended();
    settle();
    EXPECT_TRUE(requests().contains(QStringLiteral("/2/files/download")));
    EXPECT_EQ(libraryNow(), QStringList({QStringLiteral("s1=second")}));
}

// Starting from s1=one and s2=two, the other device sets s2=theirs while this one sets s1=mine.
// Taking either file whole would lose one edit, so the expected result has s1=mine and s2=theirs
// in the library and on Dropbox alike.
TEST_F(DropboxCompatibilitySyncTest, EditsOnBothDevicesSurviveTheMergeAndAreUploaded)
{
    for (const bool checkBeforeTheSave : {false, true}) {
        SCOPED_TRACE(checkBeforeTheSave ? "a check while the edit waits for its save" : "the save's own check");
        freshStart();
        const auto controller = loadDevice(
            singleFile({{QStringLiteral("s1"), QStringLiteral("one")}, {QStringLiteral("s2"), QStringLiteral("two")}}));
        syncedOnce(controller);
        // The other device changed s2 and uploaded its whole file.
        putRemote(kRemote,
            singleFile(
                {{QStringLiteral("s1"), QStringLiteral("one")}, {QStringLiteral("s2"), QStringLiteral("theirs")}}));
        editHere(QStringLiteral("s1"), QStringLiteral("mine"));
        // The clock has not moved yet, so the edit exists in memory only when this check merges.
        // The merge must work against the library as it is now and not against the last saved
        // file.
        if (checkBeforeTheSave) {
            controller->downloadSettingsIfNotSuspended();
            settle();
        }
        runSaves();

        const QStringList both = {QStringLiteral("s1=mine"), QStringLiteral("s2=theirs")};
        EXPECT_EQ(libraryNow(), both);
        EXPECT_EQ(describeFile(remote()), both);
        EXPECT_FALSE(controller->hasUploadQueued());
        // The recorded date is the server's own for the uploaded file, not the local time, so that
        // the next check can recognise this device's upload.
        EXPECT_EQ(dateDefault("dropboxLastUploaded"),
            QDateTime::fromString(remoteEntry().value("server_modified").toString(), Qt::ISODate));
        EXPECT_TRUE(reports().isEmpty());
    }
}

TEST_F(DropboxCompatibilitySyncTest, AMergeSaveDropsTheUploadThatWaitedForTheMerge)
{
    const auto controller = loadDevice(kDeviceFile);
    syncedOnce(controller);
    // The pair t is second in the list and so has uid(2), which this device does not know. The
    // merge has to add a snippet here, not change one.
    putRemote(kRemote,
        singleFile({{QStringLiteral("s1"), QStringLiteral("one")}, {QStringLiteral("t"), QStringLiteral("theirs")}}));
    editHere(QStringLiteral("s1"), QStringLiteral("mine"));
    runSaves();
    EXPECT_EQ(describeFile(remote()), QStringList({QStringLiteral("s1=mine"), QStringLiteral("t=theirs")}));
    // The save's upload waited for the merge and was dropped: the merged save sent the file once.
    EXPECT_EQ(requests().count(QStringLiteral("/2/files/upload")), 1);
}

TEST_F(DropboxCompatibilitySyncTest, AnUploadAnsweredWithoutADateAsksForIt)
{
    const auto controller = loadDevice(kDeviceFile);
    putRemote(kRemote, kDeviceFile, QStringLiteral("2026-06-01T10:00:00Z"));
    // Dropbox took the file but said nothing of its date.
    fault(QStringLiteral("/2/files/upload"),
        {{"status", 200},
            {"body",
                QJsonObject {{".tag", "file"}, {"name", "Settings.quillspinner"}, {"path_display", kRemote},
                    {"rev", "0000000ff"}}}});
    controller->replaceSettings(nullptr);
    settle();
    // The pointer file first, then the upload and the date.
    EXPECT_EQ(requests(),
        QStringList({QStringLiteral("/2/files/download"), QStringLiteral("/2/files/upload"),
            QStringLiteral("/2/files/get_metadata")}));
    // The prepared answer leaves the stored entry as putRemote set it, so the date asked for
    // afterwards is 10:00:00. Both defaults take it, because after an upload the local copy also
    // counts as the latest download.
    const QDateTime date(QDate(2026, 6, 1), QTime(10, 0), Qt::UTC);
    EXPECT_EQ(dateDefault("dropboxLastUploaded"), date);
    EXPECT_EQ(dateDefault("dropboxLastDownloaded"), date);
}

// One unreadable download is tolerated, the second stops sync. Neither may touch the local file or
// the library, and nothing is uploaded over the remote file.
TEST_F(DropboxCompatibilitySyncTest, ACorruptFileOnDropboxLeavesTheLibraryAndStopsSyncAtTheSecond)
{
    const auto controller = loadDevice(kDeviceFile);
    putRemote(kRemote, "not a property list");
    controller->setNeedsMerge(true);
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        VLQSDropboxController::sharedDropboxController()->downloadSettingsIfNotSuspended();
        settle();
        EXPECT_EQ(readFile(settingsFile()), kDeviceFile);
        EXPECT_EQ(libraryNow(), QStringList({QStringLiteral("s1=one")}));
        EXPECT_FALSE(dateDefault("dropboxLastDownloaded").isValid()) << "not taken, so downloaded again";
    }
    // The merge was asked for before the first check and never took place, so the request must
    // outlive both failures.
    EXPECT_TRUE(controller->needsMerge());
    EXPECT_FALSE(requests().contains(QStringLiteral("/2/files/upload")));
    // Both checks together give one stop and one report, so the first failure passed without
    // telling the user. The stop keeps the account linked.
    ASSERT_EQ(stops().size(), 1);
    EXPECT_TRUE(stops().first().value(QStringLiteral("retain_Dropbox_link")).toBool());
    ASSERT_EQ(reports().size(), 1);
    EXPECT_TRUE(reports().first().startsWith(QStringLiteral("Dropbox_failed|Dropbox Sync Stopped|")));
}

TEST_F(DropboxCompatibilitySyncTest, AFileDeletedOrAFolderInItsPlaceStopsSync)
{
    const struct
    {
        const char *name;
        bool folder;
        const char *message;
    } cases[] = {
        {"deleted", false, "Settings deleted on Dropbox."},
        {"folder", true, "Folder found where settings file expected"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        if (c.folder) {
            m_account.standin.command({{"op", "mkdir"}, {"path", kRemote}});
        } else {
            putRemote(kRemote, kDeviceFile);
            m_account.standin.command({{"op", "remove"}, {"path", kRemote}});
        }
        loadDevice(kDeviceFile)->downloadSettingsIfNotSuspended();
        settle();
        EXPECT_EQ(stops().size(), 1);
        // For the first case the message reads "Settings deleted on Dropbox.:
        // /Quillspinner/Settings.quillspinner". The library keeps its snippet: a vanished file is
        // not taken as an order to delete.
        EXPECT_EQ(reports(),
            QStringList(
                QStringLiteral("Dropbox_failed|Dropbox Sync Stopped|%1: %2").arg(QLatin1String(c.message), kRemote)));
        EXPECT_EQ(libraryNow(), QStringList({QStringLiteral("s1=one")}));
    }
}

TEST_F(DropboxCompatibilitySyncTest, ASaveWhileWorkIsQueuedReachesDropbox)
{
    const auto controller = loadDevice(kDeviceFile);
    syncedOnce(controller);
    // A check is queued and not yet started when the save hands the file over.
    controller->opQueue().setSuspended(true);
    controller->downloadSettingsIfNotSuspended();
    ASSERT_TRUE(controller->hasDownloadQueued());
    editHere(QStringLiteral("s1"), QStringLiteral("saved meanwhile"));
    // This is one round of runSaves by hand, without settle. With the operation queue suspended
    // its count cannot fall to zero, so settle would run into its two-minute limit and fail.
    store().fileQ().sync([] {});
    platform::Clock::advanceForTesting(2100ms);
    store().fileQ().sync([] {});
    drainMain();
    controller->opQueue().setSuspended(false);
    // Once the queue runs again, the waiting check and the upload of the saved edit both have to
    // finish. The two flags below show that neither is left marked as queued.
    runSaves();

    EXPECT_EQ(describeFile(remote()), QStringList({QStringLiteral("s1=saved meanwhile")}));
    EXPECT_FALSE(controller->hasUploadQueued());
    EXPECT_FALSE(controller->hasDownloadQueued());
}

} // namespace
