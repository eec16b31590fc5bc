#pragma once

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/TableDataSource.h"
#include "Platform/UI/TableDelegate.h"
#include "Platform/UI/ViewController.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

namespace ui {
class TableView;
} // namespace ui

// The main screen: one row per snippet group, in library order. The names show at once from the group-list proxy
// file; the library loads behind the settings-loaded guard and every change of it refreshes the rows. Phones: the
// top navigation's root. Tablets: the master pane inside a VLQSNavigationController. Main thread.
class DXSnippetGroupViewController : public ui::ViewController, public ui::TableDataSource, public ui::TableDelegate
{
    Q_OBJECT

public:
    DXSnippetGroupViewController();
    ~DXSnippetGroupViewController() override;

    ui::TableView *tableView();

    // The parallel lists of the rows; none until first filled and while a refresh runs.
    const std::optional<QStringList> &groupsProxy() const { return m_groupsProxy; }
    const std::optional<QStringList> &groupUIDsProxy() const { return m_groupUIDsProxy; }
    const std::optional<QList<bool>> &groupIgnoredProxy() const { return m_groupIgnoredProxy; }

    // The proxy step: the proxy file's names at once, then a load 0.2 s later.
    void showProxyGroups();
    // The load step; `checkPasteboard`: ask about settings from an earlier installation.
    void loadTableData(bool checkPasteboard);
    // The refresh step (observer of VLQSSnippetsUpdatedNotification).
    void groupListChanged();
    void setupToolbar();
    void showSettings(QObject *sender);
    void showHelp(QObject *sender);
    // The toolbar's Add button.
    const std::optional<ui::BarButtonItem> &actionButton() const { return m_actionButton; }

    // The start-location step: rebuilds what shows over the list at each appearance.
    void restoreNavigationStateIfNecessary();
    // Records the list as the place to start next time.
    void updateStartLocation();

    // Whether a load step has reached the refresh in this process (and tests' reset).
    static bool loadedGroups();
    static void resetLoadedGroupsForTesting();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void setEditing(bool editing, bool animated) override;

    // Table
    bool implements(ui::TableDelegate::Call call) const override;
    int numberOfRows(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;
    void accessoryButtonTapped(ui::TableView &table, ui::IndexPath path) override;

private:
    std::weak_ptr<DXSnippetGroupViewController> weakSelf();
    // Row operations: the row's UID, or none (reported) for a row outside the UID list.
    std::optional<QString> groupUIDForRow(int row, const char *function);

    ui::TableView *m_tableView = nullptr;
    std::optional<ui::BarButtonItem> m_actionButton;
    // Each refresh's number: a read that a later refresh overtook installs nothing.
    quint64 m_refreshGeneration = 0;
    std::optional<QStringList> m_groupsProxy;
    std::optional<QStringList> m_groupUIDsProxy;
    std::optional<QList<bool>> m_groupIgnoredProxy;
    QList<platform::NotificationCenter::Token> m_observers;
};
