// The Synchronization screen's Dropbox rows against the Dropbox stand-in: saving the settings into a folder (its
// look for a package there, the question before replacing, the pause it holds until the flow ends), linking to a
// package there, a sign-in first, and the Compatibility set-up's transfer overlays.

#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSAsyncBlockOperationWithID.h"
#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsControllerTesting.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Testing/TestingFileSystem.h"
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/ProgressOverlay.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxService.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKRemoteDirectoryViewController.h"
#include "tests/tools/standins/ServiceStandin.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using Idiom = platform::Device::InterfaceIdiom;
using ui::testing::pumpMainQueue;

// Drives the real synchronization screen against a local server that plays Dropbox. The fixture's
// SetUp wires an in-memory keychain, a signed-in session and a client factory to that server, and
// start() then builds a fresh library, controller and screen for each case. A case taps a row,
// walks the folder browser, answers the alerts and waits with settle() for queued work before it
// checks the sync method, the remote path, the uploads and the pause count. Every start() takes
// one pause for another holder, so a count of 1 means that the flow holds none and 2 that it holds
// its own. TearDown stops the work before it takes the shared objects away.
const QString kUser = QStringLiteral("dbid:7");
const QString kPackage = QStringLiteral("Settings.quillspinnersettings");

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// Pumps the main queue until `done`; the transfers and the store's queues run meanwhile.
bool settle(const std::function<bool()> &done)
{
    // Each poll first pumps the queue, so the condition sees the effects of work that has just
    // arrived there. The limit turns a condition that never comes true into a failed assertion at
    // the caller instead of a hang.
    return platform::MainQueue::runUntil(
        [&] {
            pumpMainQueue();
            return done();
        },
        60000);
}

// Stands in for the application's services so that reported failures can be compared. Reason and
// title are joined into one string, which lets a test check both at once, while the messages stay
// apart for use in failure output. Logged actions are dropped.
class FailureRecorder : public VLQSApplicationServices
{
public:
    QStringList failures; // main queue only
    QStringList messages;
    void logActionWithParameters(const QString &, const QVariantMap &) override { }
    void handleFailReason(
        const QString &reason, const QString &title, const QString &message, const QString &, const QVariant &) override
    {
        failures.append(reason + QStringLiteral(" | ") + title);
        messages.append(message);
    }
};

class SyncDropboxSetUpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Put in place before the session stores its credentials further down, so the test works
        // with its own keychain from the start.
        platform::Keychain::setSharedForTesting(m_keychain);
        ASSERT_TRUE(m_standin.start(QStringLiteral("dropbox_standin.py")));
        // The server learns the same user and token pair that the session stores below; if they
        // differed, its requests would not match a known sign-in.
        m_standin.command({{"op", "token"}, {"uid", kUser}, {"access", "A1"}, {"refresh", "R1"}});
        m_dropbox = std::make_shared<platform::DropboxSession>(
            QStringLiteral("appkey"), QStringLiteral("appsecret"), QStringLiteral("dropbox"));
        ASSERT_TRUE(m_dropbox->setEndpointBase(QUrl(m_standin.base())));
        ASSERT_TRUE(m_dropbox->storeCredentials({kUser, QStringLiteral("A1"), QStringLiteral("R1"), {}}));
        platform::DropboxSession::setSharedSession(m_dropbox);
        // The sign-in's callback links the account and records the kit's user.
        ASSERT_TRUE(VFKDropboxService::canHandleOpenURL(QUrl(QStringLiteral("db-appkey://1/connect?uid=") + kUser)));
        // The lambda holds its own reference to the session, so clients can be made for as long as
        // the factory is installed.
        VLQSDropboxController::setClientFactoryForTesting(
            [session = m_dropbox] { return std::make_shared<platform::DropboxRestClient>(session, kUser); });
        VLQSApplicationServices::setShared(m_services);
        VFKService::resetForTesting();
    }
    // The order matters: the screen goes first so that it can give back its pause and start
    // nothing more, then the controller's operations are cancelled and waited for, and after that
    // the shared objects they use are reset.
    void TearDown() override
    {
        closeScreen();
        // The lock keeps the controller alive until its queue has drained; if it is already gone
        // there is nothing to wait for.
        if (const auto controller = m_controller.lock()) {
            controller->cancelOperations();
            platform::MainQueue::runUntil([&] { return controller->opQueue().operationCount() == 0; }, 60000);
        }
        m_session.reset();
        VLQSSnippetsControllerTesting::reset(*VLQSSnippetsController::snippetsController());
        VLQSDropboxController::setShared(nullptr);
        VLQSDropboxController::resetActivitiesForTesting();
        VLQSDropboxController::setClientFactoryForTesting(nullptr);
        VFKService::resetForTesting();
        platform::DropboxSession::setLinkFlowForTesting({});
        platform::DropboxSession::setSharedSession(nullptr);
        VLQSApplicationServices::setShared(nullptr);
        platform::Keychain::setSharedForTesting(nullptr);
    }

    // A loaded library, method "none", a Dropbox controller, one pause of another holder, and the screen.
    void start(Idiom idiom)
    {
        // Tests call start() several times, so whatever the previous case left on screen is taken
        // down before the library and the pause count are reset.
        closeScreen();
        m_session.reset();
        m_session.emplace(idiom);
        VLQSSnippetsControllerTesting::reset(*VLQSSnippetsController::snippetsController());
        VLQSDropboxController::resetActivitiesForTesting();
        defaults().setObject(QStringLiteral("none"), QStringLiteral("SyncMethod"));
        defaults().removeObjectForKey(QStringLiteral("DropboxRemotePath"));
        // The browser opens where the last choice ended; each case walks from the top.
        defaults().removeObjectForKey(QStringLiteral("Dropbox - Default"));
        VFKService::resetForTesting();
        // 0 means still loading, 1 loaded and 2 failed, so the wait ends on an error as well and
        // the next assertion tells the two apart. The flag is shared with the callback, which may
        // then still write to it after the wait has given up.
        auto loaded = std::make_shared<std::atomic<int>>(0);
        VLQSSnippetsController::snippetsController()->loadSettingsThen(
            [loaded](const platform::Error &error) { *loaded = error.isNull() ? 1 : 2; });
        ASSERT_TRUE(settle([&] { return loaded->load() != 0; }));
        ASSERT_EQ(loaded->load(), 1);
        m_controller = VLQSDropboxController::sharedDropboxController();
        // The other holder's pause. The count was reset above, so it is 1 from here, and a flow
        // that gave back one pause too many would show as 0.
        VLQSDropboxController::suspendDropboxActivities(true);
        m_screen = std::make_shared<VLQSSyncViewController>();
        m_navigation = std::make_shared<ui::NavigationController>(m_screen);
        m_session->window().setRootViewController(m_navigation);
        pumpMainQueue();
        // The server keeps its request log over all cases of a test, so uploads are judged against
        // this baseline and not against zero.
        m_uploadsBefore = uploads();
        // Failures recorded while the library loaded or the screen came up are not the case's own.
        m_services->failures.clear();
        m_services->messages.clear();
    }
    void closeScreen()
    {
        // Works without a session and when called twice. The window lets go of the navigation
        // first, then the fixture drops its own references, and the pump runs what their end has
        // queued.
        if (m_session)
            m_session->window().setRootViewController(nullptr);
        m_navigation.reset();
        m_screen.reset();
        pumpMainQueue();
    }

    // Clicks the button row `title`, scrolled into view first.
    bool tap(const QString &title)
    {
        const auto &sections = m_screen->sectionsArray();
        for (int section = 0; section < sections.size(); ++section) {
            for (int row = 0; row < sections[section]->rows().size(); ++row) {
                // Rows of other kinds give null here and are skipped.
                const auto *button = dynamic_cast<const KRUButtonTableRow *>(sections[section]->rows()[row].get());
                if (!button || button->rowButton()->title() != title)
                    continue;
                // Scrolled without animation and then pumped, so that the row is laid out and its
                // button can be found in the table.
                m_screen->tableView()->scrollToRow({section, row}, ui::TableView::ScrollPosition::Middle, false);
                pumpMainQueue();
                return ui::testing::tapButton(*m_screen->tableView(), title);
            }
        }
        return false;
    }

    // The kit's folder browser on top, if it shows.
    static VFKRemoteDirectoryViewController *browser()
    {
        // Looks through the whole presented stack and keeps the last match. The pointer is not
        // owned and can go stale when the screen changes, so callers ask again instead of keeping
        // it.
        VFKRemoteDirectoryViewController *found = nullptr;
        for (ui::ViewController *controller : ui::testing::presentedStack()) {
            if (auto *navigation = dynamic_cast<ui::NavigationController *>(controller))
                if (auto *screen = dynamic_cast<VFKRemoteDirectoryViewController *>(navigation->topViewController()))
                    found = screen;
        }
        return found;
    }
    // Waits for each row title in turn on the browser's top screen and taps it.
    static bool walk(const QStringList &titles)
    {
        for (const QString &title : titles) {
            // A folder's contents arrive some time after the tap that opened it, so each title is
            // waited for. The browser is looked up anew at every poll, as the previous tap may
            // have put another screen on top.
            const bool listed = settle([&] {
                VFKRemoteDirectoryViewController *screen = browser();
                if (!screen)
                    return false;
                for (int i = 0; i < screen->dataSource()->numberOfDirectoryItems(); ++i)
                    if (screen->dataSource()->itemTitleAtIndex(i) == title)
                        return true;
                return false;
            });
            // The browser is dereferenced only after the wait has succeeded, which means that it
            // was showing. With {"Good", package}, the first tap opens the folder and the second
            // picks the package in it.
            if (!listed || !ui::testing::tapRowTitled(*browser()->tableView(), title))
                return false;
        }
        return true;
    }

    void put(const QString &path, const QByteArray &data)
    {
        // Base64 lets arbitrary file contents travel inside a text command.
        m_standin.command({{"op", "put"}, {"path", path}, {"data", QString::fromLatin1(data.toBase64())}});
    }
    // The device's library as a package in the stand-in's Dropbox at `path`.
    void putLibraryPackage(const QString &path)
    {
        // The directory is deleted at the end of this function, so each file is read and sent
        // before it returns.
        QTemporaryDir dir;
        const QString local = QDir(dir.path()).filePath(kPackage);
        // The backup finishes on its own time. The flag is shared so that a late callback still
        // has something valid to write to.
        auto written = std::make_shared<std::atomic<bool>>(false);
        VLQSSnippetsController::snippetsController()->backupToPath(
            local, [written](const QDateTime &) { *written = true; }, nullptr);
        ASSERT_TRUE(settle([&] { return written->load(); }));
        QDirIterator files(local, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            QFile in(file);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            // The path relative to the package keeps its inner folders: "a/b" in the local package
            // ends up as path + "/a/b" on the server.
            put(path + QLatin1Char('/') + QDir(local).relativeFilePath(file), in.readAll());
        }
    }
    // A running total for the server's whole life; it says something only when compared with an
    // earlier reading.
    int uploads() { return int(m_standin.requestedPaths().count(QStringLiteral("/2/files/upload"))); }
    // The pause count once the flow has ended: only the other holder's pause is left.
    static int pauses() { return VLQSDropboxController::suspensionCount(); }
    // Nothing left running: the controller's queue is empty and no overlay waits.
    bool idle()
    {
        // The controller may be gone already, which counts as having no operations.
        const auto controller = m_controller.lock();
        if ((controller && controller->opQueue().operationCount() > 0)
            || ui::ProgressOverlay::overlayFor(m_session->window()))
            return false;
        // What the upload's end handed to the store (the new mirror's manager) is done too.
        const auto store = VLQSSnippetsController::snippetsController();
        // The store's own queue is drained before the file queue, so that file work handed on by
        // the first is waited for as well.
        store->read([] {});
        store->fileQ().sync([] {});
        return true;
    }

    // Optional so that start() can replace the session with one of another idiom in the middle of
    // a test.
    std::optional<ui::testing::Session> m_session;
    std::shared_ptr<platform::InMemoryKeychain> m_keychain = std::make_shared<platform::InMemoryKeychain>();
    qstest::ServiceStandin m_standin;
    std::shared_ptr<platform::DropboxSession> m_dropbox;
    std::shared_ptr<FailureRecorder> m_services = std::make_shared<FailureRecorder>();
    // Weak, so the fixture does not keep a controller alive that the code under test has let go
    // of.
    std::weak_ptr<VLQSDropboxController> m_controller;
    std::shared_ptr<VLQSSyncViewController> m_screen;
    std::shared_ptr<ui::NavigationController> m_navigation;
    // Upload total at the start of a case; a higher total later means that the case uploaded
    // something.
    int m_uploadsBefore = 0;
};

