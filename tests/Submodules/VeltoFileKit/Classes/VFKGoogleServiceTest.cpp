#include "KitTestSupport.h"

#include "Platform/Services/Google/GoogleAuthorization.h"
#include "Platform/Services/Google/GoogleDriveFile.h"
#include "Platform/Services/Network/OAuthSignIn.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/kernel/Window.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKGoogleService.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKOAuth2ViewControllerTouch.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKRemoteDirectoryViewController.h"
#include "tests/tools/standins/ServiceStandin.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// The last data source made by list() stays in m_source, so a test can take file objects by index
// from the listing it has just checked.
class VFKGoogleServiceTest : public ::testing::Test
{
protected:
    // The server learns the client and the tokens first, then the static settings point at it, and
    // the service is made last. The TLS test keeps to the same order and makes a new service after
    // changing the endpoint or the certificates.
    void SetUp() override
    {
        VFKService::resetForTesting();
        ASSERT_TRUE(m_standin.start(QStringLiteral("google_standin.py")));
        m_standin.command({{"op", "app"}, {"client_id", "client"}, {"secret", "secret"}});
        m_standin.command({{"op", "token"}, {"access", "A1"}, {"refresh", "R1"}});
        VFKGoogleService::setClientIDClientSecret(QStringLiteral("client"), QStringLiteral("secret"));
        VFKGoogleService::setEndpointBase(QUrl(m_standin.base()));
        VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(m_imports.path()));
        m_service = VFKService::initWithDefaultStorageKey<VFKGoogleService>();
    }
    // Puts back what outlives the fixture's members: the page opener, the service's static
    // settings and the import folder, which lies in a temporary folder of this test.
    void TearDown() override
    {
        platform::OAuthSignIn::setPageOpenerForTesting({});
        VFKGoogleService::setEndpointBase(QUrl());
        VFKGoogleService::setExtraCaCertificates(QByteArray());
        VFKGoogleService::setClientIDClientSecret(QString(), QString());
        VFKFileObject::setImportDirectoryURL(QUrl());
        VFKService::resetForTesting();
    }
    // Skips the browser by storing the same token pair that SetUp gave the server, so requests are
    // accepted at once.
    void signIn() { m_service->driveService()->store({QString(), QStringLiteral("A1"), QStringLiteral("R1"), {}}); }
    QString add(const QString &title, const QString &mimeType, const QString &parent = QStringLiteral("root"),
        const QJsonObject &more = {})
    {
        // The extra fields go in first, so the fixed keys below win if a name occurs twice. The
        // server's answer carries the new file's id, which later commands and folder() use.
        QJsonObject command = more;
        command.insert("op", "add");
        command.insert("title", title);
        command.insert("mimeType", mimeType);
        command.insert("parents", QJsonArray {parent});
        return m_standin.command(command).value("id").toString();
    }
    // Lists the folder with a data source of the service: the titles (folders end in "/"), or none on failure.
    std::optional<QStringList> list(const std::shared_ptr<VFKFileObject> &folder)
    {
        // A fresh source for each listing, so no rows of an earlier one can slip in. It replaces
        // the previous source, whose indices are then out of reach.
        m_source = std::make_shared<VFKGoogleDataSource>();
        auto recorder = std::make_shared<vfktest::RefreshRecorder>();
        m_source->initWithRemoteFileObject(folder, {}, m_service);
        m_service->serviceConfigureDataSource(*m_source);
        m_source->setDelegate(recorder);
        m_source->refreshDataSourceIsExpectedToBeRoot(false);
        platform::MainQueue::runUntil([&] { return recorder->refreshed + recorder->failed > 0; }, 30000);
        // Covers a reported failure as well as a timeout with no report. An empty folder is
        // different: it gives an empty list, not nullopt.
        if (recorder->refreshed != 1)
            return std::nullopt;
        QStringList titles;
        for (int i = 0; i < m_source->numberOfDirectoryItems(); ++i)
            titles << m_source->itemTitleAtIndex(i)
                    + (m_source->itemIsFolderAtIndex(i) ? QStringLiteral("/") : QString());
        return titles;
    }
    std::shared_ptr<VFKFileObject> folder(const QVariant &identity)
    {
        // The path is the same for every folder made here, so the identity alone tells which one
        // is listed.
        auto object = VFKFileObject::initWithRemotePath(QStringLiteral("Google Drive"), true);
        object->setRemoteDataObject(identity);
        return object;
    }
    // An import on a host screen of the session's window.
    std::shared_ptr<ui::ViewController> beginImportOn(ui::testing::Session &session)
    {
        auto host = std::make_shared<ui::ViewController>();
        session.window().setRootViewController(host);
        m_service->setHostController(host);
        m_service->beginImport();
        ui::testing::pumpMainQueue();
        return host;
    }
    // Counts exact matches since the server started: a request for /drive/v2/files/x is not
    // counted for /drive/v2/files. Earlier listings of the same test are included.
    int requests(const QString &path) { return int(m_standin.requestedPaths().count(path)); }

    vfktest::ScopedKeychain m_keychain;
    qstest::ServiceStandin m_standin;
    QTemporaryDir m_imports;
    std::shared_ptr<VFKGoogleService> m_service;
    std::shared_ptr<VFKGoogleDataSource> m_source;
};

