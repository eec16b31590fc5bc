#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUSwitchTableRow.h"

#include "Platform/UI/kernel/ViewGeometry.h"

KRUSwitchTableRow::KRUSwitchTableRow(const QString &title, SwitchBlock block)
    : KRUTableRow(title, ui::TableViewCell::Style::Default, nullptr)
    , m_switchActionBlock(std::move(block))
{
    QWidget *content = cell()->contentView();
    m_rowSwitch = new ui::Switch(content);
    ui::setFrame(*m_rowSwitch, QRect(ui::frame(*content).right() + 1 - 50 - 16, 6, 50, 27));
    ui::setAutoresizingMask(*m_rowSwitch, ui::Autoresizing::FlexibleLeftMargin);
    ui::setBackgroundColor(*m_rowSwitch, Qt::transparent);
    cell()->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    // The row outlives its cell's controls, which it owns through the cell.
    m_rowSwitch->addTarget(ui::Control::Event::ValueChanged, [this](QObject *) { switchAction(m_rowSwitch); });
}

void KRUSwitchTableRow::switchAction(ui::Switch *sender)
{
    if (!m_switchActionBlock || !sender)
        return;
    // A copy: the block may rebuild the table and so drop this row.
    const SwitchBlock block = m_switchActionBlock;
    block(sender->isOn());
}

KRUSwitchTableRow::~KRUSwitchTableRow()
{
    // The cell may outlive the row by a turn (see KRUTableRow); its control must not call back into it.
    if (m_rowSwitch)
        m_rowSwitch->removeAllTargets();
}
