// Adding a predefined group or one from a URL: downloads from a real server on 127.0.0.1, the routes by type and
// extension, web pages handed to the locating view, and every failure ending in an alert that changes nothing.

#include "qstouch/Classes/Settings/DXPredefinedViewController.h"

#include "qstouch/Classes/Settings/VLQSDownloadGroupViewController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "tests/Common/Storage/StoreTestSupport.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Services/Network/NetworkReachability.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/FakeWebView.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/ProgressView.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"
#include "tests/support/StoreLibrary.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using ui::testing::pumpMainQueue;

// Answers each path with [status, content type, body (base64), redirect location or ""]; "/stall" never answers;
// "/endless" and "/huge" send a group file's bytes without end, "/huge" under a length past any cap.
const char *const kServer = R"(
import base64, http.server, json, sys, time
routes = json.loads(sys.argv[1])
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/stall":
            time.sleep(3600)
        if self.path in ("/endless", "/huge"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if self.path == "/huge":
                self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            chunk = b"x" * (1 << 20)
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                return
        status, kind, body, location = routes.get(self.path, [404, "text/html", "", ""])
        data = base64.b64decode(body)
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Type", kind)
        if not self.path.startswith("/nolength"):
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args):
        pass
class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
)";

// Reads the default group built into the program as a Qt resource. If the resource can't be opened
// the result is an empty array, not an error.
QByteArray groupFile()
{
    QFile file(QStringLiteral(":/defaults/Default.quillspinner"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A page whose body begins like HTML and holds a link to a group file, used for the route that
// must lead to the locating view instead of an import.
const QByteArray kPage = "<!DOCTYPE html>\n<html><body><a href=\"/group.quillspinner\">group</a></body></html>\n";

// Runs the Python script above as a child process for as long as the object lives. The routes
// travel as one JSON argument, so adding a path needs no change to the script.
class GroupServer
{
public:
    bool start()
    {
        // The order of the four values is the order in which the script unpacks them: status,
        // type, body, location. The body goes as base64 because JSON strings can't hold arbitrary
        // bytes.
        const auto route = [](int status, const char *type, const QByteArray &body, const QString &location = {}) {
            return QJsonArray {status, QString::fromLatin1(type), QString::fromLatin1(body.toBase64()), location};
        };
        // Several routes serve these same bytes, so differences in the outcome come from the path,
        // type, status or headers and not from the content.
        const QByteArray group = groupFile();
        const QJsonObject routes {
            {QStringLiteral("/mine.quillspinner"), route(200, "application/octet-stream", group)},
            {QStringLiteral("/served-as-text.quillspinner"), route(200, "text/plain", group)},
            {QStringLiteral("/plain.txt"), route(200, "text/plain; charset=utf-8", group)},
            {QStringLiteral("/nolength.quillspinner"), route(200, "application/octet-stream", group)},
            {QStringLiteral("/page.html"), route(200, "text/html; charset=utf-8", kPage)},
            {QStringLiteral("/missing.quillspinner"), route(404, "text/html", group)},
            {QStringLiteral("/private.quillspinner"), route(401, "text/plain", "no")},
            {QStringLiteral("/to-file"), route(302, "text/plain", "", QStringLiteral("file:///etc/hostname"))},
        };
        if (!m_program.start(QStringLiteral(QS_PYTHON3),
                {QStringLiteral("-c"), QString::fromUtf8(kServer),
                    QString::fromUtf8(QJsonDocument(routes).toJson(QJsonDocument::Compact))}))
            return false;
        // The script binds to port 0, which lets the system pick a free port, and prints the
        // number once it is bound. Reading it here therefore also waits until the server can
        // accept connections.
        m_port = m_program.readPort();
        return m_port > 0;
    }
    // Here path has to begin with a slash, since it follows the port directly:
    // "/mine.quillspinner" gives a URL ending in ":port/mine.quillspinner".
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }

private:
    qstest::Program m_program;
    int m_port = 0;
};

// Runs the main queue until the condition holds or the time is up. The condition is tested before
// the first pump and once more for the result, so it must be cheap and free of side effects;
// success just at the deadline still counts.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 20000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        pumpMainQueue();
    return done();
}

// Copies the names out while holding the store exclusively, so the returned list stays valid after
// the store is released. The order is that of the store, and equal names are kept.
QStringList groupNames()
{
    QStringList names;
    qstest::store().exclusive([&names] {
        for (const auto &group : qstest::store().snippetGroups())
            names << group->name();
    });
    return names;
}

// QDir::temp() follows TMPDIR on Unix, so this looks in whatever folder the variable names at the
// moment of the call. Both calls must happen while the fixture's override is in force.
QStringList leftoverTemporaryFiles()
{
    return QDir::temp().entryList({QStringLiteral("com.veltoworks.quillspinner.*")}, QDir::Files);
}

// Each test starts with an empty library, a navigation stack with a plain root screen, and a
// server of its own. The check for left-over temporary files sits in TearDown, so it covers the
// failing and abandoned downloads as well as the successful ones.
class DXPredefinedViewControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A temporary folder of this test's own: programs run beside it make their temporary files too.
        ASSERT_TRUE(temporaries.isValid());
        // Set before the server and the screens start, so that whatever asks for the temporary
        // folder later gets this one.
        temporaryFolder.emplace(QList<std::pair<QByteArray, QByteArray>> {{"TMPDIR", temporaries.path().toUtf8()}});
        qstest::installLibrary(qstest::store(), {});
        ASSERT_TRUE(server.start());
        session.window().setRootViewController(navigation);
        pumpMainQueue();
        // Taken last, so files made during setup are part of the baseline and only what the test
        // itself leaves behind shows up in TearDown.
        before = leftoverTemporaryFiles();
    }
    void TearDown() override
    {
        // Popovers and sheets go first, then the navigation stack with its screens, then the store
        // they work on. Only after that are the temporary files compared, when the screens had
        // their chance to clean up.
        VLPopoverAndSheetManager::resetForTesting();
        navigation.reset();
        qstest::resetStore();
        EXPECT_EQ(leftoverTemporaryFiles(), before);
        // Put back after the comparison above; earlier, the listing would look into the system's
        // temporary folder.
        temporaryFolder.reset();
    }

    // Opens the screen in the given mode on top of the stack.
    std::shared_ptr<DXPredefinedViewController> open(bool promptForURL)
    {
        auto screen = std::make_shared<DXPredefinedViewController>();
        // Has to be set before the push, because the screen acts on it when it appears: with true
        // it goes straight to asking for a URL.
        screen->setNeedsPromptForURL(promptForURL);
        navigation->push(screen, false);
        pumpMainQueue();
        return screen;
    }
    // Downloads `path` in URL mode and waits until the download and its finishing are over.
    std::shared_ptr<DXPredefinedViewController> download(const QString &path)
    {
        // Opened with the prompt off so that no alert stands in the way, then switched to URL mode
        // by hand before the address is handed over as if it had been typed.
        auto screen = open(false);
        screen->setNeedsPromptForURL(true);
        screen->beginDownloadingURL(server.url(path));
        // The end of the download isn't the end of the work: an import, an alert or the closing of
        // the screen may still follow, so callers wait for those on their own.
        EXPECT_TRUE(waitUntil([&screen] { return !screen->isDownloading(); }));
        pumpMainQueue();
        return screen;
    }
    // The caller's shared pointer keeps the screen alive after it is popped, so being closed is
    // judged by its absence from the stack and not by its destruction.
    bool closed(const std::shared_ptr<DXPredefinedViewController> &screen) const
    {
        return !navigation->viewControllers().contains(screen);
    }

    // Declared before the controllers, and so destroyed after them: the window outlives the
    // screens shown in it.
    ui::testing::Session session {platform::Device::InterfaceIdiom::Phone};
    std::shared_ptr<ui::ViewController> root = std::make_shared<ui::ViewController>();
    std::shared_ptr<ui::NavigationController> navigation = std::make_shared<ui::NavigationController>(root);
    GroupServer server;
    QStringList before;
    QTemporaryDir temporaries;
    // Declared after the folder it points to, so the variable is restored before the folder is
    // deleted, even if setup stops halfway.
    std::optional<qstest::ScopedEnvironment> temporaryFolder;
};

