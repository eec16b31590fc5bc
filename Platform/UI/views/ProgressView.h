#pragma once

#include <QWidget>

namespace ui {

// A thin bar filled to the progress, 0 to 1.
class ProgressView : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressView(QWidget *parent = nullptr);

    double progress() const { return m_progress; }
    // Clamped to 0...1.
    void setProgress(double progress, bool animated = false);
    QColor progressTintColor() const { return m_tint; }
    void setProgressTintColor(const QColor &color);

    QSize sizeHint() const override { return QSize(150, 4); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_progress = 0.0;
    QColor m_tint {57, 136, 200};
};

} // namespace ui
