#include "KitTestSupport.h"

#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Dropbox/DropboxMetadata.h"
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/kernel/Window.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxExportOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxService.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKRemoteDirectoryViewController.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/tools/standins/ServiceStandin.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kUser = QStringLiteral("dbid:AAH4f99");

class VFKDropboxServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VFKService::resetForTesting();
        ASSERT_TRUE(m_standin.start(QStringLiteral("dropbox_standin.py")));
        m_standin.command({{"op", "token"}, {"uid", kUser}, {"access", "A1"}, {"refresh", "R1"}});
        m_dropbox = std::make_shared<platform::DropboxSession>(
            QStringLiteral("appkey"), QStringLiteral("appsecret"), QStringLiteral("dropbox"));
        ASSERT_TRUE(m_dropbox->setEndpointBase(QUrl(m_standin.base())));
        platform::DropboxSession::setSharedSession(m_dropbox);
        VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(m_imports.path()));
        m_host = std::make_shared<ui::ViewController>();
        // The host must be in a window as its root, because the folder browser is presented on top
        // of it.
        m_session.window().setRootViewController(m_host);
    }
    void TearDown() override
    {
        m_session.window().setRootViewController(nullptr);
        platform::DropboxSession::setSharedSession(nullptr);
        // The replaced link flow may hold a block that refers to a test's local variables, so it
        // is cleared before the next test.
        platform::DropboxSession::setLinkFlowForTesting({});
        VFKFileObject::setImportDirectoryURL(QUrl());
        VFKService::resetForTesting();
    }
    // What the browser sign-in leaves: the account's tokens with the session, then its callback.
    void link()
    {
        // The order matters: without stored credentials the callback would be accepted but record
        // no user. The scheme "db-appkey" is "db-" followed by the app key given to the session.
        m_dropbox->storeCredentials({kUser, QStringLiteral("A1"), QStringLiteral("R1"), {}});
        ASSERT_TRUE(VFKDropboxService::canHandleOpenURL(QUrl(QStringLiteral("db-appkey://1/connect?uid=") + kUser)));
    }
    void put(const QString &path, const QByteArray &data = "data")
    {
        // File contents travel inside a JSON command, so the bytes are sent as base64.
        m_standin.command({{"op", "put"}, {"path", path}, {"data", QString::fromLatin1(data.toBase64())}});
    }
    // The first pass lets queued work start its timers, the clock then moves on, and the second
    // pass runs what has become due.
    void pump(double seconds = 0.5)
    {
        ui::testing::pumpMainQueue();
        ui::testing::advanceClock(seconds);
        ui::testing::pumpMainQueue();
    }
    // Gives null when nothing is presented, when it is not a navigation controller, or when its
    // top is another kind of screen. Tests therefore wait for a listing before they use the
    // result.
    VFKRemoteDirectoryViewController *topScreen() const
    {
        auto *browser = dynamic_cast<ui::NavigationController *>(m_host->presentedViewController());
        return browser ? dynamic_cast<VFKRemoteDirectoryViewController *>(browser->topViewController()) : nullptr;
    }
    // Waits for the screen on top to list its folder.
    bool waitForListing(const QString &title)
    {
        return platform::MainQueue::runUntil(
            [&] {
                ui::testing::pumpMainQueue();
                // The screen is looked up again on each pass, because a tap pushes a new one and
                // an earlier pointer would refer to the folder above.
                VFKRemoteDirectoryViewController *screen = topScreen();
                if (!screen)
                    return false;
                for (int i = 0; i < screen->dataSource()->numberOfDirectoryItems(); ++i) {
                    if (screen->dataSource()->itemTitleAtIndex(i) == title)
                        return true;
                }
                return false;
            },
            30000);
    }

    ui::testing::Session m_session;
    // Declared before the session pointer, so the test keychain is still in place when that
    // pointer is released.
    vfktest::ScopedKeychain m_keychain;
    qstest::ServiceStandin m_standin;
    QTemporaryDir m_imports;
    std::shared_ptr<platform::DropboxSession> m_dropbox;
    std::shared_ptr<ui::ViewController> m_host;
};

