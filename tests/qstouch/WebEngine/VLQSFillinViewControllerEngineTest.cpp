// The fill-in screen in the real browser engine: the form filled and sent with the keys a user presses, and links
// that must not navigate.

#include "tests/qstouch/Classes/Expansion/FillinStage.h"
#include "tests/qstouch/WebEngine/EngineWaits.h"

#include "qstouch/Classes/Settings/VLQSDownloadGroupViewController.h"

#include "Platform/UI/kernel/KeyCommand.h"
#include "Platform/UI/web/WebView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {

using qstest::FillinStage;

using qstest::engine::evaluate;
using qstest::engine::waitUntil;

class VLQSFillinViewControllerEngineTest : public ::testing::Test
{
protected:
    // The form for `text` shown for another application, its first field holding the caret.
    std::shared_ptr<VLQSFillinViewController> show(FillinStage &stage, const QString &text)
    {
        // The session puts in the fake; these tests want the engine.
        ui::WebView::setFactory({});
        stage.request({{QStringLiteral("snipUID"), stage.install({text}).first()},
            {QStringLiteral("abrv"), QStringLiteral("fx1")}, {QStringLiteral("x-source"), QStringLiteral("Other")}});
        VLQSFillinViewController *screen = FillinStage::screen();
        if (!screen || !screen->webView()) {
            ADD_FAILURE() << qPrintable(ui::WebView::engineLoadError().description());
            return nullptr;
        }
        qstest::engine::waitForFormFocus(*screen->webView());
        return std::static_pointer_cast<VLQSFillinViewController>(screen->shared_from_this());
    }
};

TEST_F(VLQSFillinViewControllerEngineTest, CommandReturnSendsTheFilledFormAndTheValuesArriveLiterally)
{
    FillinStage stage;
    platform::Pasteboard::general().setItems({{{platform::Pasteboard::PlainTextType, QByteArray("a")}},
        {{platform::Pasteboard::PlainTextType, QByteArray("b")}}});
    const auto screen = show(stage, QStringLiteral("Dear %filltext:name=Name%,%|\nBye"));
    ASSERT_NE(screen, nullptr);
    evaluate(*screen->webView(),
        QStringLiteral("document.querySelector('[name=Name]').value = 'Ada \"\\\\ & </script> Lé + 😀'"));
    ui::testing::saveScreenshot(QStringLiteral("fillin-engine.png"));

    EXPECT_TRUE(ui::testing::pressKeyCommand(QStringLiteral("\r"), Qt::ControlModifier));
    ASSERT_TRUE(waitUntil([&] { return stage.outcomes.count() > 0; }));
    ui::testing::pumpMainQueue();
    ASSERT_EQ(stage.outcomes.successes.size(), 1);
    EXPECT_EQ(stage.outcomes.count(), 1);
    EXPECT_EQ(stage.outcomes.successes.first().result,
        (QVariantMap {
            {QStringLiteral("cursorPos"), QStringLiteral("4")}, {QStringLiteral("PbIndex"), QStringLiteral("2")}}));
    EXPECT_EQ(screen->outstandingFillIn()->plainText(), QStringLiteral("Dear Ada \"\\ & </script> Lé + 😀,\nBye"));
    EXPECT_TRUE(stage.stage.delegate->currentFillinUID().isEmpty());
}

TEST_F(VLQSFillinViewControllerEngineTest, EscapeInTheFieldCancelsAndLinksToWebPagesStay)
{
    FillinStage stage;
    const auto screen = show(stage, QStringLiteral("Hello %filltext:name=Who%"));
    ASSERT_NE(screen, nullptr);
    ui::WebView &view = *screen->webView();
    const QUrl before = view.currentURL();
    evaluate(view, QStringLiteral("location.href = 'http://127.0.0.1:9/away'; 1"));
    evaluate(view, QStringLiteral("location.href = 'https://127.0.0.1:9/away'; 1"));
    // A later script answers only once the page it ran in is still there.
    EXPECT_EQ(evaluate(view, QStringLiteral("document.forms.length")).toInt(), 1);
    EXPECT_EQ(view.currentURL(), before);
    EXPECT_EQ(stage.outcomes.count(), 0);

    EXPECT_TRUE(ui::testing::pressKeyCommand(ui::KeyCommand::kInputEscape, Qt::NoModifier));
    ui::testing::pumpMainQueue();
    ASSERT_EQ(stage.outcomes.successes.size(), 1);
    EXPECT_TRUE(stage.outcomes.successes.first().cancelled);
    EXPECT_EQ(FillinStage::screen(), nullptr);
    EXPECT_TRUE(stage.stage.delegate->currentFillinUID().isEmpty());
}

// A user who located a group on a web page (scripts off, a profile of its own) and then fills in a form, in one
// session: the form is still sent, also when the locating view started the engine.
TEST_F(VLQSFillinViewControllerEngineTest, TheFormIsSentAfterTheLocatingViewClosed)
{
    FillinStage stage(platform::Device::InterfaceIdiom::Phone);
    ui::WebView::setFactory({});
    auto locate = VLQSDownloadGroupViewController::downloadGroupViewControllerForData(
        QByteArray("<title>Groups</title><a href='/g.quillspinner'>Group</a>"), QStringLiteral("text/html"),
        QStringLiteral("utf-8"), QUrl(QStringLiteral("http://127.0.0.1:9/page.html")), nullptr);
    stage.stage.navigation->push(locate, false);
    ui::testing::pumpMainQueue();
    ASSERT_NE(locate->webView(), nullptr) << qPrintable(ui::WebView::engineLoadError().description());
    ASSERT_TRUE(waitUntil([&] {
        return evaluate(*locate->webView(), QStringLiteral("document.title"), true).toString()
            == QLatin1String("Groups");
    }));
    stage.stage.navigation->pop(false);
    ui::testing::pumpMainQueue();
    locate.reset();

    const auto screen = show(stage, QStringLiteral("Dear %filltext:name=Name%"));
    ASSERT_NE(screen, nullptr);
    evaluate(*screen->webView(), QStringLiteral("document.querySelector('[name=Name]').value = 'Ada'"));
    EXPECT_TRUE(ui::testing::pressKeyCommand(QStringLiteral("\r"), Qt::ControlModifier));
    ASSERT_TRUE(waitUntil([&] { return stage.outcomes.count() > 0; }));
    ui::testing::pumpMainQueue();
    ASSERT_EQ(stage.outcomes.errors.size(), 0) << qPrintable(stage.outcomes.errors.first().description());
    ASSERT_EQ(stage.outcomes.successes.size(), 1);
    EXPECT_EQ(screen->outstandingFillIn()->plainText(), QStringLiteral("Dear Ada"));
}

} // namespace
