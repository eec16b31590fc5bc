// The Synchronization screen and the sync method's class operations: what each method shows, how stopping ends
// each method, and the linked package in a folder (save a copy there, link to one, the pauses they take).

#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsControllerTesting.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/ProgressOverlay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Idiom = platform::Device::InterfaceIdiom;
using ui::testing::pumpMainQueue;

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// A null string stands for a method that was never stored and removes the key, so syncValue() has
// to fall back to the older SyncSnippetsViaDropbox flag. An empty but non-null string would be
// stored as a value, which is a different state.
void setMethod(const QString &value)
{
    if (value.isNull())
        defaults().removeObjectForKey(QStringLiteral("SyncMethod"));
    else
        defaults().setObject(value, QStringLiteral("SyncMethod"));
}

// Pumps the main queue until `done`, the store's queues running meanwhile.
bool settle(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    // Gives up after 20 seconds of real time, so a callback that does not come fails the test
    // instead of hanging it. The 2 ms sleep leaves the worker queues time to run between two
    // rounds of the main queue.
    while (!done() && timer.elapsed() < 20000) {
        pumpMainQueue();
        QThread::msleep(2);
    }
    // The condition is asked once more after the loop, so one that came true during the last round
    // still counts as met even when the time is up.
    return done();
}

// Stands in for the application services so that a test can assert that no failure was reported.
// SetUp installs it as the shared instance, and action logging is dropped because the tests do not
// look at it.
class FailureRecorder : public VLQSApplicationServices
{
public:
    QStringList failures; // main queue only
    void logActionWithParameters(const QString &, const QVariantMap &) override { }
    void handleFailReason(
        const QString &reason, const QString &title, const QString &, const QString &, const QVariant &) override
    {
        // Keeps the reason and the title as "reason | title"; the remaining arguments are left
        // out.
        failures.append(reason + QStringLiteral(" | ") + title);
    }
};

