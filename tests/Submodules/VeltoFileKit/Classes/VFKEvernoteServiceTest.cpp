#include "KitTestSupport.h"

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/Services/Evernote/EvernoteSession.h"
#include "Platform/Services/Network/OAuthSignIn.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteExportOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteNotePair.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKEvernoteService.h"
#include "tests/tools/standins/ServiceStandin.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The prolog expected before <en-note> when the kit writes a whole document itself. Comparisons
// cover the complete string, so even a line break between the two declarations would fail them. A
// note that already has content keeps its own prolog, as the update cases show.
const QString kHeader = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"
                                       "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">");

// The tag the kit is expected to write for one PDF. Evernote ties a tag to its resource by the MD5
// of the resource's bytes, here as 32 upper-case hex digits. Attribute order and the width are
// part of the exact comparison.
QString media(const QByteArray &bytes)
{
    return QStringLiteral("<en-media type=\"application/pdf\" width=\"100%\" hash=\"%1\"/>")
        .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper()));
}

class VFKEvernoteServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VFKService::resetForTesting();
        ASSERT_TRUE(m_standin.start(QStringLiteral("evernote_standin.py"), false, QStringLiteral(QS_DEBIAN_PYTHON3)));
        m_standin.command({{"op", "app"}, {"key", "key"}, {"secret", "secret"}});
        VFKEvernoteService::setEndpointBase(QUrl(m_standin.base()));
        VFKEvernoteService::setSessionHostWithKeySecret(QStringLiteral("key"), QStringLiteral("secret"));
        VFKEvernoteService::registerCompanions();
        VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(m_imports.path()));
        m_service = VFKService::initWithDefaultStorageKey<VFKEvernoteService>();
    }
    // These settings are static and would carry over into the next test. The page opener is
    // cleared here even though only some tests set one, so a test that stops early leaves none
    // behind.
    void TearDown() override
    {
        platform::OAuthSignIn::setPageOpenerForTesting({});
        platform::EvernoteSession::resetSharedSessionForTesting();
        VFKEvernoteService::setEndpointBase(QUrl());
        VFKFileObject::setImportDirectoryURL(QUrl());
        VFKService::resetForTesting();
    }
    // A user signed in before: the token in the keychain, as a sign-in leaves it.
    void signIn()
    {
        // The server must accept the token before the kit presents it, so both sides get the same
        // "T1".
        m_standin.command({{"op", "token"}, {"token", "T1"}});
        // The item holds JSON with the token and the note store's address together. Its path,
        // /shard/s1/notestore, is the one the tests later name when they inject faults, so the two
        // must stay equal.
        const QJsonObject item {{"token", "T1"}, {"note_store_url", m_standin.base() + "/shard/s1/notestore"}};
        m_keychain.keychain->storePassword(QStringLiteral("Evernote"), QStringLiteral("key"),
            QString::fromUtf8(QJsonDocument(item).toJson(QJsonDocument::Compact)), nullptr);
    }
    // Creates the notebook directly on the server and returns its guid, which note() needs to
    // place a note.
    QString notebook(const QString &name)
    {
        return m_standin.command({{"op", "notebook"}, {"name", name}}).value("guid").toString();
    }
    // Creates a note on the server without going through the kit, and returns its guid for a later
    // stored().
    QString note(const QString &notebookGuid, const QString &title, const QJsonArray &resources = {},
        const QJsonValue &content = QJsonValue())
    {
        QJsonObject command {{"op", "note"}, {"notebook", notebookGuid}, {"title", title}, {"resources", resources}};
        if (content.isString()) {
            command.insert("content", content);
            // Content as a note may hold it, valid or not.
            command.insert("raw", true);
        }
        return m_standin.command(command).value("guid").toString();
    }
    // JSON cannot carry raw bytes, so the data travels as base64: "first" becomes "Zmlyc3Q=".
    static QJsonObject pdf(const QString &name, const QByteArray &bytes)
    {
        return {{"fileName", name}, {"data", QString::fromLatin1(bytes.toBase64())}, {"mime", "application/pdf"}};
    }
    // Lists the folder with a data source of the service: the titles (folders end in "/"), or none on failure.
    std::optional<QStringList> list(const std::shared_ptr<VFKFileObject> &folder, bool root = false)
    {
        // A new source and recorder replace the old ones on each call. Items needed from an
        // earlier listing must be fetched before the next call; the shared pointers keep them
        // alive afterwards.
        m_source = std::make_shared<VFKEvernoteDataSource>();
        m_recorder = std::make_shared<vfktest::RefreshRecorder>();
        m_source->initWithRemoteFileObject(folder, {}, m_service);
        // Set before the refresh starts, so that no result can arrive without being counted.
        m_source->setDelegate(m_recorder);
        m_source->refreshDataSourceIsExpectedToBeRoot(root);
        // Stops at the first result of either kind. A refresh that fails and then recovers is
        // therefore seen here as a failure, and the recorder stays in place to count what follows.
        platform::MainQueue::runUntil([&] { return m_recorder->refreshed + m_recorder->failed > 0; }, 30000);
        // A timeout leaves both counts at 0 and also ends here. An empty folder gives an empty
        // list instead, so ASSERT_TRUE(list(...)) checks that the listing succeeded, not that it
        // found something.
        if (m_recorder->refreshed != 1 || m_recorder->failed != 0)
            return std::nullopt;
        QStringList titles;
        for (int i = 0; i < m_source->numberOfDirectoryItems(); ++i)
            titles << m_source->itemTitleAtIndex(i)
                    + (m_source->itemIsFolderAtIndex(i) ? QStringLiteral("/") : QString());
        return titles;
    }
    std::shared_ptr<VFKFileObject> root()
    {
        return VFKFileObject::initWithRemotePath(QStringLiteral("Evernote"), true);
    }
    // The listed item of that title.
    std::shared_ptr<VFKFileObject> item(const QString &title)
    {
        // With duplicate titles the first one wins, so tests that look up by title need distinct
        // names.
        for (int i = 0; i < m_source->numberOfDirectoryItems(); ++i) {
            if (m_source->itemTitleAtIndex(i) == title)
                return m_source->fileObjectAtIndex(i);
        }
        // The failure is not fatal, and a placeholder is returned so that callers can dereference
        // the result. It carries no remote data object, so later checks may fail as well.
        ADD_FAILURE() << "no item " << title.toStdString();
        return VFKFileObject::initWithRemotePath(title, true);
    }
    // The document as the export flow hands it over: in the chosen folder, with the folder's object.
    std::shared_ptr<VFKFileObject> document(
        const QString &name, const QByteArray &bytes, const std::shared_ptr<VFKFileObject> &folder)
    {
        vfktest::write(m_documents.filePath(name), bytes);
        auto file = VFKFileObject::initWithURL(QUrl::fromLocalFile(m_documents.filePath(name)));
        // The folder decides the kind of export: with a notebook's object the tests expect a new
        // note, with a note's object an update of that note.
        file->setRemotePath(VFKAppendingPathComponent(folder->remotePath(), name));
        file->setRemoteDataObject(folder->remoteDataObject());
        return file;
    }
    // Reads the note from the server itself, so that the checks do not depend on the kit's own
    // view of it.
    QJsonObject stored(const QString &guid) { return m_standin.command({{"op", "get_note"}, {"guid", guid}}); }
    QJsonArray calls() { return m_standin.command({{"op", "calls"}}).value("calls").toArray(); }

    vfktest::ScopedKeychain m_keychain;
    qstest::ServiceStandin m_standin;
    QTemporaryDir m_imports;
    QTemporaryDir m_documents;
    std::shared_ptr<VFKEvernoteService> m_service;
    std::shared_ptr<VFKEvernoteDataSource> m_source;
    std::shared_ptr<vfktest::RefreshRecorder> m_recorder;
};

