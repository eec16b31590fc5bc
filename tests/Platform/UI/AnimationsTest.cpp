/*
 * Runs view animations against a clock that the tests move by hand, so the expected values can be
 * worked out exactly. An animate call runs a block of setters; the view's getters then answer the
 * target straight away, while animatedValue gives the value between start and target at the
 * clock's time. Completions append to a list of flags: true for a run that reached its end, false
 * for one cut short. They arrive while the clock advances or the main queue is pumped, so a check
 * on that list needs one of the two first.
 */
#include "Platform/UI/kernel/Animations.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/kernel/View.h"

#include <QGraphicsEffect>

#include <gtest/gtest.h>

using ui::Animations;
using ui::testing::advanceClock;
using ui::testing::animatedValue;
using ui::testing::pumpMainQueue;

namespace {

// The enabled switch is static and outlives a test, so it is set on entry and put back on exit.
// The session is declared before the view, so it is built first and destroyed after it.
class AnimationsTest : public ::testing::Test
{
protected:
    AnimationsTest()
    {
        Animations::setEnabled(true);
        view.setFrame(QRect(0, 0, 100, 100));
        view.setAlpha(1.0);
        view.setBackgroundColor(QColor(0, 0, 0));
    }
    ~AnimationsTest() override { Animations::setEnabled(true); }

    ui::testing::Session session;
    ui::View view;
    QList<bool> finished;
    Animations::Completion record = [this](bool done) { finished << done; };
};

TEST_F(AnimationsTest, ValuesMoveWithTheClockAndGettersAnswerTheTargetAtOnce)
{
    Animations::animate(
        1.0, 0.0, Animations::Option::CurveLinear,
        [&] {
            view.setFrame(QRect(200, 40, 300, 100));
            view.setAlpha(0.0);
            view.setBackgroundColor(QColor(200, 100, 0));
        },
        record);
    EXPECT_EQ(view.frame(), QRect(200, 40, 300, 100));
    EXPECT_EQ(view.alpha(), 0.0);
    EXPECT_EQ(animatedValue(view, "frame").toRect(), QRect(0, 0, 100, 100));

    advanceClock(0.5);
    // Halfway along a linear curve, x from 0 to 200 is at 100, y from 0 to 40 at 20 and the width
    // from 100 to 300 at 200. Centre and bounds follow from that frame: 100 + 200 / 2 = 200 and 20
    // + 100 / 2 = 70.
    EXPECT_EQ(animatedValue(view, "frame").toRect(), QRect(100, 20, 200, 100));
    EXPECT_EQ(animatedValue(view, "center").toPoint(), QPoint(200, 70));
    EXPECT_EQ(animatedValue(view, "bounds").toRect(), QRect(0, 0, 200, 100));
    EXPECT_NEAR(animatedValue(view, "alpha").toDouble(), 0.5, 1e-9);
    const QColor halfway = animatedValue(view, "backgroundColor").value<QColor>();
    EXPECT_EQ(halfway.red(), 100);
    EXPECT_EQ(halfway.green(), 50);
    // What shows is the value of the last tick, close to the clock's.
    EXPECT_NEAR(view.geometry().x(), 100, 3);
    EXPECT_TRUE(finished.isEmpty());

    advanceClock(0.5);
    EXPECT_EQ(view.geometry(), QRect(200, 40, 300, 100));
    EXPECT_EQ(finished, QList<bool>({true}));
    EXPECT_FALSE(Animations::isAnimating(view));
}

TEST_F(AnimationsTest, DelayHoldsTheStartAndTheEasedCurveIsSlowAtFirst)
{
    Animations::animate(
        0.4, 0.2, Animations::Option::None, [&] { view.setCenter(QPoint(450, 50)); }, record);
    // This uses up the delay, so the centre has not moved yet. The steps of 0.1 and 0.3 that
    // follow add up to the 0.4 duration.
    advanceClock(0.2);
    EXPECT_EQ(animatedValue(view, "center").toPoint(), QPoint(50, 50));
    advanceClock(0.1);
    const int x = animatedValue(view, "center").toPoint().x();
    // Linear motion from 50 to 450 would be at 50 + 400 / 4 = 150 here.
    EXPECT_GT(x, 50);
    EXPECT_LT(x, 150); // a quarter of the time in, ease-in-out has gone less than a quarter of the way
    advanceClock(0.3);
    EXPECT_EQ(animatedValue(view, "center").toPoint(), QPoint(450, 50));
    EXPECT_FALSE(Animations::isAnimating(view));
    EXPECT_EQ(finished, QList<bool>({true}));
}

TEST_F(AnimationsTest, ALaterAnimationOfThePropertyEndsTheEarlierOneUnfinishedAndStartsWhereItStood)
{
    QList<bool> second;
    Animations::animate(
        1.0, 0.0, Animations::Option::CurveLinear, [&] { view.setFrame(QRect(100, 0, 100, 100)); }, record);
    advanceClock(0.5);
    // The getter already answers 100, but the view stands at 50, and this run starts there: half
    // its time later it is at 25. A start from the old target would give 50.
    Animations::animate(
        1.0, 0.0, Animations::Option::CurveLinear, [&] { view.setFrame(QRect(0, 0, 100, 100)); },
        [&](bool done) { second << done; });
    EXPECT_TRUE(finished.isEmpty()); // never inside the call
    pumpMainQueue();
    EXPECT_EQ(finished, QList<bool>({false}));
    EXPECT_EQ(animatedValue(view, "frame").toRect(), QRect(50, 0, 100, 100));
    advanceClock(0.5);
    EXPECT_EQ(animatedValue(view, "frame").toRect(), QRect(25, 0, 100, 100));
    advanceClock(0.5);
    EXPECT_EQ(second, QList<bool>({true}));
    EXPECT_EQ(finished, QList<bool>({false}));

    // A plain setter also ends a running animation.
    Animations::animate(
        1.0, [&] { view.setAlpha(0.2); }, record);
    // Set outside an animate block, the value holds at once, and the interrupted run reports false
    // on the next pump.
    view.setAlpha(0.7);
    pumpMainQueue();
    EXPECT_EQ(finished, QList<bool>({false, false}));
    EXPECT_DOUBLE_EQ(animatedValue(view, "alpha").toDouble(), 0.7);
}

TEST_F(AnimationsTest, SwitchedOffChangesApplyAtOnceAndCompleteOnTheNextTurn)
{
    Animations::setEnabled(false);
    Animations::animate(
        1.0, [&] { view.setFrame(QRect(10, 10, 50, 50)); }, record);
    // The frame changes inside the call, yet the completion still waits for the queue, so callers
    // see the same order with animations on or off.
    EXPECT_EQ(view.geometry(), QRect(10, 10, 50, 50));
    EXPECT_TRUE(finished.isEmpty());
    pumpMainQueue();
    EXPECT_EQ(finished, QList<bool>({true}));
}

TEST_F(AnimationsTest, AlphaUsesAnOpacityEffectOnlyBelowOne)
{
    view.setAlpha(0.4);
    ASSERT_NE(view.graphicsEffect(), nullptr);
    // Full opacity has to remove the effect, not just set it to 1, or an opaque view would still
    // be painted through it.
    view.setAlpha(1.0);
    EXPECT_EQ(view.graphicsEffect(), nullptr);
    EXPECT_EQ(view.alpha(), 1.0);
}

} // namespace
