// The settings file manager as a presenter: starting and stopping, handing the settings to another process and
// taking them back, and the checks that reload the store after an outside change.

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSAsyncBlockOperationWithID.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/Foundation/Files/Bookmark.h"
#include "Platform/Foundation/Files/FileCoordinator.h"
#include "Platform/Foundation/Time/ReferenceDate.h"
#include "tests/TestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <unistd.h>

namespace {

using ModDates = VLQSSettingsFileManager::ModDates;

// The helper program that plays the other process. The tests start it with a command such as hold
// or add and the package it should work on.
const QString kPeer = qstest::programPath(QStringLiteral("settings_peer"));
const QString kDevice = QStringLiteral("11111111-2222-3333-4444-555555555555");
// Goes to the helper with --device in the hand-over test. It differs from kDevice, so the two
// processes do not share an identifier.
const QString kPeerDevice = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");

// Runs the main queue until `done` answers true or the time is up.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    // A steady clock keeps the timeout right even when the system time is changed while a test
    // runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is asked before the deadline is looked at, so one that already holds succeeds
    // at once, even with a timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Returns early when no events are waiting; the short sleep after it keeps the loop from
        // spinning. The last round can overrun the deadline a little, so the timeout is not exact.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The condition never holds, so this runs for the full time, and the false that comes back is
// expected and dropped. Tests use it to give late work a chance to show up before they assert that
// nothing came.
void pumpFor(int milliseconds)
{
    pumpUntil([] { return false; }, milliseconds);
}

// What the library asked of the application, one line each.
class Recorder : public VLQSApplicationServices
{
public:
    // Logged actions are dropped, so a test that compares the whole list of lines sees only
    // failures, tragic errors and the overlay.
    void logActionWithParameters(const QString &, const QVariantMap &) override { }
    void handleFailReason(
        const QString &reason, const QString &title, const QString &message, const QString &, const QVariant &) override
    {
        // The three values go in with a single arg call, so a percent sign and digit inside a
        // reason is not taken for the next placeholder.
        note(QStringLiteral("fail %1 | %2 | %3").arg(reason, title, message));
    }
    void tragicError(const platform::Error &error) override
    {
        // The code is followed by a space, so a test that looks for a line starting with "tragic 3
        // " cannot match code 30.
        note(QStringLiteral("tragic %1 %2").arg(error.code()).arg(error.description()));
    }
    void showProgressOverlay(const QString &text, double minimumSeconds) override
    {
        // The number takes its short form: the text Updating Sync with 2.5 seconds gives "show
        // Updating Sync 2.5", which the reload test compares literally.
        note(QStringLiteral("show %1 %2").arg(text).arg(minimumSeconds));
    }
    void hideProgressOverlay() override { note(QStringLiteral("hide")); }