// The MIME type by which Drive marks a folder.
const QString kFolder = QStringLiteral("application/vnd.google-apps.folder");

// Files are added out of order, so the sorted result cannot come from the order of insertion.
TEST_F(VFKGoogleServiceTest, GoogleRootShowsSharedWithMeFirstAndTheRestSorted)
{
    signIn();
    add(QStringLiteral("zeta.txt"), QStringLiteral("text/plain"));
    add(QStringLiteral("Alpha"), kFolder);
    add(QStringLiteral("beta.pdf"), QStringLiteral("application/pdf"));
    add(QStringLiteral("Trashed.txt"), QStringLiteral("text/plain"), QStringLiteral("root"), {{"trashed", true}});
    // Trashed, so it stays out of the root's listing while its shared child can still be found
    // through Shared With Me.
    const QString elsewhere = add(QStringLiteral("Someone's"), kFolder, QStringLiteral("root"), {{"trashed", true}});
    add(QStringLiteral("Shared Doc.txt"), QStringLiteral("text/plain"), elsewhere, {{"shared", true}});

    EXPECT_EQ(list(folder(QStringLiteral("root"))), QStringList({"Shared With Me/", "Alpha/", "beta.pdf", "zeta.txt"}));
    EXPECT_TRUE(m_source->currentFolderIsExportable());
    // Held on its own, because the next list() replaces m_source.
    const auto shared = m_source->fileObjectAtIndex(0);

    // Shared With Me goes straight to the files list: the service knows no such file.
    EXPECT_EQ(list(shared), QStringList({"Shared Doc.txt"}));
    // A file cannot be put into Shared With Me, unlike the root above.
    EXPECT_FALSE(m_source->currentFolderIsExportable());
    EXPECT_EQ(requests(QStringLiteral("/drive/v2/files/sharedWithMe")), 0);
    EXPECT_EQ(requests(QStringLiteral("/drive/v2/files/sharedWithMe/children")), 0);

    // A trashed folder that a stored stack still names fails the listing.
    EXPECT_EQ(list(folder(elsewhere)), std::nullopt);
}

// Tells an empty result from a failed one, and checks that no files list is asked for when no
// child is left to look up.
TEST_F(VFKGoogleServiceTest, GoogleFolderOfOnlyTrashedChildrenIsEmptyWithoutAFilesList)
{
    signIn();
    const QString bin = add(QStringLiteral("Bin"), kFolder);
    add(QStringLiteral("gone.txt"), QStringLiteral("text/plain"), bin, {{"trashed", true}});
    EXPECT_EQ(list(folder(bin)), QStringList());
    EXPECT_EQ(requests(QStringLiteral("/drive/v2/files")), 0);
}

// Checks paging and the repeated request together, in a folder of 1005 files.
TEST_F(VFKGoogleServiceTest, GoogleListsOverPagesAndTriesARateLimitAgain)
{
    signIn();
    const QString big = add(QStringLiteral("Big"), kFolder);
    QStringList expected;
    for (int i = 0; i < 1005; ++i) {
        // Padded to four digits, so that sorting by title gives the numeric order: "file 0009.txt"
        // comes before "file 0010.txt".
        const QString title = QStringLiteral("file %1.txt").arg(i, 4, 10, QLatin1Char('0'));
        add(title, QStringLiteral("text/plain"), big);
        expected << title;
    }
    // Drive uses 403 for other refusals too, so the reason in the body is what marks this one as a
    // rate limit that is worth another try.
    m_standin.command({{"op", "fault"}, {"path", "/drive/v2/files"}, {"status", 403}, {"retry_after", 0},
        {"body",
            QJsonObject {{"error",
                QJsonObject {{"code", 403}, {"message", "Rate Limit Exceeded"},
                    {"errors", QJsonArray {QJsonObject {{"reason", "rateLimitExceeded"}}}}}}}}});
    EXPECT_EQ(list(folder(big)), expected);
    // The refused page, then both pages.
    EXPECT_EQ(requests(QStringLiteral("/drive/v2/files")), 3);
}

