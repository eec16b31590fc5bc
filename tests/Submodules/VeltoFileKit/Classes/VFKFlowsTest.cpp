/*
 * Runs whole export, import and folder-selection flows of a file service in a simulated window,
 * with a fake service in place of a remote one. The fixture puts a host controller at the window's
 * root; a flow presents its browser on that host, and the tests tap rows, bar buttons and alerts
 * by their titles. Work moves on when the main queue is pumped and the test clock advanced, so a
 * tap needs a pump before its effect can be checked. The fake's folders, results, gate and
 * transfers are static, so they are reset between tests.
 */
#include "FakeService.h"
#include "KitTestSupport.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/kernel/Window.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKFTPService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKWebDAVService.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKRemoteDirectoryViewController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/ViewControllerPopovers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Host and service are built anew for each test. Flows present their browser on m_host, so a flow
// that has ended shows as a host that presents nothing.
class VFKFlowsTest : public ::testing::Test
{
protected:
    // The order matters: the fake is registered and the static state cleared before the service is
    // made, and the host is already in the window when the service gets it.
    void SetUp() override
    {
        registerFakeService();
        VFKFakeService::reset();
        VFKService::resetForTesting();
        // Keyed by full path, with true marking a folder: /Docs lists Deep, whose own entry is
        // empty.
        VFKFakeService::folders = {
            {"/", {{"Docs", true}, {"notes.txt", false}, {"photo.jpg", false}}},
            {"/Docs", {{"Deep", true}, {"report.txt", false}}},
            {"/Docs/Deep", {}},
        };
        m_host = std::make_shared<ui::ViewController>();
        m_session.window().setRootViewController(m_host);
        m_service = VFKService::initWithDefaultStorageKey<VFKFakeService>();
        m_service->setHostController(m_host);
    }
    // The window lets go of the host first, then the static state is cleared. The import folder is
    // static too and may point into a temporary folder of the test that has just ended.
    void TearDown() override
    {
        m_session.window().setRootViewController(nullptr);
        VFKFakeService::reset();
        VFKService::resetForTesting();
        VFKFileObject::setImportDirectoryURL(QUrl());
    }

    // The browser's navigation controller, once presented.
    ui::NavigationController *browser() const
    {
        // Null when nothing is presented, and also when something other than a navigation
        // controller is.
        return dynamic_cast<ui::NavigationController *>(m_host->presentedViewController());
    }
    // Null without a browser or when another kind of screen is on top, so tests assert it or the
    // browser before they go on.
    VFKRemoteDirectoryViewController *topScreen() const
    {
        return browser() ? dynamic_cast<VFKRemoteDirectoryViewController *>(browser()->topViewController()) : nullptr;
    }
    // The first run delivers what a tap or transfer has queued, which may start timers; the clock
    // then moves past them, and the second run delivers what they queued in turn. With a single
    // run that last part would still be waiting.
    void pump(double seconds = 0.5)
    {
        ui::testing::pumpMainQueue();
        ui::testing::advanceClock(seconds);
        ui::testing::pumpMainQueue();
    }
    // Looks on the host's view, not the browser's. Without an overlay the text is empty, so a
    // comparison fails instead of reading through a null pointer.
    QString overlayText() const
    {
        ui::ProgressOverlay *overlay = ui::ProgressOverlay::overlayFor(*m_host->view());
        return overlay ? overlay->label() : QString();
    }

    ui::testing::Session m_session;
    std::shared_ptr<ui::ViewController> m_host;
    std::shared_ptr<VFKFakeService> m_service;
};

} // namespace

