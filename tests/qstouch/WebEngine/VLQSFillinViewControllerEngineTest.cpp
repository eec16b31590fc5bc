// The fill-in screen in the real browser engine: the form filled and sent with the keys a user presses, and links
// that must not navigate.

#include "tests/qstouch/Classes/Expansion/FillinStage.h"
#include "tests/qstouch/WebEngine/EngineWaits.h"

#include "Platform/UI/KeyCommand.h"
#include "Platform/UI/WebView.h"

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
    static void SetUpTestSuite()
    {
        ui::WebView::setCustomSchemes({QStringLiteral("fillwindow"), QStringLiteral("x-com.veltoworks.qstouch")});
    }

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

} // namespace
