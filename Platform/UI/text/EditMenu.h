#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

class QMenu;
class QWidget;

namespace ui {

class Responder;

// The shared edit menu: the standard actions (Cut, Copy, Paste, Select, Select All), then the custom items, each
// listed only when a responder along the chain from the first responder can perform it, as the platform asks
// canPerformAction. Choosing one sends its action along that chain. A popup QMenu, never exec(). Main thread only.
class EditMenu : public QObject
{
    Q_OBJECT

public:
    struct Item
    {
        QString title;
        QString action;
    };

    static EditMenu &shared();

    void setItems(const QList<Item> &items);
    QList<Item> items() const { return m_items; }

    // Opens under `targetRect` (in `inView`'s coordinates), replacing a menu already open. Shows nothing when no item
    // applies. Without a first responder the chain starts at the responder `inView` belongs to.
    void show(const QRect &targetRect, QWidget &inView);
    void hide();
    bool isVisible() const;
    // The open menu, for tests; none when hidden.
    QMenu *menu() const;

private:
    EditMenu() = default;

    QList<Item> m_items;
    QPointer<QMenu> m_menu;
};

} // namespace ui
