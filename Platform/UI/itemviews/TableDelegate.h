#pragma once

#include "Platform/UI/itemviews/IndexPath.h"
#include "Platform/UI/itemviews/TableDataSource.h"

#include <QString>

#include <optional>

class QWidget;

namespace ui {

class TableView;
class TableViewCell;

// Reacts to a table's rows. Held weakly; an optional operation is called only when implements() says so.
class TableDelegate
{
public:
    enum class Call {
        HeightForRow,
        HeightForHeader,
        HeightForFooter,
        ViewForHeader,
        ViewForFooter,
        WillSelectRow,
        DidSelectRow,
        WillDeselectRow,
        DidDeselectRow,
        AccessoryButtonTapped,
        EditingStyleForRow,
        TitleForDeleteConfirmation,
        ShouldIndentWhileEditing,
        TargetIndexPathForMove,
        WillDisplayCell,
    };

    virtual ~TableDelegate() = default;
    virtual bool implements(Call) const { return false; }

    // Heights below zero mean the table's own (rowHeight, or the style's header and footer heights).
    virtual double heightForRow(TableView &, IndexPath) { return -1; }
    virtual double heightForHeader(TableView &, int) { return -1; }
    virtual double heightForFooter(TableView &, int) { return -1; }
    // The table takes the view (it becomes the table's Qt child) and asks again only after a reload.
    virtual QWidget *viewForHeader(TableView &, int) { return nullptr; }
    virtual QWidget *viewForFooter(TableView &, int) { return nullptr; }
    // The row to select instead, or none to select nothing.
    virtual std::optional<IndexPath> willSelectRow(TableView &, IndexPath path) { return path; }
    virtual void didSelectRow(TableView &, IndexPath) { }
    virtual std::optional<IndexPath> willDeselectRow(TableView &, IndexPath path) { return path; }
    virtual void didDeselectRow(TableView &, IndexPath) { }
    virtual void accessoryButtonTapped(TableView &, IndexPath) { }
    virtual TableEditingStyle editingStyleForRow(TableView &, IndexPath) { return TableEditingStyle::Delete; }
    virtual QString titleForDeleteConfirmation(TableView &, IndexPath) { return QStringLiteral("Delete"); }
    virtual bool shouldIndentWhileEditing(TableView &, IndexPath) { return true; }
    virtual IndexPath targetIndexPathForMove(TableView &, IndexPath, IndexPath proposed) { return proposed; }
    virtual void willDisplayCell(TableView &, TableViewCell &, IndexPath) { }
};

} // namespace ui