TEST_F(VFKEvernoteServiceTest, EvernoteListsNotebooksNotesAndResourcesWithFileNames)
{
    signIn();
    const QString work = notebook(QStringLiteral("Work/Home"));
    notebook(QStringLiteral("Alpha"));
    // Three resources, the middle one without a file name, to show that leaving one out does not
    // disturb its neighbours.
    note(work, QStringLiteral("Trip"),
        {pdf(QStringLiteral("a/b.pdf"), "first"), QJsonObject {{"data", "bm9uYW1l"}},
            pdf(QStringLiteral("c.pdf"), "3")});

    // "Alpha" was created second but is expected first, so the listing does not follow the order
    // of creation.
    ASSERT_EQ(list(root(), true), QStringList({"Alpha/", "Work/Home/"}));
    EXPECT_FALSE(m_source->currentFolderIsExportable());
    const auto workFolder = item(QStringLiteral("Work/Home"));
    // One component of a remote path: the slash travels as a carriage return.
    EXPECT_EQ(workFolder->remotePath(), QStringLiteral("Work\rHome"));

    ASSERT_EQ(list(workFolder), QStringList({"Trip/"}));
    EXPECT_TRUE(m_source->currentFolderIsExportable());
    EXPECT_EQ(m_source->currentFolderExportTitle(), QStringLiteral("Export New Note"));

    // The resource without a file name is left out.
    ASSERT_EQ(list(item(QStringLiteral("Trip"))), QStringList({"a/b.pdf", "c.pdf"}));
    // No files to export are set on this source, so a note offers no title. With a file of the
    // same name as a resource it would be "Replace", as the update test checks.
    EXPECT_EQ(m_source->currentFolderExportTitle(), QString());

    // The import writes one file, named with a carriage return for the slash.
    EXPECT_TRUE(vfktest::runTransfer(m_service, true, item(QStringLiteral("a/b.pdf"))));
    EXPECT_EQ(vfktest::readAll(m_imports.filePath(QStringLiteral("a\rb.pdf"))), "first");

    // A rebuilt screen below the root fails first, then lists the notebooks.
    auto rebuilt = VFKFileObject::initWithRemotePath(QStringLiteral("Work\rHome"), true);
    // The object carries only its path text, as nothing has been listed for it yet.
    rebuilt->setRemoteDataObject(QStringLiteral("Work\rHome"));
    EXPECT_EQ(list(rebuilt), std::nullopt);
    // list() returned at the failure, but the source is still alive and still reports to the same
    // recorder. The later success is added there, which gives one failure and one refresh in
    // total.
    platform::MainQueue::runUntil([&] { return m_recorder->refreshed > 0; }, 30000);
    EXPECT_EQ(m_recorder->failed, 1);
    EXPECT_EQ(m_recorder->refreshed, 1);
}

