#include "FakeService.h"
#include "KitTestSupport.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/Window.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKRemoteDirectoryViewController.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class VFKFlowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerFakeService();
        VFKFakeService::reset();
        VFKService::resetForTesting();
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
        return dynamic_cast<ui::NavigationController *>(m_host->presentedViewController());
    }
    VFKRemoteDirectoryViewController *topScreen() const
    {
        return browser() ? dynamic_cast<VFKRemoteDirectoryViewController *>(browser()->topViewController()) : nullptr;
    }
    void pump(double seconds = 0.5)
    {
        ui::testing::pumpMainQueue();
        ui::testing::advanceClock(seconds);
        ui::testing::pumpMainQueue();
    }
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
        QSemaphore gate;
        VFKFakeService::gate = &gate;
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
            EXPECT_EQ(browser()->viewControllers().size(), 2);
        }
        ASSERT_EQ(topScreen()->title(), QStringLiteral("Docs")) << ui::testing::describeWindow().toStdString();
        if (middleFails)
            ui::testing::saveScreenshot(QStringLiteral("filekit-browser-export-tablet.png"));
        ASSERT_TRUE(ui::testing::tapBarButton(QStringLiteral("Export")));
        pump();
        QStringList texts {overlayText()};
        for (int i = 0; i < 3; ++i) {
            gate.release();
            platform::MainQueue::runUntil(
                [&] {
                    QMutexLocker lock(&VFKFakeService::transfersMutex);
                    return VFKFakeService::transfers.size() > i;
                },
                10000);
            pump(1.5);
            texts << overlayText();
        }
        m_service->transferQueue().waitUntilAllOperationsAreFinished();
        pump(2.0);
        EXPECT_EQ(texts.mid(0, 3), QStringList({"Exporting 1 of 3", "Exporting 2 of 3", "Exporting 3 of 3"}));
        EXPECT_EQ(VFKFakeService::transfers, QStringList({"/Docs/a.txt", "/Docs/b.txt", "/Docs/c.txt"}));
        // The last document arrived either way: only a flow whose every document arrived is reported.
        EXPECT_EQ(posted, middleFails ? 0 : 1);
        EXPECT_FALSE(m_host->presentedViewController());
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        // The folder of the export is where the next flow opens.
        EXPECT_EQ(m_service->generateStoredData().value(QStringLiteral("remotePath")), QVariant("/Docs"));
        VFKFakeService::gate = nullptr;
        QMutexLocker lock(&VFKFakeService::transfersMutex);
        VFKFakeService::transfers.clear();
    }
}
