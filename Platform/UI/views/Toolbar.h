#pragma once

#include "Platform/UI/views/BarButtonItem.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QToolButton;

namespace ui {

// The 44-high bar of items at the bottom of a navigation controller (or anywhere as a custom view). Flexible
// spaces share the room left; fixed spaces take their width.
class Toolbar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int barHeight = 44;

    explicit Toolbar(QWidget *parent = nullptr);

    QList<BarButtonItem> items() const { return m_items; }
    void setItems(const QList<BarButtonItem> &items, bool animated = false);
    // The buttons shown, left to right.
    QList<QToolButton *> buttons() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_layout;
    QList<BarButtonItem> m_items;
    BarButtonItem::Widgets m_itemWidgets;
};

} // namespace ui