TEST_F(VFKEvernoteServiceTest, EvernoteListsTwoHundredFiftyNotesInPagesWithOneRefresh)
{
    signIn();
    const QString big = notebook(QStringLiteral("Big"));
    QStringList titles;
    // Notes are created from 249 down to 0 while the expected titles run upwards, so returning
    // them in creation order would fail.
    for (int i = 249; i >= 0; --i) {
        // Padding to three digits makes text order and number order agree: "note 002" sorts before
        // "note 010", whereas "note 10" would sort before "note 2".
        const QString title = QStringLiteral("note %1").arg(i, 3, 10, QLatin1Char('0'));
        note(big, title);
        titles.prepend(title + QLatin1Char('/'));
    }
    ASSERT_EQ(list(root(), true), QStringList({"Big/"}));
    const auto folder = item(QStringLiteral("Big"));
    EXPECT_EQ(list(folder), titles);
    QList<int> offsets;
    for (const QJsonValue &call : calls()) {
        if (call.toObject().value("call") == QLatin1String("findNotes"))
            offsets << call.toObject().value("offset").toInt();
    }
    // The 250 notes arrive as 100, 100 and 50, so no request at offset 250 may follow. The log
    // covers the whole test, which also shows that listing the root asks for no notes.
    EXPECT_EQ(offsets, QList<int>({0, 100, 200}));

    // A page that brings nothing while more are said to remain ends the listing instead of asking again.
    m_standin.command({{"op", "page_size"}, {"size", 0}});
    // The result is an empty list and not nullopt: the listing has to end as a success.
    EXPECT_EQ(list(folder), QStringList());
}