    QStringList lines() const
    {
        // Hands out a copy made under the lock, so a caller can go through the lines while another
        // thread adds one.
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }

private:
    void note(const QString &line)
    {
        QMutexLocker locker(&m_mutex);
        m_lines.append(line);
    }
    // Mutable so that the const lines() can lock it. Whatever touches m_lines has to hold it.
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// A manager that writes down each check it is asked for and, when told to, runs it.
template<typename Manager> class CheckRecording : public Manager
{
public:
    using CheckOperation = VLQSSettingsFileManager::CheckOperation;

    platform::Error checkSettingsDatesAndReload(const CheckOperation &operation) override
    {
        // Noted before the check does its work, so the event stands where the check was asked for,
        // not where it ended. Without an operation the event is "check " with nothing after it.
        note(QStringLiteral("check ") + (operation ? operation->idString() : QString()));
        if (runChecks)
            return Manager::checkSettingsDatesAndReload(operation);
        // With checks switched off the operation still has to be marked finished. Left open, it
        // would stay on the coordination queue, and the tests' waits for that queue would not end.
        if (operation)
            operation->markFinished();
        return {};
    }

    // Public so that a test can put its own events among the checks and read the order of both
    // from one list.
    void note(const QString &event)
    {
        QMutexLocker locker(&m_mutex);
        m_events.append(event);
    }
    QStringList events() const
    {
        QMutexLocker locker(&m_mutex);
        return m_events;
    }
    void clearEvents()
    {
        QMutexLocker locker(&m_mutex);
        m_events.clear();
    }

    // Atomic because a test sets it on its own thread while a check may read it on a queue's
    // thread.
    std::atomic<bool> runChecks {true};

private:
    mutable QMutex m_mutex;
    QStringList m_events;
};

QDateTime at(double secondsSinceReference)
{
    // Rounds to whole milliseconds instead of cutting. A product such as 11.15 * 1000 may land
    // just below 11150 in floating point; cutting would then give 11149 and turn a gap of 250 ms
    // into one of 249, on the other side of the limit tested below.
    return platform::ReferenceDate::date().addMSecs(qint64(std::llround(secondsSinceReference * 1000)));
}

TEST(VLQSSettingsModDatesTest, DatesCompareWithinAQuarterSecondOrTheSameWholeSecond)
{
    const QString group = QStringLiteral("group_A_1.xml");
    const QString index = QStringLiteral("index");
    struct Case
    {
        const char *name;
        // Absent dates are not the same as an empty map: one absent side counts as a difference,
        // two empty maps do not.
        std::optional<ModDates> found, known;
        bool ignoreIndex;
        bool differ;
    };
    const ModDates ten {{group, at(10)}};
    // Whole seconds are cut toward zero, so -0.6 and 0.3 both become 0 and match although they are
    // 900 ms apart, while -1.2 and -0.7 become -1 and 0 and differ. When the index is ignored its
    // key is left out on both sides, whether its dates differ or only one map has it.
    const Case cases[] = {
        {"found absent", std::nullopt, ten, false, true},
        {"known absent", ten, std::nullopt, false, true},
        {"both empty", ModDates(), ModDates(), false, false},
        {"0.2 s apart across a second", ModDates {{group, at(10.9)}}, ModDates {{group, at(11.1)}}, false, false},
        {"0.3 s apart across a second", ModDates {{group, at(10.9)}}, ModDates {{group, at(11.2)}}, false, true},
        {"a quarter second across a second", ModDates {{group, at(10.9)}}, ModDates {{group, at(11.15)}}, false, true},
        {"the same whole second", ModDates {{group, at(10.1)}}, ModDates {{group, at(10.9)}}, false, false},
        {"either side of the reference date", ModDates {{group, at(-0.6)}}, ModDates {{group, at(0.3)}}, false, false},
        {"seconds before the reference cut toward zero", ModDates {{group, at(-1.2)}}, ModDates {{group, at(-0.7)}},
            false, true},
        {"only the index differs, ignored", ModDates {{group, at(10)}, {index, at(20)}},
            ModDates {{group, at(10)}, {index, at(40)}}, true, false},
        {"only the index differs", ModDates {{group, at(10)}, {index, at(20)}},
            ModDates {{group, at(10)}, {index, at(40)}}, false, true},
        {"found has one more key", ModDates {{group, at(10)}, {QStringLiteral("b"), at(10)}}, ten, false, true},
        {"known has one more key", ten, ModDates {{group, at(10)}, {QStringLiteral("b"), at(10)}}, false, true},
        {"only found has the index, ignored", ModDates {{group, at(10)}, {index, at(10)}}, ten, true, false},
        {"only known has the index, ignored", ten, ModDates {{group, at(10)}, {index, at(10)}}, true, false},
        {"only known has the index", ten, ModDates {{group, at(10)}, {index, at(10)}}, false, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VLQSSettingsFileManager::modDatesDifferFrom(c.found, c.known, c.ignoreIndex), c.differ) << c.name;
}

class VLQSSettingsPresenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // A fixed identifier keeps the results independent of the machine the tests run on.
        VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return kDevice; });
        // This value is shared by the whole process, so TearDown has to set 1000 again for other
        // tests.
        platform::FileCoordinator::setSettlingTimeForTesting(200);
        // What earlier tests left on the main queue is not this test's to record.
        pumpFor(100);
        m_recorder = std::make_shared<Recorder>();
        VLQSApplicationServices::setShared(m_recorder);
    }
    void TearDown() override
    {
        // Work the test left on the main queue runs while the recorder is still installed; the
        // shared services are cleared only after that.
        pumpFor(50);
        VLQSApplicationServices::setShared(nullptr);
        // One test switches refusal on and does not switch it off itself, so it is undone here for
        // the tests that follow.
        platform::SecurityScopedAccess::setRefusedForTesting(false);
        platform::FileCoordinator::setSettlingTimeForTesting(1000);
        // The store is shared by the process, so groups installed by this test would otherwise
        // still be there in the next one.
        qspeer::clearLibrary(*VLQSSnippetsController::snippetsController());
        VLQSStatsController::setDeviceIdentifierSourceForTesting({});
    }

    QString path(const QString &name) const { return m_folder.filePath(name); }

    // Writes a library of `groups` groups through the manager, as the store's save would.
    void save(VLQSSettingsFileManager &manager, int groups)
    {
        VLQSSnippetsController &store = *VLQSSnippetsController::snippetsController();
        qspeer::installLibrary(store, groups, 1);
        platform::Error error;
        const QVariantMap blobs = qspeer::blobsForSave(store, manager.legacy(), false, nullptr, &error);
        // An ASSERT inside a helper leaves only the helper: after a failed save the calling test
        // is marked as failed but goes on.
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        platform::Error failure;
        // The result is read right after the call, so the write has to run before writeData
        // returns. A manager that has handed its settings to another process keeps writes back, so
        // this helper is for use outside that time.
        manager.writeData(
            blobs, std::nullopt, [](const QDateTime &) {}, [&](const platform::Error &e) { failure = e; });
        ASSERT_TRUE(failure.isNull()) << failure.description().toStdString();
    }

    QTemporaryDir m_folder;
    std::shared_ptr<Recorder> m_recorder;
};

