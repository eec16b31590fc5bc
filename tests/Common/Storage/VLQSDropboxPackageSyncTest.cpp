// Package sync on a Dropbox in memory and the test clock: the failure policy, pauses, what a check fetches, the
// order of uploads, deletes that fail, uploads that never answer, and the transfers' own ends.

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsDropboxPackageManager.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/Common/Storage/DropboxSyncTestSupport.h"
#include "tests/Common/Storage/FakeDropboxClient.h"
#include "tests/support/StoreLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using platform::Error;
using qstest::FakeDropbox;
using qstest::Mirror;
using qstest::Services;

// The path of the package folder, without a trailing slash; remote() adds the slash for the names
// inside it. The same string is stored as the sync path in SetUp() and expected back in the
// recorded requests.
const QString kRemote = QStringLiteral("/Sync/Settings.quillspinnersettings");
const QString kIndex = QStringLiteral("index_DE01_5.xml");
const QString kGroupA = QStringLiteral("group_AA01_5.xml");
const QString kGroupB = QStringLiteral("group_BB02_7.xml");
const QString kStats = QStringLiteral("statistics_DE01.xml");

QString remote(const QString &name)
{
    return kRemote + QLatin1Char('/') + name;
}

// Runs a controller against an in-memory Dropbox, a recording Services and a recording Mirror. A
// test plays the other device by changing m_box directly, asks for work through m_controller, lets
// it finish with settle(), then compares the requests and calls recorded.
class DropboxPackageSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Time stands at a fixed moment and is moved by hand, so failure windows and upload
        // timeouts depend on advanceForTesting() and not on how fast the test runs.
        platform::Clock::setNowForTesting(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
        // The factory holds its own reference to the box, so the clients it makes share one
        // Dropbox, and the box stays alive for a client that outlives the fixture.
        VLQSDropboxController::setClientFactoryForTesting(
            [box = m_box] { return std::make_shared<qstest::FakeDropboxClient>(box); });
        platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        // The defaults, the client factory and the services have to be in place before the shared
        // controller is asked for below: a new controller starts on the stored remote path.
        defaults.setObject(QStringLiteral("Dropbox"), QStringLiteral("SyncMethod"));
        defaults.setObject(kRemote, QStringLiteral("DropboxRemotePath"));
        VLQSApplicationServices::setShared(m_services);
        m_mirror->overrideLocalCopyLocationOrNil(QUrl::fromLocalFile(mirrorPath()));
        m_controller = VLQSDropboxController::sharedDropboxController();
        m_controller->setDelegate(m_mirror);
    }
    void TearDown() override
    {
        // Cancel first, then drain the queue while the factory, the services and the clock are
        // still those of the test; taking them away earlier would let running operations meet the
        // replaced ones.
        m_controller->cancelOperations();
        settle();
        VLQSDropboxController::resetActivitiesForTesting();
        VLQSDropboxController::setClientFactoryForTesting(nullptr);
        VLQSApplicationServices::setShared(nullptr);
        // The null date-time replaces the fixed one, so a moment set or advanced here does not
        // carry over into the next test.
        platform::Clock::setNowForTesting(QDateTime());
    }

    QString mirrorPath() const { return m_dir.filePath(QStringLiteral("Mirror.quillspinnersettings")); }
    // Makes the mirror folder if it is missing and overwrites a file of the same name. A failed
    // ASSERT in here leaves this helper alone; the calling test goes on.
    void writeMirror(const QString &name, const QByteArray &data = "local")
    {
        QDir().mkpath(mirrorPath());
        QFile file(QDir(mirrorPath()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }
    // Sorted by name, so expected lists must be written in name order. A mirror folder that does
    // not exist gives an empty list.
    QStringList mirrorNames() const { return QDir(mirrorPath()).entryList(QDir::Files, QDir::Name); }
    // Until the controller's queue is empty and the main queue has run what it was handed.
    void settle()
    {
        // An empty operation queue is not the end of the work: its operations may have left
        // callbacks for the main queue, which the second run below handles.
        EXPECT_TRUE(
            platform::MainQueue::runUntil([this] { return m_controller->opQueue().operationCount() == 0; }, 30000));
        // The condition is never true, so this runs the main queue for its full time; the result
        // is meant to be ignored.
        platform::MainQueue::runUntil([] { return false; }, 30);
    }
    // Asks for the check directly in place of waiting for the periodic timer. While sync is paused
    // it sends nothing, so settle() then returns with no requests recorded.
    void check()
    {
        m_controller->downloadSettingsIfNotSuspended();
        settle();
    }
    // Reads the shared library in its own order, so comparing two results also compares the order
    // of the groups.
    static QStringList groupNames()
    {
        QStringList names;
        for (const auto &group : VLQSSnippetsController::snippetsController()->snippetGroups())
            names << group->name();
        return names;
    }

    // Members are destroyed in reverse order: the controller and the mirror let go of their
    // references before the temporary folder is removed.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeDropbox> m_box = std::make_shared<FakeDropbox>();
    // Records the requests to stop sync and the failure reports. Both lists are guarded by its
    // mutex, which has to be held to read or clear them.
    std::shared_ptr<Services> m_services = std::make_shared<Services>();
    std::shared_ptr<Mirror> m_mirror = std::make_shared<Mirror>();
    std::shared_ptr<VLQSDropboxController> m_controller;
};

// --- the failure policy

TEST_F(DropboxPackageSyncTest, FailurePolicyRecordsRetriesOrStopsSync)
{
    // Only the controllers of the table: no timer of the shared one runs while the clock moves.
    VLQSDropboxController::stopDropboxActivities();
    // A server error, which counts towards stopping sync, against a lost connection, which by
    // itself never does.
    const Error ordinary = qstest::dropboxStatus(500);
    const Error transient(platform::DropboxRestClient::kURLErrorDomain, -1009, QStringLiteral("offline"));
    struct Step
    {
        // Counted from the previous step, not from the start of the row: {0, 'o'}, {60, 'o'} puts
        // the failures 60 s apart.
        int advanceSeconds;
        char kind; // o ordinary, t transient, s a success, 3 and 4 codes 23 and 24, f code 14
    };
    struct Row
    {
        const char *name;
        std::vector<Step> steps;
        // An index into steps, not a time. With steps s, o, o and the stop at the second failure,
        // it is 2.
        int stopsAtStep; // -1: sync goes on
    };
    // Before any success, a second ordinary failure stops sync at any distance, even 1000 s. After
    // a success the distance counts: 60 s stops, 91 s does not. A transient failure is recorded
    // too, so an ordinary one 30 s after it stops sync at step 2, although transient ones alone
    // never do.
    const std::vector<Row> rows {
        {"one ordinary failure is recorded", {{0, 'o'}}, -1},
        {"a second one stops when nothing succeeded yet, however late", {{0, 'o'}, {1000, 'o'}}, 1},
        {"after a success, two within 90 s stop", {{0, 's'}, {0, 'o'}, {60, 'o'}}, 2},
        {"after a success, two 91 s apart do not", {{0, 's'}, {0, 'o'}, {91, 'o'}}, -1},
        {"a success between clears the record", {{0, 's'}, {0, 'o'}, {5, 's'}, {5, 'o'}}, -1},
        {"transient failures never stop", {{0, 't'}, {1, 't'}, {1, 't'}, {1, 't'}}, -1},
        {"an ordinary failure soon after a transient one stops", {{0, 's'}, {0, 't'}, {30, 'o'}}, 2},
        {"deleted on Dropbox stops at once", {{0, '3'}}, 0},
        {"a file where the package should be stops at once", {{0, '4'}}, 0},
        {"a folder where the file should be stops at once", {{0, 'f'}}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Made directly and not taken from the shared one, so the row starts with no recorded
        // failure and no earlier success. The clock is not set back between rows, which does not
        // matter because steps are relative.
        auto controller = std::make_shared<VLQSDropboxController>();
        {
            // Stops are cleared for each row but reports are left to add up; the count after the
            // loop relies on that.
            std::lock_guard lock(m_services->mutex);
            m_services->stops.clear();
        }
        int stoppedAt = -1;
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const Step &step = row.steps[i];
            // Widened before the multiplication, since the clock moves in milliseconds: 91 s
            // becomes 91000.
            platform::Clock::advanceForTesting(qint64(step.advanceSeconds) * 1000);
            switch (step.kind) {
            case 's':
                // A success is played by calling the download callback directly; no request is
                // made, so the client, path and metadata can be empty.
                controller->restClientLoadedFile(nullptr, {}, {}, kDropboxOpPackageFileDownload);
                break;
            case 'o':
                controller->abortOperationsWithError(ordinary);
                break;
            case 't':
                controller->abortOperationsWithError(transient);
                break;
            default:
                // Maps '3' to code 23, '4' to code 24 and what is left, 'f', to code 14. A new
                // kind needs its own case, or it would run as code 14.
                controller->abortOperationsWithError(snippetsError(step.kind == '3' ? 23
                        : step.kind == '4'                                          ? 24
                                                                                    : 14,
                    {.path = kRemote}));
            }
            // The stop is asked for on the main queue.
            const bool stopped = platform::MainQueue::runUntil(
                [this] {
                    // The lock is taken inside the condition and released between polls. Holding
                    // it around runUntil() would deadlock, because the mutex is not recursive and
                    // the stop is recorded under it.
                    std::lock_guard lock(m_services->mutex);
                    return !m_services->stops.isEmpty();
                },
                50);
            // Stops are not cleared between steps, so a later step would still see an earlier
            // stop; keeping the first index gives the step that caused it.
            if (stoppedAt < 0 && stopped)
                stoppedAt = int(i);
        }
        EXPECT_EQ(stoppedAt, row.stopsAtStep);
        if (stoppedAt >= 0) {
            std::lock_guard lock(m_services->mutex);
            // One stop per controller, and it asks to keep the Dropbox link: stopping sync is not
            // the same as unlinking.
            ASSERT_EQ(m_services->stops.size(), 1);
            EXPECT_TRUE(m_services->stops.first().value(QStringLiteral("retain_Dropbox_link")).toBool());
        }
    }
    // The report names the failure that stopped sync.
    platform::MainQueue::runUntil(
        [this] {
            // Six of the ten rows end in a stop, and each stop makes one report. They arrive later
            // than the stops, so they are waited for here and counted exactly below.
            std::lock_guard lock(m_services->mutex);
            return m_services->reports.size() >= 6;
        },
        10000);
    std::lock_guard lock(m_services->mutex);
    ASSERT_EQ(m_services->reports.size(), 6);
    // The first row that stops is the second in the table, with two ordinary failures, hence the
    // status 500 in its report.
    EXPECT_EQ(m_services->reports.first(), QStringLiteral("Dropbox_failed|Dropbox Sync Stopped|status 500"));
}

TEST_F(DropboxPackageSyncTest, AFailureGoesToTheSetUpStepsHandlerAndIsNotRecorded)
{
    Error handled;
    m_controller->setErrorHandler([&handled](const Error &error) { handled = error; });
    // Without a handler, code 23 stops sync at once, as the table above shows. With one set,
    // abortOperationsWithError() hands the error over before it returns and leaves the failure
    // record empty.
    m_controller->abortOperationsWithError(snippetsError(23, {}));
    EXPECT_EQ(handled.code(), 23);
    EXPECT_TRUE(m_controller->recentFailureError().isNull());
    std::lock_guard lock(m_services->mutex);
    EXPECT_TRUE(m_services->stops.isEmpty());
}

// --- pauses

TEST_F(DropboxPackageSyncTest, PausesHoldOffOnlyThePeriodicCheck)
{
    m_box->put(remote(kIndex), "index");
    // Pauses are counted: two on and one off leave 1, so the check below still has to be held off.
    VLQSDropboxController::suspendDropboxActivities(true);
    VLQSDropboxController::suspendDropboxActivities(true);
    VLQSDropboxController::suspendDropboxActivities(false);
    EXPECT_EQ(VLQSDropboxController::suspensionCount(), 1);
    check();
    EXPECT_TRUE(m_box->takeRequests().isEmpty());

    // The captured lines are static and may hold those of an earlier test, so they are emptied
    // before capturing starts.
    qstest::LogLines::lines.clear();
    qstest::startCapturingLog();
    // The first call takes the count from 1 to 0. The second finds 0, logs the complaint and
    // leaves the count there; a count of -1 would swallow the next real pause.
    VLQSDropboxController::suspendDropboxActivities(false);
    VLQSDropboxController::suspendDropboxActivities(false);
    qstest::stopCapturingLog();
    EXPECT_EQ(VLQSDropboxController::suspensionCount(), 0);
    EXPECT_EQ(qstest::LogLines::lines.count(QStringLiteral("Un-balanced call to suspendDropboxActivities: NO")), 1);
    check();
    // The held-off check was not lost for good: the first one after the pause lists the package
    // and fetches the index.
    EXPECT_EQ(m_box->takeRequests(), QStringList({"list " + kRemote, "download " + remote(kIndex)}));

    // Stopped, nothing runs and nothing is made by a pause; the next controller starts unpaused on the stored path.
    VLQSDropboxController::stopDropboxActivities();
    EXPECT_TRUE(VLQSDropboxController::dropboxActivitiesStopped());
    VLQSDropboxController::suspendDropboxActivities(true);
    EXPECT_TRUE(VLQSDropboxController::dropboxActivitiesStopped());
    // The shared controller was dropped by the stop, so this makes a new one; the old pause count
    // does not pass over to it.
    m_controller = VLQSDropboxController::sharedDropboxController();
    EXPECT_EQ(m_controller->suspendTimer(), 0);
    EXPECT_EQ(m_controller->settingsPath(), kRemote);
}

// --- what a check fetches

TEST_F(DropboxPackageSyncTest, ACheckFetchesWhatTheMirrorLacksAndAnUnchangedOneIsOneRequest)
{
    m_box->put(remote(kIndex), "index");
    m_box->put(remote(kGroupA), "group a");
    m_box->put(remote(kStats), "stats");
    // A foreign file and a subfolder sit beside the package files, to show that the listing is
    // filtered by name before anything is fetched.
    m_box->put(remote(QStringLiteral("notes.txt")), "not ours");
    m_box->mkdir(remote(QStringLiteral("sub")));

    // No mirror yet: made, and every package file fetched, the later ones first; other names never.
    check();
    // The first of the sorted names goes last: group, index, statistics is fetched as index,
    // statistics, group.
    EXPECT_EQ(m_box->takeRequests(),
        QStringList({"list " + kRemote, "download " + remote(kIndex), "download " + remote(kStats),
            "download " + remote(kGroupA)}));
    EXPECT_EQ(mirrorNames(), QStringList({kGroupA, kIndex, kStats}));
    // The mirror hears of the three files in one call, once they are all there, and not file by
    // file. takeCalls() and takeRequests() also empty their records, so later expectations see new
    // entries alone.
    EXPECT_EQ(m_mirror->takeCalls(), QList<QStringList>({{kGroupA, kIndex, kStats}}));
    EXPECT_FALSE(m_controller->hasDownloadQueued());

    // Nothing changed: one request, nothing handed over.
    check();
    // The fake's log tells three listings apart: "list" is asked without an earlier hash,
    // "unchanged" with a hash that still matches, and "relist" with one that no longer does.
    EXPECT_EQ(m_box->takeRequests(), QStringList({"unchanged " + kRemote}));
    EXPECT_TRUE(m_mirror->takeCalls().isEmpty());
    // The mark has to come down on this path too, where no file is fetched.
    EXPECT_FALSE(m_controller->hasDownloadQueued());

    // Two versions saved in one second come under two names; a statistics file by its revision; a name the
    // mirror has is not fetched again, whatever its revision.
    m_box->put(remote(QStringLiteral("group_AA01_6.xml")), "group a, next");
    m_box->put(remote(kStats), "stats, next");
    // The group gets a new revision under a name the mirror already holds, so it must be missing
    // from the downloads below. Of the four package files on Dropbox, the statistics (new
    // revision) and group_AA01_6.xml (new name) are fetched.
    m_box->put(remote(kGroupA), "group a, again");
    check();
    EXPECT_EQ(m_box->takeRequests(),
        QStringList({"relist " + kRemote, "download " + remote(kStats), "download " + remote("group_AA01_6.xml")}));
    EXPECT_EQ(m_mirror->takeCalls(), QList<QStringList>({{"group_AA01_6.xml", kStats}}));

    // A change elsewhere in the folder that leaves the package as the mirror has it: listed, nothing fetched.
    m_box->put(remote(QStringLiteral("notes.txt")), "still not ours");
    // The change to notes.txt alters the folder's hash, so the listing comes back whole, and
    // comparing it with the mirror then finds nothing to fetch.
    check();
    EXPECT_EQ(m_box->takeRequests(), QStringList({"relist " + kRemote}));
    EXPECT_TRUE(m_mirror->takeCalls().isEmpty());
}

TEST_F(DropboxPackageSyncTest, APackageDeletedOrTurnedIntoAFileStopsSync)
{
    struct Row
    {
        const char *name;
        bool asFile;
        const char *message;
    };
    for (const Row &row : {Row {"deleted", false, "Settings deleted on Dropbox."},
             Row {"a file", true, "Settings file not a package directory as expected on Dropbox."}}) {
        SCOPED_TRACE(row.name);
        // The package is put there before it is removed, so that the first row is about a deleted
        // package. The second row then puts a plain file at the path of the folder.
        m_box->put(remote(kIndex), "index");
        m_box->remove(kRemote);
        if (row.asFile)
            m_box->put(kRemote, "a file");
        {
            // Both lists are emptied for each row because exactly one stop and one report are
            // expected below.
            std::lock_guard lock(m_services->mutex);
            m_services->stops.clear();
            m_services->reports.clear();
        }
        // The row before ended by stopping the activities, so this gives a new controller, which
        // needs its delegate set again.
        m_controller = VLQSDropboxController::sharedDropboxController();
        m_controller->setDelegate(m_mirror);
        check();
        EXPECT_TRUE(platform::MainQueue::runUntil(
            [this] {
                std::lock_guard lock(m_services->mutex);
                return !m_services->reports.isEmpty();
            },
            10000));
        std::lock_guard lock(m_services->mutex);
        EXPECT_EQ(m_services->stops.size(), 1);
        ASSERT_EQ(m_services->reports.size(), 1);
        // Compared by its beginning, so the report may carry more text after the message.
        EXPECT_TRUE(m_services->reports.first().startsWith(
            QStringLiteral("Dropbox_failed|Dropbox Sync Stopped|") + QLatin1String(row.message)))
            << m_services->reports.first().toStdString();
        // A stop also takes the timer away; otherwise the next periodic check would run into the
        // same failure.
        EXPECT_FALSE(m_controller->hasPeriodicTimer());
        VLQSDropboxController::stopDropboxActivities();
    }
}

// --- uploads and deletes

TEST_F(DropboxPackageSyncTest, UploadsRunInOrderAndTheFinalOneClearsTheQueuedMark)
{
    // The check gives the controller a listing and a first success. The uploads need that listing:
    // it holds the revision the edited index goes up over.
    m_box->put(remote(kIndex), "index");
    check();
    m_box->takeRequests();
    m_mirror->takeCalls();
    // Read before the upload, which gives the entry a new revision.
    const QString revision = m_box->entry(remote(kIndex))->rev;

    writeMirror(kGroupA);
    writeMirror(kIndex, "index, edited");
    writeMirror(kGroupB);
    QStringList queuedWhileUploading;
    {
        std::lock_guard lock(m_box->mutex);
        // Set under the box's mutex, since requests come from other threads. It writes to a local
        // list of this test, so it has to be taken out again before the test returns.
        m_box->onRequest = [this, &queuedWhileUploading](const QString &request) {
            if (request.startsWith(QLatin1String("upload")))
                queuedWhileUploading << (m_controller->hasUploadQueued() ? "queued" : "clear");
        };
    }
    // The second argument names the files to upload, the third the files to delete on Dropbox. The
    // queued mark is set before the call returns.
    m_controller->uploadPackageSettingsUpdate(nullptr, {kGroupA, kIndex, kGroupB}, {});
    EXPECT_TRUE(m_controller->hasUploadQueued());
    settle();
    // A file Dropbox has goes up over its revision, a new one as new; the first name goes last.
    EXPECT_EQ(m_box->takeRequests(),
        QStringList({"unchanged " + kRemote, "upload " + remote(kIndex) + " " + revision, "upload " + remote(kGroupB),
            "upload " + remote(kGroupA)}));
    // Still "queued" when the third and last upload is sent: the mark is cleared by that upload's
    // end, not by its start.
    EXPECT_EQ(queuedWhileUploading, QStringList({"queued", "queued", "queued"}));
    EXPECT_FALSE(m_controller->hasUploadQueued());
    EXPECT_EQ(m_box->entry(remote(kIndex))->data, QByteArray("index, edited"));
    EXPECT_TRUE(m_controller->haveSucceeded());
    {
        std::lock_guard lock(m_box->mutex);
        m_box->onRequest = nullptr;
    }

    // A save that only removed a file: the check and the delete, no upload.
    QFile::remove(QDir(mirrorPath()).filePath(kGroupB));
    m_controller->uploadPackageSettingsUpdate(nullptr, {}, {kGroupB});
    EXPECT_FALSE(m_controller->hasUploadQueued());
    settle();
    // The three uploads changed the folder since the last listing, so its hash no longer matches
    // and the check before the delete is a relist.
    EXPECT_EQ(m_box->takeRequests(), QStringList({"relist " + kRemote, "delete " + remote(kGroupB)}));
    EXPECT_FALSE(m_box->entry(remote(kGroupB)));
}

TEST_F(DropboxPackageSyncTest, AFileDropboxKeptUnderAnotherNameIsAFailureAndTheListingIsDropped)
{
    m_box->put(remote(kIndex), "index");
    check();
    m_box->takeRequests();
    writeMirror(kGroupA);
    {
        // Another device writes the group just before this upload arrives: Dropbox keeps this one beside it.
        std::lock_guard lock(m_box->mutex);
        // The group is new to this device, so it goes up without a revision. Writing an entry
        // under the same path as the request arrives makes the two collide. Entries are keyed by
        // the lower-cased path.
        m_box->onRequest = [this](const QString &request) {
            if (request.startsWith(QLatin1String("upload")))
                m_box->entries[remote(kGroupA).toLower()]
                    = {remote(kGroupA), "theirs", QStringLiteral("0000000ff"), false};
        };
    }
    m_controller->uploadPackageSettingsUpdate(nullptr, {kGroupA}, {});
    settle();
    {
        std::lock_guard lock(m_box->mutex);
        m_box->onRequest = nullptr;
    }
    // The upload itself was answered, but under a name other than the one asked for, and that is
    // turned into code 22. A success came before it, so this one failure is recorded and sync goes
    // on.
    EXPECT_EQ(m_controller->recentFailureError().domain(), VLQSSCErrorDomain);
    EXPECT_EQ(m_controller->recentFailureError().code(), 22);
    EXPECT_FALSE(m_controller->hasUploadQueued());
    // Without the old listing the next check lists whole.
    EXPECT_FALSE(m_controller->metadata());
    m_box->takeRequests();
    check();
    EXPECT_EQ(m_box->takeRequests().value(0), "list " + kRemote);
}

TEST_F(DropboxPackageSyncTest, AFailedDeleteIsKeptRetriedAndNeverBringsTheFileBack)
{
    m_box->put(remote(kIndex), "index");
    m_box->put(remote(kGroupA), "group a");
    check();
    m_box->takeRequests();
    m_mirror->takeCalls();

    // Taken out of the mirror as a save that dropped the group would do. Dropbox still has the
    // file, which from now on looks like one the mirror lacks.
    QFile::remove(QDir(mirrorPath()).filePath(kGroupA));
    m_box->failNext(QStringLiteral("delete"), qstest::dropboxStatus(500));
    m_controller->uploadPackageSettingsUpdate(nullptr, {}, {kGroupA});
    settle();
    // Full remote paths are kept in the user defaults, not in the controller, so they outlast it.
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().arrayForKey(VLQSDropboxController::kFailedDeletesKey),
        QVariantList({remote(kGroupA)}));
    EXPECT_TRUE(m_box->entry(remote(kGroupA)));
    EXPECT_TRUE(m_controller->recentFailureError().isNull()); // no policy for deletes

    m_box->takeRequests();
    // A new controller (a relaunch) lists afresh: the file is not fetched, the delete is tried again.
    VLQSDropboxController::stopDropboxActivities();
    m_controller = VLQSDropboxController::sharedDropboxController();
    m_controller->setDelegate(m_mirror);
    check();
    // By the usual rule the listed group would be fetched, as the mirror does not have it. The
    // stored failed delete keeps it out of the downloads, and the delete is sent again instead.
    EXPECT_EQ(m_box->takeRequests(), QStringList({"list " + kRemote, "delete " + remote(kGroupA)}));
    EXPECT_TRUE(m_mirror->takeCalls().isEmpty());
    EXPECT_FALSE(mirrorNames().contains(kGroupA));
    EXPECT_FALSE(m_box->entry(remote(kGroupA)));
    // Once the last failed delete succeeds the key itself is removed, not left with an empty list.
    EXPECT_FALSE(platform::UserDefaults::standardUserDefaults()
                     .objectForKey(VLQSDropboxController::kFailedDeletesKey)
                     .isValid());

    // Gone already counts as done.
    m_box->put(remote(kGroupB), "b");
    // This check brings the new group into the mirror, so that there is a local file to remove.
    // Removing it on Dropbox as well makes the delete find nothing there, which must not be stored
    // as a failed one.
    check();
    m_box->takeRequests();
    QFile::remove(QDir(mirrorPath()).filePath(kGroupB));
    m_box->remove(remote(kGroupB));
    m_controller->uploadPackageSettingsUpdate(nullptr, {}, {kGroupB});
    settle();
    EXPECT_FALSE(platform::UserDefaults::standardUserDefaults()
                     .objectForKey(VLQSDropboxController::kFailedDeletesKey)
                     .isValid());
}