TEST_F(VFKEvernoteServiceTest, EvernoteNewNoteIsByteExactEnml)
{
    signIn();
    notebook(QStringLiteral("Inbox"));
    ASSERT_TRUE(list(root(), true));
    const QByteArray bytes("%PDF-1.4 report body");
    ASSERT_TRUE(vfktest::runTransfer(m_service, false, document(QStringLiteral("Report.pdf"), bytes, item("Inbox"))));

    // The export does not hand the new note's guid to the test, so the notebook is listed again
    // and the guid is taken from the listed item's note pair.
    ASSERT_TRUE(list(item(QStringLiteral("Inbox"))));
    const QJsonObject made = stored(
        item(QStringLiteral("Report"))->remoteDataObject().value<std::shared_ptr<VFKEvernoteNotePair>>()->note().guid);
    // The title drops the extension of "Report.pdf", while the resource below keeps the full file
    // name.
    EXPECT_EQ(made.value("title").toString(), QStringLiteral("Report"));
    EXPECT_EQ(made.value("content").toString(),
        kHeader + QStringLiteral("<en-note>") + media(bytes) + QStringLiteral("</en-note>"));
    EXPECT_EQ(made.value("sourceApplication").toString(), platform::Bundle::main().displayName());
    const QJsonArray resources = made.value("resources").toArray();
    // Fatal, because the checks below index the first element.
    ASSERT_EQ(resources.size(), 1);
    EXPECT_EQ(resources[0].toObject().value("mime").toString(), QStringLiteral("application/pdf"));
    EXPECT_EQ(resources[0].toObject().value("fileName").toString(), QStringLiteral("Report.pdf"));
    EXPECT_EQ(QByteArray::fromBase64(resources[0].toObject().value("data").toString().toLatin1()), bytes);
}

TEST_F(VFKEvernoteServiceTest, EvernoteUpdatesTheContentOfANote)
{
    const QByteArray old("old report");
    const QByteArray fresh("new report");
    const QByteArray other("other file");
    // toHex() gives lower case, while the kit writes upper case. Putting this form into the old
    // content tests that the hash is matched regardless of case.
    const QString oldLower = QString::fromLatin1(QCryptographicHash::hash(old, QCryptographicHash::Md5).toHex());
    // One update: the note as it stands on the server, whether its content can be fetched, and the
    // exact content and file names expected afterwards. The name also serves as the notebook's
    // name, so it must be unique among the cases.
    struct Case
    {
        const char *name;
        QJsonArray resources;
        QString content;
        bool fetchFails;
        QString expected;
        QStringList files;
        bool replaceTitle;
    };
    // Deliberately without a closing </en-note>, so that a case can add it or leave it out. The
    // short prolog and the <div> show whether existing text survives the update.
    const QString open = QStringLiteral("<?xml version=\"1.0\"?><en-note><div>text</div>");
    // In the first case only the matching hash changes; the tag of Other.pdf keeps its lower-case
    // hash. In the last case the <div> is lost, because the document is rebuilt from the resources
    // alone.
    const QList<Case> cases {
        {"a resource of that name: its hash, in any case, points to the new one",
            {pdf(QStringLiteral("Other.pdf"), other), pdf(QStringLiteral("Report.pdf"), old)},
            open + QStringLiteral("<en-media type=\"application/pdf\" hash=\"%1\"/>").arg(oldLower)
                + QStringLiteral("<en-media type=\"application/pdf\" hash=\"%1\"/></en-note>")
                      .arg(QString::fromLatin1(QCryptographicHash::hash(other, QCryptographicHash::Md5).toHex())),
            false,
            open
                + QStringLiteral("<en-media type=\"application/pdf\" hash=\"%1\"/>")
                      .arg(QString::fromLatin1(
                          QCryptographicHash::hash(fresh, QCryptographicHash::Md5).toHex().toUpper()))
                + QStringLiteral("<en-media type=\"application/pdf\" hash=\"%1\"/></en-note>")
                      .arg(QString::fromLatin1(QCryptographicHash::hash(other, QCryptographicHash::Md5).toHex())),
            {"Other.pdf", "Report.pdf"}, true},
        {"no resource of that name: the media goes before the last </en-note>", {}, open + QStringLiteral("</en-note>"),
            false, open + media(fresh) + QStringLiteral("</en-note>"), {"Report.pdf"}, false},
        {"content without </en-note>: the media and </en-note> go at its end", {}, open, false,
            open + media(fresh) + QStringLiteral("</en-note>"), {"Report.pdf"}, false},
        {"the content cannot be fetched: a fresh document of the resources", {pdf(QStringLiteral("Other.pdf"), other)},
            open + QStringLiteral("</en-note>"), true,
            kHeader + QStringLiteral("<en-note>") + media(other) + media(fresh) + QStringLiteral("</en-note>"),
            {"Other.pdf", "Report.pdf"}, false},
    };
    signIn();
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Notebooks of earlier cases stay on the server, so each case looks for its own by name.
        const QString book = notebook(QString::fromLatin1(test.name));
        const QString guid = note(book, QStringLiteral("Note"), test.resources, test.content);
        ASSERT_FALSE(guid.isEmpty());
        ASSERT_TRUE(list(root(), true));
        ASSERT_TRUE(list(item(QString::fromLatin1(test.name))));
        const auto noteFolder = item(QStringLiteral("Note"));
        ASSERT_TRUE(list(noteFolder));
        // The test never creates this file; its name alone is meant to decide between "Replace"
        // and no title.
        m_source->setFilesToExport({VFKFileObject::initWithURL(QUrl::fromLocalFile(QStringLiteral("/x/Report.pdf")))});
        EXPECT_EQ(m_source->currentFolderExportTitle(), test.replaceTitle ? QStringLiteral("Replace") : QString());
        // Set only after the listings, which use the same path and must succeed. The transfer is
        // still expected to succeed, so the fault has to hit the fetch of the content and not the
        // update that follows it.
        if (test.fetchFails)
            m_standin.command({{"op", "fault"}, {"path", "/shard/s1/notestore"}, {"status", 503}});
        ASSERT_TRUE(vfktest::runTransfer(m_service, false, document(QStringLiteral("Report.pdf"), fresh, noteFolder)));
        const QJsonObject updated = stored(guid);
        EXPECT_EQ(updated.value("content").toString(), test.expected);
        QStringList files;
        for (const QJsonValue &resource : updated.value("resources").toArray())
            files << resource.toObject().value("fileName").toString();
        EXPECT_EQ(files, test.files);
        EXPECT_GT(updated.value("updated").toDouble(), 0);
    }
}

