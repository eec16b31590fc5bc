/*
 * Keeps the animating flag separate from visibility, so a stopped indicator can stay on screen
 * when hidesWhenStopped is off.
 */
#pragma once

#include "Platform/UI/kernel/ClockTimer.h"

#include <QWidget>

namespace ui {

// A spinner that turns while animating (on platform::Clock ticks) and, by default, hides when stopped.
class ActivityIndicator : public QWidget
{
    Q_OBJECT

public:
    enum class Style { Gray, White, WhiteLarge };

    explicit ActivityIndicator(Style style = Style::Gray, QWidget *parent = nullptr);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_animating; }
    bool hidesWhenStopped() const { return m_hidesWhenStopped; }
    void setHidesWhenStopped(bool hides);
    Style style() const { return m_style; }
    // Hides QWidget::setStyle(QStyle *). It also replaces the colour, so a custom colour has to be
    // set afterwards.
    void setStyle(Style style);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Style m_style;
    QColor m_color;
    bool m_animating = false;
    bool m_hidesWhenStopped = true;
    // The faintest spoke, from 0 to 11; the one before it is the brightest.
    int m_phase = 0;
    ClockTimer m_ticks;
};

} // namespace ui
