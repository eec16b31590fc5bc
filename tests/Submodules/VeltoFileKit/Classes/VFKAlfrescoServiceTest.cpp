#include "KitTestSupport.h"

#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Alfresco/AlfrescoNode.h"
#include "Platform/Services/Network/OAuthSignIn.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoRenameOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoService.h"
#include "tests/tools/standins/ServiceStandin.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <list>

namespace {

// Separates the node's identifier from its title in local file names, as in "abc123;-*Report.pdf".
// An identifier may hold a ";" of its own, so the whole three-character sequence has to be
// matched.
const QString kDelimiter = QStringLiteral(";-*");

platform::AlfrescoNode node(const QString &identifier, const QString &name, bool folder, const QString &title = {})
{
    platform::AlfrescoNode result;
    result.identifier = identifier;
    result.name = name;
    result.title = title;
    result.isFolder = folder;
    result.isDocument = !folder;
    return result;
}

// The listing reports from its operation's thread.
class ListingRecorder : public VFKDataSourceDelegate
{
public:
    void dataSourceDidRefresh(VFKDataSource &) override { ++refreshed; }
    void dataSourceFailedUpdateWithError(VFKDataSource &, const platform::Error &) override { ++failed; }
    // Atomic because list() polls the counts on the main thread while the listing's thread raises
    // them.
    std::atomic<int> refreshed {0};
    std::atomic<int> failed {0};
};

// Fixture whose members exist before SetUp runs, so the in-memory keychain is in force before the
// service is built. SetUp leaves the service signed out; a test calls signIn() or browseWithCurl()
// as it needs.
class VFKAlfrescoServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VFKService::resetForTesting();
        VFKAlfrescoService::registerCompanions();
        // The server must be running before its base address can be used below. A failed assertion
        // here skips the test body, but TearDown still runs.
        ASSERT_TRUE(m_standin.start(QStringLiteral("alfresco_standin.py")));
        m_standin.command({{"op", "app"}, {"client_id", "key"}, {"secret", "secret"}});
        // The server accepts the same pair that signIn() hands to the service, so those tests need
        // no browser.
        m_standin.command({{"op", "token"}, {"access", "A1"}, {"refresh", "R1"}});
        VFKAlfrescoService::setAPIKeySecretKey(QStringLiteral("key"), QStringLiteral("secret"));
        ASSERT_TRUE(VFKAlfrescoService::setEndpointBase(QUrl(m_standin.base())));
        VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(m_imports.path()));
        // Built last, once the keys, endpoint and import folder are set.
        m_service = VFKService::initWithDefaultStorageKey<VFKAlfrescoService>();
    }
    void TearDown() override
    {
        // The opener set by browseWithCurl() captures this fixture, and the settings below are
        // static as well, so they are undone before the fixture goes away.
        platform::OAuthSignIn::setPageOpenerForTesting({});
        VFKAlfrescoService::setEndpointBase(QUrl());
        VFKAlfrescoService::setAPIKeySecretKey({}, {});
        VFKFileObject::setImportDirectoryURL(QUrl());
        m_service.reset();
        VFKService::resetForTesting();
    }
    // Hands over the tokens without connecting. The session comes with the first operation or
    // listing that needs one.
    void signIn()
    {
        platform::AlfrescoOAuthData data;
        data.accessToken = QStringLiteral("A1");
        data.refreshToken = QStringLiteral("R1");
        m_service->setOauthData(data);
    }
    // Puts a node on the server and returns the identifier given to it. The contents travel as
    // base64 because a JSON string cannot carry arbitrary bytes.
    QString add(const QString &name, const QString &parent = QStringLiteral("root-id"), bool folder = false,
        const QByteArray &data = {}, const QString &title = {})
    {
        return m_standin
            .command({{"op", "add"}, {"name", name}, {"parent", parent}, {"folder", folder},
                {"data", QString::fromLatin1(data.toBase64())}, {"title", title}})
            .value("id")
            .toString();
    }
    // The server's record of a node, with its contents in base64 under "data". For a deleted node
    // the answer has "missing" set to true.
    QJsonObject get(const QString &identifier) { return m_standin.command({{"op", "get"}, {"id", identifier}}); }
    // Counts the requests for exactly this path since the server started, so expected numbers add
    // up over a whole test.
    int requests(const QString &path) { return int(m_standin.requestedPaths().count(path)); }
    static QString api(const QString &path) { return QStringLiteral("/-default-/public/alfresco/versions/1") + path; }

    // Runs one operation of the service to its end, the main thread turning meanwhile (a sign-in needs it): how
    // often it reported, and with what.
    struct Reports
    {
        // Kept as a number rather than a flag, so that an operation that reports twice is noticed.
        int count = 0;
        bool success = false;
        QList<double> progress;
    };
    Reports run(const std::shared_ptr<VFKServiceOperation> &operation, std::shared_ptr<VFKFileObject> file)
    {
        // The callbacks share ownership of this state. If the wait below times out and run()
        // returns, a late report still writes to live memory instead of a dead stack frame.
        auto reports = std::make_shared<Reports>();
        auto mutex = std::make_shared<std::mutex>();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        operation->initWithFile(
            std::move(file),
            [reports, mutex, ended](bool ok, std::shared_ptr<VFKFileObject>) {
                const std::lock_guard lock(*mutex);
                ++reports->count;
                reports->success = ok;
                *ended = true;
            },
            [reports, mutex](std::shared_ptr<VFKFileObject>, double progress) {
                const std::lock_guard lock(*mutex);
                reports->progress << progress;
            });
        m_service->queueTransferOperation(operation);
        // Waits by turning the main loop instead of blocking, since a sign-in needs that loop.
        // After 60 seconds it gives up, and a count of 0 then shows that nothing was reported.
        platform::MainQueue::runUntil([&] { return ended->load(); }, 60000);
        // The first report ends the loop above; waiting for the queue as well lets a wrongly
        // repeated report be counted before the result is copied.
        m_service->transferQueue().waitUntilAllOperationsAreFinished();
        const std::lock_guard lock(*mutex);
        return *reports;
    }
    // Builds the operation by its registered name: "Import" gives "VFKAlfrescoImportOperation".
    // The names come from registerCompanions() in SetUp.
    std::shared_ptr<VFKServiceOperation> operation(const QString &kind)
    {
        return VFKCompanions::makeOperation(QStringLiteral("VFKAlfresco%1Operation").arg(kind));
    }
    // A local file in a folder of the test's.
    std::shared_ptr<VFKFileObject> localFile(const QString &name, const QByteArray &contents)
    {
        vfktest::write(m_local.filePath(name), contents);
        return VFKFileObject::initWithURL(QUrl::fromLocalFile(m_local.filePath(name)));
    }
    // A file as a listing would hand it over: the path is just the node's name, and the node
    // itself travels as the remote data object.
    std::shared_ptr<VFKFileObject> remote(const platform::AlfrescoNode &object)
    {
        auto file = VFKFileObject::initWithRemotePath(object.name, object.isFolder);
        file->setRemoteDataObject(QVariant::fromValue(object));
        return file;
    }
    // Lists the folder with a data source of the service: the titles (folders end in "/"), or none on failure.
    std::optional<QStringList> list(const std::shared_ptr<VFKFileObject> &folder)
    {
        // Held in members so that a test can look at the items and the failure count after list()
        // returns. The next call replaces both.
        m_source = std::make_shared<VFKAlfrescoDataSource>();
        m_recorder = std::make_shared<ListingRecorder>();
        m_source->initWithRemoteFileObject(folder, {}, m_service);
        m_service->serviceConfigureDataSource(*m_source);
        // Set before the refresh, so the recorder is in place for whatever the refresh reports.
        m_source->setDelegate(m_recorder);
        m_source->refreshDataSourceIsExpectedToBeRoot(false);
        platform::MainQueue::runUntil([&] { return m_recorder->refreshed + m_recorder->failed > 0; }, 60000);
        // Lets the listing's operation finish before the counts are read, so a second report would
        // show up in the check below.
        m_service->metadataQueue().waitUntilAllOperationsAreFinished();
        // Demands exactly one refresh and no failure; a timeout leaves both counts at 0 and also
        // gives none.
        if (m_recorder->refreshed != 1 || m_recorder->failed != 0)
            return std::nullopt;
        return vfktest::titlesOf(*m_source);
    }
    std::shared_ptr<VFKFileObject> top() { return VFKFileObject::initWithRemotePath(QStringLiteral("/"), true); }
    // Opens the browser in the user's stead: plain GETs that follow the redirects.
    void browseWithCurl()
    {
        // Each page gets its own curl process. It follows redirects back to the service's callback
        // and throws the page body away.
        platform::OAuthSignIn::setPageOpenerForTesting([this](const QUrl &page) {
            m_browsers.emplace_back();
            m_browsers.back().start(QStringLiteral("curl"),
                {QStringLiteral("-s"), QStringLiteral("-L"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    page.toString(QUrl::FullyEncoded)});
        });
    }

    // Declared first and so destroyed last: the shared keychain is put back after the other
    // members are gone.
    vfktest::ScopedKeychain m_keychain;
    qstest::ServiceStandin m_standin;
    // A list, because adding a process to it does not move the ones already running.
    std::list<qstest::Program> m_browsers;
    QTemporaryDir m_imports;
    QTemporaryDir m_local;
    std::shared_ptr<VFKAlfrescoService> m_service;
    std::shared_ptr<VFKAlfrescoDataSource> m_source;
    std::shared_ptr<ListingRecorder> m_recorder;
};