TEST_F(SyncDropboxSetUpTest, SaveToAFolderLooksForAPackageThereFirst)
{
    // What the screen meets when it looks for the package in the chosen folder. Deleted differs
    // from Nothing in that the server once had a package at that path.
    enum class There { Nothing, Deleted, Package, CheckFails };
    struct Case
    {
        const char *name;
        Idiom idiom;
        There there;
        QString sheetAnswer; // empty: no sheet expected
        QString alert; // a one-button alert expected
        bool uploaded;
        // The last two fields default to false, so the rows of the table name them just where a
        // case needs them.
        bool cancelChoice = false;
        bool flushFails = false;
    };
    const Case cases[] = {
        {"no package there", Idiom::Phone, There::Nothing, {}, {}, true},
        {"a deleted package is none", Idiom::Phone, There::Deleted, {}, {}, true},
        {"a package there, replaced", Idiom::Phone, There::Package, "Replace", {}, true},
        {"a package there, kept", Idiom::Phone, There::Package, "Cancel", {}, false},
        {"the look fails", Idiom::Phone, There::CheckFails, {}, "Cannot Check Folder", false},
        {"the folder choice cancelled", Idiom::Phone, There::Nothing, {}, {}, false, true},
        {"the flush fails, Continue", Idiom::Phone, There::Nothing, {}, {}, true, false, true},
        {"a package there, replaced on a tablet", Idiom::Tablet, There::Package, "Replace", {}, true},
    };
    // Outlives every case: the store's queues may still reach it once a case is over.
    platform::TestingFileSystem files;
    // Numbers the folders "Notes 1", "Notes 2" and so on. The server keeps its files between
    // cases, and a shared folder would let one case find the package another has uploaded.
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString idiomName = c.idiom == Idiom::Phone ? QStringLiteral("phone") : QStringLiteral("tablet");
        const QString folder = QStringLiteral("Notes %1").arg(++index);
        const QString remote = QLatin1Char('/') + folder + QLatin1Char('/') + kPackage;
        start(c.idiom);
        put(QLatin1Char('/') + folder + QStringLiteral("/other.txt"), "other");
        if (c.there == There::Package || c.there == There::Deleted)
            putLibraryPackage(remote);
        // Put there first and then removed, so that the look-up meets a path that has been deleted
        // and not one that never existed.
        if (c.there == There::Deleted)
            m_standin.command({{"op", "remove"}, {"path", remote}});
        // Taken again after the remote files are prepared, so that just what follows the tap is
        // counted.
        m_uploadsBefore = uploads();

        // Lives for one pass of the loop: the failing file system is taken out again at the end of
        // the case, while the object behind it stays.
        std::optional<platform::TestingFileSystem::Installer> installed;
        if (c.flushFails) {
            installed.emplace(files);
            const auto store = VLQSSnippetsController::snippetsController();
            // A change whose timed save is still to come, and a package that cannot be written.
            store->change(
                kSettingsChangeSettings,
                [store] { store->setValueForSetting(QStringLiteral("changed"), QStringLiteral("testSetting")); },
                QStringLiteral("test"));
            // Waits until the change has been applied. Otherwise the tap could come before there
            // is anything to save, and no flush would fail.
            store->read([] {});
            files.setWritable(store->settingsPath().toLocalFile(), false);
        }
        ASSERT_TRUE(tap(QStringLiteral("Save Snippets to Dropbox Folder…")));
        // The unsaved change is dealt with before the folder browser appears. Continue goes on in
        // spite of the failed write, so this case still expects an upload.
        if (c.flushFails) {
            ASSERT_TRUE(settle([] { return ui::testing::topAlertTitle() == QLatin1String("Failed to Save"); }));
            EXPECT_EQ(ui::testing::topAlertButtons(), QStringList({"Cancel", "Continue"}));
            ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Continue")));
        }
        ASSERT_TRUE(walk({folder}));
        // Chosen by the screen's pending step until the choice ends; the flow's one pause on top of the other's.
        EXPECT_TRUE(m_screen->dropboxSyncSetupState());
        // One pause of the other holder plus one of this flow. It is taken before a folder is
        // chosen and kept through the replace question below.
        EXPECT_EQ(pauses(), 2);
        // The browser looks the chosen folder up too, before the screen looks for the package in it.
        if (c.there == There::CheckFails)
            m_standin.command({{"op", "fault"}, {"path", "/2/files/get_metadata"}, {"status", 500}, {"count", 2}});
        ASSERT_TRUE(
            ui::testing::tapBarButton(c.cancelChoice ? QStringLiteral("Cancel") : QStringLiteral("Sync Folder")));
        pumpMainQueue();
        // Both buttons clear the pending step at once, before the look for a package has an
        // answer.
        EXPECT_FALSE(m_screen->dropboxSyncSetupState());

        if (!c.sheetAnswer.isEmpty()) {
            ASSERT_TRUE(
                settle([] { return ui::testing::topAlertTitle() == QLatin1String("Replace Snippets on Dropbox?"); }));
            // The phone lists Cancel as a button of its own, while the tablet lists Replace alone.
            EXPECT_EQ(ui::testing::topAlertButtons(),
                c.idiom == Idiom::Phone ? QStringList({"Replace", "Cancel"}) : QStringList({"Replace"}));
            EXPECT_EQ(pauses(), 2);
            ui::testing::saveScreenshotWithAlerts(QStringLiteral("sync-dropbox-replace-%1.png").arg(idiomName));
            ASSERT_TRUE(ui::testing::answerAlert(c.sheetAnswer));
        }
        if (!c.alert.isEmpty()) {
            ASSERT_TRUE(settle([&] { return ui::testing::topAlertTitle() == c.alert; }));
            ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
        }
        // The browser's own look-up may come before the fault was set: what it left must not fail a later case.
        if (c.there == There::CheckFails)
            m_standin.command({{"op", "clear_faults"}});
        // Waiting for the sync method comes before idle(), because the queue can also be empty for
        // a moment between two steps of the flow.
        if (c.uploaded) {
            ASSERT_TRUE(settle([] { return VLQSSyncViewController::syncValue() == QLatin1String("Dropbox"); }))
                << ui::testing::describeWindow().toStdString();
        }
        ASSERT_TRUE(settle([&] { return idle(); }));
        pumpMainQueue();

        EXPECT_EQ(VLQSSyncViewController::syncValue(), c.uploaded ? "Dropbox" : "none");
        EXPECT_EQ(uploads() > m_uploadsBefore, c.uploaded);
        // The remote path is recorded along with the switch to Dropbox; a cancelled or failed flow
        // leaves the setting absent, as start() left it.
        EXPECT_EQ(defaults().stringForKey(QStringLiteral("DropboxRemotePath")), c.uploaded ? remote : QString());
        EXPECT_EQ(m_screen->stateDisplayed(), VLQSSyncViewController::syncValue());
        EXPECT_EQ(pauses(), 1) << "the flow's pause is given back once, the other holder's stays";
        EXPECT_FALSE(m_screen->holdsDropboxPause());
        // The failed flush is reported once. A failed look-up shows its alert without passing
        // through the services, so that case expects an empty list.
        EXPECT_EQ(m_services->failures,
            c.flushFails ? QStringList {QStringLiteral("settings_write_failed | Changes Not Saved")} : QStringList());
    }
}