TEST_F(DropboxPackageSyncTest, AnUnansweredUploadGivesTheFileSemaphoreBackOnceAndReports)
{
    m_box->put(remote(kIndex), "index");
    check();
    m_box->takeRequests();
    m_box->holdUploads = true;
    writeMirror(kGroupA);
    m_controller->uploadPackageSettingsUpdate(nullptr, {kGroupA}, {});
    // The upload has to be under way before the clock moves. Time stands still while waiting here,
    // so it cannot run into its timeout early.
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [this] {
            std::lock_guard lock(m_box->mutex);
            return !m_box->requests.isEmpty() && m_box->requests.last().startsWith(QLatin1String("upload"));
        },
        20000));
    const platform::Semaphore fileSem = VLQSSnippetsController::snippetsController()->fileSem();
    // A wait of zero only tries: it fails at once when the semaphore is taken.
    EXPECT_FALSE(fileSem.wait(std::chrono::milliseconds(0))); // the upload holds it

    // One second past the timeout, in milliseconds, so the upload ends by the clock and not by an
    // answer.
    platform::Clock::advanceForTesting(qint64(VLQSDropboxUploadOperation::kUploadTimeout * 1000) + 1000);
    settle();
    EXPECT_FALSE(m_controller->hasUploadQueued());
    // The URL error code for a timed-out request, recorded like other failures.
    EXPECT_EQ(m_controller->recentFailureError().code(), -1001);
    // Given back exactly once.
    EXPECT_TRUE(fileSem.wait(std::chrono::milliseconds(0)));
    EXPECT_FALSE(fileSem.wait(std::chrono::milliseconds(0)));
    // Returns what the test itself took. The semaphore belongs to the shared snippets controller,
    // and later file work would block without this.
    fileSem.signal();
}

