#pragma once

#include "Platform/UI/views/Control.h"

#include <QAbstractButton>

namespace ui {

// An on/off switch, painted: a track and a knob that slides. A click flips it and sends valueChanged; setOn sends
// nothing.
class Switch : public QAbstractButton, public Control
{
    Q_OBJECT

public:
    explicit Switch(QWidget *parent = nullptr);

    bool isOn() const { return isChecked(); }
    void setOn(bool on, bool animated = false);
    QColor onTintColor() const { return m_onTint; }
    void setOnTintColor(const QColor &color);
    // The knob, whose frame slides (for tests reading it mid-flight).
    QWidget *knob() const { return m_knob; }

    QSize sizeHint() const override { return QSize(51, 31); }

protected:
    QWidget *controlWidget() override { return this; }
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect knobFrame(bool on) const;
    void moveKnob(bool animated);

    QWidget *m_knob;
    QColor m_onTint {76, 217, 100};
};

} // namespace ui
