#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include "Platform/Foundation/System/NotificationCenter.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class DXTopNavigationController;
class VLQSAnnouncementsCheck;

// The wrench (tools) menu: help, information and web-page rows, and on tablets first the settings pages (tags
// "General", "Sync", "SortSnippets"; "AboutQS" further down), one of which stays selected for the page the sheet
// shows. Phones: full screen, titled "Help", with Done.
class VLQSWrenchViewController : public KRUStaticTableViewController
{
    Q_OBJECT

public:
    VLQSWrenchViewController();
    ~VLQSWrenchViewController() override;

    // Adds the menu's sections and rows.
    void buildTable();

    // Tablets: the tag of the selected settings row; null when none (always on phones).
    QString selectedRowTagOrNil();
    // Selects the settings row of `tag` (null: "General") unless it already is the selected one; false when there is
    // no such row.
    bool selectSettingsRowWithTag(const QString &tag);

    // Phones: closes the menu, then tells the top navigation.
    void dismissSelf(std::function<void(DXTopNavigationController &top)> then = {});
    void doneAction();
    void escapeViaKeyCommand(QObject *sender);

    // A page of the maker's site, over https; none without a site.
    static std::optional<QUrl> siteURL(const QString &path);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;

private:
    void settingChanged(const QVariant &object);
    void preferredContentSizeChanged();
    void showDetailAbout();
    // The feed's notifications, in a list presented over the menu.
    void showProductNotifications();
    void openSitePage(const QString &path);
    void stopObserving();
    DXTopNavigationController *top() const;

    std::optional<ui::IndexPath> m_iPadSelectedIndexPath;
    std::unique_ptr<VLQSAnnouncementsCheck> m_announcements;
    QList<platform::NotificationCenter::Token> m_observers;
};
