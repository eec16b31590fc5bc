/*
 * Finds widgets and table rows of the key window by their text and drives them with synthesized
 * input. One helper orders the window's regions from front to back, widgetsShowing() filters and
 * sorts the widgets of each region, and the lookups for rows, bars, buttons, fields and switches
 * build on that list. Each call searches afresh, so a widget or row it found is good only until
 * the interface changes. Clicks are followed by a pump of the main queue, so that a caller sees
 * their effects when the helper returns.
 */
#include "Platform/UI/Testing/WindowLookup.h"

#include "Platform/UI/Testing/EditMenuTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/text/EditMenu.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/SearchBar.h"
#include "Platform/UI/views/Switch.h"
#include "Platform/UI/views/Toolbar.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>

namespace ui::testing {

namespace {

// A screen that holds more rows than this is looked through only as far as it shows.
constexpr int kRowsScrolledThrough = 1000;

// Depth first: a controller is tested before its children, so the outermost split view controller
// wins over one nested in it. Null is allowed and gives null.
SplitViewController *splitIn(ViewController *controller)
{
    if (!controller)
        return nullptr;
    if (auto *split = qobject_cast<SplitViewController *>(controller))
        return split;
    for (const std::shared_ptr<ViewController> &child : controller->childViewControllers()) {
        if (SplitViewController *split = splitIn(child.get()))
            return split;
    }
    return nullptr;
}

// The parts of the window in lookup order.
QList<QWidget *> parts()
{
    // With no key window the list is empty, so every lookup built on it finds nothing.
    Window *window = Application::shared().keyWindow();
    if (!window)
        return {};
    QList<QWidget *> found;
    // Alerts are window-modal dialogs; the last one opened is on top.
    const QList<QDialog *> dialogs = window->findChildren<QDialog *>(Qt::FindDirectChildrenOnly);
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        if ((*it)->isVisible())
            found.append(*it);
    }
    // The child list follows the stacking order, topmost last, so it is walked backwards. It can
    // hold objects that are not widgets, which the cast drops.
    const QObjectList overlays = window->overlayLayer()->children();
    for (auto it = overlays.rbegin(); it != overlays.rend(); ++it) {
        auto *overlay = qobject_cast<QWidget *>(*it);
        if (overlay && overlay->isVisible())
            found.append(overlay);
    }
    if (SplitViewController *split = splitIn(window->rootViewController())) {
        // Of two panes, index 1 (detail) is taken before index 0 (master). isViewLoaded() is asked
        // before view(), so a pane whose view is not loaded is passed over without asking for it.
        const QList<std::shared_ptr<ViewController>> panes = split->viewControllers();
        for (int i = int(panes.size()) - 1; i >= 0; --i) {
            if (panes.at(i) && panes.at(i)->isViewLoaded() && panes.at(i)->view()->isVisible())
                found.append(panes.at(i)->view());
        }
    }
    // The window contains the parts above, so it comes last and adds only what lies outside them.
    found.append(window);
    return found;
}

// Compares top left corners in window coordinates, y before x: a widget at x 200, y 10 comes
// before one at x 0, y 12. Both widgets must lie in the same window, because b is mapped to the
// window of a.
bool readsBefore(const QWidget *a, const QWidget *b)
{
    const QWidget *window = a->window();
    const QPoint pa = a->mapTo(window, QPoint()), pb = b->mapTo(window, QPoint());
    return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
}

void click(QWidget &widget)
{
    QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.rect().center());
    pumpMainQueue();
}

bool isBar(const QWidget &widget)
{
    return qobject_cast<const NavigationBar *>(&widget) || qobject_cast<const Toolbar *>(&widget);
}

// The comparison is exact, with case and mnemonic marks counted: a button whose text is "&Save" is
// not found by "Save" unless its accessible name is that.
bool namedSo(const QAbstractButton &button, const QString &name)
{
    return button.text() == name || button.accessibleName() == name;
}

// Takes null so that a failed lookup can be passed straight in. A disabled button ignores the
// mouse, so clicking it and returning true would report an action that never happened.
bool clickIfEnabled(QAbstractButton *button)
{
    if (!button || !button->isEnabled())
        return false;
    click(*button);
    return true;
}

