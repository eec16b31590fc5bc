#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTableRow.h"

#include <QLabel>

namespace {

void releaseCell(ui::TableViewCell *cell)
{
    if (!cell)
        return;
    // A cell on screen may be inside its own event (a button or switch whose block rebuilt the table): it goes
    // once that event is over. The table lets it go at its next reload or layout, and never deletes it itself.
    if (cell->parentWidget())
        cell->deleteLater();
    else
        delete cell;
}

} // namespace

KRUTableRow::KRUTableRow() = default;

KRUTableRow::KRUTableRow(const QString &title, ui::TableViewCell::Style style, Block block)
    : m_cell(new ui::TableViewCell(style, QStringLiteral("cell")))
    , m_actionBlock(std::move(block))
{
    // The size a new cell has before a table lays it out, so controls placed now find its content view's.
    m_cell->resize(320, 44);
    m_cell->layoutSubviews();
    m_cell->textLabel()->setText(title);
}

KRUTableRow::~KRUTableRow()
{
    releaseCell(m_cell);
}

void KRUTableRow::setCell(ui::TableViewCell *cell)
{
    if (cell == m_cell)
        return;
    releaseCell(m_cell);
    m_cell = cell;
}

QList<KRUTableRow::CenteredVerticalConstraint> KRUTableRow::createCenteredVerticalConstraintsForItems(
    const QList<QWidget *> &items) const
{
    QList<CenteredVerticalConstraint> constraints;
    QWidget *content = m_cell ? m_cell->contentView() : nullptr;
    for (QWidget *item : items)
        constraints.append(CenteredVerticalConstraint {item, content});
    return constraints;
}

void KRUTableRow::CenteredVerticalConstraint::apply() const
{
    if (!item || !centredOn)
        return;
    const QPoint centre = centredOn->mapToGlobal(QPoint(0, centredOn->height() / 2));
    const QWidget *parent = item->parentWidget();
    const int y = parent ? parent->mapFromGlobal(centre).y() : centre.y();
    item->move(item->x(), y - item->height() / 2);
}
