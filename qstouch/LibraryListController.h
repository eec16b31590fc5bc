#pragma once

#include "Platform/UI/ViewController.h"

#include <QStringList>

#include <memory>

class QLabel;
namespace ui {
class TableView;
}

// The group list until its real screen comes: the library's group names as a plain list, or why it did not load.
class LibraryListController : public ui::ViewController
{
    Q_OBJECT

public:
    LibraryListController();

    void showGroups(const QStringList &names);
    void showLoadError(const QString &message);

    QString status() const;
    QStringList groupNames() const;

    void loadView() override;

private:
    class Rows;

    QLabel *m_status = nullptr;
    ui::TableView *m_groups = nullptr;
    std::shared_ptr<Rows> m_rows;
};
