#pragma once

#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

// One row of a static table: its own cell, made once with the row and handed to the table unchanged (never
// dequeued, so the table only shows it), a tag to find it again and the blocks a tap runs. The row deletes its cell
// when it goes. Main thread only.
class KRUTableRow
{
public:
    using Block = std::function<void()>;

    // Height 44, no cell.
    KRUTableRow();
    // A cell of the style with reuse identifier "cell" showing the title; the block runs when the row is selected.
    KRUTableRow(const QString &title, ui::TableViewCell::Style style, Block block);
    virtual ~KRUTableRow();
    KRUTableRow(const KRUTableRow &) = delete;
    KRUTableRow &operator=(const KRUTableRow &) = delete;

    ui::TableViewCell *cell() const { return m_cell; }
    // The row takes the cell; a replaced cell is deleted.
    void setCell(ui::TableViewCell *cell);
    QString tag() const { return m_tag; }
    void setTag(const QString &tag) { m_tag = tag; }
    Block actionBlock() const { return m_actionBlock; }
    void setActionBlock(Block block) { m_actionBlock = std::move(block); }
    Block accessoryActionBlock() const { return m_accessoryActionBlock; }
    void setAccessoryActionBlock(Block block) { m_accessoryActionBlock = std::move(block); }
    double height() const { return m_height; }
    void setHeight(double height) { m_height = height; }

    // What centres each view vertically on the cell's content view (multiplier 1, constant 0), in order. Not
    // installed: a caller applies them with apply().
    struct CenteredVerticalConstraint
    {
        QPointer<QWidget> item;
        QPointer<QWidget> centredOn;
        // Moves the item so that its vertical centre is centredOn's (in the item's parent's coordinates).
        void apply() const;
    };
    QList<CenteredVerticalConstraint> createCenteredVerticalConstraintsForItems(const QList<QWidget *> &items) const;

private:
    QPointer<ui::TableViewCell> m_cell;
    QString m_tag;
    Block m_actionBlock;
    Block m_accessoryActionBlock;
    double m_height = 44;
};