// Follows the count of open secure accesses through two URLs. A stop leaves the access open and
// remembers its URL as outstanding; the next start takes it over if the URL is the same and closes
// it if not. The count therefore stays one above its first value until the manager is destroyed.
TEST_F(VLQSSettingsPresenterTest, StartingAndStoppingKeepTheSecureAccessOpenForTheNextStart)
{
    // The counter belongs to the process, so the test compares with this value and not with 0.
    const int before = platform::SecurityScopedAccess::openCountForTesting();
    const QUrl first = QUrl::fromLocalFile(path(QStringLiteral("first.quillspinnersettings")));
    const QUrl second = QUrl::fromLocalFile(path(QStringLiteral("second.quillspinnersettings")));
    // Shows when the manager is destroyed without keeping it alive.
    std::weak_ptr<VLQSSettingsFileManager> gone;
    {
        auto manager = std::make_shared<CheckRecording<VLQSSettingsPackageManager>>();
        gone = manager;
        manager->setTheFileURL(first);
        manager->setNeedsSecureAccess(true);

        manager->stopPresentingSettings(); // not presenting: nothing happens
        EXPECT_TRUE(manager->outstandingSecureAccessURL().isEmpty());

        manager->beginPresentingSettings();
        manager->beginPresentingSettings(); // already presenting: nothing happens
        EXPECT_TRUE(manager->presentingSettings());
        EXPECT_TRUE(manager->accessingSecurely());
        // Had the second start opened an access of its own, the count would be before + 2.
        EXPECT_EQ(platform::SecurityScopedAccess::openCountForTesting(), before + 1);

        manager->stopPresentingSettings();
        EXPECT_FALSE(manager->presentingSettings());
        EXPECT_FALSE(manager->accessingSecurely());
        EXPECT_EQ(manager->outstandingSecureAccessURL(), first);
        EXPECT_EQ(platform::SecurityScopedAccess::openCountForTesting(), before + 1);

        // The same place again: the access left open is used, none opened.
        manager->beginPresentingSettings();
        EXPECT_TRUE(manager->accessingSecurely());
        EXPECT_EQ(platform::SecurityScopedAccess::openCountForTesting(), before + 1);
        manager->stopPresentingSettings();

        // Another place: the old access is closed first.
        manager->setTheFileURL(second);
        manager->beginPresentingSettings();
        EXPECT_TRUE(manager->outstandingSecureAccessURL().isEmpty());
        // One closed for the first place and one opened for the second leave the count where it
        // was.
        EXPECT_EQ(platform::SecurityScopedAccess::openCountForTesting(), before + 1);
        manager->stopPresentingSettings();
        EXPECT_EQ(manager->outstandingSecureAccessURL(), second);
        // Work still queued could go on using the manager after the scope ends, so both queues are
        // emptied before the test lets go of it.
        manager->utilityQueue()->waitUntilAllOperationsAreFinished();
        manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
    }
    // The watch thread may hold the manager a moment longer; its teardown closes the access.
    EXPECT_TRUE(pumpUntil([&] { return gone.expired(); }, 5000));
    EXPECT_EQ(platform::SecurityScopedAccess::openCountForTesting(), before);

    // Refused: the application stops, nothing is presented.
    platform::SecurityScopedAccess::setRefusedForTesting(true);
    auto refused = std::make_shared<VLQSSettingsPackageManager>();
    refused->setTheFileURL(first);
    refused->setNeedsSecureAccess(true);
    refused->beginPresentingSettings();
    EXPECT_FALSE(refused->presentingSettings());
    EXPECT_FALSE(refused->accessingSecurely());
    // The report may arrive after beginPresentingSettings has returned, so the main queue runs
    // until the first line is there.
    EXPECT_TRUE(pumpUntil([&] { return !m_recorder->lines().isEmpty(); }, 5000));
    ASSERT_EQ(m_recorder->lines().size(), 1);
    EXPECT_TRUE(m_recorder->lines().first().startsWith(QStringLiteral("tragic 16 ")));
    EXPECT_TRUE(m_recorder->lines().first().endsWith(QStringLiteral("Synced settings can no longer be accessed.")))
        << m_recorder->lines().first().toStdString();
}