// --- switching to a package another device keeps

TEST_F(DropboxPackageSyncTest, SwitchingToAnotherPackageReplacesTheLibraryAndSyncsThatPackage)
{
    // This device's library, saved where a first start saves it; that package is another device's on Dropbox.
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("none"), QStringLiteral("SyncMethod"));
    // The counter is shared with the callback, so a callback that comes after an ASSERT has left
    // the test still has valid memory to write to.
    auto loaded = std::make_shared<std::atomic<int>>(0);
    VLQSSnippetsController::snippetsController()->loadSettingsThen([loaded](const Error &) { ++*loaded; });
    ASSERT_TRUE(platform::MainQueue::runUntil([loaded] { return loaded->load() > 0; }, 30000));
    const QString package = VLQSSnippetsController::snippetsController()->fileMgr()->theFileURL().toLocalFile();
    const QString other = QStringLiteral("/Other/Settings.quillspinnersettings");
    // Copying the saved files gives the other package real content that can be loaded, which
    // made-up bytes could not.
    for (const QString &name : QDir(package).entryList(QDir::Files)) {
        QFile file(QDir(package).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        m_box->put(other + QLatin1Char('/') + name, file.readAll());
    }
    // Remembered before the library is cleared, as the measure of what the download has to bring
    // back.
    const QStringList starter = groupNames();

    // Asked first whether a folder holds a package: an answer either way, never the failure policy.
    struct Answer
    {
        // Atomic and locked because the callback may run on another thread. Each folder gets its
        // own Answer, so calls are counted separately.
        std::atomic<int> calls {0};
        platform::LockedValue<Error> error;
        platform::LockedValue<bool> isFolder;
    };
    for (const QString &folder : {QStringLiteral("/Other"), QStringLiteral("/Nowhere")}) {
        auto answer = std::make_shared<Answer>();
        m_controller->checkIfSettingsPackageExistsIn(
            folder, [answer](const Error &error, const platform::DropboxMetadata &metadata) {
                answer->error.set(error);
                answer->isFolder.set(metadata.isDirectory);
                // Counted last, after the values are stored, so that a reader who sees the call
                // also finds its error and metadata.
                ++answer->calls;
            });
        settle();
        EXPECT_EQ(answer->calls.load(), 1);
        // /Other holds the copied package and answers with a folder and no error, code 0. /Nowhere
        // answers 404, and its metadata does not say folder.
        EXPECT_EQ(answer->error.get().code(), folder == QLatin1String("/Other") ? 0 : 404);
        EXPECT_EQ(answer->isFolder.get(), folder == QLatin1String("/Other"));
        // The handler set for the question is gone after either answer; left in place, it would
        // take later sync failures away from the policy.
        EXPECT_FALSE(m_controller->errorHandler());
    }
    EXPECT_TRUE(m_controller->recentFailureError().isNull());
    // With the library emptied, the group names found after the switch can have come from the
    // downloaded package alone.
    qstest::clearLibrary(*VLQSSnippetsController::snippetsController());
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("Dropbox"), QStringLiteral("SyncMethod"));

    auto done = std::make_shared<std::atomic<int>>(0);
    auto failure = std::make_shared<platform::LockedValue<Error>>();
    m_controller->downloadPackageSettingsAndSyncFrom(other, [done, failure](const Error &error) {
        failure->set(error);
        ++*done;
    });
    // The pause is raised before the call returns, so the periodic check cannot start while the
    // package is being replaced. It is released after success and, as the missing package below
    // shows, after failure.
    EXPECT_EQ(m_controller->suspendTimer(), 1);
    ASSERT_TRUE(platform::MainQueue::runUntil([done] { return done->load() > 0; }, 30000));
    settle();
    EXPECT_TRUE(failure->get().isNull()) << failure->get().description().toStdString();
    // Looked at after settle(), so a second call of the callback would have been counted.
    EXPECT_EQ(done->load(), 1);
    EXPECT_EQ(m_controller->suspendTimer(), 0);
    EXPECT_EQ(groupNames(), starter);
    // The new path is both stored and in use; with the stored one left behind, the next controller
    // would start on the old package.
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("DropboxRemotePath")), other);
    EXPECT_EQ(m_controller->settingsPath(), other);
    // The recording Mirror set in SetUp() has been replaced by the real package manager, and the
    // library's own file manager changes to that type a little later, hence the wait.
    EXPECT_TRUE(std::dynamic_pointer_cast<VLQSSettingsDropboxPackageManager>(m_controller->delegate()));
    EXPECT_TRUE(platform::MainQueue::runUntil(
        [] {
            return std::dynamic_pointer_cast<VLQSSettingsDropboxPackageManager>(
                       VLQSSnippetsController::snippetsController()->fileMgr())
                != nullptr;
        },
        10000));

    // A package that is not there: the caller hears it and sync stays as it was.
    done->store(0);
    m_controller->downloadPackageSettingsAndSyncFrom(
        QStringLiteral("/Missing/Settings.quillspinnersettings"), [done, failure](const Error &error) {
            failure->set(error);
            ++*done;
        });
    ASSERT_TRUE(platform::MainQueue::runUntil([done] { return done->load() > 0; }, 30000));
    // The missing package is noticed before anything is replaced: path, pause count and library
    // are as the successful switch left them.
    EXPECT_EQ(failure->get().code(), 404);
    EXPECT_EQ(m_controller->settingsPath(), other);
    EXPECT_EQ(m_controller->suspendTimer(), 0);
    EXPECT_EQ(groupNames(), starter);
}

