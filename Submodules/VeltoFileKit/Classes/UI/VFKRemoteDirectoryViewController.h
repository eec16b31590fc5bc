#pragma once

#include "Platform/UI/itemviews/TableDataSource.h"
#include "Platform/UI/itemviews/TableDelegate.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/views/ActivityIndicator.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"

#include <QPointer>

#include <memory>

class VFKService;

// The kit's folder browser: one table screen per folder, stacked in a navigation controller that the service
// presents. It opens sub-folders, picks a file in an import, and ends an export or folder selection with its
// toolbar button, handing each result to its service. Main thread.
class VFKRemoteDirectoryViewController : public ui::ViewController,
                                         public ui::TableDataSource,
                                         public ui::TableDelegate,
                                         public ui::AlertViewDelegate,
                                         public VFKDataSourceDelegate
{
    Q_OBJECT

public:
    VFKRemoteDirectoryViewController() = default;
    ~VFKRemoteDirectoryViewController() override;

    static std::shared_ptr<VFKRemoteDirectoryViewController> make(
        const QString &title, std::shared_ptr<VFKDataSource> dataSource, std::weak_ptr<VFKService> service);

    const std::shared_ptr<VFKDataSource> &dataSource() const { return m_dataSource; }
    std::shared_ptr<VFKService> service() const { return m_service.lock(); }
    ui::ActivityIndicator *activityView() const { return m_activityView; }
    ui::TableView *tableView();

    void metaDataLoaded();
    void cancel();
    void refreshDataSource();
    void importFile(std::shared_ptr<VFKFileObject> file);
    void exportToFolder();
    void didSelectSubFolder(const std::shared_ptr<VFKFileObject> &folder);
    void selectedFolderForSync();

    void dataSourceDidRefresh(VFKDataSource &dataSource) override;
    void dataSourceFailedUpdateWithError(VFKDataSource &dataSource, const platform::Error &error) override;

    int numberOfRows(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    bool implements(ui::TableDelegate::Call call) const override;
    std::optional<ui::IndexPath> willSelectRow(ui::TableView &table, ui::IndexPath path) override;
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;
    void clickedButton(ui::AlertView &alert, int index) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    bool canPickRow(int row) const;
    // Ends the browser, then hands the result to the service.
    void endWith(std::function<void(VFKService &, VFKRemoteDirectoryViewController &)> report);

    std::shared_ptr<VFKDataSource> m_dataSource;
    std::weak_ptr<VFKService> m_service;
    QPointer<ui::ActivityIndicator> m_activityView;
};