// Takes files through import and export in one folder: a Google document that has to be converted,
// a plain file, an overwrite and a new upload.
TEST_F(VFKGoogleServiceTest, GoogleImportsDocumentsAsPdfAndExportReplacesAFileOfTheSameTitle)
{
    signIn();
    const QString docs = add(QStringLiteral("Docs"), kFolder);
    add(QStringLiteral("Budget"), QStringLiteral("application/vnd.google-apps.spreadsheet"), docs);
    // The content travels inside a JSON command, hence the Base64.
    const QString notes = add(QStringLiteral("Notes.txt"), QStringLiteral("text/plain"), docs,
        {{"data", QString::fromLatin1(QByteArray("old notes").toBase64())}});
    const auto docsFolder = folder(docs);
    ASSERT_EQ(list(docsFolder), QStringList({"Budget", "Notes.txt"}));

    // A spreadsheet has no content of its own: its PDF export arrives as Budget.pdf.
    EXPECT_TRUE(vfktest::runTransfer(m_service, true, m_source->fileObjectAtIndex(0)));
    EXPECT_TRUE(vfktest::readAll(m_imports.filePath(QStringLiteral("Budget.pdf"))).startsWith("%PDF"));
    EXPECT_TRUE(vfktest::runTransfer(m_service, true, m_source->fileObjectAtIndex(1)));
    EXPECT_EQ(vfktest::readAll(m_imports.filePath(QStringLiteral("Notes.txt"))), "old notes");

    // Into the folder just listed: over Notes.txt, beside it for a new title.
    QTemporaryDir local;
    for (const QString &name : {QStringLiteral("Notes.txt"), QStringLiteral("New.txt")}) {
        vfktest::write(local.filePath(name), "from here: " + name.toUtf8());
        auto document = VFKFileObject::initWithURL(QUrl::fromLocalFile(local.filePath(name)));
        // For an export the document carries the identity of the target folder, not that of a
        // file. The service has to find a file of the same title there by itself.
        document->setRemoteDataObject(docsFolder->remoteDataObject());
        EXPECT_TRUE(vfktest::runTransfer(m_service, false, document)) << name.toStdString();
    }
    // Asked for by the old id: the new content under it shows that the file was replaced in place,
    // not joined by a second one of the same title.
    EXPECT_EQ(
        QByteArray::fromBase64(m_standin.command({{"op", "get"}, {"id", notes}}).value("data").toString().toLatin1()),
        "from here: Notes.txt");
    EXPECT_EQ(list(docsFolder), QStringList({"Budget", "New.txt", "Notes.txt"}));
    // Index 1 is New.txt in the order just checked. No type was set on the document, yet the
    // uploaded file has one.
    const auto inserted = m_source->fileObjectAtIndex(1)->remoteDataObject().value<platform::GoogleDriveFile>();
    EXPECT_EQ(m_standin.command({{"op", "get"}, {"id", inserted.identifier}}).value("mimeType").toString(),
        QStringLiteral("text/plain"));
}

// Drive allows a slash in a title, but a local file name cannot hold one. The name must survive
// the way out and back without being cut at the slash.
TEST_F(VFKGoogleServiceTest, GoogleExportFindsAFileWhoseTitleHoldsASlashByItsRealTitle)
{
    signIn();
    const QString docs = add(QStringLiteral("Docs"), kFolder);
    const QString plan = add(QStringLiteral("Q1/Q2 plan.txt"), QStringLiteral("text/plain"), docs,
        {{"data", QString::fromLatin1(QByteArray("old plan").toBase64())}});
    const auto docsFolder = folder(docs);
    ASSERT_EQ(list(docsFolder), QStringList({"Q1/Q2 plan.txt"}));

    // The title arrives as one local name, and goes back over the file it came from, under its own title.
    EXPECT_TRUE(vfktest::runTransfer(m_service, true, m_source->fileObjectAtIndex(0)));
    // The slash has become a carriage return, so the whole title fits into one name inside the
    // import folder.
    const QString local = m_imports.filePath(QStringLiteral("Q1\rQ2 plan.txt"));
    EXPECT_EQ(vfktest::readAll(local), "old plan");
    vfktest::write(local, "new plan");
    // Only its last part: a file of its own.
    QTemporaryDir elsewhere;
    vfktest::write(elsewhere.filePath(QStringLiteral("Q2 plan.txt")), "another");
    // Two exports into the same folder: the first must find the file with the slash, the second
    // must not take it for its own. Matching by the last part of the title would let "Q2 plan.txt"
    // overwrite the plan.
    for (const QString &path : {local, elsewhere.filePath(QStringLiteral("Q2 plan.txt"))}) {
        auto document = VFKFileObject::initWithURL(QUrl::fromLocalFile(path));
        document->setRemoteDataObject(docsFolder->remoteDataObject());
        EXPECT_TRUE(vfktest::runTransfer(m_service, false, document)) << path.toStdString();
    }
    const QJsonObject updated = m_standin.command({{"op", "get"}, {"id", plan}});
    EXPECT_EQ(QByteArray::fromBase64(updated.value("data").toString().toLatin1()), "new plan");
    // The slash is back in the title, so the carriage return stays a local matter.
    EXPECT_EQ(updated.value("title").toString(), QStringLiteral("Q1/Q2 plan.txt"));
    EXPECT_EQ(list(docsFolder), QStringList({"Q1/Q2 plan.txt", "Q2 plan.txt"}));
}

