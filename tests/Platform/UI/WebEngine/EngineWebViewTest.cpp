#include "Platform/Foundation/System/Assertion.h"
#include "Platform/UI/web/WebView.h"
#include "tests/TestSupport.h"
#include "tests/support/TestCase.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

// ui::WebView on the real browser engine, loaded from its library as programs load it. Each test waits for the
// engine's answers with a bound, since the engine works in processes of its own.
namespace {

constexpr int kWaitMs = 30000;

// Records what the view reports, in order, and refuses the custom schemes as the screens do.
class RecordingDelegate : public ui::WebViewDelegate
{
public:
    QStringList events;
    platform::Error error;
    QList<QUrl> failingURLs;
    std::function<void()> changed;

    bool shouldStartLoad(ui::WebView &, const QUrl &url, bool mainFrame, ui::WebNavigationType type) override
    {
        const bool custom
            = url.scheme() == QLatin1String("fillwindow") || url.scheme() == QLatin1String("x-com.veltoworks.qstouch");
        if (custom)
            events.append(QStringLiteral("navigate %1 %2 %3")
                              .arg(url.toString(), mainFrame ? QStringLiteral("main") : QStringLiteral("frame"),
                                  type == ui::WebNavigationType::FormSubmitted     ? QStringLiteral("form")
                                      : type == ui::WebNavigationType::LinkClicked ? QStringLiteral("link")
                                                                                   : QStringLiteral("other")));
        notify();
        return !custom;
    }
    void didStartLoad(ui::WebView &) override { record(QStringLiteral("start")); }
    void didFinishLoad(ui::WebView &) override { record(QStringLiteral("finish")); }
    void didFailLoad(ui::WebView &, const platform::Error &failure) override
    {
        error = failure;
        failingURLs.append(failure.userInfo().value(ui::WebView::FailingURLKey).toUrl());
        record(QStringLiteral("fail"));
    }
    void didReceiveReport(ui::WebView &, const QUrl &url) override
    {
        record(QStringLiteral("report ") + url.toString());
    }

private:
    void record(const QString &event)
    {
        events.append(event);
        notify();
    }
    void notify()
    {
        if (changed)
            changed();
    }
};

class EngineWebViewTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ui::WebView::setCustomSchemes({QStringLiteral("fillwindow"), QStringLiteral("x-com.veltoworks.qstouch")});
    }

    void SetUp() override
    {
        view.reset(ui::WebView::create());
        ASSERT_NE(view, nullptr) << qPrintable(ui::WebView::engineLoadError().description());
        view->setDelegate(delegate);
        view->resize(480, 320);
        view->show();
    }

    // Runs the event loop until `condition` holds, at most kWaitMs; answers whether it held.
    bool waitUntil(const std::function<bool()> &condition)
    {
        if (condition())
            return true;
        QEventLoop loop;
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        delegate->changed = [&] {
            if (condition())
                loop.quit();
        };
        loop.exec();
        delegate->changed = nullptr;
        return condition();
    }

    // Waits for the load's end, a failure included, so that a failed load fails the test at once.
    bool loadAndFinish(const QString &html)
    {
        const qsizetype before = delegate->events.size();
        view->loadHTMLString(html, QUrl(QStringLiteral("https://localhost/")));
        const auto ended = [&] {
            const QStringList since = delegate->events.mid(before);
            return since.contains(QStringLiteral("finish")) || since.contains(QStringLiteral("fail"));
        };
        return waitUntil(ended) && delegate->events.mid(before).contains(QStringLiteral("finish"));
    }

    QVariant evaluate(const QString &script)
    {
        QVariant result;
        bool answered = false;
        QEventLoop loop;
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        view->evaluateJavaScript(script, [&](const QVariant &value) {
            result = value;
            answered = true;
            loop.quit();
        });
        if (!answered)
            loop.exec();
        return result;
    }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<ui::WebView> view;
};

TEST_F(EngineWebViewTest, RefusedFormSubmissionIsNoFailedLoadAndTheTitleComesBack)
{
    ASSERT_TRUE(loadAndFinish(QStringLiteral("<form action='fillwindow://filled/form' method='get'>"
                                             "<input name='name' value='Zoë'></form>")));
    view->evaluateJavaScript(QStringLiteral("document.forms[0].submit()"), {});
    ASSERT_TRUE(waitUntil([&] { return delegate->events.size() > 2; }));
    // The refused load's start and end come after the refusal and are never heard. The engine may spoil a load made
    // while it still winds the refused navigation down, even just after it reported that one stopped (seen on a loaded
    // machine, about once in a hundred: the second page aborted, or reported loaded with an empty document); the
    // page is then loaded again.
    const QString second = QStringLiteral("<title>Second page</title><p>Filled</p>");
    bool loaded = false;
    for (int attempt = 0; attempt < 3 && !loaded; ++attempt)
        loaded = loadAndFinish(second) && evaluate(QStringLiteral("document.title")) == QStringLiteral("Second page");
    ASSERT_TRUE(loaded) << qPrintable(delegate->events.join(QLatin1Char(' ')));
    EXPECT_EQ(delegate->events.mid(0, 3),
        QStringList({QStringLiteral("start"), QStringLiteral("finish"),
            QStringLiteral("navigate fillwindow://filled/form?name=Zoë main form")}));
    // Each load of the second page is heard whole, its start and then its end, and no failure is the refused one's.
    const QString later = delegate->events.mid(3).join(QLatin1Char(' '));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(start (fail|finish) )*start finish$")).match(later).hasMatch())
        << qPrintable(later);
    for (const QUrl &failing : std::as_const(delegate->failingURLs))
        EXPECT_NE(failing.scheme(), QStringLiteral("fillwindow")) << qPrintable(failing.toString());
    EXPECT_FALSE(view->isLoading());
}

