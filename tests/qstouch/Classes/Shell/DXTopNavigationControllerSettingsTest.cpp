// The settings presentation: the tablet sheet (wrench menu beside one page, chosen by tag and remembered) and the
// phone's full-screen settings, memory warnings, and a picture of the sheet.

#include "qstouch/Classes/Shell/DXTopNavigationController.h"

#include "qstouch/Classes/Settings/DXSettingsAbout.h"
#include "qstouch/Classes/Settings/DXSettingsList.h"
#include "qstouch/Classes/Settings/DXSettingsViewController.h"
#include "qstouch/Classes/Settings/VLQSWrenchViewController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/VLQSModalSplitViewController.h"
#include "qstouch/Classes/Shell/VLQSNavigationController.h"
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

#include "Platform/Foundation/System/Assertion.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "tests/Common/Storage/StoreTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Idiom = platform::Device::InterfaceIdiom;
using ui::testing::pumpMainQueue;

// Holds one session and one top navigation controller, built by start() for the idiom a test asks
// for. A test calls a show method, lets the main queue run so the presentation can settle, then
// reads the sheet, the wrench menu's selected tag and the page in the detail pane. The phone's
// VLQSNavigationController is kept through the same base pointer, so both idioms are driven by the
// same calls.
class DXTopNavigationControllerSettingsTest : public ::testing::Test
{
protected:
    void start(Idiom idiom)
    {
        m_session = std::make_unique<ui::testing::Session>(idiom);
        if (idiom == Idiom::Tablet)
            m_top = std::make_shared<DXTopNavigationController>(nullptr, std::make_shared<ui::SplitViewController>());
        else
            m_top = std::make_shared<VLQSNavigationController>(std::make_shared<ui::ViewController>());
        m_session->window().setRootViewController(m_top);
        // The tablet's split view is created without panes, and this call fills both halves. It
        // comes after the controller has become the window's root.
        if (idiom == Idiom::Tablet)
            m_top->showSnippets(nullptr);
        pumpMainQueue();
    }

    // PhoneSettingsByTag also calls this by hand at the end of a round, so it has to work when the
    // pointers are already empty. The popover manager's static state goes first, and the
    // controllers go before the session they were shown in.
    void TearDown() override
    {
        VLPopoverAndSheetManager::resetForTesting();
        m_top.reset();
        m_session.reset();
        // The tablet's group list loads the library: its watch on the files ends with the test.
        qstest::resetStore();
        platform::Assertion::resetForTesting();
    }

    // Call this after settings have been opened, as the container is dereferenced directly. The
    // raw pointer does not keep the page alive.
    ui::ViewController *detail() { return m_top->iPadModalSplitCtrlr()->detailViewController().get(); }
    QString selectedTag() { return m_top->wrenchViewCtrlr()->selectedRowTagOrNil(); }

    std::unique_ptr<ui::testing::Session> m_session;
    std::shared_ptr<DXTopNavigationController> m_top;
};

TEST_F(DXTopNavigationControllerSettingsTest, TabletSheetOpensOnGeneralAndReopensOnTheLastPage)
{
    start(Idiom::Tablet);
    m_top->showSettings(nullptr);
    pumpMainQueue();
    // Holding the first sheet keeps its address taken, so the later check that reopening made
    // another sheet compares two living objects.
    const std::shared_ptr<ui::NavigationController> sheet = m_top->iPadModalNavCtrlr();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(m_top->presentedViewController(), sheet.get());
    EXPECT_EQ(sheet->modalPresentationStyle(), ui::ViewController::ModalPresentationStyle::FormSheet);
    EXPECT_EQ(sheet->topViewController(), m_top->iPadModalSplitCtrlr().get());
    EXPECT_EQ(sheet->view()->size(), QSize(641, 640));
    EXPECT_EQ(m_top->iPadModalSplitCtrlr()->masterViewController(), m_top->wrenchViewCtrlr());
    EXPECT_NE(dynamic_cast<DXSettingsViewController *>(detail()), nullptr);
    EXPECT_EQ(selectedTag(), "General");
    if (qEnvironmentVariableIsSet("QS_SCREENSHOT_DIR")) {
        EXPECT_TRUE(ui::testing::saveScreenshot("settings-sheet.png"));
    }

    // The Sync row, Done, and the settings button again.
    ASSERT_TRUE(ui::testing::tapRowTitled(*m_top->wrenchViewCtrlr()->tableView(), "Sync"));
    pumpMainQueue();
    // Just the address is kept, for comparison. The Sync page has to outlive the sheet it was
    // shown in for the check after reopening to match.
    const ui::ViewController *sync = detail();
    EXPECT_NE(dynamic_cast<const VLQSSyncViewController *>(sync), nullptr);
    ASSERT_TRUE(ui::testing::tapBarButton("done"));
    pumpMainQueue();
    // Two things end with Done: the presentation and the controller's own reference to the sheet.
    // That reference decides whether the next settings call presents a sheet or swaps a page.
    EXPECT_EQ(m_top->iPadModalNavCtrlr(), nullptr);
    EXPECT_EQ(m_top->presentedViewController(), nullptr);

    ASSERT_TRUE(ui::testing::tapBarButton("Settings"));
    pumpMainQueue();
    ASSERT_NE(m_top->iPadModalNavCtrlr(), nullptr);
    // The navigation controller is new while the page inside is the old one: General, then Sync,
    // then Done, then reopening gives Sync again with its row selected.
    EXPECT_NE(m_top->iPadModalNavCtrlr(), sheet);
    EXPECT_EQ(detail(), sync) << "the same sync page";
    EXPECT_EQ(selectedTag(), "Sync");
    EXPECT_EQ(m_top->iPadModalNavCtrlr()->view()->size(), QSize(641, 640));
}