// Lists the same server twice, before and after its certificate is made known to the service.
TEST_F(VFKGoogleServiceTest, GoogleOverTlsTrustsOnlyWhatItIsTold)
{
    // A second server, this time over TLS. It shares nothing with the fixture's, so client, tokens
    // and a file are given to it again.
    qstest::ServiceStandin secure;
    ASSERT_TRUE(secure.start(QStringLiteral("google_standin.py"), true));
    secure.command({{"op", "app"}, {"client_id", "client"}, {"secret", "secret"}});
    secure.command({{"op", "token"}, {"access", "A1"}, {"refresh", "R1"}});
    secure.command({{"op", "add"}, {"title", "a.txt"}, {"mimeType", "text/plain"}, {"parents", QJsonArray {"root"}}});
    VFKGoogleService::setEndpointBase(QUrl(secure.base()));

    // A certificate nobody vouches for is refused before any request is made.
    m_service = VFKService::initWithDefaultStorageKey<VFKGoogleService>();
    signIn();
    EXPECT_EQ(list(folder(QStringLiteral("root"))), std::nullopt);
    // An empty request list shows that the connection failed before HTTP began, so no token was
    // sent.
    EXPECT_EQ(secure.requestedPaths(), QStringList());

    VFKGoogleService::setExtraCaCertificates(secure.certificate());
    // This service gets no signIn() of its own: the tokens stored through the previous one have to
    // be found again.
    m_service = VFKService::initWithDefaultStorageKey<VFKGoogleService>();
    EXPECT_EQ(list(folder(QStringLiteral("root"))), QStringList({"Shared With Me/", "a.txt"}));
}

