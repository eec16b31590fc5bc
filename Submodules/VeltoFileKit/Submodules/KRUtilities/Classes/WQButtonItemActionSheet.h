#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQButtonItem.h"

#include "Platform/UI/presentation/ActionSheet.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// An action sheet that carries its button items (one per button, in button order) and is its own delegate: a tap
// runs the item's action, then the sheet lets its items go.
class WQButtonItemActionSheet : public ui::ActionSheet, public ui::ActionSheetDelegate
{
public:
    using Items = QList<std::shared_ptr<WQButtonItem>>;

    // No buttons.
    static std::shared_ptr<WQButtonItemActionSheet> make(const QString &title);
    // The other items' buttons in order, then the destructive one's and the cancel one's (each when given).
    static std::shared_ptr<WQButtonItemActionSheet> make(const QString &title,
        std::shared_ptr<WQButtonItem> cancelButton, std::shared_ptr<WQButtonItem> destructiveButton,
        const Items &otherButtons);
    explicit WQButtonItemActionSheet(const QString &title);

    // None before the first button and after a tap.
    const std::optional<Items> &buttonItems() const { return m_buttonItems; }

    // Returns the new button's index.
    int addButtonItem(std::shared_ptr<WQButtonItem> item);
    void addButtonWithTitle(const QString &title, WQButtonItem::Action block);
    void setCancelButtonWithTitle(const QString &title, WQButtonItem::Action block);

    void clickedButton(ui::ActionSheet &sheet, int index) override;

private:
    std::optional<Items> m_buttonItems;
};
