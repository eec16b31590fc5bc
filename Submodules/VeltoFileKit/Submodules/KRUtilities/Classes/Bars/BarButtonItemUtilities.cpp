/*
 * Builds the two kinds of spacing item for bars; each call returns a separate item by value.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/BarButtonItemUtilities.h"

ui::BarButtonItem wq_flexibleSpaceButtonItem()
{
    return ui::BarButtonItem(ui::BarButtonItem::SystemItem::FlexibleSpace);
}

ui::BarButtonItem wq_fixedSpaceButtonItem()
{
    ui::BarButtonItem item(ui::BarButtonItem::SystemItem::FixedSpace);
    item.setWidth(30.0);
    return item;
}