TEST_F(VLQSSettingsPresenterTest, AStartWithKnownDatesQueuesOneCheckAndOneWithoutCapturesThem)
{
    const QString package = path(QStringLiteral("Settings.quillspinnersettings"));
    auto manager = std::make_shared<CheckRecording<VLQSSettingsPackageManager>>();
    // Only the request for a check matters here. Not running it leaves the known dates and the
    // store as the save left them.
    manager->runChecks = false;
    manager->setTheFileURL(QUrl::fromLocalFile(package));
    save(*manager, 2);
    const auto written = manager->lastKnownModDates();
    ASSERT_TRUE(written.has_value());

    manager->beginPresentingSettings();
    manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
    // The whole list is compared, so a second check queued by the same start would fail the test.
    EXPECT_EQ(manager->events(), QStringList {QStringLiteral("check checkOnBeginPresenting")});
    manager->stopPresentingSettings();

    manager->clearEvents();
    manager->setLastKnownModDates(std::nullopt);
    manager->beginPresentingSettings();
    // The dates may still be on their way on either queue, so both are emptied before the events
    // and dates are looked at.
    manager->utilityQueue()->waitUntilAllOperationsAreFinished();
    manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(manager->events().isEmpty()) << manager->events().join(u',').toStdString();
    // The package has not been written since the save, so dates captured from disk have to equal
    // the saved ones.
    EXPECT_EQ(manager->lastKnownModDates(), written);
    manager->stopPresentingSettings();
}

