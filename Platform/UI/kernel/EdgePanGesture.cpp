/*
 * Fails the sequence at the press when no view is attached or the window x is 20 or more.
 */
#include "Platform/UI/kernel/EdgePanGesture.h"

#include <QWidget>

namespace ui {

EdgePanGesture::EdgePanGesture(Action action)
    : PanGesture(std::move(action))
{ }

void EdgePanGesture::pressed(const QPointF &point)
{
    if (!view() || view()->window()->mapFromGlobal(point).x() >= kEdgeWidth)
        setState(GestureState::Failed);
}

} // namespace ui
