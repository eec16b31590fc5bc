#pragma once

#include "Platform/UI/kernel/ClockTimer.h"
#include "Platform/UI/kernel/GestureRecognizer.h"

namespace ui {

// A hold of 0.5 s (on platform::Clock) that moves less than 10 points before it begins; continuous: it begins when
// the time is up, changes with each move and ends at the release.
class LongPressGesture : public GestureRecognizer
{
    Q_OBJECT

public:
    explicit LongPressGesture(Action action = {});
    double minimumPressDuration() const { return m_duration; }
    void setMinimumPressDuration(double seconds) { m_duration = seconds; }

protected:
    void pressed(const QPointF &point) override;
    void moved(const QPointF &point) override;
    void released(const QPointF &point) override;
    void reset() override { m_timer.stop(); }

private:
    double m_duration = 0.5;
    ClockTimer m_timer;
};

} // namespace ui
