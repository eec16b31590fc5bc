#pragma once

#include <QString>
#include <QStringList>

namespace ui::testing {

// The titles of the open edit menu in order; empty when it is closed.
QStringList editMenuTitles();
// Clicks the item with a real mouse click and pumps the queue; false when the menu is closed or has no such item.
bool chooseEditMenuItem(const QString &title);

} // namespace ui::testing