// Holds the screen and its navigation controller as members so that helpers and tests reach the
// same objects. The settings store is a shared instance and is not loaded by SetUp: a test that
// needs settings calls loadStore(), and some cases depend on nothing being loaded yet.
class VLQSSyncViewControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VLQSApplicationServices::setShared(m_services);
        VLQSDropboxController::resetActivitiesForTesting();
        // Clearing happens before each test, not after it, so values a test leaves in the defaults
        // do not reach the next one in this fixture. The dropboxLastDownloaded date is not in this
        // list; the tests that check it write it themselves first.
        for (const char *key : {"SyncMethod", "SyncSnippetsViaDropbox", "DropboxRemotePath", "allow_any_file_provider"})
            defaults().removeObjectForKey(QString::fromLatin1(key));
    }
    void TearDown() override
    {
        // Work still queued for the main queue is delivered while the screen, the store and the
        // recorder exist. The screen then goes before the store is reset under it, and the
        // services go last, so a failure reported during the clean-up still finds the recorder.
        pumpMainQueue();
        m_screen.reset();
        m_navigation.reset();
        VLQSSnippetsControllerTesting::reset(*VLQSSnippetsController::snippetsController());
        VLQSDropboxController::setShared(nullptr);
        VLQSDropboxController::resetActivitiesForTesting();
        VLQSApplicationServices::setShared(nullptr);
    }

    // Returns void because the ASSERT macros need that. A failed assertion leaves this helper, not
    // the test that called it.
    static void loadStore()
    {
        // The callback shares ownership of the flag, so it can still write to it if it arrives
        // after settle() has given up and this function has returned. 0 means waiting, 1 loaded
        // and 2 failed, which lets the two assertions tell a timeout from a load error.
        auto loaded = std::make_shared<std::atomic<int>>(0);
        VLQSSnippetsController::snippetsController()->loadSettingsThen(
            [loaded](const platform::Error &error) { *loaded = error.isNull() ? 1 : 2; });
        ASSERT_TRUE(settle([&] { return loaded->load() != 0; }));
        ASSERT_EQ(loaded->load(), 1);
    }

    // The stored method has to be set before this call if the screen is to open with it. The
    // session belongs to the test and supplies the window; the final pump lets the screen finish
    // what it queued on the main queue while appearing.
    void openScreen(ui::testing::Session &session)
    {
        m_screen = std::make_shared<VLQSSyncViewController>();
        m_navigation = std::make_shared<ui::NavigationController>(m_screen);
        session.window().setRootViewController(m_navigation);
        pumpMainQueue();
    }

    // Flattens the sections into one list so that order, headers and rows are compared together.
    // With no method stored it starts "# Synchronization Status", "Not Syncing", "# iCloud Drive",
    // "(information)"; the "# " keeps a header from matching a row of the same text.
    QStringList rows() const
    {
        QStringList lines;
        for (const auto &section : m_screen->sectionsArray()) {
            lines.append(QStringLiteral("# ") + section->title());
            for (const auto &row : section->rows()) {
                lines.append(titleOf(*row));
            }
        }
        return lines;
    }

    static QString titleOf(const KRUTableRow &row)
    {
        // A button row carries its text on the button, so it is asked before the cell's own label.
        if (const auto *button = dynamic_cast<const KRUButtonTableRow *>(&row))
            return button->rowButton()->title();
        const QString text = row.cell()->textLabel()->text();
        // Rows without a text in the standard label become a fixed word, so the expected lists
        // check that such a row is there and where, but not what it says.
        return text.isEmpty() ? QStringLiteral("(information)") : text;
    }

    // Clicks the row showing `title` (a button row's button), scrolled into view first.
    bool tap(const QString &title)
    {
        // Looks the title up in the sections first, because the row may lie outside the visible
        // part of the table. The first match is scrolled to the middle and the queue pumped so
        // that its button is laid out before the tap. The result is false when no row has the
        // title, so callers wrap it in ASSERT_TRUE.
        const auto &sections = m_screen->sectionsArray();
        for (int section = 0; section < sections.size(); ++section) {
            for (int row = 0; row < sections[section]->rows().size(); ++row) {
                if (titleOf(*sections[section]->rows()[row]) != title)
                    continue;
                m_screen->tableView()->scrollToRow({section, row}, ui::TableView::ScrollPosition::Middle, false);
                pumpMainQueue();
                return ui::testing::tapButton(*m_screen->tableView(), title);
            }
        }
        return false;
    }

    // The label of an overlay over the key window, empty when none shows.
    static QString describeOverlay()
    {
        // Searches the text description of the window for this one label. An overlay with another
        // label gives an empty result too.
        const QString window = ui::testing::describeWindow();
        return window.contains(QStringLiteral("Contacting Dropbox")) ? QStringLiteral("Contacting Dropbox") : QString();
    }

    // Asks the store each time, so the answer changes when a package is moved or linked. Tests
    // that compare with the default place keep a copy of the path beforehand.
    static QString settingsPath() { return VLQSSnippetsController::snippetsController()->settingsPath().toLocalFile(); }

    std::shared_ptr<FailureRecorder> m_services = std::make_shared<FailureRecorder>();
    std::shared_ptr<VLQSSyncViewController> m_screen;
    std::shared_ptr<ui::NavigationController> m_navigation;
};

