// The in-app browser on the fake web view: loads, the spinner slot, the network counter, failures and Done.

#include "qstouch/Classes/Shell/DXWebViewController.h"

#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/FakeWebView.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/views/ActivityIndicator.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/Toolbar.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/WQActivityButton.h"
#include "tests/Common/Library/LogLines.h"

#include <gtest/gtest.h>

namespace {

using ui::testing::pumpMainQueue;

// kStart is the address a screen is given and kOther plays the link followed from it, so the
// address alone tells which load finished last.
const QUrl kStart(QStringLiteral("https://example.com/start"));
const QUrl kOther(QStringLiteral("https://example.com/other"));

// How a load ends when it is stopped or replaced by another. The tests pass it by hand after such
// a stop and expect no alert.
platform::Error cancelledLoad()
{
    return platform::Error(QStringLiteral("NSURLErrorDomain"), -999, QStringLiteral("cancelled"));
}

// Carries two texts: the description becomes the alert's title and the failure reason its message.
platform::Error offline()
{
    return platform::Error(QStringLiteral("NSURLErrorDomain"), -1009,
        QStringLiteral("The Internet connection appears to be offline."),
        {{platform::Error::FailureReasonKey, QStringLiteral("No network connection.")}});
}

// Each test starts with an empty root controller in a window and presents the browser over it. The
// fake web view reports nothing by itself: a test ends a load with finishLoad() or failLoad(),
// then reads the toolbar slot, the network indicator and the alerts. The session is declared
// first, so it is destroyed after the controllers shown in it.
class DXWebViewControllerTest : public ::testing::Test
{
protected:
    DXWebViewControllerTest()
    {
        m_root = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        m_session.window().setRootViewController(m_root);
        pumpMainQueue();
    }

    // As the top navigation shows a page on its own: the screen as root of a page sheet.
    std::shared_ptr<DXWebViewController> presentOnItsOwn(const QUrl &url = kStart)
    {
        auto web = std::make_shared<DXWebViewController>();
        // The address has to be set before presenting, because appearing is what starts the load.
        web->setLinkURL(url);
        // The member keeps the sheet, and through it the screen, alive after a dismissal. This
        // lets a test present the same screen again.
        m_sheet = std::make_shared<ui::NavigationController>(web);
        m_sheet->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::PageSheet);
        m_root->present(m_sheet, true);
        pumpMainQueue();
        return web;
    }

    // The cast is unchecked and relies on the screen's web view being the fake one.
    static ui::FakeWebView &fake(DXWebViewController &web) { return *static_cast<ui::FakeWebView *>(web.webView()); }

    // What the reload slot shows: "spinner" (and whether it spins) or the item's name.
    static QString reloadSlot(DXWebViewController &web)
    {
        // A spinner that stands idle in the slot gets its own answer, so a test expecting
        // "spinner" fails if the item was swapped in but not started.
        const ui::BarButtonItem item = web.leftToolbar()->items().at(DXWebViewController::kReloadSlot);
        if (item.customView() == web.spinner())
            return web.spinner()->indicator()->isAnimating() ? "spinner" : "still spinner";
        return ui::BarButtonItem::systemItemName(item.systemItem());
    }

    // The counter may set the indicator on a later turn.
    static bool networkActivity()
    {
        pumpMainQueue();
        return ui::Application::shared().isNetworkActivityIndicatorVisible();
    }

    ui::testing::Session m_session;
    std::shared_ptr<ui::NavigationController> m_root;
    std::shared_ptr<ui::NavigationController> m_sheet;
};

