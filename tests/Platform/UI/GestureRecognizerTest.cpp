/*
 * Feeds mouse events and a controlled clock to gesture recognizers and checks the states they
 * report. The fixture puts one view in a window, and each recognizer added through its helper
 * appends its state to a shared list whenever its action runs. Time passes only through explicit
 * clock steps, so limits can be tested closely without waiting. Tests that run several gestures
 * clear the list between them.
 */
#include "Platform/UI/kernel/GestureRecognizer.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/kernel/EdgePanGesture.h"
#include "Platform/UI/kernel/LongPressGesture.h"
#include "Platform/UI/kernel/PanGesture.h"
#include "Platform/UI/kernel/SwipeGesture.h"
#include "Platform/UI/kernel/TapGesture.h"
#include "Platform/UI/kernel/View.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using ui::GestureState;
using ui::testing::advanceClock;
using ui::testing::pumpMainQueue;

namespace {

class GestureTest : public ::testing::Test
{
protected:
    GestureTest()
    {
        window.resize(400, 300);
        view.setGeometry(0, 0, 400, 300);
        window.show();
        pumpMainQueue();
    }

    template<class Recognizer> Recognizer *add(Recognizer *recognizer)
    {
        // The state is read as the action runs, so the list keeps the sequence and not just the
        // last state.
        recognizer->onAction([this](ui::GestureRecognizer &r) { states << r.state(); });
        view.addGestureRecognizer(recognizer);
        return recognizer;
    }

    ui::testing::Session session;
    QWidget window;
    // Declared after the window, so it is destroyed first and leaves its parent before the window
    // deletes its remaining children.
    ui::View view {&window};
    QList<GestureState> states;
};

TEST_F(GestureTest, LongPressBeginsAfterHalfASecondOfClockEvenOverASubview)
{
    auto *label = new QLabel(QStringLiteral("held"), &view);
    label->setGeometry(100, 100, 80, 30);
    label->show();
    auto *press = add(new ui::LongPressGesture);

    // The press goes to the label, yet the recognizer sits on the view below it and must still see
    // it.
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(10, 10));
    advanceClock(0.49);
    EXPECT_TRUE(states.isEmpty());
    // The two steps stop at 0.49 and 0.51 seconds, one on each side of the half-second limit.
    advanceClock(0.02);
    EXPECT_EQ(states, QList<GestureState>({GestureState::Began}));
    // The location is converted to the view: the label's origin (100, 100) plus the press at (10,
    // 10).
    EXPECT_EQ(press->location(&view).toPoint(), QPoint(110, 110));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(states, QList<GestureState>({GestureState::Began, GestureState::Ended}));

    // Released early, or moved away before the time is up: no gesture.
    states.clear();
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(50, 50));
    advanceClock(0.3);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(50, 50));
    // Brings the time since the press to 0.8 seconds, which shows that the early release really
    // ended the wait.
    advanceClock(0.5);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(50, 50));
    // Thirty points is beyond the movement allowed, so holding on for another 0.6 seconds must not
    // begin the gesture.
    QTest::mouseMove(&view, QPoint(80, 50));
    advanceClock(0.6);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(80, 50));
    EXPECT_TRUE(states.isEmpty());
}

TEST_F(GestureTest, SwipeNeedsSixtyPointsWithinAThirdOfASecondAlongItsDirection)
{
    struct Case
    {
        QPoint by;
        double seconds;
        bool recognized;
    };
    // The cases sit on the limits: 60 points count and 59 don't, 0.3 seconds is in time and 0.31
    // is not. A move to the left goes the wrong way for the default direction, and (70, 75)
    // travels further across than along it.
    const Case cases[] = {
        {QPoint(60, 0), 0.1, true},
        {QPoint(59, 0), 0.1, false},
        {QPoint(80, 10), 0.3, true},
        {QPoint(80, 0), 0.31, false},
        {QPoint(-80, 0), 0.1, false},
        {QPoint(70, 75), 0.1, false},
    };
    add(new ui::SwipeGesture);
    for (const Case &c : cases) {
        states.clear();
        const QPoint start(100, 150);
        QTest::mousePress(&view, Qt::LeftButton, {}, start);
        // The clock moves between press and movement, so this is the duration the recognizer
        // measures.
        advanceClock(c.seconds);
        QTest::mouseMove(&view, start + c.by);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, start + c.by);
        // A swipe reports a single Ended with no Began before it; a failed one leaves the list
        // different from that.
        EXPECT_EQ(states == QList<GestureState>({GestureState::Ended}), c.recognized)
            << c.by.x() << "," << c.by.y() << " in " << c.seconds;
    }
}

TEST_F(GestureTest, EdgePanStartsOnlyNearTheWindowsLeftEdge)
{
    auto *edge = add(new ui::EdgePanGesture);
    for (const int x : {25, 5}) {
        states.clear();
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(x, 100));
        QTest::mouseMove(&view, QPoint(x + 30, 100));
        QTest::mouseMove(&view, QPoint(x + 60, 100));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(x + 60, 100));
    }
    EXPECT_EQ(states, QList<GestureState>({GestureState::Began, GestureState::Changed, GestureState::Ended}));
    // The translation counts from the press, not from where the gesture began: from x 5 to x 65 is
    // 60.
    EXPECT_EQ(edge->translation(), QPointF(60, 0));
}

TEST_F(GestureTest, TheFirstToRecognizeMakesTheOthersFailUnlessTheDelegateShares)
{
    struct Sharing : ui::GestureRecognizerDelegate
    {
        // Answers yes for any pair, so the pan no longer makes the long press fail.
        bool shouldRecognizeSimultaneously(ui::GestureRecognizer &, ui::GestureRecognizer &) override { return true; }
    };
    auto *press = add(new ui::LongPressGesture);
    auto *pan = add(new ui::PanGesture);
    const auto sharing = std::make_shared<Sharing>();
    for (const bool share : {false, true}) {
        // The recognizer gets a weak pointer, so the shared pointer above has to stay alive for
        // the whole loop. An empty one means no delegate, which gives the default of one winner.
        pan->setDelegate(share ? std::weak_ptr<ui::GestureRecognizerDelegate>(sharing)
                               : std::weak_ptr<ui::GestureRecognizerDelegate>());
        // Nine points: enough for the pan, still within the long press's allowance.
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(&view, QPoint(109, 100));
        advanceClock(0.6);
        EXPECT_EQ(pan->state(), GestureState::Began);
        // Read before the release. At 0.6 seconds the long press is past its time, so only the
        // pan's earlier start can have made it fail.
        EXPECT_EQ(press->state(), share ? GestureState::Began : GestureState::Failed);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(109, 100));
    }
}

TEST_F(GestureTest, FiredGesturesRunTheActionsWithTheTranslation)
{
    auto *pan = add(new ui::PanGesture);
    // Sets the state and translation directly and runs the actions, with no mouse events or clock
    // involved.
    ui::testing::fireGesture(*pan, GestureState::Changed, QPointF(-40, 5));
    EXPECT_EQ(states, QList<GestureState>({GestureState::Changed}));
    EXPECT_EQ(pan->translation(), QPointF(-40, 5));
}

} // namespace