TEST_F(SyncDropboxSetUpTest, TheSavesPauseNeverOutlivesTheScreen)
{
    // A sign-in that never comes back: the row again keeps one pause, and the screen's end gives it back.
    start(Idiom::Phone);
    // Without a current user the row has to ask for a sign-in before it can show any folder.
    VFKDropboxService::setCurrentUserID(QString());
    int links = 0;
    // Counts the requests and drops the completion, so the sign-in stays open for good.
    platform::DropboxSession::setLinkFlowForTesting([&links](const std::shared_ptr<platform::DropboxSession> &,
                                                        platform::DropboxSession::LinkCompletion) { ++links; });
    ASSERT_TRUE(tap(QStringLiteral("Save Snippets to Dropbox Folder…")));
    ASSERT_TRUE(settle([&] { return links == 1; }));
    // A second tap asks for another sign-in but must replace the waiting step, not add to it: the
    // pause count stays at 2 and does not become 3.
    ASSERT_TRUE(tap(QStringLiteral("Save Snippets to Dropbox Folder…")));
    ASSERT_TRUE(settle([&] { return links == 2; }));
    EXPECT_TRUE(m_screen->dropboxSyncSetupState());
    EXPECT_EQ(pauses(), 2);
    // Closing the screen is what gives the pause back here, since no completion will ever run.
    closeScreen();
    EXPECT_EQ(pauses(), 1);

    // "Don't Sync" meanwhile drops the waiting step and its pause; the screen's end gives nothing back twice.
    start(Idiom::Phone);
    ASSERT_TRUE(tap(QStringLiteral("Save Snippets to Dropbox Folder…")));
    // The link flow and its counter are still installed from the first part, so this request is
    // the third.
    ASSERT_TRUE(settle([&] { return links == 3; }));
    EXPECT_EQ(pauses(), 2);
    // The pause goes at this call, with the screen still open; closing it afterwards must leave
    // the count at 1 and not take it to 0.
    m_screen->stopSyncing();
    EXPECT_FALSE(m_screen->dropboxSyncSetupState());
    EXPECT_EQ(pauses(), 1);
    closeScreen();
    EXPECT_EQ(pauses(), 1);

    // Gone while asking whether to replace a package: the same.
    VFKDropboxService::setCurrentUserID(kUser);
    start(Idiom::Phone);
    putLibraryPackage(QStringLiteral("/Kept/") + kPackage);
    ASSERT_TRUE(tap(QStringLiteral("Save Snippets to Dropbox Folder…")));
    ASSERT_TRUE(walk({QStringLiteral("Kept")}));
    ASSERT_TRUE(ui::testing::tapBarButton(QStringLiteral("Sync Folder")));
    ASSERT_TRUE(settle([] { return ui::testing::topAlertTitle() == QLatin1String("Replace Snippets on Dropbox?"); }));
    EXPECT_EQ(pauses(), 2);
    closeScreen();
    EXPECT_EQ(pauses(), 1);
    // Leaving the question unanswered counts as no choice: the sync method stays as start() set
    // it.
    EXPECT_EQ(VLQSSyncViewController::syncValue(), "none");
}