TEST_F(VFKEvernoteServiceTest, EvernoteTwoExportsIntoOneNoteKeepBothResources)
{
    signIn();
    const QString book = notebook(QStringLiteral("Inbox"));
    // Sent directly, because note() has no way to pass an author or tags.
    const QString guid = m_standin
                             .command({{"op", "note"}, {"notebook", book}, {"title", "Note"}, {"author", "Ann"},
                                 {"tagNames", QJsonArray {"kept"}}})
                             .value("guid")
                             .toString();
    ASSERT_TRUE(list(root(), true));
    ASSERT_TRUE(list(item(QStringLiteral("Inbox"))));
    // Both documents below share this object, which was listed before A.pdf was added. B.pdf's
    // export must build on the note as the first export left it, or A.pdf would be lost.
    const auto noteFolder = item(QStringLiteral("Note"));

    // As the export flow queues them: the second depends on the first.
    const auto succeeded = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<VFKServiceOperation> previous;
    for (const QString &name : {QStringLiteral("A.pdf"), QStringLiteral("B.pdf")}) {
        auto operation = VFKCompanions::makeOperation(QStringLiteral("VFKEvernoteExportOperation"));
        ASSERT_TRUE(operation);
        // Each file's bytes are its own name, so media("A.pdf") further down gives the hash of
        // A.pdf's content.
        operation->initWithFile(document(name, name.toUtf8(), noteFolder),
            [succeeded](bool ok, std::shared_ptr<VFKFileObject>) { *succeeded += ok ? 1 : 0; }, {});
        operation->setService(m_service);
        // Without the dependency the two read-and-update rounds could overlap, and the later write
        // could drop the other's resource.
        if (previous)
            operation->addDependency(previous);
        m_service->queueTransferOperation(operation);
        previous = operation;
    }
    // The count is read straight after this wait, so the callbacks must have run by the time the
    // queue counts as finished.
    m_service->transferQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(succeeded->load(), 2);
    const QJsonObject updated = stored(guid);
    QStringList files;
    for (const QJsonValue &resource : updated.value("resources").toArray())
        files << resource.toObject().value("fileName").toString();
    EXPECT_EQ(files, QStringList({"A.pdf", "B.pdf"}));
    EXPECT_TRUE(updated.value("content").toString().endsWith(media("A.pdf") + media("B.pdf") + "</en-note>"));
    // What the kit does not read goes back as it came.
    EXPECT_EQ(updated.value("author").toString(), QStringLiteral("Ann"));
    EXPECT_EQ(updated.value("tagNames").toArray(), QJsonArray({"kept"}));
}

