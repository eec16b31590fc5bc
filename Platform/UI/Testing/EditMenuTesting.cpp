/*
 * Reads and clicks the shared edit menu through its list of actions, taking a null menu to mean
 * that it is closed.
 */
#include "Platform/UI/Testing/EditMenuTesting.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/text/EditMenu.h"

#include <QAction>
#include <QMenu>
#include <QTest>

namespace ui::testing {

QStringList editMenuTitles()
{
    QStringList titles;
    if (const QMenu *menu = EditMenu::shared().menu()) {
        for (const QAction *action : menu->actions())
            titles.append(action->text());
    }
    return titles;
}

bool chooseEditMenuItem(const QString &title)
{
    QMenu *menu = EditMenu::shared().menu();
    if (!menu)
        return false;
    for (QAction *action : menu->actions()) {
        if (action->text() != title)
            continue;
        // The action's rectangle is in the menu's own coordinates, as mouseClick expects. Of two
        // items with the same title, the first is clicked.
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
        pumpMainQueue();
        return true;
    }
    return false;
}

} // namespace ui::testing