// Gives nothing for a null cell, a cell without a table, or a cell its table no longer maps to a
// row.
std::optional<RowLocation> rowIn(TableViewCell *cell)
{
    TableView *table = cell ? cell->tableView() : nullptr;
    const std::optional<IndexPath> path = table ? table->indexPathForCell(cell) : std::nullopt;
    if (!path)
        return std::nullopt;
    return RowLocation {table, *path};
}

// Looks only at the menu's own entries, not into submenus. The menu has to be showing, since the
// click goes to the rectangle its layout gives the action. A disabled entry is passed over, so a
// later enabled one with the same title can still be chosen.
bool chooseItem(QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == title && action->isEnabled()) {
            QTest::mouseClick(&menu, Qt::LeftButton, Qt::NoModifier, menu.actionGeometry(action).center());
            pumpMainQueue();
            return true;
        }
    }
    return false;
}

} // namespace

QList<QWidget *> widgetsShowing(const std::function<bool(QWidget &)> &accept)
{
    QList<QWidget *> found;
    QList<QWidget *> earlier;
    for (QWidget *part : parts()) {
        QList<QWidget *> inPart;
        QList<QWidget *> candidates = part->findChildren<QWidget *>();
        // findChildren() leaves out the part itself, which may be the match, as when a pane's view
        // is a table.
        candidates.prepend(part);
        for (QWidget *widget : std::as_const(candidates)) {
            if (!widget->isVisible() || !accept(*widget))
                continue;
            // Parts nest: the window holds the panes, so without this test its pass would list the
            // labels inside them a second time.
            const bool covered = std::any_of(
                earlier.begin(), earlier.end(), [widget](QWidget *done) { return done->isAncestorOf(widget); });
            if (!covered)
                inPart.append(widget);
        }
        // Sorting happens per part, so a widget low in an alert still precedes one at the top of
        // the pane behind it. Widgets at the same corner keep the order they were found in.
        std::stable_sort(inPart.begin(), inPart.end(), readsBefore);
        found += inPart;
        earlier.append(part);
    }
    return found;
}

// isVisibleTo() asks whether a label would show if the cell did, so the title can also be read
// from a cell that is not on screen. A hidden or empty text label makes the other labels count:
// with "Name" at y 4 and "Details" at y 24 the title is "Name".
QString rowTitle(const TableViewCell &cell)
{
    if (cell.textLabel()->isVisibleTo(&cell) && !cell.textLabel()->text().isEmpty())
        return cell.textLabel()->text();
    QList<QLabel *> labels;
    for (QLabel *label : cell.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&cell) && !label->text().isEmpty())
            labels.append(label);
    }
    std::stable_sort(labels.begin(), labels.end(), readsBefore);
    return labels.isEmpty() ? QString() : labels.first()->text();
}

// The first pass only reads the cells on screen, so a showing row wins over an earlier one with
// the same title that is scrolled away. The second pass scrolls, and leaves the table at the row
// where the search ended, found or not.
std::optional<RowLocation> findRow(const QString &title)
{
    const auto isCell = [](QWidget &widget) { return qobject_cast<TableViewCell *>(&widget) != nullptr; };
    for (QWidget *widget : widgetsShowing(isCell)) {
        auto *cell = static_cast<TableViewCell *>(widget);
        if (rowTitle(*cell) == title) {
            if (const std::optional<RowLocation> found = rowIn(cell))
                return found;
        }
    }
    const auto isTable = [](QWidget &widget) { return qobject_cast<TableView *>(&widget) != nullptr; };
    for (QWidget *widget : widgetsShowing(isTable)) {
        auto *table = static_cast<TableView *>(widget);
        // Counts the rows of one table across its sections and starts again for the next table.
        // With two sections of 600 rows, the second is searched up to row 399.
        int looked = 0;
        for (int section = 0; section < table->numberOfSections() && looked < kRowsScrolledThrough; ++section) {
            for (int row = 0; row < table->numberOfRows(section) && looked < kRowsScrolledThrough; ++row, ++looked) {
                const IndexPath path {section, row};
                table->scrollToRow(path, TableView::ScrollPosition::None);
                // The cell may come into being only when queued work runs, so the queue is pumped
                // and the cell asked for again. A row still without one is skipped.
                if (!table->cellForRow(path))
                    pumpMainQueue();
                const TableViewCell *cell = table->cellForRow(path);
                if (cell && rowTitle(*cell) == title)
                    return RowLocation {table, path};
            }
        }
    }
    return std::nullopt;
}

