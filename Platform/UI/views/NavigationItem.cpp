/*
 * Holds a screen's title, bar buttons and back settings, and emits changed after storing a new
 * value. NavigationBar answers that signal by reading everything again, so values must be stored
 * before the signal goes out. The animated flags have no effect here.
 */
#include "Platform/UI/views/NavigationItem.h"

namespace ui {

NavigationItem::NavigationItem(QObject *parent)
    : QObject(parent)
{ }

void NavigationItem::setTitle(const QString &title)
{
    // An equal title is dropped here, which spares the bar a rebuild; the other setters announce
    // every call.
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT changed();
}

void NavigationItem::setTitleView(QWidget *view)
{
    m_titleView = view;
    Q_EMIT changed();
}

void NavigationItem::setLeftBarButtonItems(const QList<BarButtonItem> &items, bool animated)
{
    Q_UNUSED(animated);
    m_leftItems = items;
    Q_EMIT changed();
}

void NavigationItem::setLeftBarButtonItem(const std::optional<BarButtonItem> &item, bool animated)
{
    // No item becomes an empty list, which clears the left side.
    setLeftBarButtonItems(item ? QList<BarButtonItem> {*item} : QList<BarButtonItem> {}, animated);
}

void NavigationItem::setRightBarButtonItems(const QList<BarButtonItem> &items, bool animated)
{
    Q_UNUSED(animated);
    m_rightItems = items;
    Q_EMIT changed();
}

void NavigationItem::setRightBarButtonItem(const std::optional<BarButtonItem> &item, bool animated)
{
    setRightBarButtonItems(item ? QList<BarButtonItem> {*item} : QList<BarButtonItem> {}, animated);
}

void NavigationItem::setBackBarButtonItem(const std::optional<BarButtonItem> &item)
{
    m_backItem = item;
    Q_EMIT changed();
}

void NavigationItem::setHidesBackButton(bool hides, bool animated)
{
    Q_UNUSED(animated);
    m_hidesBackButton = hides;
    Q_EMIT changed();
}

} // namespace ui
