/*
 * Builds a folder row's cell with fixed colours, font and selection style; the navigation list
 * calls it once per row and adds the icon itself.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRNavigationListTableRow.h"

#include "Platform/UI/kernel/Font.h"
#include "Platform/UI/kernel/ViewGeometry.h"

#include <QLabel>

ui::TableViewCell *KRNavigationListTableRow::cellWithStyle(ui::TableViewCell::Style style, const QString &title) const
{
    auto *cell = new ui::TableViewCell(style, QStringLiteral("cell"));
    cell->resize(320, 44);
    QLabel *label = cell->textLabel();
    label->setText(title);
    // A copy, so the black text takes effect only through setPalette() below.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    // Keeps the label from painting over the cell's background, which shows the drag highlight.
    label->setAutoFillBackground(false);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFont(ui::Font::systemFont(20).toQFont());
    ui::setBackgroundColor(*label, Qt::transparent);
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::Gray);
    ui::setBackgroundColor(*cell, Qt::white);
    return cell;
}