// --- the transfers' own ends

class Reports : public VLQSDropboxDownloadOperationDelegate, public VLQSDropboxMetadataOperationDelegate
{
public:
    // Writes the operation's number and then the path. An operation without a path gives "loaded
    // 13 " with the space at the end.
    void restClientLoadedFile(
        platform::DropboxRestClient *, const QString &path, const platform::DropboxMetadata &, qint32 op) override
    {
        add(QStringLiteral("loaded %1 %2").arg(op).arg(path));
    }
    void restClientLoadFileFailedWithError(platform::DropboxRestClient *, const Error &e, qint32 op) override
    {
        add(QStringLiteral("load failed %1 %2").arg(op).arg(e.code()));
    }
    void restClientLoadedMetadata(platform::DropboxRestClient *, const platform::DropboxMetadata &, qint32) override
    {
        add(QStringLiteral("metadata"));
    }
    void restClientMetadataUnchangedAtPath(platform::DropboxRestClient *, const QString &, qint32) override
    {
        add(QStringLiteral("unchanged"));
    }
    void restClientLoadMetadataFailedWithError(platform::DropboxRestClient *, const Error &, qint32) override
    {
        add(QStringLiteral("metadata failed"));
    }
    // Hands over the events and empties the list in one step under the lock, so none is lost or
    // seen twice.
    QStringList take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

private:
    void add(const QString &event)
    {
        std::lock_guard lock(mutex);
        events << event;
    }
    std::mutex mutex;
    QStringList events;
};

