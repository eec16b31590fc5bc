#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQActionSheet.h"

std::shared_ptr<WQActionSheet> WQActionSheet::make(const QString &title)
{
    auto sheet = std::make_shared<WQActionSheet>(title);
    sheet->m_sheet->setDelegate(sheet);
    return sheet;
}

WQActionSheet::WQActionSheet(const QString &title)
    : m_sheet(ui::ActionSheet::make(title, {}))
{ }

void WQActionSheet::addButtonWithTitle(const QString &title, Block block)
{
    m_blocks.append(std::move(block));
    m_sheet->addButton(title);
}

void WQActionSheet::setCancelButtonWithTitle(const QString &title, Block block)
{
    addButtonWithTitle(title, std::move(block));
    m_sheet->setCancelButtonIndex(m_sheet->numberOfButtons() - 1);
}

void WQActionSheet::showInView(QWidget *view)
{
    m_sheet->showInView(view);
    keepWhileShown();
}

void WQActionSheet::showFromBarButtonItem(const ui::BarButtonItem &item)
{
    m_sheet->showFromBarButtonItem(item, true);
    keepWhileShown();
}

void WQActionSheet::keepWhileShown()
{
    // A sheet that could not show is never dismissed, so nothing would let go again.
    if (m_sheet->isVisible())
        m_self = shared_from_this();
}

void WQActionSheet::clickedButton(ui::ActionSheet &, int index)
{
    if (index < 0 || index >= m_blocks.size())
        return;
    const Block block = m_blocks.at(index);
    if (block)
        block();
}

void WQActionSheet::didDismiss(ui::ActionSheet &, int)
{
    // Every dismissal, not only a button's: the sheet's caller holds the delegate for this call.
    m_self.reset();
}
