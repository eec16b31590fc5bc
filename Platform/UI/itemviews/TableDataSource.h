#pragma once

#include "Platform/UI/itemviews/IndexPath.h"

#include <QString>

namespace ui {

class TableView;
class TableViewCell;

enum class TableEditingStyle { None, Delete, Insert };

// Supplies a table's rows. The table holds it weakly and calls an optional operation only when implements() says
// so; otherwise it uses the platform's default answer, which is also what the base implementations return.
class TableDataSource
{
public:
    enum class Call {
        NumberOfSections,
        TitleForHeader,
        TitleForFooter,
        CanEditRow,
        CanMoveRow,
        CommitEditingStyle,
        MoveRow
    };

    virtual ~TableDataSource() = default;
    virtual bool implements(Call) const { return false; }

    virtual int numberOfRows(TableView &table, int section) = 0;
    // The cell for a row. A cell taken from table.dequeueReusableCell() during this call, or made new after asking
    // it, becomes the table's: it pools, reuses and deletes it. A cell handed out without asking stays the data
    // source's: the table only reparents it while it shows and lets it go when it leaves the view.
    virtual TableViewCell *cellForRow(TableView &table, IndexPath path) = 0;

    virtual int numberOfSections(TableView &) { return 1; }
    virtual QString titleForHeader(TableView &, int) { return {}; }
    virtual QString titleForFooter(TableView &, int) { return {}; }
    virtual bool canEditRow(TableView &, IndexPath) { return true; }
    // Implementing moveRow is what shows move handles; canMoveRow then narrows them.
    virtual bool canMoveRow(TableView &, IndexPath) { return true; }
    // Implementing this is what offers swipe-to-delete.
    virtual void commitEditingStyle(TableView &, TableEditingStyle, IndexPath) { }
    virtual void moveRow(TableView &, IndexPath, IndexPath) { }
};

} // namespace ui