TEST_F(SyncDropboxSetUpTest, ASignInFirstThenTheFolderChoiceComesBackByItself)
{
    start(Idiom::Phone);
    VFKDropboxService::setCurrentUserID(QString());
    // Keeps the completion so that the test decides when the sign-in ends.
    platform::DropboxSession::LinkCompletion pending;
    platform::DropboxSession::setLinkFlowForTesting(
        [&pending](const std::shared_ptr<platform::DropboxSession> &, platform::DropboxSession::LinkCompletion done) {
            pending = std::move(done);
        });
    put(QStringLiteral("/Fresh/other.txt"), "other");
    ASSERT_TRUE(tap(QStringLiteral("Save Snippets to Dropbox Folder…")));
    ASSERT_TRUE(settle([&] { return bool(pending); }));
    // No folder is offered while the account is still missing.
    EXPECT_EQ(browser(), nullptr);

    // The callback links the account; the shell then hands the visible screen to afterDropboxLogin.
    pending(QUrl(QStringLiteral("db-appkey://1/connect?uid=") + kUser), QString());
    ASSERT_EQ(VFKDropboxService::currentUserID(), kUser);
    // The test plays the shell's part here. A step is waiting, so the call resumes it and the
    // browser opens without another tap.
    VLQSSyncViewController::afterDropboxLogin(m_screen);
    ASSERT_TRUE(walk({QStringLiteral("Fresh")}));
    ASSERT_TRUE(ui::testing::tapBarButton(QStringLiteral("Sync Folder")));
    ASSERT_TRUE(settle([] { return VLQSSyncViewController::syncValue() == QLatin1String("Dropbox"); }))
        << m_services->messages.join(", ").toStdString();
    ASSERT_TRUE(settle([&] { return idle(); }));
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("DropboxRemotePath")), QStringLiteral("/Fresh/") + kPackage);
    EXPECT_FALSE(m_screen->dropboxSyncSetupState());
    EXPECT_EQ(pauses(), 1);
    // The step ran once: nothing is left for a later link to run.
    EXPECT_EQ(browser(), nullptr);
}

