/*
 * Drives a 400 by 300 scroll view over content 1600 wide and checks both its offset and the
 * callbacks its delegate receives. The fixture sizes the view and attaches the recorder before
 * showing it. Each test then moves the offset, by code or by wheel, and advances the clock by
 * hand, so that positions during and after an animation can both be read.
 */
#include "Platform/UI/views/ScrollView.h"

#include "Platform/UI/Testing/Session.h"

#include <QApplication>
#include <QWheelEvent>

#include <gtest/gtest.h>

using ui::testing::advanceClock;
using ui::testing::pumpMainQueue;

namespace {

struct Recorder : ui::ScrollViewDelegate
{
    QStringList calls;
    QList<QPoint> offsets;
    void didScroll(ui::ScrollView &view) override { offsets << view.contentOffset(); }
    void didEndDecelerating(ui::ScrollView &) override { calls << QStringLiteral("didEndDecelerating"); }
    void didEndScrollingAnimation(ui::ScrollView &) override { calls << QStringLiteral("didEndScrollingAnimation"); }
};

class ScrollViewTest : public ::testing::Test
{
protected:
    ScrollViewTest()
    {
        // Without scroll bars the viewport keeps the full 400 by 300, so the largest offset is
        // 1600 - 400 = 1200 across and 300 - 300 = 0 down.
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.resize(400, 300);
        view.setContentSize(QSize(1600, 300));
        view.setDelegate(recorder);
        view.show();
        pumpMainQueue();
    }

    ui::testing::Session session;
    ui::ScrollView view;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(ScrollViewTest, AnimatedOffsetMovesOnTheClockAndIsClampedToTheContent)
{
    // Both coordinates are out of range: x is cut from 2000 to 1200 and y from 50 to 0. Nothing
    // moves until the clock does, hence the (0, 0) right after the call.
    view.setContentOffset(QPoint(2000, 50), true);
    EXPECT_EQ(view.contentOffset(), QPoint(0, 0));
    advanceClock(ui::ScrollView::kScrollAnimationDuration / 2);
    EXPECT_GT(view.contentOffset().x(), 0);
    EXPECT_LT(view.contentOffset().x(), 1200);
    EXPECT_TRUE(recorder->calls.isEmpty());
    advanceClock(ui::ScrollView::kScrollAnimationDuration / 2);
    EXPECT_EQ(view.contentOffset(), QPoint(1200, 0));
    EXPECT_EQ(recorder->calls, QStringList({"didEndScrollingAnimation"}));
    EXPECT_EQ(recorder->offsets.last(), QPoint(1200, 0));
}

TEST_F(ScrollViewTest, PagingSettlesTheWheelOnTheNearestPageThenEndsDecelerating)
{
    view.setPagingEnabled(true);
    view.setContentOffset(QPoint(300, 0));
    // Setting the start offset may have been recorded too; with the list emptied, an entry below
    // can come only from the wheel.
    recorder->offsets.clear();
    QWheelEvent wheel(QPointF(200, 150), view.viewport()->mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(-120, 0),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    ASSERT_FALSE(recorder->offsets.isEmpty());
    const int afterWheel = view.contentOffset().x();
    EXPECT_GT(afterWheel, 300);
    advanceClock(ui::ScrollView::kWheelSettleTime + ui::ScrollView::kScrollAnimationDuration + 0.05);
    // Pages start at multiples of 400 and 600 is the midpoint between two of them: a wheel that
    // stops at 390 settles on 400, one that stops at 650 on 800.
    const int page = afterWheel < 600 ? 400 : 800;
    EXPECT_EQ(view.contentOffset(), QPoint(page, 0));
    EXPECT_EQ(recorder->calls, QStringList({"didEndDecelerating"}));
}

} // namespace
