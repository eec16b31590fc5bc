#include "qstouch/LibraryListController.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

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
    m_groups = new QListWidget(view);
    m_groups->setObjectName(QStringLiteral("groups"));
    m_groups->setSelectionMode(QAbstractItemView::NoSelection);
    m_groups->setFrameShape(QFrame::NoFrame);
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
    view();
    m_status->setText(names.size() == 1 ? QStringLiteral("1 group") : QStringLiteral("%1 groups").arg(names.size()));
    m_groups->clear();
    m_groups->addItems(names);
    m_groups->show();
}

void LibraryListController::showLoadError(const QString &message)
{
    view();
    m_status->setText(QStringLiteral("The library could not be loaded.\n%1").arg(message));
    m_groups->clear();
    m_groups->hide();
}

QString LibraryListController::status() const
{
    return m_status ? m_status->text() : QString();
}

QStringList LibraryListController::groupNames() const
{
    QStringList names;
    for (int row = 0; m_groups && row < m_groups->count(); ++row)
        names.append(m_groups->item(row)->text());
    return names;
}