// Turns a base path and a stack of stored objects into the row of screens from the root down to
// the deepest folder, and checks titles, paths and who gets the stored object.
TEST_F(VFKFlowsTest, TheFolderStackRebuildsTheScreens)
{
    struct Case
    {
        QString basePath;
        int stackSize;
        QStringList titles;
        QStringList paths;
        bool storedObjects;
    };
    // In these cases the stack counts when it is as long as the row of screens: /Documents/Notes
    // makes three screens, so three objects are taken up and two are not, and "/" makes one, so
    // three are dropped as well. An empty base path gives the root "/", while Work/Meeting stays
    // relative and starts from an empty path.
    const Case cases[] = {
        {"/", 3, {"Fake"}, {"/"}, false},
        {"", 0, {"Fake"}, {"/"}, false},
        {"/Documents/Notes", 2, {"Fake", "Documents", "Notes"}, {"/", "/Documents", "/Documents/Notes"}, false},
        {"/Documents/Notes", 3, {"Fake", "Documents", "Notes"}, {"/", "/Documents", "/Documents/Notes"}, true},
        {"Work/Meeting", 0, {"Fake", "Work", "Meeting"}, {"", "Work", "Work/Meeting"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.basePath.toStdString());
        m_service->setBaseRemoteFileObject(VFKFileObject::initWithRemotePath(c.basePath, true));
        QVariantList stack;
        // The numbers show below which end of the stack reached the deepest screen.
        for (int i = 0; i < c.stackSize; ++i)
            stack << QStringLiteral("object %1").arg(i);
        const auto screens = m_service->remoteDirectoryViewControllersForRemoteDataObjects(stack);
        QStringList titles, paths;
        for (const auto &screen : screens) {
            titles << screen->title();
            paths << screen->dataSource()->remoteFileObject()->remotePath();
        }
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(paths, c.paths);
        // The deepest screen gets the first stored object.
        EXPECT_EQ(screens.back()->dataSource()->remoteFileObject()->remoteDataObject().isValid(), c.storedObjects);
        if (c.storedObjects) {
            EXPECT_EQ(screens.back()->dataSource()->remoteFileObject()->remoteDataObject(), QVariant("object 0"));
        }
    }
}

// Exports the same three documents twice, first with every transfer succeeding, then with the
// second one failing. The second pass opens in the folder the first one stored, so the passes
// cannot be swapped.
TEST_F(VFKFlowsTest, ThreeExportsReportOnlyWhenAllArrived)
{
    QTemporaryDir local;
    for (const bool middleFails : {false, true}) {
        SCOPED_TRACE(middleFails);
        std::vector<std::shared_ptr<VFKFileObject>> documents;
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}) {
            vfktest::write(local.filePath(name), "x");
            documents.push_back(VFKFileObject::initWithURL(QUrl::fromLocalFile(local.filePath(name))));
        }
        // A document exported before keeps only its name from its old remote path.
        documents[1]->setRemotePath(QStringLiteral("/Old/Place/b.txt"));
        m_service->setDocumentsArray(documents);
        // Starts at zero, and the loop below releases it once per document, so that the overlay's
        // text can be read between the transfers.
        QSemaphore gate;
        VFKFakeService::gate = &gate;
        // One result per document, in order: the second pass gets true, false, true.
        VFKFakeService::results = {true, !middleFails, true};
        int posted = 0;
        const auto observer
            = platform::NotificationCenter::defaultCenter().addObserver(VFKService::kFileFinishedExportingNotification,
                QVariant(), [&posted](const platform::Notification &) { ++posted; });

        m_service->beginExport();
        pump();
        ASSERT_TRUE(topScreen());
        // The first flow starts at the root; the second where the first ended, below the root's screen.
        if (!middleFails) {
            EXPECT_EQ(topScreen()->title(), QStringLiteral("Fake"));
            EXPECT_TRUE(ui::testing::tapRowTitled(*topScreen()->tableView(), QStringLiteral("Docs")));
            pump();
        } else {
            // The root's screen and Docs above it, rebuilt from the folder stored by the first
            // pass.
            EXPECT_EQ(browser()->viewControllers().size(), 2);
        }
        ASSERT_EQ(topScreen()->title(), QStringLiteral("Docs")) << ui::testing::describeWindow().toStdString();
        if (middleFails)
            ui::testing::saveScreenshot(QStringLiteral("filekit-browser-export-tablet.png"));
        ASSERT_TRUE(ui::testing::tapBarButton(QStringLiteral("Export")));
        pump();
        const QStringList expected {"Exporting 1 of 3", "Exporting 2 of 3", "Exporting 3 of 3"};
        // Holds four readings in the end: one before the first release and one after each of the
        // three. No text is expected after the last transfer, so the comparison takes the first
        // three.
        QStringList texts {overlayText()};
        for (int i = 0; i < 3; ++i) {
            gate.release();
            // Waits until this transfer is recorded: one entry for i = 0, three for i = 2. A
            // failing transfer is recorded as well, so the wait also ends in the second pass.
            platform::MainQueue::runUntil(
                [&] {
                    // The transfers run while this thread polls, so the list is read under its
                    // mutex.
                    QMutexLocker lock(&VFKFakeService::transfersMutex);
                    return VFKFakeService::transfers.size() > i;
                },
                10000);
            // The transfer's end reaches the screen through the main queue, later on a busy machine.
            if (i + 1 < expected.size())
                platform::MainQueue::runUntil([&] { return overlayText() == expected[i + 1]; }, 10000);
            pump(1.5);
            texts << overlayText();
        }
        // With the queue drained nothing writes to the list any more, so it can be read below
        // without the mutex; the pump then delivers what the last transfer left for the main
        // queue.
        m_service->transferQueue().waitUntilAllOperationsAreFinished();
        pump(2.0);
        EXPECT_EQ(texts.mid(0, 3), expected);
        // b.txt arrives in /Docs although its document named /Old/Place/b.txt.
        EXPECT_EQ(VFKFakeService::transfers, QStringList({"/Docs/a.txt", "/Docs/b.txt", "/Docs/c.txt"}));
        // The last document arrived either way: only a flow whose every document arrived is reported.
        EXPECT_EQ(posted, middleFails ? 0 : 1);
        EXPECT_FALSE(m_host->presentedViewController());
        // The observer writes to posted, a local of this pass, so it must be gone before the pass
        // ends.
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        // The folder of the export is where the next flow opens.
        EXPECT_EQ(m_service->generateStoredData().value(QStringLiteral("remotePath")), QVariant("/Docs"));
        // The fake holds the address of a semaphore that dies with this pass.
        VFKFakeService::gate = nullptr;
        QMutexLocker lock(&VFKFakeService::transfersMutex);
        // The next pass waits for the list to grow from zero; old entries would end its waits at
        // once.
        VFKFakeService::transfers.clear();
    }
}

