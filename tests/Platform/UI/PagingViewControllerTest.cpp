/*
 * Shows three logging pages in a paging controller and checks that scroll offset, page control and
 * page positions agree. The long test moves the position by code, wheel, click and window resize
 * in turn, and each step starts from the page the one before left. Pumping the main queue settles
 * layout, while advancing the test clock lets wheel settling and scroll animations finish. The
 * last test saves a picture and runs only on request.
 */
#include "Platform/UI/kernel/PagingViewController.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/views/PageControl.h"
#include "Platform/UI/views/ScrollView.h"
#include "RecordingController.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using ui::testing::advanceClock;
using ui::testing::pumpMainQueue;
using uitest::RecordingController;

namespace {

// Makes the pages in the constructor, where the log and the session already exist because members
// are built in the order they are declared.
class PagingViewControllerTest : public ::testing::Test
{
protected:
    PagingViewControllerTest()
    {
        QList<std::shared_ptr<ui::ViewController>> pages;
        for (const char *name : {"Welcome", "Groups", "Expand"}) {
            auto page = RecordingController::make(QString::fromLatin1(name), log);
            pages.append(page);
        }
        paging = std::make_shared<ui::PagingViewController>(pages);
        session.window().setRootViewController(paging);
        pumpMainQueue();
    }

    // Read anew at each call, so after a resize the expected offsets follow the new width.
    int pageWidth() { return paging->scrollView()->viewport()->width(); }

    // Before the session: the pages still log while the window closes.
    QStringList log;
    ui::testing::Session session;
    std::shared_ptr<ui::PagingViewController> paging;
};

TEST_F(PagingViewControllerTest, TheCurrentPageFollowsScrollingAndTheScrollFollowsThePageControl)
{
    ui::PageControl *control = paging->pageControl();
    EXPECT_EQ(control->numberOfPages(), 3);
    EXPECT_EQ(control->parentWidget(), paging->view());
    EXPECT_EQ(pageWidth(), session.window().width());
    // All three pages appear together with the controller, not one by one as they scroll into
    // view, and the will calls all come before the did calls.
    EXPECT_EQ(log.filter("Appear").join(", ").toStdString(),
        "Welcome willAppear, Groups willAppear, Expand willAppear, Welcome didAppear, Groups didAppear, Expand "
        "didAppear");

    // The control is set first, then the scroll view is brought to it without animation, so the
    // offset can be checked with no clock step. Page 2 starts at twice the page width.
    control->setCurrentPage(2);
    paging->scrollToCurrentPage(false);
    EXPECT_EQ(paging->scrollView()->contentOffset(), QPoint(2 * pageWidth(), 0));
    EXPECT_EQ(paging->pages().at(2)->view()->geometry().topLeft(), QPoint(2 * pageWidth(), 0));

    // The wheel back by a bit more than half a page settles on the middle page.
    QWidget *viewport = paging->scrollView()->viewport();
    // Notches are sent until the offset falls from 2.0 to at most 1.4 page widths. The limit of 40
    // ends the loop if the wheel has no effect.
    for (int step = 0; step < 40 && paging->scrollView()->contentOffset().x() > int(1.4 * pageWidth()); ++step) {
        QWheelEvent wheel(QPointF(200, 150), viewport->mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(120, 0),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
    // Between 0.5 and 1.5 page widths the nearest page is page 1; outside that range the settling
    // checked below would lead elsewhere.
    ASSERT_LT(paging->scrollView()->contentOffset().x(), int(1.5 * pageWidth()));
    ASSERT_GT(paging->scrollView()->contentOffset().x(), int(0.5 * pageWidth()));
    EXPECT_EQ(control->currentPage(), 2) << "not while it moves";
    // Waits out the pause after the last wheel event and then the animation to the page; the extra
    // 0.05 covers a last tick that falls slightly late.
    advanceClock(ui::ScrollView::kWheelSettleTime + ui::ScrollView::kScrollAnimationDuration + 0.05);
    EXPECT_EQ(paging->scrollView()->contentOffset(), QPoint(pageWidth(), 0));
    EXPECT_EQ(control->currentPage(), 1);

    // A click left of the current dot goes back a page.
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(8, control->height() / 2));
    advanceClock(ui::ScrollView::kScrollAnimationDuration + 0.05);
    EXPECT_EQ(control->currentPage(), 0);
    EXPECT_EQ(paging->scrollView()->contentOffset(), QPoint(0, 0));

    // A narrower window keeps the page in view.
    control->setCurrentPage(1);
    paging->scrollToCurrentPage(false);
    // The offset in pixels has to change with the width: page 1 starts at one page width, whatever
    // that is after the resize.
    session.window().resize(950, 700);
    pumpMainQueue();
    EXPECT_EQ(paging->scrollView()->contentOffset(), QPoint(pageWidth(), 0));
}

TEST_F(PagingViewControllerTest, PageTextsAreThePagesSpokenDescriptionsAndOtherKeysAreSkipped)
{
    // Keys are page indexes written as text. With pages 0 to 2, "3" and "-1" are out of range and
    // "one" is no number, so these are skipped; page 1 has no key and keeps an empty description.
    paging->setPageTexts({{"0", "Welcome to Quillspinner"}, {"2", "Type an abbreviation"}, {"3", "none"},
        {"one", "none"}, {"-1", "none"}});
    EXPECT_EQ(paging->pages().at(0)->view()->accessibleDescription(), "Welcome to Quillspinner");
    EXPECT_EQ(paging->pages().at(1)->view()->accessibleDescription(), QString());
    EXPECT_EQ(paging->pages().at(2)->view()->accessibleDescription(), "Type an abbreviation");
}

// For a person to look at: the pages as a form sheet on a tablet, as the introduction shows them.
TEST(PagingFormSheetTest, FormSheetScreenshot)
{
    // Skipped unless the variable is set, so ordinary runs write no picture.
    if (qEnvironmentVariableIsEmpty("QS_SCREENSHOT_DIR"))
        GTEST_SKIP() << "QS_SCREENSHOT_DIR is not set";
    ui::testing::Session session;
    auto root = std::make_shared<ui::ViewController>();
    session.window().setRootViewController(root);
    QList<std::shared_ptr<ui::ViewController>> pages;
    for (const char *text : {"Welcome to Quillspinner", "Type an abbreviation", "It expands"}) {
        auto page = std::make_shared<ui::ViewController>();
        auto *label = new QLabel(QString::fromLatin1(text), page->view());
        label->setGeometry(0, 0, 540, 560);
        label->setAlignment(Qt::AlignCenter);
        pages.append(page);
    }
    auto paging = std::make_shared<ui::PagingViewController>(pages);
    paging->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
    paging->view()->setAutoFillBackground(true);
    paging->pageControl()->setCurrentPage(1);
    root->present(paging, false);
    pumpMainQueue();
    // Scrolled after the pump, when the sheet is on screen, because the offset of page 1 depends
    // on the page width.
    paging->scrollToCurrentPage(false);
    pumpMainQueue();
    EXPECT_EQ(paging->view()->size(), QSize(540, 620));
    EXPECT_TRUE(ui::testing::saveScreenshot(QStringLiteral("form-sheet.png")));
}

} // namespace
