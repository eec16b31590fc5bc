#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTableRow.h"

#include "Platform/UI/views/Button.h"

#include <QPointer>

// A row holding one button in its cell; the cell shows no text of its own and is never selected.
class KRUButtonTableRow : public KRUTableRow
{
public:
    KRUButtonTableRow(const QString &title, Block block);
    ~KRUButtonTableRow() override;

    ui::Button *rowButton() const { return m_rowButton; }
    Block buttonActionBlock() const { return m_buttonActionBlock; }
    void setButtonActionBlock(Block block) { m_buttonActionBlock = std::move(block); }

    void buttonAction(ui::Button *sender);

private:
    QPointer<ui::Button> m_rowButton;
    Block m_buttonActionBlock;
};