TEST_F(DXWebViewControllerTest, ALoadSpinsAndCountsUntilItFinishesWithThePageTitle)
{
    // titleResult is what the page's script answers. An empty string and an invalid value both
    // have to end as an empty title.
    struct Case
    {
        const char *name;
        QVariant titleResult;
        QString title;
    };
    const Case cases[] = {
        {"titled page", QStringLiteral("Example Domain"), "Example Domain"},
        {"page without a title element", QStringLiteral(""), ""},
        {"script answers nothing", QVariant(), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto web = presentOnItsOwn();
        ui::FakeWebView &view = fake(*web);
        ASSERT_EQ(view.loads().size(), 1);
        EXPECT_EQ(view.loads().first().url, kStart);
        EXPECT_TRUE(m_sheet->isToolbarHidden());
        EXPECT_EQ(reloadSlot(*web), "spinner");
        EXPECT_TRUE(networkActivity());
        EXPECT_EQ(
            web->navigationItem().rightBarButtonItems().first().systemItem(), ui::BarButtonItem::SystemItem::Done);
        EXPECT_EQ(web->navigationItem().leftBarButtonItems().first().customView(), web->leftToolbar());

        // The answer must be ready before the load finishes, since the screen asks for the title
        // at that point.
        view.setScriptResult("document.title", c.titleResult);
        view.finishLoad();
        pumpMainQueue();
        EXPECT_EQ(web->linkURL(), kStart);
        // Item 0 is back and item 1 is forward. After the first load there is no earlier page, so
        // back is disabled until the link has been followed.
        EXPECT_FALSE(web->leftToolbar()->items().at(0).isEnabled());
        // A followed link: the address kept is the one that finished loading last.
        view.simulateNavigation(kOther, ui::WebNavigationType::LinkClicked);
        view.finishLoad();
        pumpMainQueue();
        EXPECT_EQ(reloadSlot(*web), "refresh");
        EXPECT_FALSE(networkActivity());
        EXPECT_EQ(web->navigationItem().title(), c.title);
        EXPECT_EQ(web->linkURL(), kOther);
        EXPECT_TRUE(web->leftToolbar()->items().at(0).isEnabled()); // back to kStart
        EXPECT_FALSE(web->leftToolbar()->items().at(1).isEnabled());
        EXPECT_EQ(ui::testing::topAlertTitle(), "");

        // Closes the sheet so that the next case presents over the bare root again.
        m_root->dismiss(false);
        pumpMainQueue();
    }
}

TEST_F(DXWebViewControllerTest, BackForwardAndReloadDriveTheWebView)
{
    auto web = presentOnItsOwn();
    ui::FakeWebView &view = fake(*web);
    view.finishLoad();
    view.simulateNavigation(kOther, ui::WebNavigationType::LinkClicked);
    view.finishLoad();
    pumpMainQueue();

    // The history is kStart, then kOther. Going back makes kStart current and enables forward, and
    // going forward returns to kOther.
    ASSERT_TRUE(web->leftToolbar()->items().at(0).trigger());
    EXPECT_EQ(view.currentURL(), kStart);
    view.finishLoad();
    pumpMainQueue();
    EXPECT_FALSE(web->leftToolbar()->items().at(0).isEnabled());
    EXPECT_TRUE(web->leftToolbar()->items().at(1).isEnabled());

    ASSERT_TRUE(web->leftToolbar()->items().at(1).trigger());
    EXPECT_EQ(view.currentURL(), kOther);
    view.finishLoad();
    // The slot holds the refresh item again once the load has finished, which is why the load is
    // ended just before. Triggering it starts a load and puts the spinner back.
    ASSERT_TRUE(web->leftToolbar()->items().at(DXWebViewController::kReloadSlot).trigger());
    EXPECT_TRUE(view.isLoading());
    EXPECT_EQ(reloadSlot(*web), "spinner");
    view.finishLoad();
}

TEST_F(DXWebViewControllerTest, AFollowedLinkCancelsTheFirstLoadSilentlyAndSpinsAgain)
{
    auto web = presentOnItsOwn();
    ui::FakeWebView &view = fake(*web);
    // As the engine reports it: the cancelled load fails before the new one starts.
    view.failLoad(cancelledLoad());
    view.simulateNavigation(kOther, ui::WebNavigationType::LinkClicked);
    pumpMainQueue();
    EXPECT_EQ(ui::testing::topAlertTitle(), "");
    EXPECT_EQ(reloadSlot(*web), "spinner");
    // The cancelled load gives back its activity and the new one takes its own, so the count goes
    // 1, 0, 1. Finishing then brings it to 0, and a missed step would leave the indicator on.
    EXPECT_TRUE(networkActivity());

    view.finishLoad();
    pumpMainQueue();
    EXPECT_FALSE(networkActivity());
    EXPECT_EQ(reloadSlot(*web), "refresh");
}

TEST_F(DXWebViewControllerTest, ANetworkErrorShowsOneAlertAndLeavesReload)
{
    auto web = presentOnItsOwn();
    fake(*web).failLoad(offline());
    pumpMainQueue();
    EXPECT_EQ(ui::testing::topAlertTitle(), "The Internet connection appears to be offline.");
    EXPECT_EQ(ui::testing::topAlertButtons(), QStringList {"OK"});
    EXPECT_EQ(reloadSlot(*web), "refresh");
    EXPECT_FALSE(networkActivity());
    EXPECT_TRUE(ui::testing::answerAlert("OK"));
    // Answering once leaves nothing underneath, so the failure produced a single alert.
    EXPECT_EQ(ui::testing::topAlertTitle(), "");

    // The registry shows it when the owner routes alerts there.
    QList<std::shared_ptr<ui::AlertView>> routed;
    // With a presenter set, the screen hands the alert over and does not show it itself. The empty
    // top alert at the end confirms that.
    web->setAlertPresenter([&](const std::shared_ptr<ui::AlertView> &alert) { routed.append(alert); });
    fake(*web).reload();
    fake(*web).failLoad(offline());
    ASSERT_EQ(routed.size(), 1);
    EXPECT_EQ(routed.first()->title(), "The Internet connection appears to be offline.");
    EXPECT_EQ(routed.first()->message(), "No network connection.");
    EXPECT_EQ(ui::testing::topAlertTitle(), "");
}

TEST_F(DXWebViewControllerTest, LeavingOrMemoryPressureStopsALoad)
{
    auto web = presentOnItsOwn();
    // The guarded pointer becomes null if the view is destroyed, so it can be held across the
    // dismissals below.
    QPointer<ui::FakeWebView> view = &fake(*web);
    qstest::startCapturingLog();
    web->didReceiveMemoryWarning();
    qstest::stopCapturingLog();
    EXPECT_FALSE(view->isLoading());
    // Taken, so the line does not reach the next test that reads the log.
    EXPECT_TRUE(qstest::takeLogLines().contains("Stopped loading webView due to memory pressure"));
    view->failLoad(cancelledLoad());

    // Each appearance loads the address again; leaving stops it, and the cancellation that follows is silent.
    m_root->dismiss(false);
    pumpMainQueue();
    // This is the same sheet with the same screen inside, so the new load is its second: one from
    // the first appearance and one from this.
    m_root->present(m_sheet, false);
    pumpMainQueue();
    EXPECT_EQ(view->loads().size(), 2);
    EXPECT_TRUE(view->isLoading());
    m_root->dismiss(false);
    pumpMainQueue();
    EXPECT_FALSE(view->isLoading());
    view->failLoad(cancelledLoad());
    pumpMainQueue();
    EXPECT_EQ(ui::testing::topAlertTitle(), "");
    EXPECT_FALSE(networkActivity());
}

// A load the screen never hears the end of (the screen goes first) must not leave the indicator on.
TEST_F(DXWebViewControllerTest, AScreenReleasedMidLoadGivesBackItsActivity)
{
    auto web = presentOnItsOwn();
    ASSERT_TRUE(fake(*web).isLoading());
    EXPECT_TRUE(networkActivity());
    // Dismissing does not destroy the screen, because the sheet and the local pointer both still
    // hold it. Both are released next, and no finish or failure is reported in between.
    m_root->dismiss(false);
    pumpMainQueue();
    m_sheet.reset();
    web.reset();
    EXPECT_FALSE(networkActivity());
}

TEST_F(DXWebViewControllerTest, DonePopsWhenPushedAndOtherwiseClosesTheSheetThroughItsOwner)
{
    // Pushed over the settings sheet: back to the settings page.
    {
        auto settings = std::make_shared<ui::ViewController>();
        settings->setTitle("Settings");
        auto sheet = std::make_shared<ui::NavigationController>(settings);
        m_root->present(sheet, false);
        pumpMainQueue();
        auto web = std::make_shared<DXWebViewController>();
        web->setLinkURL(kStart);
        // In this mode Done pops the screen from its stack, and the dismiss handler set below must
        // stay unused.
        web->setPopVsDismissOnDone(true);
        bool ownerCalled = false;
        web->setDismissHandler([&](DXWebViewController &) { ownerCalled = true; });
        sheet->push(web, true);
        pumpMainQueue();
        fake(*web).finishLoad();
        ASSERT_TRUE(ui::testing::tapBarButton("done"));
        pumpMainQueue();
        EXPECT_EQ(ui::testing::navigationStack(*sheet), QList<ui::ViewController *> {settings.get()});
        EXPECT_FALSE(ownerCalled);
        // The count includes the root: two means the settings sheet is still open, and one in the
        // later blocks means that just the root is left.
        EXPECT_EQ(ui::testing::presentedStack().size(), 2);
        m_root->dismiss(false);
        pumpMainQueue();
    }
    // On its own with the owner's hook: the owner closes it (and forgets it).
    {
        auto web = presentOnItsOwn();
        fake(*web).finishLoad();
        DXWebViewController *closedBy = nullptr;
        // The handler replaces the screen's own dismissal, so it has to close the sheet itself. It
        // also records which screen called it.
        web->setDismissHandler([&](DXWebViewController &controller) {
            closedBy = &controller;
            controller.navigationController()->dismiss(true);
        });
        ASSERT_TRUE(ui::testing::tapBarButton("done"));
        pumpMainQueue();
        EXPECT_EQ(closedBy, web.get());
        EXPECT_EQ(ui::testing::presentedStack().size(), 1);
    }
    // Without an owner: the sheet dismisses itself.
    {
        // The returned pointer lasts for this statement alone; the sheet keeps the screen alive
        // for the tap on Done.
        fake(*presentOnItsOwn()).finishLoad();
        ASSERT_TRUE(ui::testing::tapBarButton("done"));
        pumpMainQueue();
        EXPECT_EQ(ui::testing::presentedStack().size(), 1);
    }
}

} // namespace