TEST_F(VFKDropboxServiceTest, DropboxCallbackRecordsOnlyTheAccountThatSignedIn)
{
    auto service = VFKService::initWithDefaultStorageKey<VFKDropboxService>();
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    // Not the callback: nothing changes, and the shell tries its own schemes.
    EXPECT_FALSE(VFKDropboxService::canHandleOpenURL(QUrl(QStringLiteral("qstouch-xc://x-callback-url/expand"))));
    // A callback for an account that never signed in here is taken but links nothing.
    EXPECT_TRUE(VFKDropboxService::canHandleOpenURL(QUrl(QStringLiteral("db-appkey://1/connect?uid=") + kUser)));
    EXPECT_FALSE(defaults.objectForKey(VFKDropboxService::kDropboxUserIDKey).isValid());
    EXPECT_FALSE(service->isAuthorized());

    link();
    EXPECT_EQ(VFKDropboxService::currentUserID(), kUser);
    EXPECT_TRUE(service->isAuthorized());
    // Linked, but the kit's user is gone: signed out, so the next flow links again.
    VFKDropboxService::setCurrentUserID(QString());
    EXPECT_TRUE(m_dropbox->isLinked());
    EXPECT_FALSE(service->isAuthorized());
}

TEST_F(VFKDropboxServiceTest, DropboxFolderChoiceListsInDropboxOrderAndStoresThePath)
{
    link();
    put(QStringLiteral("/Apps/Nötes/zeta.txt"));
    put(QStringLiteral("/Apps/Nötes/Settings.quillspinnersettings/Info.plist"));
    m_standin.command({{"op", "mkdir"}, {"path", "/Apps/Nötes/Archive"}});
    put(QStringLiteral("/Apps/Nötes/alpha.txt"));

    auto service = VFKService::initWithDefaultStorageKey<VFKDropboxService>();
    service->setPackageExtensionsArray({QStringLiteral("quillspinnersettings")});
    // The expected order is the one in which the entries were created, not the alphabetical one.
    // The trailing slash marks a folder, and the settings package has none because its extension
    // is registered as a package.
    EXPECT_EQ(vfktest::listFolder(service, VFKCompanions::makeDataSource(QStringLiteral("VFKDropboxDataSource")),
                  QStringLiteral("/Apps/Nötes")),
        QStringList({"zeta.txt", "Settings.quillspinnersettings", "Archive/", "alpha.txt"}));
    // A folder that is not there fails the listing.
    EXPECT_EQ(vfktest::listFolder(service, VFKCompanions::makeDataSource(QStringLiteral("VFKDropboxDataSource")),
                  QStringLiteral("/Gone")),
        std::nullopt);

    QList<bool> answers;
    service->setHostController(m_host);
    service->setFolderSelectionBlock([&](bool selected, std::shared_ptr<VFKService>) { answers << selected; });
    service->beginFolderSelection();
    // The browser opens at the root and each tap goes one folder down. The listings arrive later,
    // so each tap first waits for the row it needs.
    ASSERT_TRUE(waitForListing(QStringLiteral("Apps")));
    ASSERT_TRUE(ui::testing::tapRowTitled(*topScreen()->tableView(), QStringLiteral("Apps")));
    ASSERT_TRUE(waitForListing(QStringLiteral("Nötes")));
    ASSERT_TRUE(ui::testing::tapRowTitled(*topScreen()->tableView(), QStringLiteral("Nötes")));
    ASSERT_TRUE(waitForListing(QStringLiteral("alpha.txt")));
    ui::testing::saveScreenshot(QStringLiteral("filekit-dropbox-folder-tablet.png"));
    // The button chooses the folder being shown, /Apps/Nötes, and not a row in it.
    ASSERT_TRUE(ui::testing::tapBarButton(QStringLiteral("Sync Folder")));
    pump();
    EXPECT_EQ(answers, QList<bool> {true});
    const QVariantMap stored
        = platform::UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("Dropbox - Default")).toMap();
    // The path is stored under two keys, "remotePath" and "Path", and the two must agree.
    EXPECT_EQ(stored.value(QStringLiteral("remotePath")).toString(), QStringLiteral("/Apps/Nötes"));
    EXPECT_EQ(stored.value(QStringLiteral("Path")).toString(), QStringLiteral("/Apps/Nötes"));
}

