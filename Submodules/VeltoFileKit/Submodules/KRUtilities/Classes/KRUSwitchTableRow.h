#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTableRow.h"

#include "Platform/UI/views/Switch.h"

#include <QPointer>

#include <functional>

// A row with a switch at the right of its cell; flipping it runs the switch block with the new state. The row
// itself is never selected.
class KRUSwitchTableRow : public KRUTableRow
{
public:
    using SwitchBlock = std::function<void(bool on)>;

    KRUSwitchTableRow(const QString &title, SwitchBlock block);
    ~KRUSwitchTableRow() override;

    ui::Switch *rowSwitch() const { return m_rowSwitch; }
    SwitchBlock switchActionBlock() const { return m_switchActionBlock; }
    void setSwitchActionBlock(SwitchBlock block) { m_switchActionBlock = std::move(block); }

    virtual void switchAction(ui::Switch *sender);

private:
    QPointer<ui::Switch> m_rowSwitch;
    SwitchBlock m_switchActionBlock;
};
