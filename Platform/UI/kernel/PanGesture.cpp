/*
 * Begins a drag once distanceMoved reaches 8 and reports later moves as changes, so a click with
 * slight jitter does not begin one.
 */
#include "Platform/UI/kernel/PanGesture.h"

namespace ui {

namespace {
constexpr double kHysteresis = 8.0;
}

PanGesture::PanGesture(Action action)
    : GestureRecognizer(std::move(action))
{ }

void PanGesture::moved(const QPointF &)
{
    if (hasBegun())
        changeIfBegun();
    else if (state() == GestureState::Possible && distanceMoved() >= kHysteresis)
        setState(GestureState::Began);
}

void PanGesture::released(const QPointF &)
{
    endOrFail();
}

} // namespace ui