bool tapRowShowing(const QString &title)
{
    const std::optional<RowLocation> row = findRow(title);
    return row && tapRow(*row->table, row->path);
}

bool tapAccessoryShowing(const QString &title)
{
    const std::optional<RowLocation> row = findRow(title);
    return row && tapAccessory(*row->table, row->path);
}

bool swipeToDeleteShowing(const QString &title)
{
    const std::optional<RowLocation> row = findRow(title);
    return row && swipeToDelete(*row->table, row->path);
}

// The position must be an existing row of the same section: in a section of 3 rows, 0 to 2 are
// accepted. A target row without a cell after the drag counts as not moved.
bool moveRowShowing(const QString &title, int position)
{
    const std::optional<RowLocation> row = findRow(title);
    if (!row || position < 0 || position >= row->table->numberOfRows(row->path.section))
        return false;
    const IndexPath to {row->path.section, position};
    if (!moveRow(*row->table, row->path, to))
        return false;
    // The drag is made whether or not the table lets the row go: it moved only if it stands there now.
    const TableViewCell *cell = row->table->cellForRow(to);
    return cell && rowTitle(*cell) == title;
}

// Within each bar its own buttons are tried before other buttons inside it. The first visible
// match decides: when it is disabled the result is false, and no further bar is searched.
bool tapBarItem(const QString &titleLabelOrSystemItem)
{
    for (QWidget *bar : widgetsShowing(isBar)) {
        // isBar() lets only these two types through, so a bar that is not a NavigationBar is a
        // Toolbar.
        QList<QToolButton *> buttons = qobject_cast<NavigationBar *>(bar)
            ? qobject_cast<NavigationBar *>(bar)->buttons()
            : qobject_cast<Toolbar *>(bar)->buttons();
        for (QToolButton *button : std::as_const(buttons)) {
            if (button->isVisible()
                && (namedSo(*button, titleLabelOrSystemItem)
                    || button->property("systemItem").toString() == titleLabelOrSystemItem))
                return clickIfEnabled(button);
        }
        // Custom views: a segmented control's segments, a button of their own.
        QList<QAbstractButton *> others = bar->findChildren<QAbstractButton *>();
        std::stable_sort(others.begin(), others.end(), readsBefore);
        for (QAbstractButton *button : std::as_const(others)) {
            if (button->isVisible() && namedSo(*button, titleLabelOrSystemItem))
                return clickIfEnabled(button);
        }
    }
    return false;
}

bool tapButtonShowing(const QString &titleOrLabel)
{
    const QList<QWidget *> buttons = widgetsShowing([&titleOrLabel](QWidget &widget) {
        const auto *button = qobject_cast<QAbstractButton *>(&widget);
        return button && namedSo(*button, titleOrLabel);
    });
    // Only the frontmost match is tried. If it is disabled the call fails, so that a button of the
    // same name behind a sheet is not clicked in its place.
    return !buttons.isEmpty() && clickIfEnabled(static_cast<QAbstractButton *>(buttons.first()));
}

bool focusField(const QString &labelOrPlaceholder)
{
    const QList<QWidget *> fields = widgetsShowing([&labelOrPlaceholder](QWidget &widget) {
        if (const auto *line = qobject_cast<QLineEdit *>(&widget))
            return line->accessibleName() == labelOrPlaceholder || line->placeholderText() == labelOrPlaceholder;
        if (const auto *text = qobject_cast<QTextEdit *>(&widget))
            return text->accessibleName() == labelOrPlaceholder || text->placeholderText() == labelOrPlaceholder;
        return false;
    });
    if (fields.isEmpty() || !fields.first()->isEnabled())
        return false;
    QWidget *field = fields.first();
    auto *scrolling = qobject_cast<QTextEdit *>(field);
    // A QTextEdit receives its mouse events on the viewport, while focus is asked of and set on
    // the edit itself.
    QWidget *target = scrolling ? scrolling->viewport() : field;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    // An offscreen window may not pass the click's focus on.
    if (!field->hasFocus())
        field->setFocus(Qt::MouseFocusReason);
    pumpMainQueue();
    // Read after the pump, so a field that passes its focus on while handling the click counts as
    // a failure.
    return field->hasFocus();
}

