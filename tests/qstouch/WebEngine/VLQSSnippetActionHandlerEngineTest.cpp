// Sharing a snippet with fill-in fields: the real form in the browser engine comes first, and the share sheet then
// carries what was filled in.

#include "tests/qstouch/Classes/Expansion/FillinStage.h"
#include "tests/qstouch/Classes/Expansion/ShareStage.h"
#include "tests/qstouch/WebEngine/EngineWaits.h"

#include "qstouch/Classes/Expansion/VLQSSnippetActionHandler.h"

#include "Platform/UI/kernel/KeyCommand.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/presentation/ActivitySheet.h"
#include "Platform/UI/web/WebView.h"

#include <gtest/gtest.h>

namespace {

using Handler = VLQSSnippetActionHandler;
using qstest::FillinStage;
using qstest::engine::evaluate;
using qstest::engine::waitUntil;

// Each test builds a FillinStage, calls share to open the form, then either sends it with sendForm
// or cancels it with Escape. The helpers rely on the process-wide current action handler and on
// whatever screen is showing, so a test drives one share at a time.
class VLQSSnippetActionHandlerEngineTest : public ::testing::Test
{
protected:
    ~VLQSSnippetActionHandlerEngineTest() override
    {
        // The test body's stage is already destroyed here, so blocks it left on the main queue run
        // before the handler is checked. A handler that outlived its form or sheet would fail the
        // test that left it.
        ui::testing::pumpMainQueue();
        EXPECT_EQ(Handler::currentActionHandler(), nullptr);
    }

    // Shares the snippet from the phone's top screen; answers the form once its field holds the caret.
    static VLQSFillinViewController *share(FillinStage &stage, const VLQSSnippet::Ptr &snippet)
    {
        // Set before showAsView, because the form must find the empty factory when its web view is
        // made.
        ui::WebView::setFactory({});
        auto *navigation = dynamic_cast<ui::NavigationController *>(stage.stage.navigation.get());
        Handler::snippetActionHandlerFor(snippet, navigation->topViewController()->shared_from_this())->showAsView();
        ui::testing::pumpMainQueue();
        EXPECT_EQ(qstest::shownShareSheet(), nullptr) << "the form comes first";
        VLQSFillinViewController *screen = FillinStage::screen();
        // A fatal gtest assertion cannot be used in a function that returns a value, so the
        // failure is added by hand with the engine's load error, and the null result stops the
        // caller at its own ASSERT_NE.
        if (!screen || !screen->webView()) {
            ADD_FAILURE() << qPrintable(ui::WebView::engineLoadError().description());
            return nullptr;
        }
        qstest::engine::waitForFormFocus(*screen->webView());
        return screen;
    }

    static VLQSSnippet::Ptr snippetFor(FillinStage &stage, const QString &text)
    {
        return VLQSSnippetsController::snippetsController()->snippetByUUID(stage.install({text}).first());
    }

    // Sends the form and waits for the sheet, which comes a moment after the form has gone.
    static std::shared_ptr<ui::ActivitySheet> sendForm(VLQSFillinViewController &screen, const QString &name)
    {
        // The name is pasted into a single-quoted script string, so it must hold no quote or
        // backslash. The selector matches the field that %filltext:name=Name% makes, so a snippet
        // passed here needs a field called Name.
        evaluate(*screen.webView(), QStringLiteral("document.querySelector('[name=Name]').value = '%1'").arg(name));
        EXPECT_TRUE(ui::testing::pressKeyCommand(QStringLiteral("\r"), Qt::ControlModifier));
        std::shared_ptr<ui::ActivitySheet> sheet;
        waitUntil([&] {
            // The sheet's delay runs on the test clock, so each poll moves that clock by 0.05 s;
            // waiting in real time alone would not bring the sheet. If none comes the result stays
            // null, which the callers assert on.
            ui::testing::advanceClock(0.05);
            sheet = qstest::shownShareSheet();
            return sheet != nullptr;
        });
        return sheet;
    }
};

TEST_F(VLQSSnippetActionHandlerEngineTest, TheSheetCarriesTheFilledTextAfterTheForm)
{
    FillinStage stage(platform::Device::InterfaceIdiom::Phone);
    VLQSFillinViewController *screen
        = share(stage, snippetFor(stage, QStringLiteral("Dear %filltext:name=Name%,\nBye")));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->formTitle(), QStringLiteral("Share fill-in: fx1"));
    ASSERT_NE(Handler::currentActionHandler(), nullptr);

