/*
 * Builds items in a chain: the label-only form passes a null action to the full form, so such an
 * item holds an empty function.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQButtonItem.h"

std::shared_ptr<WQButtonItem> WQButtonItem::buttonItem()
{
    return std::make_shared<WQButtonItem>();
}

std::shared_ptr<WQButtonItem> WQButtonItem::buttonItemWithLabel(const QString &label)
{
    return buttonItemWithLabel(label, nullptr);
}

std::shared_ptr<WQButtonItem> WQButtonItem::buttonItemWithLabel(const QString &label, Action action)
{
    auto item = buttonItem();
    item->setLabel(label);
    item->setAction(std::move(action));
    return item;
}