TEST_F(VFKAlfrescoServiceTest, AlfrescoFileNamesEncodeTheNodeAndReadItBack)
{
    // The part after the ";" in the identifier is the version, here "1.0".
    const auto document = QVariant::fromValue(node(QStringLiteral("abc123;1.0"), QStringLiteral("Report.pdf"), false));
    const auto folder = QVariant::fromValue(node(QStringLiteral("f9"), QStringLiteral("Docs"), true, "Documents"));
    EXPECT_EQ(m_service->filenameForRemoteObject(document), "abc123" + kDelimiter + "Report.pdf");
    // The title wins over the name when there is one, so the folder named "Docs" is stored as
    // "Documents". The document above has no title and falls back to its name.
    EXPECT_EQ(m_service->filenameForRemoteObject(folder), "f9" + kDelimiter + "Documents");
    EXPECT_EQ(m_service->versionForRemoteObject(document), QStringLiteral("1.0"));
    EXPECT_EQ(m_service->versionForRemoteObject(QVariant::fromValue(node("x;", "a", false))), QString(""));
    // An identifier without a ";" has a null version, whereas "x;" above yields an empty one.
    EXPECT_TRUE(m_service->versionForRemoteObject(folder).isNull());
    EXPECT_EQ(m_service->identifierForRemoteObject(folder), QStringLiteral("f9"));
    EXPECT_TRUE(m_service->remoteObjectIsPDFDocument(QVariant::fromValue(node("d", "REPORT.PDF", false))));
    // A site is a different type from a node, so it is neither a PDF document nor does it have a
    // title.
    EXPECT_FALSE(m_service->remoteObjectIsPDFDocument(QVariant::fromValue(platform::AlfrescoSite {"s", "Site"})));
    EXPECT_TRUE(m_service->titleForRemoteObject(QVariant::fromValue(platform::AlfrescoSite {"s", "Site"})).isNull());

    struct Case
    {
        QString name;
        QString identifier;
        QString display;
        QString chunk;
    };
    // A name is cut at the first delimiter: "a;-*b;-*c" gives the identifier "a" and the display
    // name "b;-*c". The chunk keeps the version that the identifier drops. A lower-case ".pdf" is
    // taken off the display name, but ".PDF" and other extensions stay. Without a delimiter all
    // three answers are null.
    const QList<Case> cases {
        {"abc123;1.0" + kDelimiter + "Report.pdf", "abc123", "Report", "abc123;1.0"},
        {"abc123" + kDelimiter + "Report.pdf", "abc123", "Report", "abc123"},
        {"abc123" + kDelimiter + "Report.PDF", "abc123", "Report.PDF", "abc123"},
        {"abc123" + kDelimiter + "Notes.txt", "abc123", "Notes.txt", "abc123"},
        {"a" + kDelimiter + "b" + kDelimiter + "c", "a", "b" + kDelimiter + "c", "a"},
        {"Report.pdf", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(m_service->identifierForFilename(c.name), c.identifier);
        EXPECT_EQ(m_service->displayNameForFilename(c.name), c.display);
        EXPECT_EQ(m_service->datachunkForFilename(c.name), c.chunk);
        // QString compares null and empty as equal, so the check above cannot tell them apart and
        // this one does.
        EXPECT_EQ(m_service->displayNameForFilename(c.name).isNull(), c.display.isNull());
    }
}

TEST_F(VFKAlfrescoServiceTest, AlfrescoRenameGivesTheLocalNameWithoutDoublingItsExtension)
{
    struct Case
    {
        QString local;
        QString expected;
    };
    // The new name is what follows the delimiter, with the extension in its original case.
    // "Plain.txt" names no node, so it gives no new name.
    const QList<Case> cases {
        {"n1" + kDelimiter + "Report.pdf", "Report.pdf"},
        {"n1" + kDelimiter + "Notes.txt", "Notes.txt"},
        {"n1" + kDelimiter + "Notes.TXT", "Notes.TXT"},
        {"n1" + kDelimiter + "Read me", "Read me"},
        {"Plain.txt", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local.toStdString());
        VFKAlfrescoRenameOperation rename;
        // This operation is not queued; it gets a file and a service just so that the name it
        // would send can be asked for.
        rename.initWithFile(VFKFileObject::initWithURL(QUrl::fromLocalFile(m_local.filePath(c.local))), {}, {});
        rename.setService(m_service);
        EXPECT_EQ(rename.newNameForLocalFile(), c.expected);
    }

    // Against the service: the node takes the name; a name the folder holds already fails.
    signIn();
    const QString notes = add(QStringLiteral("Old.txt"));
    add(QStringLiteral("Taken.txt"));
    // The identifier in the local name finds the node and the rest becomes its new name, so
    // "Old.txt" turns into "Notes.txt".
    Reports renamed = run(operation("Rename"), localFile(notes + kDelimiter + "Notes.txt", "x"));
    EXPECT_EQ(renamed.count, 1);
    EXPECT_TRUE(renamed.success);
    EXPECT_EQ(get(notes).value("name").toString(), QStringLiteral("Notes.txt"));
    // Aims the same node at a name its sibling holds. The node must keep "Notes.txt" from the
    // rename before.
    const Reports clash = run(operation("Rename"), localFile(notes + kDelimiter + "Taken.txt", "x"));
    EXPECT_EQ(clash.count, 1);
    EXPECT_FALSE(clash.success);
    EXPECT_EQ(get(notes).value("name").toString(), QStringLiteral("Notes.txt"));

    // A delete of a node the local name designates.
    EXPECT_TRUE(run(operation("Delete"), localFile(notes + kDelimiter + "Notes.txt", "x")).success);
    EXPECT_TRUE(get(notes).value("missing").toBool());
}

TEST_F(VFKAlfrescoServiceTest, AlfrescoStaleSessionReconnectsWithARefreshedTokenAndReportsOnce)
{
    signIn();
    const QString document = add(QStringLiteral("Report.pdf"), QStringLiteral("root-id"), false, "%PDF-1 report");
    auto first = remote(node(document, QStringLiteral("Report.pdf"), false));
    ASSERT_TRUE(run(operation("Import"), first).success);
    // The session must be connected at this point, or the expiry below would test a first
    // connection instead of a stale one.
    ASSERT_TRUE(m_service->session());
    EXPECT_EQ(vfktest::readAll(m_imports.filePath(QStringLiteral("Report.pdf"))), "%PDF-1 report");

    // The token expires under the connected session: the download is refused, the session connects again with a
    // token refreshed once, and the download succeeds, reported once.
    m_standin.command({{"op", "expire"}});
    // Overwrites the first download, so the contents check below passes only if the second import
    // really wrote the file.
    vfktest::write(m_imports.filePath(QStringLiteral("Report.pdf")), "older");
    const Reports again = run(operation("Import"), remote(node(document, QStringLiteral("Report.pdf"), false)));
    EXPECT_EQ(again.count, 1);
    EXPECT_TRUE(again.success);
    EXPECT_EQ(vfktest::readAll(m_imports.filePath(QStringLiteral("Report.pdf"))), "%PDF-1 report");
    // The first import used A1 as it was, so the one token request is the refresh after the
    // expiry.
    EXPECT_EQ(requests(QStringLiteral("/auth/oauth/versions/2/token")), 1);
    ASSERT_TRUE(m_service->oauthData());
    EXPECT_NE(m_service->oauthData()->accessToken, QStringLiteral("A1"));
    // The refreshed data is what the keychain keeps.
    const std::optional<QString> stored
        = m_keychain.keychain->readPassword(VFKAlfrescoService::kOAuthDataKey, m_service->storageKey(), nullptr);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains(m_service->oauthData()->accessToken));

    // A refresh token the service no longer takes, and no way to sign in: one failure, no endless rounds.
    VFKAlfrescoService::setAPIKeySecretKey({}, {});
    platform::AlfrescoOAuthData dead;
    dead.accessToken = QStringLiteral("gone");
    dead.refreshToken = QStringLiteral("gone too");
    // Drops the working session, so the import has to connect with the dead tokens.
    m_service->setSession(nullptr);
    m_service->setOauthData(dead);
    const Reports refused = run(operation("Import"), remote(node(document, QStringLiteral("Report.pdf"), false)));
    EXPECT_EQ(refused.count, 1);
    EXPECT_FALSE(refused.success);
    // One refresh was tried and refused, which takes the total from 1 to 2.
    EXPECT_EQ(requests(QStringLiteral("/auth/oauth/versions/2/token")), 2);

    // Every refresh taken and every session refused: three rounds, then one failure.
    VFKAlfrescoService::setAPIKeySecretKey(QStringLiteral("key"), QStringLiteral("secret"));
    m_service->setOauthData(dead);
    // The server now takes the dead pair, so refreshing works again and the refusal has to come
    // from the connection itself.
    m_standin.command({{"op", "token"}, {"access", "gone"}, {"refresh", "gone too"}});
    // Refuses the request for the user's own record, up to 10 times, which is more than the rounds
    // use up.
    m_standin.command({{"op", "fault"}, {"path", api("/people/-me-")}, {"status", 401}, {"count", 10}});
    const Reports circling = run(operation("Import"), remote(node(document, QStringLiteral("Report.pdf"), false)));
    EXPECT_EQ(circling.count, 1);
    EXPECT_FALSE(circling.success);
    // Adds one refresh per round to the two already counted, so three rounds make 5.
    EXPECT_EQ(requests(QStringLiteral("/auth/oauth/versions/2/token")), 2 + VFKAlfrescoOperation::kMaxRounds);
}

