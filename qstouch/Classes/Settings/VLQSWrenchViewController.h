#pragma once

#include "Platform/UI/TableDataSource.h"
#include "Platform/UI/TableDelegate.h"
#include "Platform/UI/ViewController.h"

#include <QList>
#include <QString>

#include <functional>

namespace ui {
class TableView;
} // namespace ui

class DXTopNavigationController;

// The wrench (tools) menu. Tablets: the master pane of the settings sheet, a section of settings pages (tags
// "General", "Sync", "SortSnippets", "AboutQS") above the Introduction, Help, Enhanced Apps and Support rows. Phones:
// a full-screen menu of those four rows and About. Each row asks the top navigation for what it shows.
class VLQSWrenchViewController : public ui::ViewController, public ui::TableDataSource, public ui::TableDelegate
{
    Q_OBJECT

public:
    VLQSWrenchViewController();
    ~VLQSWrenchViewController() override;

    ui::TableView *tableView();

    // Tablets: the tag of the selected settings row; null when none (always on phones).
    QString selectedRowTagOrNil();
    // Selects the settings row of `tag` (null: "General") unless it already is the selected one; false when there is
    // no such row.
    bool selectSettingsRowWithTag(const QString &tag);

    // Phones: closes the menu, then tells the top navigation.
    void dismissSelf(std::function<void(DXTopNavigationController &top)> then = {});

    void loadView() override;

    int numberOfSections(ui::TableView &table) override;
    int numberOfRows(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    bool implements(ui::TableDataSource::Call call) const override;
    bool implements(ui::TableDelegate::Call call) const override;
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;

private:
    struct Row
    {
        QString title;
        QString tag; // settings rows only
        std::function<void(DXTopNavigationController &top)> action;
    };

    const Row *rowAt(ui::IndexPath path) const;
    void escape(QObject *sender);

    QList<QList<Row>> m_sections;
};
