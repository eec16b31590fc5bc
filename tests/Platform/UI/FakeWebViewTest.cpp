/*
 * Checks the fake web view that takes the place of a real one while a test session is alive. The
 * test drives it by hand: a load stays open until it is told to finish, a navigation can be
 * simulated, and script answers are set beforehand. A recording delegate shows which callbacks
 * arrive and refuses one URL scheme.
 */
#include "Platform/UI/Testing/FakeWebView.h"

#include "Platform/UI/Testing/Session.h"

#include <gtest/gtest.h>

using ui::FakeWebView;
using ui::WebNavigationType;

namespace {

class RefusingDelegate : public ui::WebViewDelegate
{
public:
    QStringList events;
    bool shouldStartLoad(ui::WebView &, const QUrl &url, bool mainFrame, WebNavigationType) override
    {
        events.append(QStringLiteral("should %1 %2").arg(url.toString()).arg(mainFrame));
        // Refusing this scheme lets a page's form submission be caught as a message instead of
        // being loaded.
        return url.scheme() != QLatin1String("fillwindow");
    }
    void didStartLoad(ui::WebView &) override { events.append(QStringLiteral("start")); }
    void didFinishLoad(ui::WebView &) override { events.append(QStringLiteral("finish")); }
    void didFailLoad(ui::WebView &, const platform::Error &error) override
    {
        events.append(QStringLiteral("fail %1").arg(error.code()));
    }
};

TEST(FakeWebViewTest, SessionMakesFakesThatRecordLoadsAndAnswerScriptsLater)
{
    ui::testing::Session session;
    std::unique_ptr<ui::WebView> view(ui::WebView::create());
    // The factory returns the general type, so the cast both proves that a fake was made and gives
    // access to its test controls.
    auto *fake = dynamic_cast<FakeWebView *>(view.get());
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(FakeWebView::instances(), QList<FakeWebView *>({fake}));
    const auto delegate = std::make_shared<RefusingDelegate>();
    view->setDelegate(delegate);

    view->loadHTMLString(QStringLiteral("<form>"), QUrl(QStringLiteral("https://localhost/")));
    EXPECT_TRUE(view->isLoading());
    // Nothing ends the load by itself; until this call the view reports that it is loading.
    fake->finishLoad();
    // The delegate is asked and refuses, so the result is false. Afterwards the address, the
    // loading flag and the list of loads are as before, and no start event follows the question.
    EXPECT_FALSE(
        fake->simulateNavigation(QUrl(QStringLiteral("fillwindow://filled/?a=1")), WebNavigationType::FormSubmitted));
    EXPECT_EQ(view->currentURL(), QUrl(QStringLiteral("https://localhost/")));
    EXPECT_FALSE(view->isLoading());
    ASSERT_EQ(fake->loads().size(), 1);
    EXPECT_EQ(fake->loads().constFirst().html, QStringLiteral("<form>"));
    EXPECT_EQ(delegate->events,
        QStringList({QStringLiteral("should https://localhost/ 1"), QStringLiteral("start"), QStringLiteral("finish"),
            QStringLiteral("should fillwindow://filled/?a=1 1")}));

    fake->setScriptResult(QStringLiteral("document.title"), QStringLiteral("Form"));
    QVariant title;
    view->evaluateJavaScript(QStringLiteral("document.title"), [&](const QVariant &result) { title = result; });
    // The answer comes through the main queue, not from inside the call, so the variable is still
    // invalid here.
    EXPECT_FALSE(title.isValid());
    ui::testing::pumpMainQueue();
    EXPECT_EQ(title, QVariant(QStringLiteral("Form")));
    EXPECT_EQ(fake->scripts(), QStringList({QStringLiteral("document.title")}));
}

} // namespace