TEST_F(VFKEvernoteServiceTest, EvernoteSignsInInTheBrowserAndKeepsTheTokenOnlyInTheKeychain)
{
    // signIn() is not called here, so the keychain starts without an item and the browser flow has
    // to create it.
    EXPECT_FALSE(m_service->isAuthorized());
    ASSERT_TRUE(vfktest::signInWithBrowser(*m_service));
    const std::optional<QString> item
        = m_keychain.keychain->readPassword(QStringLiteral("Evernote"), QStringLiteral("key"), nullptr);
    ASSERT_TRUE(item);
    const QString token = QJsonDocument::fromJson(item->toUtf8()).object().value("token").toString();
    // An empty token would make the search through the files below meaningless.
    ASSERT_FALSE(token.isEmpty());

    notebook(QStringLiteral("Inbox"));
    EXPECT_EQ(list(root(), true), QStringList({"Inbox/"}));
    // Searched after a listing, so that a copy written while the token is in use would be found
    // too.
    EXPECT_FALSE(vfktest::anyFileHolds(qEnvironmentVariable("QUILLSPINNER_HOME"), token.toUtf8()));

    // Busy: tried again after the wait it asks for.
    m_standin.command({{"op", "fault"}, {"path", "/shard/s1/notestore"}, {"status", 429}, {"retry_after", 0}});
    // list() accepts exactly one refresh and no failure, so the second attempt must happen inside
    // the same refresh, unseen by the delegate.
    EXPECT_EQ(list(root(), true), QStringList({"Inbox/"}));

    // Cut off mid-answer: the listing fails, and the sign-in stays.
    m_standin.command({{"op", "fault"}, {"path", "/shard/s1/notestore"}, {"cut", true}});
    EXPECT_EQ(list(root(), true), std::nullopt);
    // A broken connection says nothing about the token, so it must not cost the user the sign-in.
    EXPECT_TRUE(m_service->isAuthorized());

    // Expired: the listing fails, and the token is forgotten so that the next use signs in again.
    m_standin.command({{"op", "expire"}});
    EXPECT_EQ(list(root(), true), std::nullopt);
    EXPECT_FALSE(m_service->isAuthorized());
    EXPECT_FALSE(m_keychain.keychain->readPassword(QStringLiteral("Evernote"), QStringLiteral("key"), nullptr));
}

TEST_F(VFKEvernoteServiceTest, EvernoteSignInEndsOnAnAnswerItCannotRead)
{
    // The first answer is already unreadable, so the flow has to stop before it sends the user to
    // a page.
    platform::OAuthSignIn::setPageOpenerForTesting([](const QUrl &) { ADD_FAILURE() << "no page should open"; });
    // Status 200 makes the request itself succeed; only the body lacks what the sign-in needs.
    m_standin.command({{"op", "fault"}, {"path", "/oauth"}, {"status", 200}, {"body", QJsonObject {{"odd", true}}}});
    auto ended = std::make_shared<std::atomic<int>>(0);
    // The counter stays 0 until the callback runs, then becomes 1 without an error and 2 with one.
    // This tells a wrong success from a callback that never came.
    platform::EvernoteSession::sharedSession()->authenticate(
        [ended](const platform::Error &error) { *ended = error.isNull() ? 1 : 2; });
    platform::MainQueue::runUntil([&] { return ended->load() != 0; }, 30000);
    EXPECT_EQ(ended->load(), 2);
    EXPECT_FALSE(m_service->isAuthorized());
}

} // namespace