TEST_F(DXPredefinedViewControllerTest, TheMenuAndTheBuiltInSample)
{
    auto screen = open(false);
    EXPECT_EQ(screen->menuList(), DXPredefinedViewController::predefinedNames());
    EXPECT_EQ(screen->myTableView()->numberOfRows(0), 7);
    // The first six locations are either blank or https, so no predefined group may be fetched
    // over plain http.
    for (const QString &location : DXPredefinedViewController::predefinedLocations().mid(0, 6))
        EXPECT_TRUE(location.isEmpty() || location.startsWith(QStringLiteral("https://"))) << location.toStdString();
    ui::testing::saveScreenshot(QStringLiteral("predefined-phone.png"));

    ASSERT_TRUE(ui::testing::tapRowTitled(*screen->myTableView(), QStringLiteral("Sample Snippets")));
    // The sample needs no address from the test; the screen closing by itself is the sign that the
    // import went through.
    ASSERT_TRUE(waitUntil([this, &screen] { return closed(screen); }));
    EXPECT_EQ(groupNames(), QStringList {QStringLiteral("Sample Snippets")});
    qstest::store().exclusive([] {
        const auto group = qstest::store().snippetGroups().constFirst();
        // The built-in sample arrives read-only, but not empty.
        EXPECT_FALSE(group->writable());
        EXPECT_GT(group->snippets().size(), 0);
    });
}