    const auto sheet = sendForm(*screen, QStringLiteral("Ada"));
    ASSERT_NE(sheet, nullptr);
    // The form must be gone by the time the sheet is up, not merely covered by it.
    EXPECT_EQ(FillinStage::screen(), nullptr);
    sheet->perform(ui::kActivityCopy);
    ui::testing::pumpMainQueue();
    EXPECT_EQ(platform::Pasteboard::general().string(), QStringLiteral("Dear Ada,\nBye"));
}

TEST_F(VLQSSnippetActionHandlerEngineTest, AFormattedFillInSharesFormattedText)
{
    FillinStage stage(platform::Device::InterfaceIdiom::Phone);
    const QString text = QStringLiteral("Dear %filltext:name=Name%!");
    const auto snippet = snippetFor(stage, text);
    const platform::AttributedString formatted = qstest::boldText(text, 4);
    // Type and formatted text change in one exclusive block, so no other exclusive user of the
    // store finds a formatted snippet without its formatted text.
    VLQSSnippetsController::snippetsController()->exclusive([&] {
        snippet->setSnippetType(VLQSSnippet::FormattedText);
        snippet->setFormattedSnippetReplacement(formatted);
    });

    VLQSFillinViewController *screen = share(stage, snippet);
    ASSERT_NE(screen, nullptr);
    const auto sheet = sendForm(*screen, QStringLiteral("Ada"));
    ASSERT_NE(sheet, nullptr);
    sheet->perform(ui::kActivityCopy);
    ui::testing::pumpMainQueue();
    const platform::Pasteboard::Item item = platform::Pasteboard::general().item();
    EXPECT_EQ(item.value(platform::Pasteboard::PlainTextType).toString(), QStringLiteral("Dear Ada!"));
    EXPECT_TRUE(item.contains(platform::Pasteboard::FlatRtfdType));
    // Only the filled-in name is looked for, since the markup around it may vary.
    EXPECT_TRUE(item.value(platform::Pasteboard::HtmlType).toString().contains(QStringLiteral("Ada")));
}

TEST_F(VLQSSnippetActionHandlerEngineTest, ACancelledFormEndsTheActionAndANewShareStartsAtOnce)
{
    FillinStage stage(platform::Device::InterfaceIdiom::Phone);
    const auto snippet = snippetFor(stage, QStringLiteral("Hello %filltext:name=Name%"));
    ASSERT_NE(share(stage, snippet), nullptr);
    EXPECT_TRUE(ui::testing::pressKeyCommand(ui::KeyCommand::kInputEscape, Qt::NoModifier));
    ui::testing::pumpMainQueue();
    // Ten times the step sendForm polls with, so a sheet that was merely delayed would have time
    // to appear and fail the check below.
    ui::testing::advanceClock(0.5);
    EXPECT_EQ(FillinStage::screen(), nullptr);
    EXPECT_EQ(qstest::shownShareSheet(), nullptr);
    EXPECT_EQ(Handler::currentActionHandler(), nullptr);

    // No clock time passes between the checks and this second share, so a cancelled action that
    // still blocked new ones would show here.
    VLQSFillinViewController *again = share(stage, snippet);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(ui::testing::pressKeyCommand(ui::KeyCommand::kInputEscape, Qt::NoModifier));
    ui::testing::pumpMainQueue();
}

} // namespace
