#pragma once

#include "Platform/UI/kernel/GestureRecognizer.h"

namespace ui {

// A click, or with two taps a double-click, that moves less than 10 points. Discrete: it goes straight to ended.
class TapGesture : public GestureRecognizer
{
    Q_OBJECT

public:
    explicit TapGesture(Action action = {}, int numberOfTaps = 1);
    int numberOfTaps() const { return m_taps; }

protected:
    void released(const QPointF &point) override;
    void doubleClicked(const QPointF &point) override;
    void reset() override { m_doubleClicked = false; }

private:
    int m_taps;
    bool m_doubleClicked = false;
};

} // namespace ui
