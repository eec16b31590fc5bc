// The compose screen records itself as the start location when it shows, and its own way back to the groups
// records the group list. Fill-ins typed in it come back through fillinCompleted.

#include "qstouch/Classes/Compose/ComposeViewController.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLQSNavigationController.h"
#include "tests/Common/Storage/StoreTestSupport.h"

#include "Common/Library/VLQSSnippet.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"
#include "qstouch/SDK/VLQSDelegateController.h"
#include "tests/support/StoreLibrary.h"
#include "tests/tools/RequestRecorder.h"

#include <gtest/gtest.h>

namespace {

TEST(ComposeViewControllerTest, RecordsTheStartLocation)
{
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    ui::testing::Session session(platform::Device::InterfaceIdiom::Tablet);
    auto split = std::make_shared<ui::SplitViewController>();
    auto top = std::make_shared<DXTopNavigationController>(nullptr, split);
    session.window().setRootViewController(top);
    top->showNotes(nullptr);
    ui::testing::pumpMainQueue();
    auto *compose = dynamic_cast<ComposeViewController *>(split->viewControllers().constLast().get());
    ASSERT_NE(compose, nullptr);
    EXPECT_EQ(defaults.stringForKey("startLocation"), "ComposeView");

    compose->switchToGroups();
    ui::testing::pumpMainQueue();
    EXPECT_EQ(defaults.stringForKey("startLocation"), "GroupView");
    EXPECT_NE(dynamic_cast<VLQSNavigationController *>(split->viewControllers().constFirst().get()), nullptr);
    defaults.removeObjectForKey("startLocation");
    defaults.removeObjectForKey("iPadGroupsVsNotes");
    // The group list loaded the library: its watch on the files ends here, not while the process exits.
    qstest::resetStore();
}

TEST(ComposeViewControllerTest, FillinCompletedInsertsTheResultOnce)
{
    // The screen reads the settings, which a library brings.
    qstest::installLibrary(qstest::store(), {});
    ui::testing::Session session(platform::Device::InterfaceIdiom::Tablet);
    auto compose = std::make_shared<ComposeViewController>();
    session.window().setRootViewController(compose);
    ui::testing::pumpMainQueue();
    EXPECT_EQ(ComposeViewController::visibleComposeViewController().get(), compose.get());
    ui::TextView *view = compose->textView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(compose->identifierForTextArea(view), QStringLiteral("ComposeTextView"));
    EXPECT_EQ(compose->delegateController()->clientAppName(), QStringLiteral("com.veltoworks.qstouch.compose"));
    view->setText(QStringLiteral("Note: "));

    // The request goes to this application's own scheme, as from any host; a recorder stands in its place.
    qstest::RequestRecorder recorder;
    const auto expansion = VLQSExpansion::expansionWithSnippet(VLQSSnippet::create(), QStringLiteral("sig"));
    expansion->setFillTextID(QStringLiteral("ComposeTextView"));
    ASSERT_TRUE(compose->delegateController()->sendFillRequest(expansion, 6));
    ASSERT_EQ(recorder.requests.size(), 1);
    const QString success = qstest::RequestRecorder::queryValue(recorder.last(), QStringLiteral("x-success"));
    EXPECT_TRUE(success.startsWith(QStringLiteral("qstouch-xc://x-callback-url/VLQSfilled?"))) << success.toStdString();

    // The result travels on the fill pasteboard: the host is this application.
    ASSERT_TRUE(VLQSDelegateController::writeFillPBText(QStringLiteral("Jo"), std::nullopt, true));
    view->setSelectedRange({0, 0});
    compose->fillinCompleted(success + QStringLiteral("&cursorPos=0&selLen=0"));
    EXPECT_EQ(view->text(), QStringLiteral("Note: Jo"));
    EXPECT_EQ(view->selectedRange(), (platform::Range {8, 0}));
    EXPECT_TRUE(compose->isEditing());
    EXPECT_TRUE(compose->fillinJustFinished());
    compose->fillinCompleted(success + QStringLiteral("&cursorPos=0&selLen=0"));
    EXPECT_EQ(view->text(), QStringLiteral("Note: Jo"));
    qstest::resetStore();
}

} // namespace