TEST_F(SyncDropboxSetUpTest, LinkingToAPackageOnDropbox)
{
    struct Case
    {
        const char *name;
        bool readable;
    };
    for (const Case &c : {Case {"a package", true}, Case {"a package that does not read", false}}) {
        SCOPED_TRACE(c.name);
        start(Idiom::Phone);
        const QString folder = c.readable ? QStringLiteral("Good") : QStringLiteral("Broken");
        const QString remote = QLatin1Char('/') + folder + QLatin1Char('/') + kPackage;
        if (c.readable)
            putLibraryPackage(remote);
        else
            put(remote + QStringLiteral("/notes.txt"), "not settings");
        // A step left pending by an earlier pick that was cancelled.
        int stale = 0;
        // Counts its runs, so the zero checked at the end shows that picking a file drops the step
        // instead of running it.
        m_screen->setDropboxSyncSetupState([&stale] { ++stale; });

        ASSERT_TRUE(tap(QStringLiteral("Link to Dropbox Snippets…")));
        // Picking the package itself ends the choice; there is no folder button to tap as in the
        // save flow.
        ASSERT_TRUE(walk({folder, kPackage}));
        EXPECT_FALSE(m_screen->dropboxSyncSetupState()) << "a picked file clears the pending step";
        if (c.readable) {
            ASSERT_TRUE(settle([] { return VLQSSyncViewController::syncValue() == QLatin1String("Dropbox"); }))
                << ui::testing::describeWindow().toStdString();
            EXPECT_EQ(defaults().stringForKey(QStringLiteral("DropboxRemotePath")), remote);
        } else {
            ASSERT_TRUE(settle([] { return ui::testing::topAlertTitle() == QLatin1String("Cannot Load File"); }));
            ui::testing::saveScreenshotWithAlerts(QStringLiteral("sync-dropbox-link-failed-phone.png"));
            ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
            // A package that fails to load must not switch the sync method.
            EXPECT_EQ(VLQSSyncViewController::syncValue(), "none");
        }
        ASSERT_TRUE(settle([&] { return idle(); }));
        EXPECT_EQ(stale, 0);
        EXPECT_EQ(pauses(), 1) << "linking takes no pause of its own";
        EXPECT_TRUE(m_services->failures.isEmpty()) << m_services->failures.join(", ").toStdString();
    }
}