TEST_F(DXPredefinedViewControllerTest, RoutesByTypeAndExtension)
{
    struct Case
    {
        const char *path;
        QString name;
    };
    // The expected name is the last part of the path without its extension. The second route says
    // text/plain and the third sends no length, and neither may change the result.
    const Case cases[] = {
        {"/mine.quillspinner", "mine"},
        {"/served-as-text.quillspinner", "served-as-text"},
        {"/nolength.quillspinner", "nolength"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto screen = download(QString::fromLatin1(c.path));
        ASSERT_TRUE(waitUntil([this, &screen] { return closed(screen); }));
        // The library isn't emptied between rounds, so the name is looked for among those already
        // added.
        EXPECT_TRUE(groupNames().contains(c.name)) << groupNames().join(',').toStdString();
        // Progress must reach 1.0 even for the answer without a length, where no fraction can be
        // worked out on the way.
        EXPECT_DOUBLE_EQ(screen->progressView()->progress(), 1.0);
    }
    // The same bytes under another extension go through a temporary text file, removed afterwards.
    const qsizetype count = groupNames().size();
    auto screen = download(QStringLiteral("/plain.txt"));
    ASSERT_TRUE(waitUntil([this, &screen] { return closed(screen); }));
    // Only the count is compared: one more group than the three before. That the text file is gone
    // again is checked by TearDown.
    EXPECT_EQ(groupNames().size(), count + 1);
}

TEST_F(DXPredefinedViewControllerTest, TheSameGroupTwiceWithAddHasDistinctSnippets)
{
    auto first = download(QStringLiteral("/mine.quillspinner"));
    ASSERT_TRUE(waitUntil([this, &first] { return closed(first); }));
    auto second = download(QStringLiteral("/mine.quillspinner"));
    // The second import finds a group named "mine" and stops at a question, so the screen stays
    // open until the alert is answered.
    ASSERT_TRUE(waitUntil([] { return !ui::testing::topAlertButtons().isEmpty(); }));
    EXPECT_EQ(ui::testing::topAlertButtons(), (QStringList {QStringLiteral("Add"), QStringLiteral("Replace")}));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Add")));
    ASSERT_TRUE(waitUntil([this, &second] { return closed(second); }));
    EXPECT_EQ(groupNames(), (QStringList {QStringLiteral("mine"), QStringLiteral("mine")}));
    qstest::store().exclusive([] {
        const auto groups = qstest::store().snippetGroups();
        // The uuids go into a set while the snippets are counted. Two copies of a group with n
        // snippets must give 2n different uuids; had the second copy kept its ids, the set would
        // hold only n.
        QSet<QString> uids;
        qsizetype snippets = 0;
        for (const auto &group : groups)
            for (const auto &snippet : group->snippets()) {
                uids.insert(snippet->uuidString());
                ++snippets;
            }
        EXPECT_EQ(uids.size(), snippets);
    });
}

TEST_F(DXPredefinedViewControllerTest, FailuresEndInAnAlertAndAddNothing)
{
    struct Case
    {
        const char *path;
        QString title;
        QString message;
    };
    // The 404 answer carries a real group file as its body, so it is the status that makes it
    // fail. An HTTP error status and a download that can't be carried through end under different
    // titles; the redirect to a local file belongs to the second kind.
    const Case cases[] = {
        {"/missing.quillspinner", "Error loading group", "Wrong URL."},
        {"/private.quillspinner", "Error loading group", "Could not create group from URL."},
        {"/to-file", "Failed loading snippet group", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto screen = download(QString::fromLatin1(c.path));
        ASSERT_TRUE(waitUntil([] { return !ui::testing::topAlertTitle().isEmpty(); }));
        EXPECT_EQ(ui::testing::topAlertTitle(), c.title);
        ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
        // The screen leaves only after the alert is answered, so this wait must come after the OK.
        ASSERT_TRUE(waitUntil([this, &screen] { return closed(screen); }));
        EXPECT_TRUE(groupNames().isEmpty());
    }

    // Only web addresses are fetched.
    auto screen = open(false);
    // Refused without any network traffic, which is why one pump is enough here and no wait is
    // needed.
    screen->beginDownloadingURL(QStringLiteral("file:///etc/hostname"));
    pumpMainQueue();
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Failed loading snippet group"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    pumpMainQueue();

    // A server that never answers is given up on the clock.
    auto stalled = open(false);
    stalled->beginDownloadingURL(server.url(QStringLiteral("/stall")));
    pumpMainQueue();
    // Checked first, so that the false after the clock has moved is known to come from the time
    // limit.
    EXPECT_TRUE(stalled->isDownloading());
    // One second past the limit on the test clock; the server would sleep for an hour in real
    // time.
    ui::testing::advanceClock(DXPredefinedViewController::kDownloadSeconds + 1);
    pumpMainQueue();
    EXPECT_FALSE(stalled->isDownloading());
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Failed loading snippet group"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    pumpMainQueue();
    EXPECT_TRUE(groupNames().isEmpty());
}

TEST_F(DXPredefinedViewControllerTest, AServerThatSendsMoreThanTheCapEndsInAnAlert)
{
    // "/endless" gives no length, so the cap has to be noticed while counting received bytes.
    // "/huge" announces 1 << 40 bytes, one TiB, so the length alone already shows that it is too
    // much.
    for (const char *path : {"/endless", "/huge"}) {
        SCOPED_TRACE(path);
        auto screen = download(QString::fromLatin1(path));
        ASSERT_TRUE(waitUntil([] { return !ui::testing::topAlertTitle().isEmpty(); }, 120000));
        EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Failed loading snippet group"));
        EXPECT_TRUE(ui::testing::describeWindow().contains(QStringLiteral("The group file is too large.")))
            << qPrintable(ui::testing::describeWindow());
        ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
        ASSERT_TRUE(waitUntil([this, &screen] { return closed(screen); }));
        EXPECT_TRUE(groupNames().isEmpty());
    }
}

TEST_F(DXPredefinedViewControllerTest, AWebPageGoesToTheLocatingViewAndASecondPageIsRefused)
{
    // Installed before the download, because the locating view creates its web view as soon as the
    // page has been recognised.
    ui::WebView::setFactory([](QWidget *parent) { return new ui::FakeWebView(parent); });
    auto screen = download(QStringLiteral("/page.html"));
    ASSERT_TRUE(waitUntil([this] {
        return dynamic_cast<VLQSDownloadGroupViewController *>(navigation->topViewController()) != nullptr;
    }));
    auto *locate = dynamic_cast<VLQSDownloadGroupViewController *>(navigation->topViewController());
    // This flag is what makes the next HTML answer an error instead of a second locating view.
    EXPECT_TRUE(screen->seekingActualURL());
    auto *web = ui::FakeWebView::instances().constLast();
    ASSERT_NE(web, nullptr);
    EXPECT_FALSE(web->javaScriptEnabled());
    // The page itself was the one load allowed.
    EXPECT_EQ(web->loads().size(), 1);
    // A frame or a script of the page picks nothing; a link the user follows comes back as a download.
    EXPECT_FALSE(web->simulateNavigation(
        QUrl(server.url(QStringLiteral("/mine.quillspinner"))), ui::WebNavigationType::LinkClicked, false));
    EXPECT_FALSE(web->simulateNavigation(
        QUrl(server.url(QStringLiteral("/mine.quillspinner"))), ui::WebNavigationType::Other, true));
    // Both refused navigations must leave the screen idle and the locating view on top.
    EXPECT_FALSE(screen->isDownloading());
    EXPECT_EQ(navigation->topViewController(), locate);
    // The web view is told no here as well: the link isn't opened in it but taken over as a
    // download, as the next check shows.
    EXPECT_FALSE(web->simulateNavigation(
        QUrl(server.url(QStringLiteral("/page.html"))), ui::WebNavigationType::LinkClicked, true));
    EXPECT_TRUE(screen->isDownloading());
    // The followed link leads to a page again, and the screen gives up with an alert rather than
    // sending the user from page to page.
    ASSERT_TRUE(waitUntil([] { return !ui::testing::topAlertTitle().isEmpty(); }));
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Error loading group"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    ASSERT_TRUE(waitUntil([this, &screen] { return closed(screen); }));
    EXPECT_TRUE(groupNames().isEmpty());
    // The factory is shared by the whole process, so it is cleared for the tests that follow.
    ui::WebView::setFactory({});
}

TEST_F(DXPredefinedViewControllerTest, LeavingDuringADownloadAddsNothing)
{
    auto screen = open(false);
    screen->beginDownloadingURL(server.url(QStringLiteral("/stall")));
    pumpMainQueue();
    EXPECT_TRUE(screen->isDownloading());
    // Leaving the screen is what cancels the download; the test's own pointer keeps the object
    // alive so that its state can still be read.
    navigation->pop(false);
    pumpMainQueue();
    EXPECT_FALSE(screen->isDownloading());
    // Moves past the time limit of the abandoned download: a timer still running would now raise
    // the same alert as a stalled one.
    ui::testing::advanceClock(DXPredefinedViewController::kDownloadSeconds + 1);
    pumpMainQueue();
    EXPECT_TRUE(ui::testing::topAlertTitle().isEmpty());
    EXPECT_TRUE(groupNames().isEmpty());
}

TEST_F(DXPredefinedViewControllerTest, ThePromptNeedsANetwork)
{
    // Set before the screen opens, since reachability is looked at on the way to the prompt.
    // Without a network the alert takes the place of the URL prompt, and answering it closes the
    // screen.
    platform::NetworkReachability::setStatusForTesting(platform::NetworkReachability::Status::NotReachable);
    auto screen = open(true);
    pumpMainQueue();
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Cannot download snippets via URL"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    ASSERT_TRUE(waitUntil([this, &screen] { return closed(screen); }));
    // The override is process-wide; nullopt removes it so that later tests don't start offline.
    platform::NetworkReachability::setStatusForTesting(std::nullopt);
}

} // namespace