TEST_F(VLQSSyncViewControllerTest, ClassOperationsReadTheStoredMethod)
{
    struct Case
    {
        // A null `stored` removes SyncMethod. `older` has three states: invalid removes the older
        // flag, while false and true are written as they are.
        QString stored;
        QVariant older;
        QString value, status;
        bool dropbox, legacy;
    };
    // A stored method wins over the older flag: "elsewhere" with the flag true stays "elsewhere"
    // and does not count as Dropbox. With nothing stored, true gives "legacy", while false and an
    // absent flag both give "none".
    const Case cases[] = {
        {{}, {}, "none", "Not Syncing", false, false},
        {{}, false, "none", "Not Syncing", false, false},
        {{}, true, "legacy", "Compatibility", true, true},
        {"iCloud", {}, "iCloud", "iCloud Drive", false, false},
        {"linked", {}, "linked", "Cloud Service", false, false},
        {"Dropbox", {}, "Dropbox", "Dropbox", true, false},
        {"legacy", {}, "legacy", "Compatibility", true, true},
        {"elsewhere", true, "elsewhere", "(unknown)", false, false},
    };
    EXPECT_EQ(
        VLQSSyncViewController::syncMethodNames(), QStringList({"none", "iCloud", "linked", "Dropbox", "legacy"}));
    // The remote path stays set through the whole table, so an empty path in a result comes from
    // the method and not from a missing default.
    defaults().setObject(QStringLiteral("/Sync/Settings.quillspinnersettings"), QStringLiteral("DropboxRemotePath"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        setMethod(c.stored);
        if (c.older.isValid())
            defaults().setObject(c.older, QStringLiteral("SyncSnippetsViaDropbox"));
        else
            defaults().removeObjectForKey(QStringLiteral("SyncSnippetsViaDropbox"));
        EXPECT_EQ(VLQSSyncViewController::syncValue(), c.value);
        EXPECT_EQ(VLQSSyncViewController::syncStatus(), c.status);
        // The marker shows that isDropboxSync() writes its out parameter in every case, also when
        // it answers false. For "legacy" it answers true and still empties the path; the stored
        // path comes back for "Dropbox" alone.
        QString remote = QStringLiteral("(untouched)");
        EXPECT_EQ(VLQSSyncViewController::isDropboxSync(&remote), c.dropbox);
        EXPECT_EQ(remote, c.value == "Dropbox" ? QStringLiteral("/Sync/Settings.quillspinnersettings") : QString());
        EXPECT_EQ(VLQSSyncViewController::isLegacyDropboxSync(), c.legacy);
        // Reading never writes the method.
        EXPECT_EQ(defaults().objectForKey(QStringLiteral("SyncMethod")).isValid(), !c.stored.isNull());
    }
}

TEST_F(VLQSSyncViewControllerTest, StatusLineNamesTheLinkedPackageOrDropboxFolder)
{
    ui::testing::Session session(Idiom::Phone);
    openScreen(session);
    struct Case
    {
        QString method, remote, line;
    };
    // The remote path is shown without its leading slash and its extension:
    // "/Sync/Settings.quillspinnersettings" becomes "Sync/Settings" after "Dropbox - ". Without a
    // stored path the line is just "Dropbox".
    const Case cases[] = {
        {"none", {}, "Not Syncing"},
        {"Dropbox", "/Sync/Settings.quillspinnersettings", "Dropbox - Sync/Settings"},
        {"Dropbox", {}, "Dropbox"},
        {"legacy", {}, "Dropbox (Older version compatible)"},
        // No settings loaded: no package name to show.
        {"linked", {}, "Cloud Service"},
        {"iCloud", {}, "iCloud Drive"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.method + c.remote).toStdString());
        setMethod(c.method);
        if (c.remote.isEmpty())
            defaults().removeObjectForKey(QStringLiteral("DropboxRemotePath"));
        else
            defaults().setObject(c.remote, QStringLiteral("DropboxRemotePath"));
        // The same open screen answers for each case. No notice is posted in between, so the line
        // has to come from the defaults as they are now and not from what the table last
        // displayed.
        EXPECT_EQ(m_screen->syncStatusLine(), c.line);
    }
}

TEST_F(VLQSSyncViewControllerTest, RowsPerMethodOnPhoneAndTablet)
{
    // "STATUS" holds the place of the status line and is replaced by the line of each case before
    // comparing.
    const QStringList status = {"# Synchronization Status", "STATUS"};
    const QStringList shared = {"# iCloud Drive", "(information)", "Link to Snippets…", "Save Snippets As…",
        "# Dropbox", "(information)", "Link to Dropbox Snippets…", "Save Snippets to Dropbox Folder…"};
    const QStringList compatibility = {"# Compatibility Sync", "(information)", "Compatibility Sync…"};
    struct Case
    {
        QString method, line;
        bool dontSync, compatible;
    };
    // "Don't Sync" is expected for each method here except "none". The Compatibility section goes
    // away for "Dropbox" and "legacy", the two methods that already use Dropbox.
    const Case cases[] = {
        {"none", "Not Syncing", false, true},
        {"linked", "Cloud Service", true, true},
        {"Dropbox", "Dropbox", true, false},
        {"legacy", "Dropbox (Older version compatible)", true, false},
    };
    for (const auto &[idiom, idiomName] : {std::pair(Idiom::Phone, "phone"), std::pair(Idiom::Tablet, "tablet")}) {
        for (const Case &c : cases) {
            SCOPED_TRACE((c.method + QLatin1Char(' ') + QString::fromLatin1(idiomName)).toStdString());
            setMethod(c.method);
            ui::testing::Session session(idiom);
            openScreen(session);
            QStringList expected = status;
            expected[1] = c.line;
            if (c.dontSync)
                expected.append(QStringLiteral("Don't Sync"));
            expected += shared;
            if (c.compatible)
                expected += compatibility;
            EXPECT_EQ(rows(), expected);
            EXPECT_EQ(m_screen->stateDisplayed(), c.method);
            EXPECT_EQ(m_screen->title(), idiom == Idiom::Phone ? QStringLiteral("Synchronization") : QString());
            EXPECT_EQ(VLQSSyncViewController::visibleSyncViewController(), m_screen);
            ui::testing::saveScreenshot(QStringLiteral("sync-%1-%2.png").arg(c.method, QString::fromLatin1(idiomName)));
            // The screen is taken out of the window while m_screen still holds it. The null result
            // after the pump therefore shows that visibleSyncViewController() depends on the
            // screen being shown, not on the object being alive. m_screen is released only after
            // that check, before the session of this round ends.
            m_navigation.reset();
            session.window().setRootViewController(nullptr);
            pumpMainQueue();
            EXPECT_EQ(VLQSSyncViewController::visibleSyncViewController(), nullptr);
            m_screen.reset();
        }
    }
}

