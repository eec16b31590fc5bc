/*
 * Puts a search bar in the header of a table inside a navigation controller and follows a search
 * from activation to dismissal. The fixture's build() wires the pieces together; a test then
 * starts the search by clicking the field or by setActive(), and ends it by Cancel, by
 * setActive(false) or by a click on the cover. One recorder serves as both results updater and
 * delegate, so text updates and presentation callbacks land in a single list whose order can be
 * compared. The main queue is pumped after most steps, before their results are read.
 */
#include "Platform/UI/presentation/SearchController.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/views/SearchBar.h"

#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using ui::SearchController;
using ui::testing::pumpMainQueue;

namespace {

class ListController : public ui::ViewController
{
public:
    void viewDidLoad() override
    {
        auto *layout = new QVBoxLayout(view());
        layout->setContentsMargins(0, 0, 0, 0);
        // The table is made when the view loads, so the pointer stays null until the controller
        // has been put on screen.
        table = new ui::TableView;
        layout->addWidget(table);
    }
    ui::TableView *table = nullptr;
};

class Recorder : public ui::SearchResultsUpdating, public ui::SearchControllerDelegate
{
public:
    void updateSearchResults(SearchController &controller) override
    {
        // Text and state go into one string, so comparing the list also proves what the bar held
        // and whether the search was active at the moment of each update.
        calls << QStringLiteral("update '%1' %2")
                     .arg(controller.searchBar()->text(), controller.isActive() ? "active" : "inactive");
    }
    void willPresent(SearchController &) override { calls << QStringLiteral("willPresent"); }
    void didPresent(SearchController &) override { calls << QStringLiteral("didPresent"); }
    void willDismiss(SearchController &) override { calls << QStringLiteral("willDismiss"); }
    void didDismiss(SearchController &) override { calls << QStringLiteral("didDismiss"); }

    QStringList calls;
};

class ResultsController : public ui::ViewController
{
public:
    void viewWillAppear(bool) override { calls << QStringLiteral("results willAppear"); }
    void viewDidAppear(bool) override { calls << QStringLiteral("results didAppear"); }
    void viewWillDisappear(bool) override { calls << QStringLiteral("results willDisappear"); }
    void viewDidDisappear(bool) override { calls << QStringLiteral("results didDisappear"); }
    QStringList calls;
};

class SearchControllerTest : public ::testing::Test
{
protected:
    void build(std::shared_ptr<ui::ViewController> results)
    {
        search = std::make_unique<SearchController>(std::move(results));
        search->setResultsUpdater(recorder);
        search->setDelegate(recorder);
        // The order matters: the root controller is set and the queue pumped first, because
        // list->table is dereferenced below and exists only after viewDidLoad() has run.
        session.window().setRootViewController(navigation);
        pumpMainQueue();
        list->table->setTableHeaderView(search->searchBar());
        pumpMainQueue();
    }
    void clickField()
    {
        QTest::mouseClick(search->searchBar()->textField(), Qt::LeftButton);
        pumpMainQueue();
    }

    ui::testing::Session session;
    std::shared_ptr<ListController> list = std::make_shared<ListController>();
    std::shared_ptr<ui::NavigationController> navigation = std::make_shared<ui::NavigationController>(list);
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<SearchController> search;
};

TEST_F(SearchControllerTest, FocusTypingAndCancelMakeOnePresentationWithAnUpdateForEveryChange)
{
    build(nullptr);
    clickField();
    EXPECT_TRUE(search->isActive());
    EXPECT_TRUE(search->searchBar()->cancelButton()->isVisible());
    EXPECT_TRUE(navigation->isNavigationBarHidden());
    ui::testing::typeText(QStringLiteral("ab"));
    QTest::mouseClick(search->searchBar()->cancelButton(), Qt::LeftButton);
    pumpMainQueue();

    // The click on the field gives the first three entries, and the letters a and b give one
    // update each. Cancel first empties the text while the search is still active, then dismisses,
    // which brings a last update marked inactive between willDismiss and didDismiss.
    EXPECT_EQ(recorder->calls,
        QStringList({"willPresent", "update '' active", "didPresent", "update 'a' active", "update 'ab' active",
            "update '' active", "willDismiss", "update '' inactive", "didDismiss"}));
    EXPECT_FALSE(search->isActive());
    EXPECT_FALSE(navigation->isNavigationBarHidden());
    EXPECT_FALSE(search->searchBar()->cancelButton()->isVisible());
    EXPECT_EQ(search->coverView(), nullptr);
}

TEST_F(SearchControllerTest, TheResultsControllerCoversTheTableBelowTheBarWhileActive)
{
    auto results = std::make_shared<ResultsController>();
    build(results);
    // The navigation bar is kept in this test, so activation must leave it visible; the first test
    // checks the default, where it hides.
    search->setHidesNavigationBar(false);
    search->setActive(true);
    pumpMainQueue();

    ui::TableView *table = list->table;
    ASSERT_EQ(search->coverView(), results->view());
    EXPECT_EQ(results->view()->parentWidget(), table);
    EXPECT_TRUE(results->view()->isVisible());
    // The bar's lower edge is converted to the table's coordinates, because the cover is a child
    // of the table. The cover must start at that edge and fill the remaining height.
    const int barBottom = search->searchBar()->mapTo(table, QPoint(0, search->searchBar()->height())).y();
    EXPECT_EQ(results->view()->geometry(), QRect(0, barBottom, table->width(), table->height() - barBottom));
    EXPECT_FALSE(navigation->isNavigationBarHidden());

    search->setActive(false);
    pumpMainQueue();
    EXPECT_FALSE(results->view()->isVisible());
    // The results view is detached as well as hidden, so the table no longer has it as a child
    // once the search ends.
    EXPECT_EQ(results->view()->parentWidget(), nullptr);
    EXPECT_EQ(results->calls,
        QStringList({"results willAppear", "results didAppear", "results willDisappear", "results didDisappear"}));
}

TEST_F(SearchControllerTest, WithoutResultsTheTableDimsAndAClickThereEndsTheSearch)
{
    build(nullptr);
    clickField();
    // With no results controller the search still supplies a cover of its own, which takes the
    // click that ends it.
    QWidget *dimming = search->coverView();
    ASSERT_NE(dimming, nullptr);
    EXPECT_TRUE(dimming->isVisible());

    QTest::mouseClick(dimming, Qt::LeftButton);
    pumpMainQueue();
    EXPECT_FALSE(search->isActive());
    EXPECT_EQ(search->coverView(), nullptr);

    // With dimming off and no results controller there is nothing to lay over the table, so an
    // active search has no cover.
    search->setDimsBackground(false);
    search->setActive(true);
    EXPECT_EQ(search->coverView(), nullptr);
}

} // namespace