// Follows one account from the first sign-in through a token refresh to the logout, and checks
// after each stage where the tokens are.
TEST_F(VFKGoogleServiceTest, GoogleSignsInInTheBrowserAndKeepsTokensOnlyInTheKeychain)
{
    EXPECT_FALSE(m_service->isAuthorized());
    std::list<qstest::Program> browsers;
    // curl plays the browser: it fetches the page the service wants opened. The list outlives the
    // session below.
    platform::OAuthSignIn::setPageOpenerForTesting(vfktest::curlPageOpener(browsers));
    {
        ui::testing::Session session;
        const auto host = beginImportOn(session);
        // Not signed in: the sign-in screen, which waits for the browser.
        const auto screen = vfktest::presentedScreen<VFKOAuth2ViewControllerTouch>(*host);
        ASSERT_TRUE(screen);
        EXPECT_TRUE(screen->isWaiting());
        ui::testing::saveScreenshot(QStringLiteral("filekit-google-sign-in.png"));
        // The page, the redirect and the token exchange go over real connections, so this waits in
        // real time, up to 30 s.
        platform::MainQueue::runUntil([&] { return m_service->isAuthorized(); }, 30000);
        ASSERT_TRUE(m_service->isAuthorized());

        // The screen left as the sign-in ended: the import goes on 0.2 s later, once it has gone.
        ui::testing::pumpMainQueue();
        EXPECT_EQ(host->presentedViewController(), nullptr);
        // Two steps pin the delay from both sides: at 0.19 s nothing may be presented, and 0.01 s
        // more reaches 0.2 s. The simulated clock makes this exact on a slow machine too.
        ui::testing::advanceClock(0.19);
        EXPECT_EQ(host->presentedViewController(), nullptr);
        ui::testing::advanceClock(0.01);
        ui::testing::pumpMainQueue();
        EXPECT_TRUE(vfktest::presentedScreen<VFKRemoteDirectoryViewController>(*host));
        session.window().setRootViewController(nullptr);
    }
    // The entry is filed under the client ID, which is "client" here.
    const std::optional<QString> stored
        = m_keychain.keychain->readPassword(QStringLiteral("VeltoFileKit"), QStringLiteral("client"), nullptr);
    ASSERT_TRUE(stored);

    // An expired token is refreshed once, and the call succeeds.
    add(QStringLiteral("a.txt"), QStringLiteral("text/plain"));
    m_standin.command({{"op", "expire"}});
    EXPECT_EQ(list(folder(QStringLiteral("root"))), QStringList({"Shared With Me/", "a.txt"}));
    // One exchange for the sign-in and one for the refresh; a third would mean that the refresh
    // was repeated.
    EXPECT_EQ(requests(QStringLiteral("/token")), 2);
    const QString token = m_service->driveService()->tokens()->accessToken;
    // An empty string is contained in whatever file is read, so the search below would mean
    // nothing without a token.
    ASSERT_FALSE(token.isEmpty());

    // No file of the home holds a token.
    QDirIterator files(
        qEnvironmentVariable("QUILLSPINNER_HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        EXPECT_FALSE(vfktest::readAll(path).contains(token.toUtf8())) << path.toStdString();
    }

    m_service->serviceLogout();
    EXPECT_FALSE(m_service->isAuthorized());
    EXPECT_FALSE(m_keychain.keychain->readPassword(QStringLiteral("VeltoFileKit"), QStringLiteral("client"), nullptr));
}

// Records the pages instead of opening them, so the sign-in stays pending until it is cancelled.
TEST_F(VFKGoogleServiceTest, GoogleSignInCancelledOnItsScreenEndsTheSignIn)
{
    QList<QUrl> pages;
    platform::OAuthSignIn::setPageOpenerForTesting([&](const QUrl &opened) { pages << opened; });
    ui::testing::Session session;
    const auto host = beginImportOn(session);
    const auto screen = vfktest::presentedScreen<VFKOAuth2ViewControllerTouch>(*host);
    ASSERT_TRUE(screen);
    // The page is handed over some time after the screen appears, so the test waits for it before
    // it takes the first one.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !pages.isEmpty(); }, 30000));
    const QUrl page = pages.first();
    // A browser that lost the page gets the same one again.
    EXPECT_TRUE(ui::testing::tapButton(*screen->view(), QStringLiteral("Open the Page Again")));
    // The same URL twice: the sign-in under way goes on, and no second one is started.
    EXPECT_EQ(pages, QList<QUrl>({page, page}));

    EXPECT_TRUE(ui::testing::tapBarButton(QStringLiteral("Cancel")));
    ui::testing::pumpMainQueue();
    EXPECT_EQ(host->presentedViewController(), nullptr);
    // Nothing listens for the browser any more.
    const QUrl redirect(QUrlQuery(page).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    ASSERT_TRUE(redirect.isValid());
    const qstest::ProcessResult answer = qstest::runProgram(QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            redirect.toString(QUrl::FullyEncoded) + QStringLiteral("?code=c&state=s")});
    // Without its fail option curl ends with 0 on an HTTP error as well, so 7, its code for a
    // failed connection, shows that the port is closed.
    EXPECT_EQ(answer.exitCode, 7) << "curl: couldn't connect";
    EXPECT_FALSE(m_service->isAuthorized());
    session.window().setRootViewController(nullptr);
}

// Makes the service by name, as a caller without its type would. It comes to exist when both
// client ID and secret are set: with neither, or with the ID alone, the result is null.
TEST(VFKGoogleService, GoogleIsOfferedToTheShareMenuOnlyWithTheHostsClient)
{
    VFKService::resetForTesting();
    const auto make = [] { return VFKCompanions::makeService(QStringLiteral("VFKGoogleService")); };
    EXPECT_FALSE(make());
    VFKGoogleService::setClientIDClientSecret(QStringLiteral("client"), QString());
    EXPECT_FALSE(make());

    VFKGoogleService::setClientIDClientSecret(QStringLiteral("client"), QStringLiteral("secret"));
    const auto service = make();
    ASSERT_TRUE(service);
    EXPECT_EQ(service->exportTitle(), QStringLiteral("Copy to Google Drive"));

    // Clearing the client withdraws the service again, and leaves the static settings empty for
    // other tests.
    VFKGoogleService::setClientIDClientSecret(QString(), QString());
    EXPECT_FALSE(make());
    VFKService::resetForTesting();
}

} // namespace