TEST_F(VLQSSyncViewControllerTest, TheTableFollowsTheMethodOnlyForItsOwnNotice)
{
    ui::testing::Session session(Idiom::Phone);
    openScreen(session);
    ASSERT_EQ(m_screen->stateDisplayed(), "none");
    // The method changes in the defaults first, and then a notice for another key is posted. The
    // table staying at "none" shows that the screen goes by the key the notice carries; had it
    // re-read the method for any notice, it would show "Dropbox" already.
    setMethod(QStringLiteral("Dropbox"));
    platform::NotificationCenter::defaultCenter().postNotification(
        VLQSDefaultSettingsChangedNotification, QStringLiteral("BonjourSendEnabled"));
    pumpMainQueue();
    EXPECT_EQ(m_screen->stateDisplayed(), "none");
    platform::NotificationCenter::defaultCenter().postNotification(
        VLQSDefaultSettingsChangedNotification, QStringLiteral("SyncMethod"));
    pumpMainQueue();
    EXPECT_EQ(m_screen->stateDisplayed(), "Dropbox");
    EXPECT_FALSE(rows().contains(QStringLiteral("Compatibility Sync…")));
}

TEST_F(VLQSSyncViewControllerTest, StoppingAnswersOnceForEveryMethod)
{
    ui::testing::Session session(Idiom::Phone);
    {
        // A linked package while nothing is loaded (the reset after a failed load dropped it): nothing to move.
        setMethod(QStringLiteral("linked"));
        // The counter is shared with the completion so that a late call does not write to a
        // variable that is gone.
        auto calls = std::make_shared<std::atomic<int>>(0);
        VLQSSyncViewController::stopSyncing({}, [calls](const platform::Error &error) {
            EXPECT_TRUE(error.isNull());
            ++*calls;
        });
        ASSERT_TRUE(settle([&] { return calls->load() > 0; }));
        EXPECT_EQ(VLQSSyncViewController::syncValue(), "none");
    }
    // Has to come after the linked case above, which needs a store with nothing loaded. The cases
    // below run on a loaded store in its default location, and each checks that it is still there.
    loadStore();
    struct Case
    {
        QString method;
        QString after;
        bool unlinksDates;
    };
    // Stopping resets the methods that use Dropbox to "none" and removes the download date. An
    // unknown method is left as stored, with its date, and its completion still reports no error.
    const Case cases[] = {
        // Nothing to stop: the completion still comes, as the reset after a failed load waits for it.
        {"none", "none", false},
        {"elsewhere", "elsewhere", false},
        {"Dropbox", "none", true},
        {"legacy", "none", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method.toStdString());
        setMethod(c.method);
        // Both are set up afresh for each case. A Dropbox case removes the date and leaves the
        // activities stopped, which would otherwise decide the checks of the case after it.
        defaults().setObject(QDateTime::currentDateTimeUtc(), QStringLiteral("dropboxLastDownloaded"));
        VLQSDropboxController::resetActivitiesForTesting();
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto failed = std::make_shared<std::atomic<bool>>(false);
        VLQSSyncViewController::stopSyncing({}, [calls, failed](const platform::Error &error) {
            *failed = !error.isNull();
            ++*calls;
        });
        ASSERT_TRUE(settle([&] { return calls->load() > 0; }));
        // settle() returns at the first call. This extra round gives a second completion the
        // chance to arrive, so that the count of exactly 1 means something.
        pumpMainQueue();
        EXPECT_EQ(calls->load(), 1);
        EXPECT_FALSE(failed->load());
        EXPECT_EQ(VLQSSyncViewController::syncValue(), c.after);
        EXPECT_EQ(VLQSDropboxController::dropboxActivitiesStopped(), c.method == "Dropbox" || c.method == "legacy");
        EXPECT_EQ(defaults().objectForKey(QStringLiteral("dropboxLastDownloaded")).isValid(), !c.unlinksDates);
        EXPECT_TRUE(VLQSSnippetsController::snippetsController()->settingsAreInDefaultLocation());
    }
    EXPECT_TRUE(m_services->failures.isEmpty());
}

