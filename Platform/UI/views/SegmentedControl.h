#pragma once

#include "Platform/UI/views/Control.h"

#include <QList>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QToolButton;

namespace ui {

// A row of segments, one of them selected (or none: -1). A click on a segment selects it and sends valueChanged;
// setting the segment from code sends nothing.
class SegmentedControl : public QWidget, public Control
{
    Q_OBJECT

public:
    static constexpr int kNoSegment = -1;

    explicit SegmentedControl(const QStringList &titles = {}, QWidget *parent = nullptr);

    int numberOfSegments() const { return int(m_buttons.size()); }
    // At `index`, clamped to the ends.
    void insertSegment(const QString &title, int index, bool animated = false);
    void removeSegment(int index, bool animated = false);
    void removeAllSegments();
    QString titleForSegment(int index) const;
    void setTitle(const QString &title, int index);

    int selectedSegment() const { return m_selected; }
    // Out of range: none selected.
    void setSelectedSegment(int index);
    bool isSegmentEnabled(int index) const;
    void setSegmentEnabled(int index, bool enabled);
    // Momentary: a click sends valueChanged but leaves no segment selected.
    bool isMomentary() const { return m_momentary; }
    void setMomentary(bool momentary) { m_momentary = momentary; }

    // The segment's button (for tests that click it).
    QToolButton *segmentButton(int index) const;

protected:
    QWidget *controlWidget() override { return this; }

private:
    void clicked(QToolButton *button);
    void showSelection();

    QHBoxLayout *m_layout;
    QList<QToolButton *> m_buttons;
    int m_selected = kNoSegment;
    bool m_momentary = false;
};

} // namespace ui