// The peer takes hold of the package, and this manager relinquishes it. A write and a read asked
// for in that time are kept back; after the release they run in the order they were asked for, and
// a check follows. Writes, reads and checks are noted in the manager's one list of events, from
// which the order is read.
TEST_F(VLQSSettingsPresenterTest, AWriteAndAReadMadeWhileThePeerWritesAreReplayedInOrderThenChecked)
{
    const QString package = path(QStringLiteral("Settings.quillspinnersettings"));
    VLQSSnippetsController &store = *VLQSSnippetsController::snippetsController();
    qspeer::installLibrary(store, 3, 2);
    auto manager = std::make_shared<CheckRecording<VLQSSettingsPackageManager>>();
    manager->setTheFileURL(QUrl::fromLocalFile(package));
    std::optional<QVariantMap> info;
    platform::Error error;
    QVariantMap blobs = qspeer::blobsForSave(store, false, true, &info, &error);
    manager->writeData(
        blobs, info, [](const QDateTime &) {}, [&](const platform::Error &e) { error = e; });
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    qspeer::commitSave(store, info, manager.get());
    manager->beginPresentingSettings();
    manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
    // The start queued a check of its own. Dropping it leaves only events from the hand-over on.
    manager->clearEvents();

    qstest::Program peer;
    ASSERT_TRUE(peer.start(kPeer,
        {QStringLiteral("--device"), kPeerDevice, QStringLiteral("hold"), package, QStringLiteral("3"),
            QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("1500")}));
    // The helper prints this line once it has the package. Going on earlier could let the write
    // through before the hand-over.
    ASSERT_TRUE(peer.waitForLine("holding", 20000));
    EXPECT_TRUE(manager->relinquished());

    store.exclusive([&] {
        const auto group = store.snippetGroups().first();
        group->snippets().first()->setPlainText(QStringLiteral("ours"));
        // The number 0 marks the group as changed since it was last written, so the next set of
        // blobs carries its file.
        group->setCleanFromTrans(0);
    });
    blobs = qspeer::blobsForSave(store, false, true, &info, &error);
    // The callbacks below capture this lambda by reference and run later, during the pump, so it
    // has to live until the test ends.
    const auto record = [&](const QString &event) { manager->note(event); };
    manager->writeData(
        blobs, info, [&](const QDateTime &) { record(QStringLiteral("write")); },
        [&](const platform::Error &e) { record(QStringLiteral("write failed ") + e.description()); });
    manager->readDataThen([&](const std::optional<QVariantMap> &wrappers, const QDateTime &, const platform::Error &e) {
        record(wrappers ? QStringLiteral("read") : QStringLiteral("read failed ") + e.description());
    });
    // The filter looks for a part of the text, so a "write failed" event is caught here just as a
    // "write" is.
    EXPECT_TRUE(manager->events().filter(QStringLiteral("write")).isEmpty()) << "the write went ahead";
    EXPECT_TRUE(manager->events().filter(QStringLiteral("read")).isEmpty()) << "the read went ahead";

    EXPECT_TRUE(peer.waitForLine("released", 20000));
    EXPECT_EQ(peer.wait(), 0);
    const auto checkAfterRead = [&] {
        const QStringList events = manager->events();
        const qsizetype read = events.indexOf(QStringLiteral("read"));
        // A missing read is ruled out first, because indexOf with a start of -1 would begin at the
        // last element. A check noted before the read does not count.
        return read >= 0 && events.indexOf(QStringLiteral("check checkAndReload"), read) > read;
    };
    EXPECT_TRUE(pumpUntil(checkAfterRead, 10000)) << manager->events().join(u',').toStdString();
    const QStringList events = manager->events();
    // The order test below needs this one: a write that never came would have index -1, which is
    // smaller than the read's index and would pass.
    EXPECT_EQ(events.filter(QStringLiteral("write")), QStringList {QStringLiteral("write")});
    EXPECT_LT(events.indexOf(QStringLiteral("write")), events.indexOf(QStringLiteral("read")))
        << events.join(u',').toStdString();
    EXPECT_FALSE(manager->relinquished());
    manager->stopPresentingSettings();
    manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
}

// The package is removed without asking the manager, which has to notice by itself that the folder
// it presents is gone and report it as a tragic error.
TEST_F(VLQSSettingsPresenterTest, DeletingThePresentedSettingsStopsTheApplication)
{
    const QString package = path(QStringLiteral("Settings.quillspinnersettings"));
    auto manager = std::make_shared<VLQSSettingsPackageManager>();
    manager->setTheFileURL(QUrl::fromLocalFile(package));
    save(*manager, 1);
    manager->beginPresentingSettings();
    manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(QDir(package).removeRecursively());
    const auto tragic = [&] {
        const QStringList lines = m_recorder->lines();
        // Exactly one line is required, so a deletion already reported twice when the condition is
        // asked does not pass.
        return lines.size() == 1 && lines.first().startsWith(QStringLiteral("tragic 3 "))
            && lines.first().endsWith(QStringLiteral("Settings have been deleted."));
    };
    EXPECT_TRUE(pumpUntil(tragic, 10000)) << m_recorder->lines().join(u',').toStdString();
    manager->stopPresentingSettings();
    manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
}

