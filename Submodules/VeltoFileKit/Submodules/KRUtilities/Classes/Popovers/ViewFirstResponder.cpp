/*
 * Finds the widget with keyboard focus by a recursive walk that tests a view before its children
 * and passes over children that are not widgets.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/ViewFirstResponder.h"

#include <QApplication>
#include <QWidget>

QWidget *findFirstResponder(QWidget *view)
{
    if (!view)
        return nullptr;
    if (view == QApplication::focusWidget())
        return view;
    for (QObject *child : view->children()) {
        auto *subview = qobject_cast<QWidget *>(child);
        if (!subview)
            continue;
        if (QWidget *found = findFirstResponder(subview))
            return found;
    }
    return nullptr;
}