TEST_F(VLQSSyncViewControllerTest, SaveAsLinksTheMovedPackageAndStopBringsItBack)
{
    ui::testing::Session session(Idiom::Tablet);
    loadStore();
    VLQSDropboxController::setShared(std::make_shared<VLQSDropboxController>());
    openScreen(session);
    // Taken before the move, since settingsPath() follows the package to its new place. The end of
    // the test compares with this copy.
    const QString defaultPath = settingsPath();
    QTemporaryDir folder;
    // The picker answers with a folder, not a file name: the package lands inside it under the
    // name Settings.quillspinnersettings.
    const QString moved = QDir(folder.path()).filePath(QStringLiteral("Settings.quillspinnersettings"));
    const QString staged
        = platform::HomeDirectory::filePath(QStringLiteral("Documents/Move/Settings.quillspinnersettings"));

    ui::testing::answerNextDocumentPicker(QUrl::fromLocalFile(folder.path()));
    ASSERT_TRUE(tap(QStringLiteral("Save Snippets As…")));
    // The stored method is the sign that the move has gone through. The pump after it lets the
    // screen catch up before its rows and its displayed state are checked.
    ASSERT_TRUE(settle([] { return VLQSSyncViewController::syncValue() == QLatin1String("linked"); }));
    pumpMainQueue();
    EXPECT_EQ(settingsPath(), moved);
    EXPECT_TRUE(QFileInfo(moved).isDir());
    EXPECT_FALSE(QFileInfo::exists(staged)) << "moved, not copied";
    EXPECT_EQ(VLQSDropboxController::suspensionCount(), 0) << "the pause it took is given back";
    EXPECT_EQ(m_screen->stateDisplayed(), "linked");
    EXPECT_EQ(m_screen->sectionsArray().first()->rows().first()->cell()->textLabel()->text(),
        QStringLiteral("Cloud Service - Settings"));
    ui::testing::saveScreenshot(QStringLiteral("sync-linked-after-save-as-tablet.png"));

    // The same package again: refused, nothing changes.
    ui::testing::answerNextDocumentPicker(QUrl::fromLocalFile(moved));
    ASSERT_TRUE(tap(QStringLiteral("Link to Snippets…")));
    ASSERT_TRUE(settle([] { return ui::testing::topAlertTitle() == QLatin1String("Same File"); }));
    EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    pumpMainQueue();
    EXPECT_EQ(VLQSDropboxController::suspensionCount(), 0);
    EXPECT_EQ(settingsPath(), moved);

    // "Don't Sync" brings the settings back to the device, leaving the user's package where it is.
    ASSERT_TRUE(tap(QStringLiteral("Don't Sync")));
    ASSERT_TRUE(settle([] { return VLQSSyncViewController::syncValue() == QLatin1String("none"); }));
    pumpMainQueue();
    EXPECT_EQ(settingsPath(), defaultPath);
    EXPECT_EQ(m_screen->stateDisplayed(), "none");
    EXPECT_TRUE(m_services->failures.isEmpty());
}

