#pragma once

#include "Platform/UI/kernel/PanGesture.h"

namespace ui {

// A pan that starts within 20 points of the window's left edge.
class EdgePanGesture : public PanGesture
{
    Q_OBJECT

public:
    static constexpr double kEdgeWidth = 20.0;

    explicit EdgePanGesture(Action action = {});

protected:
    void pressed(const QPointF &point) override;
};

} // namespace ui
