/*
 * Shows the group names in a list widget under a status line, or a load error with the list
 * hidden. The constructor makes both widgets, so the other methods can be called at once and in
 * any order; each show call replaces what the one before it left.
 */
#include "qstouch/LibraryWindow.h"

#include "qstouch/AppInfo.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

LibraryWindow::LibraryWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_status(new QLabel(QStringLiteral("Loading the library…")))
    , m_groups(new QListWidget)
{
    setWindowTitle(AppInfo::applicationName());
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_groups->setObjectName(QStringLiteral("groups"));
    m_groups->setSelectionMode(QAbstractItemView::NoSelection);
    // The label and the list were made without a parent; the layout puts them under the central
    // widget, which the window owns and deletes.
    layout->addWidget(m_status);
    layout->addWidget(m_groups, 1);
    setCentralWidget(central);
    resize(900, 640);
}

void LibraryWindow::showGroups(const QStringList &names)
{
    m_status->setText(names.size() == 1 ? QStringLiteral("1 group") : QStringLiteral("%1 groups").arg(names.size()));
    m_groups->clear();
    m_groups->addItems(names);
    m_groups->show();
}

void LibraryWindow::showLoadError(const QString &message)
{
    m_status->setText(QStringLiteral("The library could not be loaded.\n%1").arg(message));
    m_groups->clear();
    m_groups->hide();
}

QString LibraryWindow::status() const
{
    return m_status->text();
}

QStringList LibraryWindow::groupNames() const
{
    // The list items are the only store of the names, so they are read back in row order.
    QStringList names;
    for (int row = 0; row < m_groups->count(); ++row)
        names.append(m_groups->item(row)->text());
    return names;
}