SearchBar *searchBarShowing()
{
    const QList<QWidget *> bars
        = widgetsShowing([](QWidget &widget) { return qobject_cast<SearchBar *>(&widget) != nullptr; });
    return bars.isEmpty() ? nullptr : static_cast<SearchBar *>(bars.first());
}

bool searchFor(const QString &text)
{
    SearchBar *bar = searchBarShowing();
    if (!bar || !bar->textField()->isEnabled())
        return false;
    TextField *field = bar->textField();
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    if (!field->hasFocus())
        field->setFocus(Qt::MouseFocusReason);
    pumpMainQueue();
    // With everything selected, typing replaces the old text: "de" typed over "abc" leaves "de".
    // typeText() and pressKey() are given no target, so the field must have focus by now.
    field->selectAll();
    // Typing nothing would leave the old text standing, so the selection is deleted with a key
    // press, unless the field is already empty.
    if (text.isEmpty()) {
        if (!field->text().isEmpty())
            pressKey(Qt::Key_Backspace);
    } else {
        typeText(text);
    }
    return true;
}

bool cancelSearch()
{
    SearchBar *bar = searchBarShowing();
    QToolButton *cancel = bar ? bar->cancelButton() : nullptr;
    return cancel && cancel->isVisible() && clickIfEnabled(cancel);
}

bool setSwitchShowing(const QString &titleOrLabel, bool on)
{
    Switch *control = nullptr;
    // A row found without a switch in it does not end the search: the accessibility label is tried
    // next.
    if (const std::optional<RowLocation> row = findRow(titleOrLabel)) {
        if (TableViewCell *cell = row->table->cellForRow(row->path))
            control = cell->findChild<Switch *>();
    }
    if (!control) {
        const QList<QWidget *> switches = widgetsShowing([&titleOrLabel](QWidget &widget) {
            return qobject_cast<Switch *>(&widget) && widget.accessibleName() == titleOrLabel;
        });
        control = switches.isEmpty() ? nullptr : static_cast<Switch *>(switches.first());
    }
    if (!control || !control->isVisible() || !control->isEnabled())
        return false;
    // A switch already in the wanted state is not clicked, so the call can succeed with no
    // valueChanged sent.
    setSwitch(*control, on);
    return control->isOn() == on;
}

bool chooseMenuItem(const QString &title)
{
    // The edit menu is preferred over any other popup. It is looked up again after the request
    // below, since that may have opened one.
    const auto openMenu = []() -> QMenu * {
        if (QMenu *menu = EditMenu::shared().menu())
            return menu;
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    };
    // Remembered so that a failed choice closes only a menu opened here and leaves one that was
    // already open.
    const bool wasOpen = openMenu() != nullptr;
    if (!wasOpen) {
        QWidget *focus = QApplication::focusWidget();
        if (!focus)
            return false;
        // The menu key's request: at the caret, which text views place in their viewport.
        auto *scrolling = qobject_cast<QTextEdit *>(focus);
        QWidget *target = scrolling ? scrolling->viewport() : focus;
        const QPoint at = scrolling ? scrolling->cursorRect().center() : target->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        pumpMainQueue();
    }
    QMenu *menu = openMenu();
    if (!menu)
        return false;
    // The edit menu has its own helper; any other popup is clicked by chooseItem().
    if (menu == EditMenu::shared().menu() ? chooseEditMenuItem(title) : chooseItem(*menu, title))
        return true;
    // A menu opened only to look in it does not stay open over what follows.
    if (!wasOpen)
        menu->close();
    pumpMainQueue();
    return false;
}

} // namespace ui::testing
