#pragma once

#include "Platform/UI/kernel/GestureRecognizer.h"

namespace ui {

// A drag: begins once the mouse has moved 8 points, changes with each move, ends at the release.
class PanGesture : public GestureRecognizer
{
    Q_OBJECT

public:
    explicit PanGesture(Action action = {});

protected:
    void moved(const QPointF &point) override;
    void released(const QPointF &point) override;
};

} // namespace ui