// The Compatibility transfers as the controller queues them: each waits on a transfer the test ends.
class HeldTransfers : public VLQSDropboxController
{
public:
    // Null until the screen asks for a transfer, which is how the test knows that its answer has
    // arrived.
    std::shared_ptr<VLQSAsyncBlockOperationWithID> transfer;
    void setDelegate(const std::weak_ptr<VLQSDropboxControllerDelegate> &) override { }
    void downloadSettingsIfNotSuspended() override { }
    void checkIfSettingsFileExists() override { }
    // The existence check counts as done with a file found, so the screen can ask its question
    // without a request to the server.
    bool settingsExistsDone() const override { return true; }
    bool settingsFileExists() const override { return true; }
    void firstDownload(const std::shared_ptr<platform::Operation> &progress) override { hold(progress); }
    void replaceSettings(const std::shared_ptr<platform::Operation> &progress) override { hold(progress); }

private:
    // Both kinds of transfer end up here. The operation's block does nothing, so it stays
    // unfinished until the test marks it, and the screen's progress operation waits behind it.
    void hold(const std::shared_ptr<platform::Operation> &progress)
    {
        transfer = VLQSAsyncBlockOperationWithID::asyncBlockOperationWithBlockAndID([](const auto &) {}, "transfer");
        ASSERT_TRUE(progress);
        // The dependency is set before either operation is queued; added later, the progress
        // operation might already have run and ended the overlay.
        progress->addDependency(transfer);
        opQueue().addOperation(transfer);
        opQueue().addOperation(progress);
    }
};

