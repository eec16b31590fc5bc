// The locating view on the real browser engine: a web page downloaded in place of a group is shown with its scripts
// off; what the page's frames and scripts would open is refused, and only the link the user clicks comes back as a
// download, from a real server on 127.0.0.1 that records who asked for what.

#include "tests/qstouch/WebEngine/EngineWaits.h"

#include "qstouch/Classes/Settings/DXPredefinedViewController.h"
#include "qstouch/Classes/Settings/VLQSDownloadGroupViewController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "tests/Common/Storage/StoreTestSupport.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/web/WebView.h"
#include "tests/TestSupport.h"
#include "tests/support/StoreLibrary.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using qstest::engine::waitUntil;

// Serves the page's parts and a group file; writes "PATH USER-AGENT" for every request to the log file.
const char *const kServer = R"(
import http.server, sys
log, group = sys.argv[1], open(sys.argv[2], "rb").read()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log, "a") as out:
            out.write("%s %s\n" % (self.path, self.headers.get("User-Agent", "")))
        body, kind = (group, "application/octet-stream") if self.path.endswith(".quillspinner") \
            else (b"<p>not to be shown</p>", "text/html")
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
)";

// What the page itself would open, besides the link: a frame, a script and a timed refresh.
const QByteArray kPage = "<!DOCTYPE html>\n<html><head><title>Groups</title>"
                         "<meta http-equiv=\"refresh\" content=\"0; url=/refreshed.html\"></head><body>\n"
                         "<script>location.href = '/scripted.quillspinner';</script>\n"
                         "<iframe src=\"/framed.quillspinner\" width=\"40\" height=\"40\"></iframe>\n"
                         "<p><a id=\"group\" href=\"/chosen.quillspinner\" style=\"font-size: 40px\">The group</a></p>"
                         "</body></html>\n";

// The locating view's refusals, as it logs them; from any thread the engine logs on.
platform::LockedValue<QStringList> g_refusals;

void recordRefusal(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.startsWith(QLatin1String("Group finder denying load: ")))
        g_refusals.update([&message](QStringList &list) { list.append(message.mid(27)); });
}

QStringList groupNames()
{
    QStringList names;
    qstest::store().exclusive([&names] {
        for (const auto &group : qstest::store().snippetGroups())
            names << group->name();
    });
    return names;
}

class VLQSDownloadGroupViewControllerEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        QFile group(scratch.filePath(QStringLiteral("group")));
        QFile sample(QStringLiteral(":/defaults/Default.quillspinner"));
        ASSERT_TRUE(sample.open(QIODevice::ReadOnly) && group.open(QIODevice::WriteOnly));
        group.write(sample.readAll());
        group.close();
        ASSERT_TRUE(server.start(QStringLiteral(QS_PYTHON3),
            {QStringLiteral("-c"), QString::fromUtf8(kServer), logPath(), group.fileName()}));
        port = server.readPort();
        ASSERT_GT(port, 0);
        qstest::installLibrary(qstest::store(), {});
        ui::WebView::setFactory({});
        VLQSLogging::logger()->setLoggingEnabled(true);
        g_refusals.set({});
        m_previousHandler = qInstallMessageHandler(recordRefusal);
        session.window().setRootViewController(navigation);
        ui::testing::pumpMainQueue();
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previousHandler);
        VLQSLogging::resetForTesting();
        VLPopoverAndSheetManager::resetForTesting();
        navigation.reset();
        qstest::resetStore();
    }

    QString logPath() const { return scratch.filePath(QStringLiteral("requests.log")); }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)); }
    // The requests for paths that start with `prefix` (the engine asks for the site's icon too).
    QStringList requests(const QString &prefix) const
    {
        QFile log(logPath());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix)));
    }

    ui::testing::Session session {platform::Device::InterfaceIdiom::Phone};
    std::shared_ptr<ui::NavigationController> navigation
        = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    QTemporaryDir scratch;
    qstest::Program server;
    int port = 0;
    QtMessageHandler m_previousHandler = nullptr;
};

TEST_F(VLQSDownloadGroupViewControllerEngineTest, OnlyTheClickedLinkComesBackAsADownload)
{
    auto predefined = std::make_shared<DXPredefinedViewController>();
    predefined->setNeedsPromptForURL(false);
    navigation->push(predefined, false);
    ui::testing::pumpMainQueue();
    predefined->setNeedsPromptForURL(true);

    // The page as a download brought it, shown from its bytes.
    auto locate = VLQSDownloadGroupViewController::downloadGroupViewControllerForData(
        kPage, QStringLiteral("text/html"), QStringLiteral("utf-8"), url(QStringLiteral("/page.html")), predefined);
    navigation->push(locate, false);
    ui::testing::pumpMainQueue();
    ui::WebView *web = locate->webView();
    ASSERT_NE(web, nullptr) << qPrintable(ui::WebView::engineLoadError().description());
    ASSERT_TRUE(waitUntil([&] {
        return !web->isLoading()
            && qstest::engine::evaluate(*web, QStringLiteral("document.title"), true).toString()
            == QLatin1String("Groups");
    }));
    // The frame and the refresh ask to load and are refused; the script never runs to ask.
    ASSERT_TRUE(waitUntil([] {
        const QStringList refused = g_refusals.get();
        return refused.filter(QStringLiteral("/framed")).size() == 1
            && refused.filter(QStringLiteral("/refreshed")).size() == 1;
    })) << qPrintable(g_refusals.get().join(QLatin1Char('\n')));
    // The page's own scripts are off.
    EXPECT_FALSE(qstest::engine::evaluate(*web, QStringLiteral("1 + 1")).isValid());
    ui::testing::saveScreenshot(QStringLiteral("locate-group-phone.png"));
    EXPECT_EQ(navigation->topViewController(), locate.get()) << "a refused load of the page's own closes nothing";
    EXPECT_FALSE(predefined->isDownloading());
    for (const char *refused : {"/framed", "/scripted", "/refreshed"})
        EXPECT_EQ(requests(QString::fromLatin1(refused)), QStringList()) << "refused: " << refused;

    // The user clicks the link: the engine does not follow it, the screen downloads it and imports the group.
    const QVariantList box = qstest::engine::evaluate(*web,
        QStringLiteral("(function() { const r = document.getElementById('group').getBoundingClientRect();"
                       " return [r.left + r.width / 2, r.top + r.height / 2]; })()"),
        true)
                                 .toList();
    ASSERT_EQ(box.size(), 2);
    const QPoint point(box.at(0).toInt(), box.at(1).toInt());
    QWidget *target = web->childAt(point);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(web, point));
    ASSERT_TRUE(waitUntil([&] { return groupNames().contains(QStringLiteral("chosen")); }))
        << qPrintable(requests(QStringLiteral("/")).join(QLatin1Char('\n')));
    ASSERT_TRUE(waitUntil([&] { return !navigation->viewControllers().contains(predefined); }));
    const QStringList asked = requests(QStringLiteral("/chosen"));
    ASSERT_EQ(asked.size(), 1) << qPrintable(asked.join(QLatin1Char('\n')));
    EXPECT_TRUE(asked.constFirst().startsWith(QStringLiteral("/chosen.quillspinner ")));
    EXPECT_FALSE(asked.constFirst().contains(QStringLiteral("Chrome"))) << "the screen downloads it, not the page";
}

} // namespace
