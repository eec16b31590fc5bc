#pragma once

#include "qstouch/Classes/Nearby/BrowserViewController.h"
#include "qstouch/Classes/Snippets/VLQSSnippetSearchDelegate.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/itemviews/TableDataSource.h"
#include "Platform/UI/itemviews/TableDelegate.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/presentation/ActionSheet.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/presentation/SearchController.h"
#include "Platform/UI/views/SearchBar.h"
#include "Platform/UI/views/SegmentedControl.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

class VLQSBonjourServer;

namespace ui {
class EdgePanGesture;
class GestureRecognizer;
class NavigationController;
class SegmentedControl;
class TableView;
} // namespace ui

// The main screen: one row per snippet group, in library order. The names show at once from the group-list proxy
// file; the library loads behind the settings-loaded guard and every change of it refreshes the rows. Phones: the
// top navigation's root. Tablets: the master pane inside a VLQSNavigationController. Main thread.
class DXSnippetGroupViewController : public ui::ViewController,
                                     public ui::TableDataSource,
                                     public ui::TableDelegate,
                                     public ui::ActionSheetDelegate,
                                     public ui::AlertViewDelegate,
                                     public ui::SearchControllerDelegate,
                                     public VLQSSnippetSearchDelegate,
                                     public BrowserViewControllerDelegate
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

    // Whether a load step has reached the refresh in this process (and tests' reset); whether the next
    // start-location step is the launch's.
    static bool loadedGroups();
    static void resetLoadedGroupsForTesting();

    // Adding groups: the add sheet ("groupadd") and what its buttons start.
    void addWithButtons(QObject *sender);
    std::shared_ptr<ui::ActionSheet> addActionSheet();
    void add(QObject *sender);
    void addViaBonjour(QObject *sender);
    void addViaPredefined(bool promptForURL);
    void setBonjourName(const std::shared_ptr<class BrowserViewController> &browser);
    const std::shared_ptr<ui::NavigationController> &modalNavigationController() const
    {
        return m_modalNavigationController;
    }

    // The Groups/Notes switch (phones), the way to the notes.
    ui::SegmentedControl *groupsNotesSwitch() const { return m_switch; }
    void switchToComposeView(bool animated);
    void composeViewViaGesture(ui::GestureRecognizer &gesture);
    ui::EdgePanGesture *edgePanGesture() const { return m_edgePan; }
    void navControllerPopped();

    // First-launch alerts: at most one per call; true when one showed.
    bool showFirstLaunchAlertIfNecessary();
    std::shared_ptr<ui::ViewController> viewForPresentingAlerts();

    // Search across groups and the key commands.
    const std::shared_ptr<ui::SearchController> &searchController() const { return m_searchController; }
    const std::shared_ptr<class VLQSSnippetSearchTableViewController> &searchResults() const { return m_searchResults; }
    void addViaKeyCommand(QObject *sender);
    void toggleViaKeyCommand(QObject *sender);
    bool canBecomeFirstResponder() const override { return true; }
    void selectedSnippetFromGroup(
        const std::shared_ptr<VLQSSnippet> &snippet, const std::shared_ptr<VLQSSnippetGroup> &group) override;
    void willDismiss(ui::SearchController &controller) override;
    bool implements(ui::SearchControllerDelegate::Call call) const override;

    // The add sheet and the alerts.
    void clickedButton(ui::ActionSheet &sheet, int index) override;
    void clickedButton(ui::AlertView &alert, int index) override;
    void browserViewControllerDidResolveInstance(
        BrowserViewController &browser, const std::optional<platform::NetService> &service) override;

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
    bool implements(ui::TableDataSource::Call call) const override;
    ui::TableEditingStyle editingStyleForRow(ui::TableView &table, ui::IndexPath path) override;
    bool canMoveRow(ui::TableView &table, ui::IndexPath path) override;
    void commitEditingStyle(ui::TableView &table, ui::TableEditingStyle style, ui::IndexPath path) override;
    void moveRow(ui::TableView &table, ui::IndexPath from, ui::IndexPath to) override;

private:
    void createGroupNamed(const QString &name);
    // Tablets: presented by the split view controller.
    void presentFromSplit(const std::shared_ptr<ui::ViewController> &controller);
    void setCustomTitleBar();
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
    std::shared_ptr<ui::ActionSheet> m_addActionSheet;
    std::shared_ptr<ui::NavigationController> m_modalNavigationController;
    std::shared_ptr<ui::SearchController> m_searchController;
    std::shared_ptr<class VLQSSnippetSearchTableViewController> m_searchResults;
    std::shared_ptr<ui::AlertView> m_firstLaunchAlert;
    std::shared_ptr<ui::AlertView> m_recoverPre323Alert;
    // Its own until a navigation bar shows it.
    QPointer<ui::SegmentedControl> m_switch;
    ui::EdgePanGesture *m_edgePan = nullptr;
    bool m_poppingFromSnippets = false;
    bool m_appearedBefore = false;
};
