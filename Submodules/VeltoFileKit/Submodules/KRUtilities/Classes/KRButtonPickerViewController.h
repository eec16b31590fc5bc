#pragma once

#include "Platform/UI/kernel/ViewController.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QSizeF>

namespace ui {
class Button;
}

// A popover-sized grid of buttons in fixed cells, row by row, each button centred in its cell. The picker owns the
// buttons; once its view is made, the view does.
class KRButtonPickerViewController : public ui::ViewController
{
    Q_OBJECT

public:
    explicit KRButtonPickerViewController(const QList<ui::Button *> &buttons = {});
    ~KRButtonPickerViewController() override;

    // The buttons in grid order.
    virtual QList<ui::Button *> buttons();
    void setButtons(const QList<ui::Button *> &buttons);

    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color) { m_backgroundColor = color; }
    // One cell, in points.
    QSizeF gridSize() const { return m_gridSize; }
    void setGridSize(const QSizeF &size) { m_gridSize = size; }
    // The margin around the grid on all four sides.
    double pickerBorder() const { return m_pickerBorder; }
    void setPickerBorder(double border) { m_pickerBorder = border; }
    unsigned columnCount() const { return m_columnCount; }
    void setColumnCount(unsigned count) { m_columnCount = count; }

    // The grid and its border, computed from the buttons at every call.
    QSize preferredContentSize() const override;
    QSize contentSizeForViewInPopover() const { return preferredContentSize(); }

    void loadView() override;

protected:
    // Buttons made by a subclass, which the picker then owns as it owns those it was given.
    void adoptButtons(const QList<ui::Button *> &buttons);

private:
    QList<ui::Button *> m_buttons;
    QList<QPointer<ui::Button>> m_owned;
    QColor m_backgroundColor = Qt::white;
    QSizeF m_gridSize {60, 40};
    double m_pickerBorder = 10;
    unsigned m_columnCount = 1;
};