// A selection hands the chosen file to the caller's block. The stored entry is taken before the
// flow and compared after it.
TEST_F(VFKFlowsTest, ASelectFileImportLeavesTheStoredDataAlone)
{
    m_service->setBaseRemoteFileObject(VFKFileObject::initWithRemotePath(QStringLiteral("/"), true));
    // Saved first so that there is an entry to compare; two missing entries would be equal as well
    // and prove little.
    m_service->saveStoredData();
    const QVariant stored
        = platform::UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("Fake - Default"));
    std::shared_ptr<VFKFileObject> picked;
    // The flow calls this, so the file is carried out through picked, which stays null if no call
    // comes.
    m_service->setSelectFileCompletionBlock([&picked](bool selected, std::shared_ptr<VFKFileObject> file) {
        EXPECT_TRUE(selected);
        picked = std::move(file);
    });
    m_service->setUtiArray(QStringList {QStringLiteral("public.plain-text")});
    m_service->beginImport();
    pump();
    ASSERT_TRUE(topScreen());
    ui::testing::saveScreenshot(QStringLiteral("filekit-browser-import-tablet.png"));
    // A file of another type cannot be picked; a text file can.
    EXPECT_FALSE(ui::testing::tapRowTitled(*topScreen()->tableView(), QStringLiteral("photo.jpg")) && !browser());
    pump();
    ASSERT_TRUE(browser());
    EXPECT_TRUE(ui::testing::tapRowTitled(*topScreen()->tableView(), QStringLiteral("notes.txt")));
    pump();
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->remotePath(), QStringLiteral("/notes.txt"));
    EXPECT_FALSE(m_host->presentedViewController());
    // Selecting gives back the remote file and copies nothing.
    EXPECT_TRUE(VFKFakeService::transfers.isEmpty());
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("Fake - Default")), stored);
}

// The answers of three flows gather in one list, so its length tells which flows called the block:
// one after the cancel, still one after the sign-out, two after the choice.
TEST_F(VFKFlowsTest, CancelAnswersAFolderSelectionAndSignOutDoesNot)
{
    QList<bool> answers;
    m_service->setFolderSelectionBlock([&answers](bool selected, std::shared_ptr<VFKService> service) {
        answers << selected;
        // A cancelled selection comes with a null service, a chosen folder with the service
        // itself.
        EXPECT_EQ(bool(service), selected);
    });
    m_service->beginFolderSelection();
    pump();
    ASSERT_TRUE(browser());
    ASSERT_TRUE(ui::testing::tapBarButton(QStringLiteral("cancel")));
    pump();
    EXPECT_EQ(answers, QList<bool> {false});
    EXPECT_FALSE(m_host->presentedViewController());

    // Signing out ends the selection without a call: the host takes it up again after a new sign-in.
    m_service->beginFolderSelection();
    pump();
    ASSERT_TRUE(ui::testing::tapBarButton(QStringLiteral("Sign Out")));
    pump();
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Logout of Fake?"));
    EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("Yes")));
    pump();
    EXPECT_EQ(m_service->logouts, 1);
    EXPECT_EQ(answers, QList<bool> {false});
    EXPECT_FALSE(m_host->presentedViewController());

    // A chosen folder is reported with the service, and stored.
    m_service->authorized = true;
    m_service->beginFolderSelection();
    pump();
    EXPECT_TRUE(ui::testing::tapRowTitled(*topScreen()->tableView(), QStringLiteral("Docs")));
    pump();
    ASSERT_TRUE(ui::testing::tapBarButton(QStringLiteral("Sync Folder")));
    pump();
    EXPECT_EQ(answers, QList<bool>({false, true}));
    EXPECT_EQ(m_service->baseRemoteFileObject()->remotePath(), QStringLiteral("/Docs"));
}

