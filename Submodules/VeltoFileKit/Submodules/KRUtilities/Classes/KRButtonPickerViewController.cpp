/*
 * Lays buttons out in a grid of fixed cells and works out the size that grid needs. Both jobs ask
 * the virtual buttons(), so a subclass can supply its own list. Buttons handed in are remembered
 * through guarded pointers; loadView moves them into the view, and the destructor deletes those
 * that still have no parent.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRButtonPickerViewController.h"

#include "Platform/UI/kernel/View.h"
#include "Platform/UI/views/Button.h"

#include <cmath>

KRButtonPickerViewController::KRButtonPickerViewController(const QList<ui::Button *> &buttons)
{
    setButtons(buttons);
}

KRButtonPickerViewController::~KRButtonPickerViewController()
{
    // Buttons in the view go with it; the others were never placed.
    for (const QPointer<ui::Button> &button : std::as_const(m_owned))
        if (button && !button->parent())
            delete button.data();
}

QList<ui::Button *> KRButtonPickerViewController::buttons()
{
    return m_buttons;
}

void KRButtonPickerViewController::setButtons(const QList<ui::Button *> &buttons)
{
    // Buttons of an earlier list stay in m_owned, so replacing the list does not lose track of
    // them.
    m_buttons = buttons;
    adoptButtons(buttons);
}

void KRButtonPickerViewController::adoptButtons(const QList<ui::Button *> &buttons)
{
    for (ui::Button *button : buttons)
        if (button && !m_owned.contains(button))
            m_owned.append(button);
}

QSize KRButtonPickerViewController::preferredContentSize() const
{
    // Asking for the buttons may make them (a subclass makes its own on first use).
    const auto count = const_cast<KRButtonPickerViewController *>(this)->buttons().size();
    // Seven buttons in 5 columns give ceil(1.4) = 2 rows; with 60 by 40 cells and a border of 10
    // the size is 320 by 100. Zero columns are caught first, as they would divide by zero.
    const double rows = m_columnCount == 0 ? 0.0 : std::ceil(float(count) / float(m_columnCount));
    const double width = 2 * m_pickerBorder + m_gridSize.width() * m_columnCount;
    const double height = 2 * m_pickerBorder + m_gridSize.height() * rows;
    return QSizeF(width, height).toSize();
}

void KRButtonPickerViewController::loadView()
{
    auto *view = new ui::View;
    view->setFrame(QRect());
    QPointF origin(m_pickerBorder, m_pickerBorder);
    unsigned column = 0;
    for (ui::Button *button : buttons()) {
        const QSizeF size = button->size();
        // Half the spare room goes on each side: a 44 by 44 button in the first 60 by 40 cell
        // lands at (18, 8), so one taller than its cell overhangs it evenly.
        const QPointF position(origin.x() + (m_gridSize.width() - size.width()) / 2,
            origin.y() + (m_gridSize.height() - size.height()) / 2);
        button->setParent(view);
        button->move(position.toPoint());
        // setParent hides a widget, so each button has to be shown again.
        button->show();
        if (++column == m_columnCount) {
            column = 0;
            origin = QPointF(m_pickerBorder, origin.y() + m_gridSize.height());
        } else {
            origin.rx() += m_gridSize.width();
        }
    }
    view->setFrame(QRect(QPoint(0, 0), preferredContentSize()));
    view->setBackgroundColor(m_backgroundColor);
    setView(view);
}
