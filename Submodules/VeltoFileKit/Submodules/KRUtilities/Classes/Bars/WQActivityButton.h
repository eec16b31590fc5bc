#pragma once

#include <QWidget>

namespace ui {
class ActivityIndicator;
}

// A small spinner for a toolbar slot: a grey indicator inset 8 points on each side, still until started.
class WQActivityButton : public QWidget
{
    Q_OBJECT

public:
    explicit WQActivityButton(const QRect &frame, QWidget *parent = nullptr);

    void startAnimating();
    void stopAnimating();

    ui::ActivityIndicator *indicator() const { return m_indicator; }

private:
    ui::ActivityIndicator *m_indicator;
};