TEST_F(VLQSSyncViewControllerTest, LinkingTakesPackagesOnlyAndCancelsPutEverythingBack)
{
    ui::testing::Session session(Idiom::Phone);
    loadStore();
    VLQSDropboxController::setShared(std::make_shared<VLQSDropboxController>());
    openScreen(session);
    // Another holder's pause (a request served for another application): the screen's flows must leave it.
    VLQSDropboxController::suspendDropboxActivities(true);
    // With the pause taken above, the count starts at 1 and has to be 1 again after each flow
    // below. A 0 would mean a flow gave back a pause it did not take, a 2 that it kept its own.
    const QString defaultPath = settingsPath();
    const QString staged
        = platform::HomeDirectory::filePath(QStringLiteral("Documents/Move/Settings.quillspinnersettings"));

    // A cancelled move removes the staged copy and gives the pause back.
    ui::testing::cancelNextDocumentPicker();
    ASSERT_TRUE(tap(QStringLiteral("Save Snippets As…")));
    // A cancel shows no alert and changes no method, so the test waits for two other signs: the
    // picker has used up its prepared answer, and the screen no longer remembers a stashed
    // package.
    ASSERT_TRUE(settle(
        [&] { return !ui::DocumentPicker::hasNextAnswerForTesting() && m_screen->stashedSettingsURL().isEmpty(); }));
    pumpMainQueue();
    EXPECT_FALSE(QFileInfo::exists(staged));
    EXPECT_EQ(VLQSDropboxController::suspensionCount(), 1);

    // A plain folder is no package; a package elsewhere is linked as "linked", unless that is switched off.
    QTemporaryDir folder;
    const QString package = QDir(folder.path()).filePath(QStringLiteral("Other.quillspinnersettings"));
    // Writes a backup of the loaded settings to get a real package that can be linked. Linking has
    // to wait for the callback, as the package may be incomplete until then.
    auto written = std::make_shared<std::atomic<bool>>(false);
    VLQSSnippetsController::snippetsController()->backupToPath(
        package, [written](const QDateTime &) { *written = true; }, nullptr);
    ASSERT_TRUE(settle([&] { return written->load(); }));

    ui::testing::answerNextDocumentPicker(QUrl::fromLocalFile(folder.path()));
    ASSERT_TRUE(tap(QStringLiteral("Link to Snippets…")));
    // No alert is expected for a plain folder, so the used-up picker answer is the only thing to
    // wait for. The unchanged method and count after the pump show that the folder was refused.
    ASSERT_TRUE(settle([] { return !ui::DocumentPicker::hasNextAnswerForTesting(); }));
    pumpMainQueue();
    EXPECT_EQ(VLQSDropboxController::suspensionCount(), 1);
    EXPECT_EQ(VLQSSyncViewController::syncValue(), "none");

    // The switch refuses the package only when it is stored as false. Removing the key further
    // down lets the very same package be linked, so an absent key means allowed.
    defaults().setBool(false, QStringLiteral("allow_any_file_provider"));
    ui::testing::answerNextDocumentPicker(QUrl::fromLocalFile(package));
    ASSERT_TRUE(tap(QStringLiteral("Link to Snippets…")));
    ASSERT_TRUE(settle([] { return ui::testing::topAlertTitle() == QLatin1String("Unsupported File Provider"); }));
    EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    pumpMainQueue();
    EXPECT_EQ(VLQSDropboxController::suspensionCount(), 1);
    EXPECT_EQ(settingsPath(), defaultPath);

    defaults().removeObjectForKey(QStringLiteral("allow_any_file_provider"));
    ui::testing::answerNextDocumentPicker(QUrl::fromLocalFile(package));
    ASSERT_TRUE(tap(QStringLiteral("Link to Snippets…")));
    ASSERT_TRUE(settle([] { return VLQSSyncViewController::syncValue() == QLatin1String("linked"); }));
    pumpMainQueue();
    EXPECT_EQ(settingsPath(), package);
    EXPECT_EQ(VLQSDropboxController::suspensionCount(), 1);
    EXPECT_TRUE(m_services->failures.isEmpty());
}

