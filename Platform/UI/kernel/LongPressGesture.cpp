/*
 * Lets a timer started at the press race the mouse: the timer begins the hold, while 10 points of
 * movement fail it.
 */
#include "Platform/UI/kernel/LongPressGesture.h"

namespace ui {

namespace {
constexpr double kAllowableMovement = 10.0;
}

LongPressGesture::LongPressGesture(Action action)
    : GestureRecognizer(std::move(action))
{ }

void LongPressGesture::pressed(const QPointF &)
{
    m_timer.start(m_duration, [this] {
        if (isTracking() && state() == GestureState::Possible)
            setState(GestureState::Began);
    });
}

void LongPressGesture::moved(const QPointF &)
{
    // Once the hold has begun, distance no longer matters and moves only report changes.
    if (hasBegun()) {
        changeIfBegun();
    } else if (state() == GestureState::Possible && distanceMoved() >= kAllowableMovement) {
        m_timer.stop();
        setState(GestureState::Failed);
    }
}

void LongPressGesture::released(const QPointF &)
{
    m_timer.stop();
    endOrFail();
}

} // namespace ui
