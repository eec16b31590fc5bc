/*
 * Shows the library's group names in a table under a status line, or a failure message with the
 * table hidden. The names are kept in the row source that the table reads, so a change to them
 * shows only after reloadData. loadView makes the widgets and the row source together; until then
 * the getters answer empty.
 */
#include "qstouch/LibraryListController.h"

#include "Platform/UI/TableDataSource.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TableViewCell.h"

#include <QLabel>
#include <QVBoxLayout>

// One plain row per group name.
class LibraryListController::Rows : public ui::TableDataSource
{
public:
    QStringList names;

    int numberOfRows(ui::TableView &, int) override { return int(names.size()); }
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override
    {
        static const QString identifier = QStringLiteral("group");
        ui::TableViewCell *cell = table.dequeueReusableCell(identifier);
        // A new cell takes the same identifier, so later calls can dequeue it. The text is set
        // either way, as a reused cell still carries its former row's name.
        if (!cell)
            cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, identifier);
        // For a row past the end value() gives an empty string, where indexing would be out of
        // range.
        cell->textLabel()->setText(names.value(path.row));
        return cell;
    }
};

LibraryListController::LibraryListController()
{
    setTitle(QStringLiteral("Groups"));
}

void LibraryListController::loadView()
{
    auto *view = new QWidget;
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_status = new QLabel(QStringLiteral("Loading the library…"), view);
    m_status->setWordWrap(true);
    m_status->setMargin(8);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_groups = new ui::TableView(ui::TableView::Style::Plain, view);
    m_groups->setObjectName(QStringLiteral("groups"));
    m_rows = std::make_shared<Rows>();
    m_groups->setDataSource(m_rows);
    // Nothing opens from a group yet.
    m_groups->setAllowsSelection(false);
    layout->addWidget(m_status);
    layout->addWidget(m_groups, 1);
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    view->setPalette(palette);
    setView(view);
}

void LibraryListController::showGroups(const QStringList &names)
{
    // Has the view made if it is not yet: the label, table and row source used below are null
    // before loadView.
    view();
    m_status->setText(names.size() == 1 ? QStringLiteral("1 group") : QStringLiteral("%1 groups").arg(names.size()));
    m_rows->names = names;
    m_groups->reloadData();
    // Brings the table back after an earlier load error hid it.
    m_groups->show();
}

void LibraryListController::showLoadError(const QString &message)
{
    view();
    m_status->setText(QStringLiteral("The library could not be loaded.\n%1").arg(message));
    m_rows->names.clear();
    m_groups->reloadData();
    m_groups->hide();
}

QString LibraryListController::status() const
{
    return m_status ? m_status->text() : QString();
}

QStringList LibraryListController::groupNames() const
{
    return m_rows ? m_rows->names : QStringList();
}