TEST_F(DXTopNavigationControllerSettingsTest, TabletPagesSwapInTheOpenSheet)
{
    start(Idiom::Tablet);
    m_top->showSpecificSettings("General");
    pumpMainQueue();
    const std::shared_ptr<ui::NavigationController> sheet = m_top->iPadModalNavCtrlr();

    m_top->showSpecificSettings("Sync");
    pumpMainQueue();
    EXPECT_EQ(m_top->iPadModalNavCtrlr(), sheet) << "nothing new is presented";
    EXPECT_NE(dynamic_cast<VLQSSyncViewController *>(detail()), nullptr);
    EXPECT_EQ(selectedTag(), "Sync");

    // The sort list is made afresh each time.
    m_top->showSnippetSortSetting(nullptr);
    auto *first = dynamic_cast<DXSettingsList *>(detail());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->title(), "Settings - Sort Snippets");
    EXPECT_EQ(first->pref(), "SortSnippets");
    EXPECT_EQ(first->values(), DXSettingsViewController::sortOrderNames());
    m_top->showSnippetSortSetting(nullptr);
    EXPECT_NE(detail(), first);
    // Four pages have passed through the pane by now (General, Sync and two sort lists). The
    // children are still two, the wrench menu and the current page, so a replaced page is also
    // removed as a child.
    EXPECT_EQ(m_top->iPadModalSplitCtrlr()->childViewControllers().size(), 2);

    // A matching page stays; an unknown tag changes nothing.
    const ui::ViewController *list = detail();
    m_top->ensureDetailMatches("SortSnippets");
    m_top->ensureDetailMatches("Unknown");
    EXPECT_EQ(detail(), list);
    // The row's title and its tag differ: "About Quillspinner" selects "AboutQS". The page swaps
    // during the tap itself, so no queue turn is needed before the checks.
    ASSERT_TRUE(ui::testing::tapRowTitled(*m_top->wrenchViewCtrlr()->tableView(), "About Quillspinner"));
    EXPECT_NE(dynamic_cast<DXSettingsAbout *>(detail()), nullptr);
    EXPECT_EQ(selectedTag(), "AboutQS");
}

TEST_F(DXTopNavigationControllerSettingsTest, MemoryWarningsKeepAnOpenSheetAndDropAClosedOne)
{
    start(Idiom::Tablet);
    m_top->showSettings(nullptr);
    pumpMainQueue();
    // Strong references keep the old container and menu alive, so the inequality checks below
    // cannot be confused by a new object at a reused address.
    const auto container = m_top->iPadModalSplitCtrlr();
    const auto wrench = m_top->wrenchViewCtrlr();
    m_top->didReceiveMemoryWarning();
    EXPECT_EQ(m_top->iPadModalSplitCtrlr(), container);
    EXPECT_EQ(m_top->wrenchViewCtrlr(), wrench);

    m_top->dismissIPadModalView(nullptr);
    pumpMainQueue();
    // With the sheet closed this warning lets go of the container and the menu. The next opening
    // builds both again, and a new menu starts on General.
    m_top->didReceiveMemoryWarning();
    m_top->showSettings(nullptr);
    pumpMainQueue();
    EXPECT_NE(m_top->iPadModalSplitCtrlr(), container);
    EXPECT_NE(m_top->wrenchViewCtrlr(), wrench);
    EXPECT_EQ(selectedTag(), "General");
}

TEST_F(DXTopNavigationControllerSettingsTest, PhoneSettingsByTag)
{
    // An empty tag and "General" both stop at the root screen, while "SortSnippets" adds its list
    // on top. The two tags the phone rejects differ: "AboutQS" asserts and presents nothing,
    // "Sync" asserts but still leaves Settings open.
    const struct
    {
        QString tag;
        QStringList titles; // the presented stack, bottom first; none when nothing is presented
        QString assertion;
    } cases[] = {
        {QString(), {"Settings"}, {}},
        {"General", {"Settings"}, {}},
        {"SortSnippets", {"Settings", "Sort Snippets"}, {}},
        {"AboutQS", {}, "About comes from the wrench view only on iPhone"},
        {"Sync", {"Settings"}, "Invalid tag: Sync"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag.toStdString());
        start(Idiom::Phone);
        m_top->showSpecificSettings(c.tag);
        pumpMainQueue();
        QStringList titles;
        // Casting a null pointer gives null, so when nothing is presented the title list stays
        // empty, as the "AboutQS" row expects.
        auto *presented = dynamic_cast<ui::NavigationController *>(m_top->presentedViewController());
        if (presented) {
            EXPECT_EQ(presented->modalPresentationStyle(), ui::ViewController::ModalPresentationStyle::FullScreen);
            for (const auto &screen : presented->viewControllers())
                titles.append(screen->title());
        }
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(m_top->iPadModalNavCtrlr(), nullptr);
        EXPECT_EQ(platform::Assertion::lastMessage(), c.assertion);
        // Ends the round by hand, because the last assertion message would otherwise carry over
        // into the next row's comparison. The test framework calls it once more after the last
        // row.
        TearDown();
    }
}

} // namespace
