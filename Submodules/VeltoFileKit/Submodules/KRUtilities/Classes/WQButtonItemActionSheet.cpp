/*
 * Keeps a list of items parallel to the sheet's buttons, so that the index of a tap finds the item
 * whose action runs. Buttons come either through addButtonItem, which extends both sides together,
 * or through the longer make, which builds the list itself. A tap ends the list's use.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQButtonItemActionSheet.h"

std::shared_ptr<WQButtonItemActionSheet> WQButtonItemActionSheet::make(const QString &title)
{
    auto sheet = std::make_shared<WQButtonItemActionSheet>(title);
    sheet->setDelegate(std::static_pointer_cast<ui::ActionSheetDelegate>(sheet));
    return sheet;
}

std::shared_ptr<WQButtonItemActionSheet> WQButtonItemActionSheet::make(const QString &title,
    std::shared_ptr<WQButtonItem> cancelButton, std::shared_ptr<WQButtonItem> destructiveButton,
    const Items &otherButtons)
{
    auto sheet = make(title);
    Items items;
    for (const std::shared_ptr<WQButtonItem> &item : otherButtons) {
        // A null entry adds neither a button nor an item, so the indexes stay equal.
        if (item) {
            sheet->addButtonWithTitle(item->label(), item->action());
            items.append(item);
        }
    }
    if (destructiveButton) {
        sheet->setDestructiveButtonIndex(sheet->addButton(destructiveButton->label()));
        items.append(destructiveButton);
    }
    if (cancelButton) {
        sheet->setCancelButtonIndex(sheet->addButton(cancelButton->label()));
        items.append(cancelButton);
    }
    // Replaces the list that addButtonWithTitle filled, which lacks the destructive and cancel
    // items. With two others, taps on 2 and 3 would otherwise find no item.
    sheet->m_buttonItems = items;
    return sheet;
}

WQButtonItemActionSheet::WQButtonItemActionSheet(const QString &title)
    : ui::ActionSheet(title, {})
{ }

int WQButtonItemActionSheet::addButtonItem(std::shared_ptr<WQButtonItem> item)
{
    if (!m_buttonItems)
        m_buttonItems.emplace();
    // A null item still takes a place in both lists, as an untitled button that does nothing.
    const int index = addButton(item ? item->label() : QString());
    m_buttonItems->append(std::move(item));
    // Covers a sheet constructed without make; a shared pointer must already own it, or
    // shared_from_this throws.
    if (!delegate())
        setDelegate(std::static_pointer_cast<ui::ActionSheetDelegate>(
            std::static_pointer_cast<WQButtonItemActionSheet>(shared_from_this())));
    return index;
}

void WQButtonItemActionSheet::addButtonWithTitle(const QString &title, WQButtonItem::Action block)
{
    addButtonItem(WQButtonItem::buttonItemWithLabel(title, std::move(block)));
}

void WQButtonItemActionSheet::setCancelButtonWithTitle(const QString &title, WQButtonItem::Action block)
{
    setCancelButtonIndex(addButtonItem(WQButtonItem::buttonItemWithLabel(title, std::move(block))));
}

void WQButtonItemActionSheet::clickedButton(ui::ActionSheet &, int index)
{
    if (m_buttonItems && index >= 0 && index < m_buttonItems->size()) {
        const std::shared_ptr<WQButtonItem> item = m_buttonItems->at(index);
        if (item && item->action())
            item->action()();
    }
    m_buttonItems.reset();
}
