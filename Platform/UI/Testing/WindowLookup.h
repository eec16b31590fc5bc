#pragma once

#include "Platform/UI/itemviews/IndexPath.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace ui {
class SearchBar;
class TableView;
class TableViewCell;
} // namespace ui

namespace ui::testing {

// Lookups by title over what the key window shows, first exact match in reading order: the presented screens
// (alerts, then the overlay layer's sheets and popovers, the top one first), the detail pane, the master pane, then
// the rest of the window (the top bar). Within each part, top to bottom and left to right. Each helper acts with
// real mouse and key events and pumps the main queue; false when nothing matched or the match is disabled.

// The visible widgets that `accept` takes, in that order.
QList<QWidget *> widgetsShowing(const std::function<bool(QWidget &)> &accept);

struct RowLocation
{
    TableView *table = nullptr;
    IndexPath path;
};
// A row's title: its text label's text, or (a cell of its own labels) its first label's in reading order.
QString rowTitle(const TableViewCell &cell);
// The first row titled so: among the visible rows, then among the rows of the showing tables scrolled into view
// (the first 1,000 of each).
std::optional<RowLocation> findRow(const QString &title);
bool tapRowShowing(const QString &title);
bool tapAccessoryShowing(const QString &title);
bool swipeToDeleteShowing(const QString &title);
// In edit mode, to row `position` of its section (counted from 0); false unless it stands there after the drag.
bool moveRowShowing(const QString &title, int position);

// A bar item (on any showing navigation bar or toolbar, a custom view's buttons included) by title, accessibility
// label or system item name ("add", "back", ...).
bool tapBarItem(const QString &titleLabelOrSystemItem);
// Any showing button by title or accessibility label.
bool tapButtonShowing(const QString &titleOrLabel);
// Clicks the field or text view with this accessibility label or placeholder and gives it focus.
bool focusField(const QString &labelOrPlaceholder);
// The first showing search bar; none when none shows.
SearchBar *searchBarShowing();
// Types `text` over what the search bar holds (an empty text clears it).
bool searchFor(const QString &text);
// Clicks the search bar's Cancel button.
bool cancelSearch();
// The switch in the row titled so, else the switch with this accessibility label.
bool setSwitchShowing(const QString &titleOrLabel, bool on);
// Opens the first responder's edit menu, as the menu key would, unless one is open, and chooses the item.
bool chooseMenuItem(const QString &title);

} // namespace ui::testing
