#pragma once

#include "Platform/UI/kernel/ClockTimer.h"
#include "Platform/UI/views/Control.h"

#include <QWidget>

namespace ui {

// A minus and a plus half. A press sends touchDown, steps once (valueChanged), repeats while held (after 0.5 s,
// then every 0.1 s, on platform::Clock) and the release sends touchUpInside (touchUpOutside off the stepper): a
// caller can make one undo step per press. A half at its limit is disabled unless the value wraps.
class Stepper : public QWidget, public Control
{
    Q_OBJECT

public:
    static constexpr double kRepeatDelay = 0.5;
    static constexpr double kRepeatInterval = 0.1;

    explicit Stepper(QWidget *parent = nullptr);

    double value() const { return m_value; }
    // Clamped to the limits; sends nothing.
    void setValue(double value);
    double minimumValue() const { return m_minimum; }
    void setMinimumValue(double minimum);
    double maximumValue() const { return m_maximum; }
    void setMaximumValue(double maximum);
    double stepValue() const { return m_step; }
    void setStepValue(double step);
    bool wraps() const { return m_wraps; }
    void setWraps(bool wraps);
    bool autorepeat() const { return m_autorepeat; }
    void setAutorepeat(bool autorepeat) { m_autorepeat = autorepeat; }
    // Off: the value changes while held, but valueChanged waits for the release.
    bool isContinuous() const { return m_continuous; }
    void setContinuous(bool continuous) { m_continuous = continuous; }

    bool canDecrement() const;
    bool canIncrement() const;
    // The halves, in the stepper's coordinates.
    QRect decrementRect() const;
    QRect incrementRect() const;

    QSize sizeHint() const override { return QSize(94, 29); }

protected:
    QWidget *controlWidget() override { return this; }
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void step();

    double m_value = 0.0;
    double m_minimum = 0.0;
    double m_maximum = 100.0;
    double m_step = 1.0;
    bool m_wraps = false;
    bool m_autorepeat = true;
    bool m_continuous = true;
    int m_direction = 0; // -1 or +1 while pressed
    bool m_changedWhileHeld = false;
    ClockTimer m_repeat;
};

} // namespace ui
