#pragma once

#include "Platform/Services/Network/NetService.h"
#include "Platform/UI/itemviews/TableDataSource.h"
#include "Platform/UI/itemviews/TableDelegate.h"
#include "Platform/UI/kernel/ViewController.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace platform {
class NetServiceBrowsing;
class NetServiceResolution;
} // namespace platform

namespace ui {
class TableView;
} // namespace ui

class BrowserViewController;
class VLQSBonjourServer;

class BrowserViewControllerDelegate
{
public:
    virtual ~BrowserViewControllerDelegate() = default;
    // The service resolved, or none when the user cancelled.
    virtual void browserViewControllerDidResolveInstance(
        BrowserViewController &browser, const std::optional<platform::NetService> &service)
        = 0;
};

// Lists the nearby devices that offer the exchange, keeps this device's own service out of the list, and resolves
// the one the user taps for its delegate. Rows show only once this device's own name is known, so the user never
// sees the own entry. Main thread.
class BrowserViewController : public ui::ViewController, public ui::TableDataSource, public ui::TableDelegate
{
    Q_OBJECT

public:
    BrowserViewController(const QString &title, bool showDisclosureIndicators, bool showCancelButton);
    ~BrowserViewController() override;

    void loadView() override;
    void viewDidLoad() override;

    bool searchForServicesOfType(const QString &type, const QString &domain);
    void setOwnName(const QString &name);
    // Takes this device's own name from the exchange's server: at once when it has published, else it starts the
    // server (for `caller`) and waits for the publication for at most 60 s, asking every 0.5 s; past the deadline
    // it takes whatever name the service has.
    void takeOwnNameFromServer(const std::shared_ptr<VLQSBonjourServer> &server, const void *caller);
    const QString &ownName() const { return m_ownName; }
    void setSearchingForServicesString(const QString &text) { m_searchingForServicesString = text; }
    void setShowDisclosureIndicators(bool show) { m_showDisclosureIndicators = show; }
    void setDelegate(std::weak_ptr<BrowserViewControllerDelegate> delegate) { m_delegate = std::move(delegate); }
    // Spinner on the row of the service being resolved; with none, on the selected row whatever is resolving.
    void showWaiting(const std::optional<platform::NetService> &timerService);
    void cancelAction();

    // The browser's and the resolve's reports.
    void foundService(const platform::NetService &service, bool moreComing);
    void removedService(const platform::NetService &service, bool moreComing);
    void didResolve(const platform::NetService &service);
    void didNotResolve(const platform::NetService &service);

    const QList<platform::NetService> &services() const { return m_services; }
    const std::optional<platform::NetService> &ownEntry() const { return m_ownEntry; }
    const std::optional<platform::NetService> &currentResolve() const { return m_currentResolve; }
    bool initialWaitOver() const { return m_initialWaitOver; }
    // How often the list was sorted: once per burst of reports.
    int sortCount() const { return m_sortCount; }
    ui::TableView *tableView();

    int numberOfRows(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    bool implements(ui::TableDelegate::Call call) const override;
    std::optional<ui::IndexPath> willSelectRow(ui::TableView &table, ui::IndexPath path) override;
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;

private:
    void armInitialWait();
    void sortAndReload();
    void stopCurrentResolve();
    void reload();
    std::optional<qsizetype> rowOf(const platform::NetService &service) const;

    QString m_searchingForServicesString;
    QString m_ownName;
    std::optional<platform::NetService> m_ownEntry;
    bool m_showDisclosureIndicators;
    bool m_showCancelButton;
    QList<platform::NetService> m_services;
    std::unique_ptr<platform::NetServiceBrowsing> m_browsing;
    std::optional<platform::NetService> m_currentResolve;
    std::unique_ptr<platform::NetServiceResolution> m_resolution;
    // The pending spinner timer's number: a new timer outdates the old.
    quint64 m_timer = 0;
    bool m_needsActivityIndicator = false;
    bool m_initialWaitOver = false;
    bool m_forceActivityIndicator = false;
    int m_sortCount = 0;
    std::weak_ptr<BrowserViewControllerDelegate> m_delegate;
};
