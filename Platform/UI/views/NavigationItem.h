#pragma once

#include "Platform/UI/views/BarButtonItem.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <optional>

namespace ui {

// What a navigation bar shows for a controller: its title (or a title view), its items and its back item.
// Changes are announced so that a bar showing it follows.
class NavigationItem : public QObject
{
    Q_OBJECT

public:
    explicit NavigationItem(QObject *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QWidget *titleView() const { return m_titleView; }
    void setTitleView(QWidget *view);

    QList<BarButtonItem> leftBarButtonItems() const { return m_leftItems; }
    void setLeftBarButtonItems(const QList<BarButtonItem> &items, bool animated = false);
    void setLeftBarButtonItem(const std::optional<BarButtonItem> &item, bool animated = false);
    QList<BarButtonItem> rightBarButtonItems() const { return m_rightItems; }
    void setRightBarButtonItems(const QList<BarButtonItem> &items, bool animated = false);
    void setRightBarButtonItem(const std::optional<BarButtonItem> &item, bool animated = false);

    // The item the next screen's back button shows for this one.
    std::optional<BarButtonItem> backBarButtonItem() const { return m_backItem; }
    void setBackBarButtonItem(const std::optional<BarButtonItem> &item);
    bool hidesBackButton() const { return m_hidesBackButton; }
    void setHidesBackButton(bool hides, bool animated = false);

Q_SIGNALS:
    void changed();

private:
    QString m_title;
    QPointer<QWidget> m_titleView;
    QList<BarButtonItem> m_leftItems;
    QList<BarButtonItem> m_rightItems;
    std::optional<BarButtonItem> m_backItem;
    bool m_hidesBackButton = false;
};

} // namespace ui