TEST_F(SyncDropboxSetUpTest, CompatibilityTransfersShowTheirOverlayUntilTheyEnd)
{
    // Each case covers one answer and one idiom together, with the overlay's label and the
    // screenshot that belong to them.
    struct Case
    {
        Idiom idiom;
        QString answer, label, shot;
    };
    const Case cases[] = {
        {Idiom::Phone, "Link to Dropbox", "Downloading", "sync-compatibility-downloading-phone.png"},
        {Idiom::Tablet, "Replace Dropbox Data", "Replacing", "sync-compatibility-replacing-tablet.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        start(c.idiom);
        auto dropbox = std::make_shared<HeldTransfers>();
        // Takes the place of the controller that start() made, before the screen is told of the
        // sign-in and turns to the shared one.
        VLQSDropboxController::setShared(dropbox);
        // Pointed at the replacement so that TearDown cancels and drains the queue that is really
        // in use.
        m_controller = dropbox;
        // No step is pending after start(), so this call leads to the question about existing
        // snippets and not to a folder choice as in the sign-in test.
        VLQSSyncViewController::afterDropboxLogin(m_screen);
        ASSERT_TRUE(settle([] { return ui::testing::topAlertTitle() == QLatin1String("Snippets Exist on Dropbox"); }));
        if (c.idiom == Idiom::Tablet)
            ui::testing::saveScreenshotWithAlerts(QStringLiteral("sync-compatibility-exists-tablet.png"));
        ASSERT_TRUE(ui::testing::answerAlert(c.answer));
        ASSERT_TRUE(settle([&] { return dropbox->transfer != nullptr; }));
        // Past its grace time the overlay shows, and stays while the transfer runs.
        ui::testing::advanceClock(2);
        ui::ProgressOverlay *overlay = ui::ProgressOverlay::overlayFor(m_session->window());
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->label(), c.label);
        EXPECT_TRUE(overlay->isShowing());
        ui::testing::saveScreenshot(c.shot);
        ui::testing::advanceClock(5);
        // The same object as before: the running transfer keeps its overlay and does not get a new
        // one.
        EXPECT_EQ(ui::ProgressOverlay::overlayFor(m_session->window()), overlay);

        // Finishing the transfer releases the progress operation that depends on it, and the
        // overlay goes away after that.
        dropbox->transfer->markFinished();
        ASSERT_TRUE(settle([&] { return !ui::ProgressOverlay::overlayFor(m_session->window()); }));
        // Both answers end in the "legacy" method, unlike the folder and link rows, which end in
        // "Dropbox".
        EXPECT_EQ(VLQSSyncViewController::syncValue(), "legacy");
    }
}

} // namespace