TEST_F(VFKAlfrescoServiceTest, AlfrescoImportsUnderOneLocalNameAndFailsWhenTheFileCannotBePutInPlace)
{
    signIn();
    // A busy service is asked again after its Retry-After.
    const QString odd = add(QStringLiteral("a/b.txt"), QStringLiteral("root-id"), false, "slashed");
    // A retry delay of 0 lets the second attempt follow at once. The fault covers one request, so
    // the path is asked for twice in all.
    m_standin.command(
        {{"op", "fault"}, {"path", api("/nodes/" + odd + "/content")}, {"status", 429}, {"retry_after", 0}});
    EXPECT_TRUE(run(operation("Import"), remote(node(odd, QStringLiteral("a/b.txt"), false))).success);
    // The "/" of the node's name becomes a carriage return in the local name, as it would
    // otherwise be read as a folder separator.
    EXPECT_EQ(vfktest::readAll(m_imports.filePath(QStringLiteral("a\rb.txt"))), "slashed");
    EXPECT_EQ(requests(api("/nodes/" + odd + "/content")), 2);

    // A connection cut mid-answer fails the import and leaves nothing behind.
    const QString cut = add(QStringLiteral("Cut.txt"), QStringLiteral("root-id"), false, "whole");
    m_standin.command({{"op", "fault"}, {"path", api("/nodes/" + cut + "/content")}, {"cut", true}});
    EXPECT_FALSE(run(operation("Import"), remote(node(cut, QStringLiteral("Cut.txt"), false))).success);
    EXPECT_FALSE(QFile::exists(m_imports.filePath(QStringLiteral("Cut.txt"))));

    // A redirect to another host is not given the token.
    const QString moved = add(QStringLiteral("Moved.txt"), QStringLiteral("root-id"), false, "moved");
    // The target is the same server under the name "localhost", so the redirected request lands in
    // its record, where its authorization header can be read.
    m_standin.command({{"op", "fault"}, {"path", api("/nodes/" + moved + "/content")}, {"status", 302},
        {"location", QStringLiteral("http://localhost:%1/elsewhere").arg(m_standin.port())}});
    EXPECT_FALSE(run(operation("Import"), remote(node(moved, QStringLiteral("Moved.txt"), false))).success);
    bool redirected = false;
    for (const QJsonValue &request : m_standin.command({{"op", "requests"}}).value("requests").toArray()) {
        if (request.toObject().value("path").toString() != QLatin1String("/elsewhere"))
            continue;
        redirected = true;
        EXPECT_EQ(request.toObject().value("authorization").toString(), QString());
    }
    // Without this, the header check in the loop would pass even if the redirect had not been
    // followed.
    EXPECT_TRUE(redirected);
    // The first import is the one file allowed here. Hidden files are listed too, so a leftover
    // temporary file would be found.
    EXPECT_EQ(QDir(m_imports.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"a\rb.txt"}));

    // ".." would point at the parent of the import folder, so a node of that name must not be
    // imported.
    const QString dots = add(QStringLiteral(".."), QStringLiteral("root-id"), false, "up");
    EXPECT_FALSE(run(operation("Import"), remote(node(dots, QStringLiteral(".."), false))).success);

    // The destination is a folder that holds something: nothing replaces it, and the import fails.
    const QString document = add(QStringLiteral("Busy.txt"), QStringLiteral("root-id"), false, "new");
    // Writing "inside" creates "Busy.txt" as a folder, which then stands in the way of the
    // download.
    vfktest::write(m_local.filePath(QStringLiteral("Busy.txt/inside")), "kept");
    auto file = remote(node(document, QStringLiteral("Busy.txt"), false));
    // Gives the import its own destination in place of the import folder.
    file->setFilePathURL(QUrl::fromLocalFile(m_local.filePath(QStringLiteral("Busy.txt"))));
    const Reports blocked = run(operation("Import"), file);
    EXPECT_EQ(blocked.count, 1);
    EXPECT_FALSE(blocked.success);
    EXPECT_EQ(vfktest::readAll(m_local.filePath(QStringLiteral("Busy.txt/inside"))), "kept");
    // "Busy.txt" is a folder and does not count as a file here, so an empty list means the failed
    // import left no partial file beside it.
    EXPECT_EQ(QDir(m_local.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(VFKAlfrescoServiceTest, AlfrescoExportReplacesTheDocumentALocalCopyNamesAndUploadsNewFilesIntoFolders)
{
    signIn();
    const QString folder = add(QStringLiteral("Shared"), QStringLiteral("root-id"), true);
    const QString report = add(QStringLiteral("Report.pdf"), folder, false, "old");
    const auto folderObject = remote(node(folder, QStringLiteral("Shared"), true));

    // A local copy exported directly: its document's content is replaced, and the file carries it afresh.
    auto copy = localFile(report + kDelimiter + "Report.pdf", "%PDF new");
    const Reports updated = run(operation("Export"), copy);
    EXPECT_TRUE(updated.success);
    EXPECT_EQ(QByteArray::fromBase64(get(report).value("data").toString().toLatin1()), "%PDF new");
    EXPECT_EQ(copy->remoteDataObject().value<platform::AlfrescoNode>().identifier, report);
    // Must stop the test when empty, since last() needs at least one element.
    ASSERT_FALSE(updated.progress.isEmpty());
    EXPECT_EQ(updated.progress.last(), 1.0);

    // The same copy sent into a folder from the browser: the folder is no document.
    auto intoFolder = localFile(report + kDelimiter + "Report.pdf", "%PDF newer");
    // The folder set here is expected to outweigh the document named by the file, so the export
    // fails and the document keeps "%PDF new" from the step before.
    intoFolder->setRemoteDataObject(folderObject->remoteDataObject());
    EXPECT_FALSE(run(operation("Export"), intoFolder).success);
    EXPECT_EQ(QByteArray::fromBase64(get(report).value("data").toString().toLatin1()), "%PDF new");

    // A new file: a document in the folder titled by its name, its progress from 0 to 1.
    auto notes = localFile(QStringLiteral("Notes.txt"), QByteArray(300 * 1024, 'n'));
    notes->setRemoteDataObject(folderObject->remoteDataObject());
    const Reports uploaded = run(operation("Export"), notes);
    EXPECT_EQ(uploaded.count, 1);
    EXPECT_TRUE(uploaded.success);
    for (double progress : uploaded.progress) {
        EXPECT_GE(progress, 0.0);
        EXPECT_LE(progress, 1.0);
    }
    // After the upload the local file carries the node that was created, and that is how the test
    // learns its identifier.
    const QString created = notes->remoteDataObject().value<platform::AlfrescoNode>().identifier;
    const QJsonObject record = get(created);
    EXPECT_EQ(record.value("name").toString(), QStringLiteral("Notes.txt"));
    EXPECT_EQ(record.value("title").toString(), QStringLiteral("Notes.txt"));
    // The stored type is expected to be application/pdf although the name ends in ".txt".
    EXPECT_EQ(record.value("mimeType").toString(), QStringLiteral("application/pdf"));
    EXPECT_EQ(QByteArray::fromBase64(record.value("data").toString().toLatin1()).size(), 300 * 1024);

    // A new file with no folder at all has nowhere to go.
    EXPECT_FALSE(run(operation("Export"), localFile(QStringLiteral("Lost.txt"), "x")).success);
}

TEST_F(VFKAlfrescoServiceTest, AlfrescoListingFallsBackToTheSitesAndKeepsTheServerOrder)
{
    signIn();
    // The server returns the identifier of the site's document library, the folder in which the
    // nodes below are placed.
    const QString library
        = m_standin.command({{"op", "site"}, {"id", "team"}, {"title", "Team Site"}}).value("library").toString();
    m_standin.command({{"op", "site"}, {"id", "bare"}, {"title", "Bare Site"}, {"library", false}});
    // Added before "Alpha", so a listing sorted by name would come out in a different order from
    // the server's.
    add(QStringLiteral("zeta.txt"), library);
    add(QStringLiteral("Alpha"), library, true);

    EXPECT_EQ(list(top()), QStringList({"Team Site/", "Bare Site/"}));
    EXPECT_FALSE(m_source->currentFolderIsExportable());
    EXPECT_FALSE(m_source->currentFolderIsSyncable());
    // Taken now because the next list() replaces m_source; the shared pointer keeps the folder
    // alive.
    const auto team = m_source->fileObjectAtIndex(0);
    // A site without a document library has no folder behind it, so its row carries no remote
    // object.
    EXPECT_FALSE(m_source->fileObjectAtIndex(1)->remoteDataObject().isValid());

    // Inside a site's library there is a real folder to work on, so exporting and syncing become
    // possible.
    EXPECT_EQ(list(team), QStringList({"zeta.txt", "Alpha/"}));
    EXPECT_TRUE(m_source->currentFolderIsExportable());
    EXPECT_TRUE(m_source->currentFolderIsSyncable());

    // A failed sites listing tells the delegate once.
    m_standin.command({{"op", "fault"}, {"path", api("/people/-me-/sites")}, {"status", 500},
        {"body", QJsonObject {{"error", QJsonObject {{"statusCode", 500}, {"briefSummary", "Broken"}}}}}});
    EXPECT_EQ(list(top()), std::nullopt);
    EXPECT_EQ(m_recorder->failed.load(), 1);

    // A restored folder takes the place of the sites at the top, which stays neither exportable nor syncable.
    platform::UserDefaults::standardUserDefaults().setObject(
        QVariantMap {{QStringLiteral("node"), library}}, m_service->storageKey());
    m_service = VFKService::initWithDefaultStorageKey<VFKAlfrescoService>();
    signIn();
    EXPECT_EQ(m_service->folderIdentifier(), library);
    EXPECT_EQ(list(top()), QStringList({"zeta.txt", "Alpha/"}));
    EXPECT_FALSE(m_source->currentFolderIsExportable());
}

TEST_F(VFKAlfrescoServiceTest, AlfrescoFailedSignInTellsTheListingsDelegate)
{
    browseWithCurl();
    // The server turns the sign-in down, so the browser flow ends without a token and the listing
    // must report that as its failure.
    m_standin.command({{"op", "app"}, {"deny", true}});
    EXPECT_EQ(list(top()), std::nullopt);
    EXPECT_EQ(m_recorder->failed.load(), 1);
    EXPECT_FALSE(m_service->session());

    // Signed in from the listing's own thread, it lists.
    m_standin.command({{"op", "app"}, {"deny", false}});
    m_standin.command({{"op", "site"}, {"id", "team"}, {"title", "Team Site"}});
    // The earlier refusal must not stick: a new data source starts a new sign-in, which list()
    // lets finish by turning the main loop.
    EXPECT_EQ(list(top()), QStringList({"Team Site/"}));
    EXPECT_TRUE(m_service->session());
}

TEST_F(VFKAlfrescoServiceTest, AlfrescoOAuthDataLeftInTheOldDefaultsEntryMovesToTheKeychain)
{
    platform::AlfrescoOAuthData old;
    old.accessToken = QStringLiteral("A1");
    old.refreshToken = QStringLiteral("R1");
    const QString key = m_service->storageKey();
    // The older layout keeps the folder and the tokens together in one defaults entry. The tokens
    // are expected to move out and the folder to stay.
    platform::UserDefaults::standardUserDefaults().setObject(
        QVariantMap {
            {QStringLiteral("node"), QStringLiteral("n7")}, {VFKAlfrescoService::kOAuthDataKey, old.archivedData()}},
        key);
    // Building the service again is what sets off the move.
    m_service = VFKService::initWithDefaultStorageKey<VFKAlfrescoService>();

    ASSERT_TRUE(m_service->oauthData());
    EXPECT_EQ(*m_service->oauthData(), old);
    EXPECT_EQ(m_service->folderIdentifier(), QStringLiteral("n7"));
    const std::optional<QString> stored
        = m_keychain.keychain->readPassword(VFKAlfrescoService::kOAuthDataKey, key, nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(platform::AlfrescoOAuthData::unarchive(stored->toUtf8()), old);
    const QVariantMap left = platform::UserDefaults::standardUserDefaults().objectForKey(key).toMap();
    EXPECT_EQ(left, QVariantMap({{QStringLiteral("node"), QStringLiteral("n7")}}));
    // Searches the files on disk as well, because clearing the entry in memory would not prove
    // that the refresh token has left the saved defaults.
    EXPECT_FALSE(vfktest::anyFileHolds(platform::HomeDirectory::path(), "R1"));

    // Signed out: nothing stays, and the next flow asks for a sign-in.
    m_service->serviceLogout();
    EXPECT_FALSE(m_keychain.keychain->readPassword(VFKAlfrescoService::kOAuthDataKey, key, nullptr));
    // Signing out removes the whole defaults entry, the remembered folder included.
    EXPECT_FALSE(platform::UserDefaults::standardUserDefaults().objectForKey(key).isValid());
    EXPECT_FALSE(m_service->oauthData());
}

TEST_F(VFKAlfrescoServiceTest, AlfrescoSignsInInTheBrowserAndKeepsTokensOnlyInTheKeychain)
{
    browseWithCurl();
    auto host = std::make_shared<ui::ViewController>();
    m_service->setHostController(host);
    m_service->setOperationMode(VFKService::None);
    // False means that no session exists yet. The sign-in has just begun and completes while the
    // main loop turns below.
    EXPECT_FALSE(m_service->authorize());
    platform::MainQueue::runUntil([&] { return bool(m_service->session()); }, 30000);
    ASSERT_TRUE(m_service->session());
    // The server issues these tokens during the sign-in, so they are read back here to be searched
    // for on disk.
    const QString token = m_service->oauthData()->accessToken;
    const QString refresh = m_service->oauthData()->refreshToken;
    EXPECT_TRUE(m_keychain.keychain->readPassword(VFKAlfrescoService::kOAuthDataKey, m_service->storageKey(), nullptr));
    EXPECT_TRUE(m_service->authorize());
    EXPECT_FALSE(vfktest::anyFileHolds(platform::HomeDirectory::path(), token.toUtf8()));
    EXPECT_FALSE(vfktest::anyFileHolds(platform::HomeDirectory::path(), refresh.toUtf8()));

    // A later launch connects from the keychain without the browser, even once the token has expired.
    m_standin.command({{"op", "expire"}});
    // A fresh instance has no session and must find its tokens in the keychain, as after a
    // restart.
    m_service = VFKService::initWithDefaultStorageKey<VFKAlfrescoService>();
    m_service->setHostController(host);
    // Fails the test if a page is opened, since the stored refresh token should be enough.
    platform::OAuthSignIn::setPageOpenerForTesting([](const QUrl &) { ADD_FAILURE() << "browser opened"; });
    EXPECT_FALSE(m_service->authorize());
    platform::MainQueue::runUntil([&] { return bool(m_service->session()); }, 30000);
    EXPECT_TRUE(m_service->session());
    // The browser sign-in made one token request and the refresh after the expiry made the second.
    EXPECT_EQ(requests(QStringLiteral("/auth/oauth/versions/2/token")), 2);
}

} // namespace
