#pragma once

#include "Platform/UI/kernel/GestureRecognizer.h"

#include <QDateTime>

namespace ui {

// A drag of at least 60 points in the direction, mostly along it, within 0.3 s (on platform::Clock). Discrete.
class SwipeGesture : public GestureRecognizer
{
    Q_OBJECT

public:
    enum class Direction { Right, Left, Up, Down };
    static constexpr double kMinimumDistance = 60.0;
    static constexpr double kMaximumDuration = 0.3;

    explicit SwipeGesture(Action action = {}, Direction direction = Direction::Right);
    Direction direction() const { return m_direction; }
    void setDirection(Direction direction) { m_direction = direction; }

protected:
    void pressed(const QPointF &point) override;
    void moved(const QPointF &point) override;
    void released(const QPointF &point) override;

private:
    // Ended or failed once the outcome is known; nothing yet otherwise.
    void judge(bool final);

    Direction m_direction;
    QDateTime m_pressedAt;
};

} // namespace ui
