#pragma once

#include "Platform/UI/itemviews/IndexPath.h"

#include <QString>

namespace ui {
class TableView;
}

namespace ui::testing {

// Each helper scrolls the row into view first (only visible rows have cells), then sends real mouse events to the
// table's viewport or the cell's buttons and pumps the main queue. False when the row or its control is missing.

// A click in the middle of the row's text.
bool tapRow(TableView &table, IndexPath path);
// The first row whose cell's text label reads title, searched from the top.
bool tapRowTitled(TableView &table, const QString &title);
// A click on the row's detail button.
bool tapAccessory(TableView &table, IndexPath path);
// A leftward drag over the row, then a click on the Delete button it shows.
bool swipeToDelete(TableView &table, IndexPath path);
// In edit mode, a drag of the row's move handle onto the row at to.
bool moveRow(TableView &table, IndexPath from, IndexPath to);

} // namespace ui::testing