TEST_F(VFKDropboxServiceTest, DropboxImportsAndExportsAndAFailedExportSetUpStillAnswers)
{
    link();
    put(QStringLiteral("/Apps/Nötes/a.txt"), "imported");
    auto service = VFKService::initWithDefaultStorageKey<VFKDropboxService>();

    auto file = VFKFileObject::initWithRemotePath(QStringLiteral("/Apps/Nötes/a.txt"), false);
    // The second argument selects the direction: true imports into the folder set by the fixture,
    // false exports.
    EXPECT_TRUE(vfktest::runTransfer(service, true, file));
    EXPECT_EQ(vfktest::readAll(m_imports.filePath(QStringLiteral("a.txt"))), "imported");
    // The import also leaves the service's metadata on the same file object, including the
    // revision.
    EXPECT_FALSE(file->remoteDataObject().value<platform::DropboxMetadata>().rev.isEmpty());
    // A missing file fails and writes nothing.
    EXPECT_FALSE(vfktest::runTransfer(
        service, true, VFKFileObject::initWithRemotePath(QStringLiteral("/Apps/missing.txt"), false)));
    EXPECT_FALSE(QFile::exists(m_imports.filePath(QStringLiteral("missing.txt"))));

    const QString local = m_imports.filePath(QStringLiteral("out.txt"));
    vfktest::write(local, "exported");
    auto document = VFKFileObject::initWithURL(QUrl::fromLocalFile(local));
    // An export takes its destination from the remote path set on the local document, which need
    // not match where the file lies on disk.
    document->setRemotePath(QStringLiteral("/Apps/Out/out.txt"));
    std::vector<double> progress;
    // The start value of -1 means no answer yet, so a completion that never ran cannot be taken
    // for a failure, 0, or a success, 1.
    std::atomic<int> result {-1};
    service->exportFile(
        document, [&](bool ok, std::shared_ptr<VFKFileObject>) { result = ok; },
        [&](std::shared_ptr<VFKFileObject>, double value) { progress.push_back(value); });
    service->transferQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(result.load(), 1);
    for (const double value : progress)
        EXPECT_TRUE(value >= 0.0 && value <= 1.0);
    EXPECT_EQ(
        QByteArray::fromBase64(
            m_standin.command({{"op", "get"}, {"path", "/Apps/Out/out.txt"}}).value("data").toString().toLatin1()),
        "exported");

    // Without a remote path the export cannot start; its completion still answers, so the flow moves on.
    qstest::startCapturingLog();
    auto orphan = VFKFileObject::initWithURL(QUrl::fromLocalFile(local));
    EXPECT_FALSE(vfktest::runTransfer(service, false, orphan));
    EXPECT_TRUE(qstest::takeLogLines().contains(QStringLiteral("Error setting up export operation!")));
    qstest::stopCapturingLog();
    // Two exports were tried but one upload was requested: the one without a remote path failed
    // before it reached the network.
    EXPECT_EQ(m_standin.requestedPaths().count(QStringLiteral("/2/files/upload")), 1);
}

TEST_F(VFKDropboxServiceTest, DropboxSignOutKeepsTheLinkAndOffersANewOne)
{
    int links = 0;
    // The replacement flow answers at once with the callback for kUser, so no browser is needed
    // and links counts how often a sign-in was offered.
    platform::DropboxSession::setLinkFlowForTesting(
        [&](const std::shared_ptr<platform::DropboxSession> &, platform::DropboxSession::LinkCompletion completion) {
            ++links;
            completion(QUrl(QStringLiteral("db-appkey://1/connect?uid=") + kUser), QString());
        });
    // Credentials are stored first, because the callback from the replaced flow would otherwise
    // record no user.
    m_dropbox->storeCredentials({kUser, QStringLiteral("A1"), QStringLiteral("R1"), {}});
    auto service = VFKService::initWithDefaultStorageKey<VFKDropboxService>();
    service->setHostController(m_host);
    // Signing in runs the link and hands its callback on, which records the user.
    service->promptAuthorization();
    EXPECT_EQ(links, 1);
    EXPECT_TRUE(service->isAuthorized());

    service->serviceLogout();
    // Signing out removes only the recorded user id. The session's link and its keychain entry,
    // filed under the app key, both stay.
    EXPECT_FALSE(
        platform::UserDefaults::standardUserDefaults().objectForKey(VFKDropboxService::kDropboxUserIDKey).isValid());
    EXPECT_TRUE(m_dropbox->isLinked());
    EXPECT_TRUE(m_keychain.keychain->readPassword(
        platform::DropboxSession::kKeychainService, QStringLiteral("appkey"), nullptr));
    // The new offer is delayed: the count is still 1 right after signing out and becomes 2 once
    // the test clock has moved on by one second.
    EXPECT_EQ(links, 1);
    pump(1.0);
    EXPECT_EQ(links, 2);
    EXPECT_TRUE(m_standin.command({{"op", "tokens"}}).value("access").toArray().contains(QStringLiteral("A1")));
}

} // namespace