TEST_F(DropboxPackageSyncTest, EveryTransferEndsAndOnlyThoseNotCancelledReport)
{
    auto reports = std::make_shared<Reports>();
    auto client = std::make_shared<qstest::FakeDropboxClient>(m_box);
    platform::OperationQueue queue;
    // One at a time, so reports come in the order the operations were added, and an operation that
    // never ended would hold up those after it.
    queue.setMaxConcurrentOperationCount(1);
    const auto run = [&queue](const std::shared_ptr<platform::Operation> &operation) {
        queue.addOperation(operation);
        EXPECT_TRUE(platform::MainQueue::runUntil([&operation] { return operation->isFinished(); }, 20000));
    };
    const auto download = [&](qint32 code, const QString &path) {
        auto operation = std::make_shared<VLQSDropboxDownloadOperation>();
        operation->setOperation(code);
        // The operation holds its delegate weakly, so the local reports has to stay alive for as
        // long as operations run.
        operation->setDelegate(std::weak_ptr<VLQSDropboxDownloadOperationDelegate>(reports));
        operation->setRestClient(client);
        // An empty path leaves both the remote and the local path unset, which is the case tried
        // first below.
        if (!path.isEmpty()) {
            operation->setRemotePath(remote(path));
            operation->setLocalPath(m_dir.filePath(path));
        }
        return operation;
    };
    m_box->put(remote(kIndex), "index");

    // The final download of a check with nothing to fetch reports at once; any other without paths fails.
    run(download(kDropboxOpPackageFinalDownload, {}));
    run(download(kDropboxOpPackageFileDownload, {}));
    EXPECT_EQ(reports->take(), QStringList({"loaded 13 ", "load failed 14 -1000"}));

    // Cancelled while queued: ends without a request or a report.
    auto cancelled = download(kDropboxOpPackageFileDownload, kIndex);
    // Cancelled before it is queued but still added: the queue has to bring it to its finished
    // state without sending anything.
    cancelled->cancel();
    run(cancelled);
    EXPECT_TRUE(reports->take().isEmpty());
    EXPECT_TRUE(m_box->takeRequests().isEmpty());

    // Cancelled while its request is under way: ends, and the late answer reaches no one.
    auto underWay = download(kDropboxOpPackageFileDownload, kIndex);
    // Requests are recorded but their answers held back. The record was emptied just above, so the
    // first entry to appear is this download's and the cancel falls between request and answer.
    m_box->holdAnswers = true;
    queue.addOperation(underWay);
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [this] {
            std::lock_guard lock(m_box->mutex);
            return !m_box->requests.isEmpty();
        },
        20000));
    underWay->cancel();
    EXPECT_TRUE(platform::MainQueue::runUntil([&underWay] { return underWay->isFinished(); }, 20000));
    platform::MainQueue::runUntil([] { return false; }, 50);
    EXPECT_TRUE(reports->take().isEmpty());
    // The finished operation has taken itself off the client, so an answer that comes late finds
    // no delegate to call.
    EXPECT_EQ(client->delegate(), nullptr);
    m_box->holdAnswers = false;

    // A listing asked with its last hash answers unchanged.
    auto listing = std::make_shared<VLQSDropboxMetadataOperation>();
    listing->setOperation(kDropboxOpPackageMetadata);
    listing->setDelegate(std::weak_ptr<VLQSDropboxMetadataOperationDelegate>(reports));
    listing->setRestClient(client);
    listing->setRemotePath(kRemote);
    // The fake uses the box's version number as the hash of a listing. Nothing has been put since,
    // so it matches.
    listing->setRemoteHash(QString::number(m_box->version));
    run(listing);
    EXPECT_EQ(reports->take(), QStringList({"unchanged"}));
    // Every request raised the activity count and lowered it again.
    EXPECT_TRUE(
        platform::MainQueue::runUntil([] { return VLQSApplicationServices::networkActivityCount() == 0; }, 5000));
}

} // namespace
