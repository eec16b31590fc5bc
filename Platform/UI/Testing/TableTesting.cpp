/*
 * Plays a user's taps, swipes and drags on a table through mouse events. Each helper starts with
 * showRow, which scrolls the row into view, lets the table make its cell and gives the row's frame
 * in viewport coordinates; an empty frame means failure. Buttons inside a cell are then found by
 * object name and clicked through clickChild.
 */
#include "Platform/UI/Testing/TableTesting.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

namespace ui::testing {

namespace {

// The row's frame in the viewport, after scrolling it into view; empty when there is no such row.
QRect showRow(TableView &table, IndexPath path)
{
    // Checked first, so the table is never asked to scroll to a row it does not have.
    if (path.section < 0 || path.section >= table.numberOfSections() || path.row < 0
        || path.row >= table.numberOfRows(path.section))
        return {};
    table.scrollToRow(path, TableView::ScrollPosition::None);
    pumpMainQueue();
    if (!table.cellForRow(path))
        return {};
    // From content to viewport coordinates: a row at y 500 with the content scrolled by 300 lies
    // at 200.
    return table.rectForRow(path).translated(0, -table.contentOffset());
}

bool clickChild(TableView &table, IndexPath path, const char *name)
{
    if (showRow(table, path).isEmpty())
        return false;
    auto *button = table.cellForRow(path)->findChild<QAbstractButton *>(QString::fromLatin1(name));
    if (!button || !button->isVisible())
        return false;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    pumpMainQueue();
    return true;
}

} // namespace

bool tapRow(TableView &table, IndexPath path)
{
    const QRect frame = showRow(table, path);
    if (frame.isEmpty())
        return false;
    // Left of centre, away from accessories and buttons on the right.
    const QPoint point(std::min(frame.width() / 3, 120), frame.center().y());
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, point);
    pumpMainQueue();
    return true;
}

bool tapRowTitled(TableView &table, const QString &title)
{
    // Each row is scrolled into view to get its cell, so the search moves the table even when
    // nothing matches.
    for (int section = 0; section < table.numberOfSections(); ++section)
        for (int row = 0; row < table.numberOfRows(section); ++row) {
            const IndexPath path {section, row};
            if (showRow(table, path).isEmpty())
                continue;
            if (table.cellForRow(path)->textLabel()->text() == title)
                return tapRow(table, path);
        }
    return false;
}

bool tapAccessory(TableView &table, IndexPath path)
{
    return clickChild(table, path, "detailButton");
}

bool swipeToDelete(TableView &table, IndexPath path)
{
    const QRect frame = showRow(table, path);
    if (frame.isEmpty())
        return false;
    QWidget *viewport = table.viewport();
    // A row 400 wide is pressed at x 300 and dragged in steps of 12 to x 240. The height stays the
    // same, so the drag is purely horizontal.
    const QPoint start(frame.width() * 3 / 4, frame.center().y());
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 5; ++step)
        QTest::mouseMove(viewport, start - QPoint(step * 12, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, start - QPoint(60, 0));
    pumpMainQueue();
    // The button is looked up only after the pump, since the swipe is what brings it up.
    return clickChild(table, path, "deleteConfirmationButton");
}

bool moveRow(TableView &table, IndexPath from, IndexPath to)
{
    const QRect source = showRow(table, from);
    if (source.isEmpty() || !table.isEditing())
        return false;
    // The target is not scrolled to, as that could move the source away. Both rows must be in view
    // at once, the target over its full height.
    const QRect target = table.rectForRow(to).translated(0, -table.contentOffset());
    if (target.isEmpty() || target.top() < 0 || target.bottom() >= table.viewport()->height())
        return false;
    QWidget *viewport = table.viewport();
    // The move handle sits at the right end of the row.
    const QPoint start(source.right() - 20, source.center().y());
    const QPoint end(start.x(), target.center().y());
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // A stop halfway makes this a drag through the rows between, not one jump.
    QTest::mouseMove(viewport, (start + end) / 2);
    QTest::mouseMove(viewport, end);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
    pumpMainQueue();
    return true;
}

} // namespace ui::testing