// Both folders exist beforehand and nothing is copied. The peer then adds a file in the second
// place, and a check noted by the manager shows that the presentation followed the URL.
TEST_F(VLQSSettingsPresenterTest, MovingWithoutCopyingPresentsTheNewPlace)
{
    const QString first = path(QStringLiteral("first/Settings.quillspinnersettings"));
    const QString second = path(QStringLiteral("second/Settings.quillspinnersettings"));
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));
    const int before = platform::SecurityScopedAccess::openCountForTesting();
    {
        auto manager = std::make_shared<CheckRecording<VLQSSettingsPackageManager>>();
        manager->runChecks = false;
        manager->setTheFileURL(QUrl::fromLocalFile(first));
        manager->setNeedsSecureAccess(true);
        manager->beginPresentingSettings();
        ASSERT_TRUE(manager->moveSettingsTo(QUrl::fromLocalFile(second), false).isNull());
        EXPECT_TRUE(manager->presentingSettings());
        // The first place's access is closed with its presentation.
        EXPECT_EQ(platform::SecurityScopedAccess::openCountForTesting(), before);

        // The move may queue checks of its own. They are finished and cleared first, so that an
        // event seen afterwards can be put down to the peer.
        manager->utilityQueue()->waitUntilAllOperationsAreFinished();
        manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
        manager->clearEvents();
        qstest::Program peer;
        ASSERT_TRUE(peer.start(kPeer, {QStringLiteral("add"), second, QStringLiteral("statistics_peer.xml")}));
        EXPECT_EQ(peer.wait(), 0);
        EXPECT_TRUE(pumpUntil([&] { return !manager->events().isEmpty(); }, 5000))
            << "the new place's change was not heard";
        manager->stopPresentingSettings();
        manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
    }
    EXPECT_TRUE(VLQSSettingsFileManager::classRemoveBookmark().isNull());
}

// The reload check of each format.
enum class Kind { Package, SingleFile };

// Runs each test once for either manager through their common base. SetUp leaves two groups saved
// on disk, their dates known to the manager, and an empty store, so a reload takes groupCount from
// 0 to 2.
class VLQSSettingsReloadCheckTest : public VLQSSettingsPresenterTest, public ::testing::WithParamInterface<Kind>
{
protected:
    void SetUp() override
    {
        // Comes first because the save below needs the folder and the device identifier to be in
        // place.
        VLQSSettingsPresenterTest::SetUp();
        if (GetParam() == Kind::Package) {
            m_settings = path(QStringLiteral("Settings.quillspinnersettings"));
            m_manager = std::make_shared<VLQSSettingsPackageManager>();
        } else {
            m_settings = path(QStringLiteral("Settings.quillspinner"));
            m_manager = std::make_shared<VLQSSettingsLegacyManager>();
        }
        m_manager->setTheFileURL(QUrl::fromLocalFile(m_settings));
        save(*m_manager, 2);
        ASSERT_TRUE(m_manager->lastKnownModDates().has_value());
        // A reload shows as the two groups coming back.
        VLQSSnippetsController &store = *VLQSSnippetsController::snippetsController();
        // Only the groups in memory go, after the save, so the files on disk still match the known
        // dates.
        store.exclusive([&] { store.setSnippetGroups({}); });
    }

    static qsizetype groupCount()
    {
        VLQSSnippetsController &store = *VLQSSnippetsController::snippetsController();
        // Read through the store's own access, since a reload may be replacing the groups on
        // another thread.
        return store.read([&] { return store.snippetGroups().size(); });
    }

    // Checks through a queued operation, as the presenter does, and waits for the operation.
    void checkQueued()
    {
        m_manager->queueCheck(QStringLiteral("checkAndReload"));
        m_manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
    }

    // No reload was started: the store's queue and the main queue have nothing from the check.
    void expectNoReload()
    {
        // The store's queue is emptied first because its work may hand something on to the main
        // queue, which is run next.
        VLQSSnippetsController::snippetsController()->waitForQueuedWork();
        pumpFor(100);
        EXPECT_TRUE(m_recorder->lines().isEmpty()) << m_recorder->lines().join(u',').toStdString();
    }

    QString m_settings;
    std::shared_ptr<VLQSSettingsFileManager> m_manager;
};

TEST_P(VLQSSettingsReloadCheckTest, MatchingDatesOnlyFinish)
{
    const auto known = m_manager->lastKnownModDates();
    EXPECT_TRUE(m_manager->checkSettingsDatesAndReload(nullptr).isNull());
    checkQueued();
    // An operation that the check had not marked as finished would still be counted here.
    EXPECT_EQ(m_manager->internalCoordinationQueue()->operationCount(), 0);
    EXPECT_EQ(m_manager->lastKnownModDates(), known);
    expectNoReload();
}

