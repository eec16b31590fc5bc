/*
 * Measures a drag against the chosen direction at each move and at release, timing it from the
 * press. Only a recognizer still in Possible is judged, so the first verdict stands. Until
 * release, a drag that is too short or slants too much stays undecided while time remains.
 */
#include "Platform/UI/kernel/SwipeGesture.h"

#include "Platform/Foundation/Time/Clock.h"

#include <cmath>

namespace ui {

SwipeGesture::SwipeGesture(Action action, Direction direction)
    : GestureRecognizer(std::move(action))
    , m_direction(direction)
{ }

void SwipeGesture::pressed(const QPointF &)
{
    m_pressedAt = platform::Clock::now();
}

void SwipeGesture::moved(const QPointF &)
{
    judge(false);
}

void SwipeGesture::released(const QPointF &)
{
    judge(true);
}

void SwipeGesture::judge(bool final)
{
    if (state() != GestureState::Possible)
        return;
    const QPointF moved = translation();
    double along = 0.0, across = 0.0;
    // Rightwards, a move of (70, -30) gives along 70 and across -30 and succeeds; (70, 80) strays
    // too far and fails at release or after 0.3 s.
    switch (m_direction) {
    case Direction::Right:
        along = moved.x(), across = moved.y();
        break;
    case Direction::Left:
        along = -moved.x(), across = moved.y();
        break;
    case Direction::Up:
        along = -moved.y(), across = moved.x();
        break;
    case Direction::Down:
        along = moved.y(), across = moved.x();
        break;
    }
    const double elapsed = double(m_pressedAt.msecsTo(platform::Clock::now())) / 1000.0;
    if (elapsed > kMaximumDuration)
        setState(GestureState::Failed);
    else if (along >= kMinimumDistance && std::abs(across) < along)
        setState(GestureState::Ended);
    else if (final)
        setState(GestureState::Failed);
}

} // namespace ui
