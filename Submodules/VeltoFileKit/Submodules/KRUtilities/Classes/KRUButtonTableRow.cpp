#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUButtonTableRow.h"

#include "Platform/UI/kernel/ViewGeometry.h"

KRUButtonTableRow::KRUButtonTableRow(const QString &title, Block block)
    : KRUTableRow(QStringLiteral(""), ui::TableViewCell::Style::Default, nullptr)
    , m_buttonActionBlock(std::move(block))
{
    m_rowButton = new ui::Button(title, cell()->contentView());
    ui::setFrame(*m_rowButton, QRect(2, 2, 296, 40));
    cell()->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    m_rowButton->addTarget(ui::Control::Event::TouchUpInside, [this](QObject *) { buttonAction(m_rowButton); });
}

void KRUButtonTableRow::buttonAction(ui::Button *)
{
    if (!m_buttonActionBlock)
        return;
    // A copy: the block may rebuild the table and so drop this row.
    const Block block = m_buttonActionBlock;
    block();
}

KRUButtonTableRow::~KRUButtonTableRow()
{
    // The cell may outlive the row by a turn (see KRUTableRow); its control must not call back into it.
    if (m_rowButton)
        m_rowButton->removeAllTargets();
}
