#include "Platform/UI/text/EditMenu.h"

#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/Responder.h"

#include <QMenu>
#include <QWidget>

namespace ui {

EditMenu &EditMenu::shared()
{
    static EditMenu *menu = new EditMenu; // lives as long as the process, like the platform's
    return *menu;
}

void EditMenu::setItems(const QList<Item> &items)
{
    m_items = items;
}

void EditMenu::show(const QRect &targetRect, QWidget &inView)
{
    hide();
    Application &application = Application::shared();
    Responder *from = application.firstResponder();
    if (!from)
        from = Responder::forWidget(&inView);
    const QList<Item> standard {{QMenu::tr("Cut"), QStringLiteral("cut")}, {QMenu::tr("Copy"), QStringLiteral("copy")},
        {QMenu::tr("Paste"), QStringLiteral("paste")}, {QMenu::tr("Select"), QStringLiteral("select")},
        {QMenu::tr("Select All"), QStringLiteral("selectAll")}};
    auto *menu = new QMenu(&inView);
    // Gone once closed, chosen or dismissed; later, so that the chosen action still runs.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    for (const Item &item : standard + m_items) {
        if (!application.targetForAction(item.action, menu, from))
            continue;
        // The chain is asked again when chosen: the first responder may have changed while the menu was open.
        menu->addAction(item.title, menu, [action = item.action, menu, view = &inView] {
            Responder *first = Application::shared().firstResponder();
            Application::shared().sendAction(action, menu, first ? first : Responder::forWidget(view));
        });
    }
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    m_menu = menu;
    menu->popup(inView.mapToGlobal(targetRect.bottomLeft()));
}

void EditMenu::hide()
{
    if (m_menu)
        m_menu->hide();
    m_menu.clear();
}

bool EditMenu::isVisible() const
{
    return m_menu && m_menu->isVisible();
}

QMenu *EditMenu::menu() const
{
    return isVisible() ? m_menu.data() : nullptr;
}

} // namespace ui
