#pragma once

#include "qstouch/Classes/Nearby/VLQSBonjourController.h"

#include "Platform/Services/Network/NetService.h"
#include "Platform/UI/itemviews/TableDataSource.h"
#include "Platform/UI/itemviews/TableDelegate.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/views/ActivityIndicator.h"

#include <QLabel>
#include <QPointer>
#include <QVariantList>

#include <memory>
#include <optional>

// Lists a nearby device's groups, requests the one the user taps and adds it when the device's user sends it,
// asking first when a group with its UID exists. While it is the top screen it takes the group it asked for itself.
// It owns its exchange with the device while it shows; the exchange holds it back until then.
class DXAddViaBonjourViewController : public ui::ViewController,
                                      public ui::TableDataSource,
                                      public ui::TableDelegate,
                                      public VLQSBonjourControllerDelegate
{
    Q_OBJECT

public:
    DXAddViaBonjourViewController();
    ~DXAddViaBonjourViewController() override;

    void setNetService(const platform::NetService &service) { m_netService = service; }
    const std::optional<platform::NetService> &netService() const { return m_netService; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void groupsFetchedSuccessfully(const QVariantList &groups, bool success);
    void groupReceived(const QVariantMap &groupPlist) override;
    void groupDenied(const QString &uuidString) override;
    void groupFailed(const QString &uuidString) override;

    int numberOfRows(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    bool implements(ui::TableDelegate::Call call) const override;
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;

    ui::TableView *tableView() const { return m_tableView; }
    QLabel *progressLabel() const { return m_progressLabel; }
    const QVariantList &groups() const { return m_groups; }
    const std::shared_ptr<VLQSBonjourController> &bonjourController() const { return m_bonjourController; }

private:
    void stopProgress();
    void showRequestAlert(const QString &title, const QString &message);
    void answerReplace(bool replace);
    void leave(bool toRoot);
    std::shared_ptr<DXAddViaBonjourViewController> self();

    std::optional<platform::NetService> m_netService;
    std::shared_ptr<VLQSBonjourController> m_bonjourController;
    QVariantList m_groups;
    QPointer<ui::TableView> m_tableView;
    // Shown in the navigation toolbar; ours, since the toolbar only borrows them.
    QPointer<QLabel> m_progressLabel;
    QPointer<ui::ActivityIndicator> m_progressIndicator;
    std::optional<QVariantMap> m_groupPlist;
    QString m_groupUUID;
};