// Taps the same row twice, answering Cancel the first time and Replace the second.
TEST_F(VFKFlowsTest, PickingAFileThatExistsAsksBeforeReplacingIt)
{
    QTemporaryDir imports;
    VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(imports.path()));
    // The question depends on this file: it has the name under which /notes.txt would be imported.
    vfktest::write(imports.filePath(QStringLiteral("notes.txt")), "old");
    m_service->beginImport();
    pump();
    ASSERT_TRUE(topScreen());
    EXPECT_TRUE(ui::testing::tapRowTitled(*topScreen()->tableView(), QStringLiteral("notes.txt")));
    pump();
    EXPECT_EQ(ui::testing::topAlertButtons(), QStringList({"Cancel", "Replace"}));
    EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("Cancel")));
    pump();
    // The row is deselected while the browser stays, which leaves the same row ready for the
    // second tap.
    EXPECT_FALSE(topScreen()->tableView()->indexPathForSelectedRow());
    EXPECT_TRUE(browser());
    EXPECT_TRUE(VFKFakeService::transfers.isEmpty());

    int imported = 0;
    const auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        VFKService::kFileFinishedImportingNotification, [&imported](const platform::Notification &) { ++imported; });
    EXPECT_TRUE(ui::testing::tapRowTitled(*topScreen()->tableView(), QStringLiteral("notes.txt")));
    pump();
    EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("Replace")));
    pump();
    // The wait comes before the pump: the transfer must have ended before its result can be
    // delivered on the main queue, where the count and the dismissal are then checked.
    m_service->transferQueue().waitUntilAllOperationsAreFinished();
    pump(2.0);
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_EQ(VFKFakeService::transfers, QStringList {QStringLiteral("/notes.txt")});
    EXPECT_EQ(imported, 1);
    EXPECT_FALSE(m_host->presentedViewController());
}

// Needs one session per layout, so it does without the fixture, which has a single one. It saves
// six pictures, the browser and two sign-in screens in two layouts, such as
// filekit-browser-phone.png and filekit-ftp-signin-phone.png.
TEST(VFKScreenshotsTest, BrowserAndSignInScreensInBothLayouts)
{
    registerFakeService();
    VFKFakeService::reset();
    VFKFakeService::folders = {{"/", {{"Docs", true}, {"Ünïcode notes.txt", false}, {"photo.jpg", false}}}};
    for (const auto idiom : {platform::Device::InterfaceIdiom::Phone, platform::Device::InterfaceIdiom::Tablet}) {
        const QString layout = idiom == platform::Device::InterfaceIdiom::Phone ? "phone" : "tablet";
        VFKService::resetForTesting();
        ui::testing::Session session(idiom);
        auto host = std::make_shared<ui::ViewController>();
        session.window().setRootViewController(host);
        auto service = VFKService::initWithDefaultStorageKey<VFKFakeService>();
        service->setHostController(host);
        service->beginImport();
        ui::testing::pumpMainQueue();
        ui::testing::saveScreenshot(QStringLiteral("filekit-browser-%1.png").arg(layout));
        EXPECT_TRUE(ui::testing::describeWindow().contains(QStringLiteral("Sign Out")));
        // Dismissed without animation and pumped, so the host is free to present the next screen.
        kr_dismissViewControllerIfNeededAnimated(*host, false);
        ui::testing::pumpMainQueue();
        for (const QString &kind : {QStringLiteral("ftp"), QStringLiteral("webdav")}) {
            // The two services have different pointer types, and a conditional needs one common
            // type, so both are cast to the base.
            std::shared_ptr<VFKService> signIn = kind == QLatin1String("ftp")
                ? std::static_pointer_cast<VFKService>(VFKService::initWithDefaultStorageKey<VFKFTPService>())
                : std::static_pointer_cast<VFKService>(VFKService::initWithDefaultStorageKey<VFKWebDAVService>());
            signIn->setHostController(host);
            // In place before the prompt, and gone again at the end of this pass.
            vfktest::ScopedKeychain keychain;
            signIn->promptAuthorization();
            ui::testing::pumpMainQueue();
            EXPECT_TRUE(ui::testing::describeWindow().contains(
                kind == QLatin1String("ftp") ? "FTP Sign In" : "WebDAV Sign In"));
            ui::testing::saveScreenshot(QStringLiteral("filekit-%1-signin-%2.png").arg(kind, layout));
            kr_dismissViewControllerIfNeededAnimated(*host, false);
            ui::testing::pumpMainQueue();
        }
        // Lets go of the host while the session's window still exists.
        session.window().setRootViewController(nullptr);
    }
    // There is no TearDown here, so the static state is cleared by hand for the tests that follow.
    VFKFakeService::reset();
    VFKService::resetForTesting();
}
