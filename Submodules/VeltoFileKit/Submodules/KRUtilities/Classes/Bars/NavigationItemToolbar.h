#pragma once

#include "Platform/UI/kernel/Image.h"
#include "Platform/UI/views/BarButtonItem.h"
#include "Platform/UI/views/Toolbar.h"

#include <QList>
#include <QtGlobal>

#include <optional>

namespace ui {
class NavigationItem;
}

// Finding, adding and spinning a navigation item's bar button items, and compressing one side's items into a
// single item holding a toolbar, with negative spacers that set them closer than the bar would. Main thread only.

// The toolbar a compression makes: it draws nothing of its own, so the navigation bar shows through.
class KRCompressedToolbar : public ui::Toolbar
{
    Q_OBJECT

public:
    using ui::Toolbar::Toolbar;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The left items, then the right ones; inside a toolbar-backed item its toolbar's items come before the item itself.
std::optional<ui::BarButtonItem> toolbarItemForTag(const ui::NavigationItem &navigationItem, quint64 tag);
void clearAllItems(ui::NavigationItem &navigationItem);

ui::BarButtonItem buttonItemWithImage(const ui::Image &image, QObject *target, const QString &action);
ui::BarButtonItem buttonItemWithSystemItem(
    ui::BarButtonItem::SystemItem systemItem, QObject *target, const QString &action);
ui::BarButtonItem buttonItemWithTitle(const QString &title, QObject *target, const QString &action);

void addLeftBarButtonItem(ui::NavigationItem &navigationItem, const ui::BarButtonItem &item);
void addRightBarButtonItem(ui::NavigationItem &navigationItem, const ui::BarButtonItem &item);
ui::BarButtonItem addLeftItemWithSystemItem(ui::NavigationItem &navigationItem,
    ui::BarButtonItem::SystemItem systemItem, QObject *target, const QString &action);
ui::BarButtonItem addLeftItemWithTitle(
    ui::NavigationItem &navigationItem, const QString &title, QObject *target, const QString &action);
ui::BarButtonItem addLeftItemWithImage(
    ui::NavigationItem &navigationItem, const ui::Image &image, QObject *target, const QString &action);
ui::BarButtonItem addRightItemWithSystemItem(ui::NavigationItem &navigationItem,
    ui::BarButtonItem::SystemItem systemItem, QObject *target, const QString &action);
ui::BarButtonItem addRightItemWithTitle(
    ui::NavigationItem &navigationItem, const QString &title, QObject *target, const QString &action);
ui::BarButtonItem addRightItemWithImage(
    ui::NavigationItem &navigationItem, const ui::Image &image, QObject *target, const QString &action);

// The custom view of the tagged item; none when there is no such item or it has no custom view.
QWidget *imageViewForItemWithTag(const ui::NavigationItem &navigationItem, quint64 tag);
// Turns the tagged item's view a quarter turn every 0.25 s until ended; a second start adds nothing.
void startItemAnimationForTag(const ui::NavigationItem &navigationItem, quint64 tag);
// Ends the spin by turning the view on from where it stands to upright.
void endItemAnimationForTag(const ui::NavigationItem &navigationItem, quint64 tag);

// A fixed space of width -width.
ui::BarButtonItem negativeSpacer(double width);
// Exactly the shape a compression leaves: two items, the second toolbar-backed.
bool containsCompressedBar(const QList<ui::BarButtonItem> &items);
// The items in one toolbar-backed item (its toolbar parentless: the caller owns it); none, and a log line, when the
// items are compressed already.
std::optional<ui::BarButtonItem> compressedBarButtonItemFromItemArray(
    const QList<ui::BarButtonItem> &items, bool reverse, double barHeight);
// The side becomes [negative spacer, the toolbar-backed item]; a compressed side is left as it is. The toolbar goes
// with the navigation item.
void compressLeftBarButtonItemsWithBarHeight(ui::NavigationItem &navigationItem, double barHeight);
void compressRightBarButtonItemsWithBarHeight(ui::NavigationItem &navigationItem, double barHeight);
