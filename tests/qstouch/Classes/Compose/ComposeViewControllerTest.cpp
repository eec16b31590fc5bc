// The compose screen records itself as the start location when it shows, and its own way back to the groups
// records the group list.

#include "qstouch/Classes/Compose/ComposeViewController.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLQSNavigationController.h"
#include "tests/Common/Storage/StoreTestSupport.h"

#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Window.h"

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

} // namespace