TEST_P(VLQSSettingsReloadCheckTest, DeletedSettingsForgetTheKnownDates)
{
    if (GetParam() == Kind::Package)
        ASSERT_TRUE(QDir(m_settings).removeRecursively());
    else
        ASSERT_TRUE(QFile::remove(m_settings));
    const platform::Error error = m_manager->checkSettingsDatesAndReload(nullptr);
    EXPECT_EQ(error.code(), 3);
    EXPECT_TRUE(error.description().endsWith(QStringLiteral("No file found."))) << error.description().toStdString();
    // Absent dates compare as different from whatever is found, as the table above shows, so
    // settings that come back later will not pass for unchanged.
    EXPECT_FALSE(m_manager->lastKnownModDates().has_value());
    expectNoReload();
}

TEST_P(VLQSSettingsReloadCheckTest, ALinkToALinkFailsWithoutReloading)
{
    const QString inner = m_settings + QStringLiteral(".inner");
    const QString outer = m_settings + QStringLiteral(".outer");
    ASSERT_EQ(::symlink(QFile::encodeName(m_settings).constData(), QFile::encodeName(inner).constData()), 0);
    // The target here is a bare file name, which the system resolves from the folder the link lies
    // in; inner and outer lie side by side. The chain is outer, inner, settings.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(QFileInfo(inner).fileName()).constData(), QFile::encodeName(outer).constData()), 0);
    m_manager->setTheFileURL(QUrl::fromLocalFile(outer));
    // Without known dates the check cannot end early on matching ones.
    m_manager->setLastKnownModDates(std::nullopt);
    EXPECT_EQ(m_manager->checkSettingsDatesAndReload(nullptr).code(), 7);
    expectNoReload();

    // One link is followed: the store is asked to reload.
    m_manager->setTheFileURL(QUrl::fromLocalFile(inner));
    // Success here means that the reload was asked for, not that it is over, so the groups are
    // waited for.
    EXPECT_TRUE(m_manager->checkSettingsDatesAndReload(nullptr).isNull());
    EXPECT_TRUE(pumpUntil([&] { return groupCount() == 2; }, 5000));
}

TEST_P(VLQSSettingsReloadCheckTest, ChangedSettingsAreReloaded)
{
    // As if the settings had been written in another second than the one we know.
    ModDates earlier;
    // SetUp has asserted that the dates are there, and after a fatal failure in SetUp the test
    // body is not run.
    const auto known = *m_manager->lastKnownModDates();
    // Ten seconds are beyond both limits of the comparison: a date of 20.4 becomes 10.4, which is
    // more than a quarter second away and in another whole second.
    for (auto it = known.cbegin(); it != known.cend(); ++it)
        earlier.insert(it.key(), it.value().addSecs(-10));
    m_manager->setLastKnownModDates(earlier);

    checkQueued();
    // The reload is over before the operation finishes; the dates are those on disk now.
    EXPECT_EQ(groupCount(), 2);
    EXPECT_EQ(m_manager->lastKnownModDates(), m_manager->modDatesFromURL(QUrl::fromLocalFile(m_settings)));
    // Only the package shows the overlay while it reloads; nothing failed.
    const QStringList overlay = GetParam() == Kind::Package
        ? QStringList {QStringLiteral("show Updating Sync 2.5"), QStringLiteral("hide")}
        : QStringList();
    // For the single file the expected list is empty and this returns at once. The pump after it
    // gives an unexpected line time to arrive before the exact comparison.
    EXPECT_TRUE(pumpUntil([&] { return m_recorder->lines().size() >= overlay.size(); }, 5000));
    pumpFor(100);
    EXPECT_EQ(m_recorder->lines(), overlay);

    // Nothing changed since: the next check only finishes.
    checkQueued();
    pumpFor(100);
    // The recorder is not cleared between the checks, so the same list means that the second one
    // showed no overlay and reported no failure.
    EXPECT_EQ(m_recorder->lines(), overlay);
}

INSTANTIATE_TEST_SUITE_P(Formats, VLQSSettingsReloadCheckTest, ::testing::Values(Kind::Package, Kind::SingleFile),
    [](const ::testing::TestParamInfo<Kind> &info) {
        // The returned text becomes part of the test's name, so it may hold only letters, digits
        // and underscores and must differ for each kind.
        return info.param == Kind::Package ? std::string("Package") : std::string("SingleFile");
    });

} // namespace
