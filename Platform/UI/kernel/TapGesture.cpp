/*
 * Judges the tap at release: unless one tap is asked for, a double-click must have come first, so
 * the release of a lone first click fails.
 */
#include "Platform/UI/kernel/TapGesture.h"

namespace ui {

namespace {
constexpr double kAllowableMovement = 10.0;
}

TapGesture::TapGesture(Action action, int numberOfTaps)
    : GestureRecognizer(std::move(action))
    , m_taps(numberOfTaps)
{ }

void TapGesture::doubleClicked(const QPointF &)
{
    m_doubleClicked = true;
}

void TapGesture::released(const QPointF &)
{
    const bool tapped = distanceMoved() < kAllowableMovement && (m_taps == 1 || m_doubleClicked);
    setState(tapped ? GestureState::Ended : GestureState::Failed);
}

} // namespace ui