TEST_F(EngineWebViewTest, Screenshot)
{
    const QString folder = qEnvironmentVariable("QS_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "QS_SCREENSHOT_DIR is not set";
    ASSERT_TRUE(loadAndFinish(QStringLiteral(
        "<html><body style='font-family: sans-serif; margin: 16px'><h2>Fill In</h2>"
        "<p>Dear <b>Zo\u00eb</b>, thank you for your order.</p>"
        "<form action='fillwindow://filled/form'><label>Name <input name='name' value='Zo\u00eb'></label> "
        "<input type='submit' value='Done'></form></body></html>")));
    // The compositor draws a frame or two after the load.
    QEventLoop loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    QDir().mkpath(folder);
    EXPECT_TRUE(view->grab().save(QDir(folder).filePath(QStringLiteral("web-engine.png"))));
}

TEST_F(EngineWebViewTest, IsolatedScriptsReportPrivatelyAndShareOnlyTheDocument)
{
    ASSERT_TRUE(loadAndFinish(QStringLiteral("<p id='p'>page</p><script>var pageOwn = 1;</script>")));
    QVariant isolated;
    bool answered = false;
    view->evaluateIsolatedJavaScript(QStringLiteral("var mine = 2; qsReport('x-com.veltoworks.qstouch:///a/97'); "
                                                    "typeof pageOwn + ' ' + document.getElementById('p').textContent"),
        [&](const QVariant &value) {
            isolated = value;
            answered = true;
            if (delegate->changed)
                delegate->changed();
        });
    ASSERT_TRUE(waitUntil([&] { return answered && delegate->events.size() > 2; }));
    EXPECT_EQ(isolated, QVariant(QStringLiteral("undefined page")));
    // The page sees neither the world's globals nor its transport.
    EXPECT_EQ(evaluate(QStringLiteral("typeof mine + ' ' + typeof qsReport + ' ' + typeof qt")),
        QVariant(QStringLiteral("undefined undefined undefined")));
    EXPECT_EQ(delegate->events,
        QStringList({QStringLiteral("start"), QStringLiteral("finish"),
            QStringLiteral("report x-com.veltoworks.qstouch:///a/97")}));
    // Reports survive a reload: the world and its transport come back with each document.
    ASSERT_TRUE(loadAndFinish(QStringLiteral("<p>second</p>")));
    view->evaluateIsolatedJavaScript(QStringLiteral("qsReport('x-com.veltoworks.qstouch:///clear')"), {});
    ASSERT_TRUE(waitUntil([&] { return delegate->events.last().startsWith(QStringLiteral("report")); }));
    EXPECT_EQ(delegate->events.last(), QStringLiteral("report x-com.veltoworks.qstouch:///clear"));
}

TEST_F(EngineWebViewTest, IframeNavigationToTheKeyReportSchemeIsNotTheMainFrame)
{
    view->loadHTMLString(QStringLiteral("<p>Keys</p><iframe src='x-com.veltoworks.qstouch://keys/report'></iframe>"),
        QUrl(QStringLiteral("https://localhost/")));
    ASSERT_TRUE(waitUntil([&] { return delegate->events.contains(QStringLiteral("finish")); }));
    EXPECT_TRUE(
        delegate->events.contains(QStringLiteral("navigate x-com.veltoworks.qstouch://keys/report frame other")))
        << qPrintable(delegate->events.join(QLatin1Char('\n')));
    EXPECT_FALSE(delegate->events.contains(QStringLiteral("fail")));
}

TEST_F(EngineWebViewTest, PageOnAClosedPortFailsWithDomainCodeAndDescription)
{
    // A port that was just free and now has nobody listening.
    const int port = qstest::freeLoopbackPort();
    ASSERT_GT(port, 0);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(port));

    view->load(url);
    ASSERT_TRUE(waitUntil([&] { return delegate->events.contains(QStringLiteral("fail")); }));
    EXPECT_EQ(delegate->events, QStringList({QStringLiteral("start"), QStringLiteral("fail")}));
    EXPECT_EQ(delegate->error.domain(), QStringLiteral("WebEngine.Connection"));
    EXPECT_NE(delegate->error.code(), 0);
    EXPECT_FALSE(delegate->error.description().isEmpty());
    EXPECT_EQ(delegate->error.userInfo().value(ui::WebView::FailingURLKey).toUrl(), url);
    EXPECT_FALSE(view->isLoading());
}

TEST_F(EngineWebViewTest, SchemesChangedOnceTheEngineRunsAreReportedAndNotTaken)
{
    // A scheme the engine never learnt fails its page's navigation without asking the delegate: the change must be
    // loud, not silently kept as if it had been registered.
    const QStringList registered = ui::WebView::customSchemes();
    qstest::ExpectedAssertions reports;
    ui::WebView::setCustomSchemes(registered);
    EXPECT_EQ(reports.count(), 0) << "the same list again changes nothing";
    ui::WebView::setCustomSchemes(registered + QStringList {QStringLiteral("later")});
    EXPECT_EQ(reports.count(), 1);
    EXPECT_TRUE(platform::Assertion::lastMessage().endsWith(QStringLiteral("unknown to the engine: later)")))
        << qPrintable(platform::Assertion::lastMessage());
    EXPECT_EQ(ui::WebView::customSchemes().join(QLatin1Char(' ')), registered.join(QLatin1Char(' ')));
}

} // namespace