TEST_F(VLQSSyncViewControllerTest, APackageThatDoesNotLoadLeavesTheMethodAsItWas)
{
    ui::testing::Session session(Idiom::Phone);
    loadStore();
    openScreen(session);
    const QString defaultPath = settingsPath();
    QTemporaryDir folder;
    // The folder has the right extension, so it passes as a package and the failure comes from
    // reading it. The index file inside holds plain text where a property list is expected.
    const QString package = QDir(folder.path()).filePath(QStringLiteral("Broken.quillspinnersettings"));
    ASSERT_TRUE(QDir().mkpath(package));
    QFile index(QDir(package).filePath(QStringLiteral("index_X_1.xml")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("not a property list");
    // Closed before the picker answers, so that the bytes have left the file's buffer when the
    // store reads it.
    index.close();

    ui::testing::answerNextDocumentPicker(QUrl::fromLocalFile(package));
    ASSERT_TRUE(tap(QStringLiteral("Link to Snippets…")));
    ASSERT_TRUE(settle([] { return ui::testing::topAlertTitle() == QLatin1String("Cannot Load File"); }));
    EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    pumpMainQueue();
    EXPECT_EQ(VLQSSyncViewController::syncValue(), "none");
    EXPECT_EQ(settingsPath(), defaultPath);
    // The settings loaded before are still there, so a failed link does not leave the store empty.
    EXPECT_FALSE(VLQSSnippetsController::snippetsController()->snippetGroups().isEmpty());
}

// The Dropbox controller's side of the Compatibility set-up, answered as a test says.
class CompatibilityRecorder : public VLQSDropboxController
{
public:
    // These two and `error` are the prepared answers. The class does not change them itself: a
    // test sets them before starting the set-up, and `done` left false plays a Dropbox that does
    // not reply.
    bool done = false;
    bool exists = false;
    QStringList calls; // main queue only
    void setDelegate(const std::weak_ptr<VLQSDropboxControllerDelegate> &) override { }
    void downloadSettingsIfNotSuspended() override { }
    // Notes the request and does nothing more. The answer is read through settingsExistsDone(),
    // settingsFileExists() and settingsExistsError(), and nothing goes over the network.
    void checkIfSettingsFileExists() override { calls.append(QStringLiteral("check")); }
    bool settingsExistsDone() const override { return done; }
    bool settingsFileExists() const override { return exists; }
    platform::Error settingsExistsError() const override { return error; }
    platform::Error error;
    void firstUpload() override { calls.append(QStringLiteral("first upload")); }
    void firstDownload(const std::shared_ptr<platform::Operation> &) override
    {
        calls.append(QStringLiteral("first download"));
    }
    void replaceSettings(const std::shared_ptr<platform::Operation> &) override
    {
        calls.append(QStringLiteral("replace"));
    }
};

TEST_F(VLQSSyncViewControllerTest, AfterTheLinkAPendingStepRunsOnceElseTheCompatibilityCheckStarts)
{
    ui::testing::Session session(Idiom::Phone);
    auto dropbox = std::make_shared<CompatibilityRecorder>();
    // Done with no file and no error means that nothing is on Dropbox, which leads to the first
    // upload.
    dropbox->done = true;
    VLQSDropboxController::setShared(dropbox);
    loadStore();
    openScreen(session);

    int runs = 0;
    // The first afterDropboxLogin() takes this step and runs it; the second finds none and starts
    // the compatibility check. A count of 2 would mean that the step was kept after running.
    m_screen->setDropboxSyncSetupState([&runs] { ++runs; });
    VLQSSyncViewController::afterDropboxLogin(m_screen);
    VLQSSyncViewController::afterDropboxLogin(m_screen);
    pumpMainQueue();
    EXPECT_EQ(runs, 1);
    // The second call found no pending step: the check ran and, nothing being on Dropbox, the first upload.
    ASSERT_TRUE(settle([&] { return dropbox->calls.size() == 2; }));
    EXPECT_EQ(dropbox->calls, QStringList({"check", "first upload"}));
    EXPECT_EQ(VLQSSyncViewController::syncValue(), "legacy");
    EXPECT_TRUE(VLQSSnippetsController::snippetsController()->settingsAreLegacyFormat());
    EXPECT_EQ(m_screen->stateDisplayed(), "legacy");

    // The row clears a step left pending, whichever way it goes on.
    m_screen->setDropboxSyncSetupState([&runs] { ++runs; });
    // The pending step is dropped without being run, so the count stays at 1. It also holds a
    // reference to `runs`, a local variable, and must not be left on the screen when the test
    // ends.
    m_screen->legacyDropboxSync();
    EXPECT_FALSE(m_screen->dropboxSyncSetupState());
    EXPECT_EQ(runs, 1);
}

TEST_F(VLQSSyncViewControllerTest, CompatibilitySetUpOutcomes)
{
    struct Case
    {
        const char *name;
        bool done, exists, failed;
        QString answer;
        QString method;
        QStringList calls;
        // True when the dropboxLastDownloaded date has to be gone at the end. That holds for the
        // outcomes that do not end in "legacy".
        bool unlinked;
    };
    const Case cases[] = {
        {"no answer in time", false, false, false, {}, "none", {"check"}, true},
        {"no answer from Dropbox", true, false, true, {}, "none", {"check"}, true},
        {"exists, cancelled", true, true, false, "Cancel", "none", {"check"}, true},
        {"exists, linked", true, true, false, "Link to Dropbox", "legacy", {"check", "first download"}, false},
        {"exists, replaced", true, true, false, "Replace Dropbox Data", "legacy", {"check", "replace"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui::testing::Session session(Idiom::Phone);
        auto dropbox = std::make_shared<CompatibilityRecorder>();
        dropbox->done = c.done;
        dropbox->exists = c.exists;
        if (c.failed)
            dropbox->error
                = platform::Error(QStringLiteral("dropbox.com"), 500, QStringLiteral("Internal Server Error"));
        VLQSDropboxController::setShared(dropbox);
        // A case that ends in "legacy" leaves that method and the single-file format behind.
        // Resetting the store, setting the method to "none" and loading again, in this order,
        // gives the next case a package to start from.
        VLQSSnippetsControllerTesting::reset(*VLQSSnippetsController::snippetsController());
        setMethod(QStringLiteral("none"));
        loadStore();
        // Noted before the set-up starts, because going over to the older format can remove this
        // package and move the store to another file.
        const QString package = settingsPath();
        defaults().setObject(QDateTime::currentDateTimeUtc(), QStringLiteral("dropboxLastDownloaded"));
        openScreen(session);

        VLQSSyncViewController::afterDropboxLogin(m_screen);
        if (!c.done) {
            // The test clock is moved, so nothing waits in real time. After 1 second the overlay
            // shows; 180 more, 181 in all, bring the alert that ends the wait.
            ui::testing::advanceClock(1);
            EXPECT_NE(describeOverlay(), QString());
            ui::testing::advanceClock(180);
            ASSERT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Error Contacting Dropbox"));
            EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
        } else if (c.failed) {
            // Not knowing whether settings are there is no reason to put the device's there.
            ASSERT_TRUE(
                settle([] { return ui::testing::topAlertTitle() == QLatin1String("Error Contacting Dropbox"); }));
            EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
        } else {
            ASSERT_TRUE(
                settle([] { return ui::testing::topAlertTitle() == QLatin1String("Snippets Exist on Dropbox"); }));
            EXPECT_EQ(
                ui::testing::topAlertButtons(), QStringList({"Link to Dropbox", "Replace Dropbox Data", "Cancel"}));
            EXPECT_TRUE(ui::testing::answerAlert(c.answer));
        }
        // Only these cases have a second call, which comes after the alert is answered. In the
        // others "check" is the single call and was made before the alert appeared.
        if (c.method == "legacy") {
            ASSERT_TRUE(settle([&] { return dropbox->calls.size() == c.calls.size(); }));
        }
        pumpMainQueue();
        EXPECT_EQ(dropbox->calls, c.calls);
        EXPECT_EQ(VLQSSyncViewController::syncValue(), c.method);
        EXPECT_EQ(defaults().objectForKey(QStringLiteral("dropboxLastDownloaded")).isValid(), !c.unlinked);
        const auto store = VLQSSnippetsController::snippetsController();
        EXPECT_EQ(store->settingsAreLegacyFormat(), c.method == "legacy");
        // Replacing the Dropbox copy leaves the device's package beside the new single file.
        EXPECT_EQ(QFileInfo(package).isDir(), c.method != "legacy" || c.answer == "Replace Dropbox Data");
        // A transfer overlay that nothing was queued behind does not stay.
        EXPECT_EQ(ui::ProgressOverlay::overlayFor(session.window()), nullptr);
        // The session lives for one round of the loop while the screen and the navigation
        // controller are members. They are let go and taken out of the window here, so that the
        // next round does not inherit them from a window that is gone.
        m_screen.reset();
        m_navigation.reset();
        session.window().setRootViewController(nullptr);
        pumpMainQueue();
    }
}

} // namespace
