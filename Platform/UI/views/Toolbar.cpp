/*
 * Lays bar items out in a row, with tint and background taken from NavigationBar. Each setItems
 * call rebuilds the row: spaces become layout spacing, and other items become widgets tracked by
 * m_itemWidgets, which also answers buttons().
 */
#include "Platform/UI/views/Toolbar.h"

#include "Platform/UI/views/NavigationBar.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace ui {

Toolbar::Toolbar(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("toolbar"));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_layout->setContentsMargins(8, 0, 8, 0);
    m_layout->setSpacing(4);
}

void Toolbar::setItems(const QList<BarButtonItem> &items, bool animated)
{
    Q_UNUSED(animated);
    m_items = items;
    m_itemWidgets.clear();
    // takeAt hands over ownership, so each layout item is deleted here. Deleting one does not
    // delete a widget it holds; the widgets are left to m_itemWidgets.
    while (QLayoutItem *spacer = m_layout->takeAt(0))
        delete spacer;
    const QColor tint = NavigationBar::tintFor(*this);
    for (const BarButtonItem &item : items) {
        if (item.systemItem() == BarButtonItem::SystemItem::FlexibleSpace) {
            m_layout->addStretch(1);
        } else if (item.systemItem() == BarButtonItem::SystemItem::FixedSpace) {
            m_layout->addSpacing(int(item.width()));
        } else {
            m_itemWidgets.add(item, this, m_layout, tint);
        }
    }
}

QList<QToolButton *> Toolbar::buttons() const
{
    return m_itemWidgets.buttons();
}

void Toolbar::paintEvent(QPaintEvent *)
{
    NavigationBar::paintBackground(*this, NavigationBar::defaultBarColor(), false);
}

} // namespace ui
