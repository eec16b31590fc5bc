/*
 * Lists the network services found for a type and domain, and resolves the one the user taps
 * before handing it to the delegate. Browsing callbacks change m_services, whose order is the row
 * order of the table, while this device's own service is kept apart in m_ownEntry. No row shows
 * until the initial wait has ended, which needs the own name from setOwnName, usually fed by
 * takeOwnNameFromServer. One service at most is resolved at a time: m_currentResolve names it, and
 * late results or timers are dropped by comparing against it and m_timer.
 */
#include "qstouch/Classes/Nearby/BrowserViewController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Nearby/VLQSBonjourServer.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/Network/NetServiceDirectory.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/views/ActivityIndicator.h"
#include "Platform/UI/views/BarButtonItem.h"
#include "Platform/UI/views/NavigationItem.h"

#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

bool sameService(const platform::NetService &a, const platform::NetService &b)
{
    // A final dot in type or domain makes no difference, so "local." equals "local". Other fields
    // of the service are not compared.
    return a.name == b.name && platform::withoutFinalDot(a.type) == platform::withoutFinalDot(b.type)
        && platform::withoutFinalDot(a.domain) == platform::withoutFinalDot(b.domain);
}

// Names ordered as the user reads them: localised, letter case aside.
bool localizedCaseInsensitiveCompareByName(const platform::NetService &a, const platform::NetService &b)
{
    // Names that differ only in case count as equal here; the stable sort then keeps them in their
    // present order.
    return QString::localeAwareCompare(a.name.toCaseFolded(), b.name.toCaseFolded()) < 0;
}

} // namespace

BrowserViewController::BrowserViewController(const QString &title, bool showDisclosureIndicators, bool showCancelButton)
    : m_showDisclosureIndicators(showDisclosureIndicators)
    , m_showCancelButton(showCancelButton)
{
    setTitle(title);
    if (showCancelButton) {
        ui::BarButtonItem cancel(ui::BarButtonItem::SystemItem::Cancel);
        // This button only reports to the delegate through cancelAction; the screen is not
        // dismissed here.
        cancel.setOnTap([this](const ui::BarButtonItem &) { cancelAction(); });
        navigationItem().setRightBarButtonItem(cancel);
    }
    armInitialWait();
}

// Ends the resolve before the browsing, the order a new search uses too. The callbacks hold weak
// pointers, so one that arrives later finds no controller and returns.
BrowserViewController::~BrowserViewController()
{
    m_resolution.reset();
    m_browsing.reset();
}

void BrowserViewController::loadView()
{
    auto *table = new ui::TableView(ui::TableView::Style::Plain);
    setView(table);
    // Needs a shared owner, so the view must not be loaded from the constructor. The table gets
    // weak pointers, which avoids a cycle between controller and table.
    const auto self = std::static_pointer_cast<BrowserViewController>(shared_from_this());
    table->setDataSource(std::weak_ptr<ui::TableDataSource>(self));
    table->setDelegate(std::weak_ptr<ui::TableDelegate>(self));
}

void BrowserViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    if (!DeviceIsPad())
        return;
    ui::BarButtonItem cancel(VLQSLocalizedString(QStringLiteral("Cancel")));
    // On a pad this button takes the right-hand place in the bar and dismisses the screen
    // directly.
    cancel.setOnTap([this](const ui::BarButtonItem &) { dismiss(true); });
    navigationItem().setRightBarButtonItem(cancel);
}

ui::TableView *BrowserViewController::tableView()
{
    // Null until the view is loaded, so changes that come earlier touch only the data. The cast
    // holds because loadView makes the table the view itself.
    return isViewLoaded() ? static_cast<ui::TableView *>(view()) : nullptr;
}

void BrowserViewController::reload()
{
    if (ui::TableView *table = tableView())
        table->reloadData();
}

// Checks about once a second. A name known after 0.5 s lets the list appear at 1 s, one known
// after 2.3 s at 3 s.
void BrowserViewController::armInitialWait()
{
    // Armed from the constructor, before any shared owner exists.
    platform::DispatchQueue::main().after(1s, [self = QPointer<BrowserViewController>(this)] {
        if (!self)
            return;
        // Until this device's own name is known its entry cannot be told apart: show nothing yet.
        if (self->m_ownName.isEmpty()) {
            self->armInitialWait();
            return;
        }
        self->m_initialWaitOver = true;
        self->reload();
    });
}

// Starts afresh: the old resolve, browsing and entries go first, so nothing from an earlier search
// mixes with the new one. m_ownName is kept, so this device is recognised again in the new
// results.
bool BrowserViewController::searchForServicesOfType(const QString &type, const QString &domain)
{
    stopCurrentResolve();
    m_browsing.reset();
    m_services.clear();
    m_ownEntry.reset();
    m_browsing = platform::NetServiceDirectory::current().makeBrowsing(type, domain);
    if (!m_browsing)
        return false;
    // The directory's callbacks may outlast this controller, so they hold it weakly.
    const std::weak_ptr<ViewController> weak = weak_from_this();
    const bool started = m_browsing->search({
        [weak](const platform::NetService &service, bool moreComing) {
            if (const auto self = std::static_pointer_cast<BrowserViewController>(weak.lock()))
                self->foundService(service, moreComing);
        },
        [weak](const platform::NetService &service, bool moreComing) {
            if (const auto self = std::static_pointer_cast<BrowserViewController>(weak.lock()))
                self->removedService(service, moreComing);
        },
    });
    reload();
    return started;
}

namespace {

// Checks every 500 ms until the server has published or the deadline has passed. The pending call
// owns the server but not the browser, so closing the browser ends the polling at the next check.
void ownNameWhenPublished(
    const std::weak_ptr<BrowserViewController> &weak, const std::shared_ptr<VLQSBonjourServer> &server, double deadline)
{
    const auto browser = weak.lock();
    if (!browser)
        return;
    // The deadline is in whole seconds of the clock and must be exceeded: started at 1000 it is
    // 1060, and the first check that reads 1061 gives up.
    if (server->didPublish() || double(platform::Clock::now().toSecsSinceEpoch()) > deadline) {
        if (!server->didPublish())
            platform::SystemLog::write(QStringLiteral("Bonjour server did not publish before timeout"));
        // Tried after a timeout too; the name is set only if the server has a service to give.
        if (const std::optional<platform::NetService> service = server->netService()) {
            platform::SystemLog::write(QStringLiteral("server: %1").arg(service->name));
            browser->setOwnName(service->name);
        }
        return;
    }
    platform::DispatchQueue::main().after(
        500ms, [weak, server, deadline] { ownNameWhenPublished(weak, server, deadline); });
}

} // namespace

void BrowserViewController::takeOwnNameFromServer(const std::shared_ptr<VLQSBonjourServer> &server, const void *caller)
{
    if (!server->didPublish())
        server->startListening(caller);
    const auto self = std::static_pointer_cast<BrowserViewController>(shared_from_this());
    // Polls for up to about 60 seconds; the first check runs at once, so a server that has already
    // published gives its name without delay.
    ownNameWhenPublished(self, server, double(platform::Clock::now().toSecsSinceEpoch()) + 60.0);
}

void BrowserViewController::setOwnName(const QString &name)
{
    if (name == m_ownName)
        return;
    m_ownName = name;
    // The entry held under the old name is an ordinary service now and returns to the list, before
    // the search below so that it is considered as well.
    if (m_ownEntry)
        m_services.append(*std::exchange(m_ownEntry, std::nullopt));
    // Matches by name alone and stops at the first hit. When the name changes from "Desk" to "Desk
    // (2)", "Desk" returns to the list and "Desk (2)" leaves it.
    for (qsizetype i = 0; i < m_services.size(); ++i) {
        if (m_services.at(i).name == name) {
            m_ownEntry = m_services.takeAt(i);
            break;
        }
    }
    sortAndReload();
}

void BrowserViewController::sortAndReload()
{
    std::stable_sort(m_services.begin(), m_services.end(), localizedCaseInsensitiveCompareByName);
    ++m_sortCount;
    reload();
}

// The own service never enters the list once its name is known; a later report just replaces
// m_ownEntry. Any other service is added only if rowOf does not find it, so one reported twice
// keeps a single row.
void BrowserViewController::foundService(const platform::NetService &service, bool moreComing)
{
    if (!m_ownName.isEmpty() && service.name == m_ownName)
        m_ownEntry = service;
    else if (!rowOf(service))
        m_services.append(service);
    // Sorting waits for the last report of a batch: three services found together cause one sort
    // and one reload.
    if (!moreComing)
        sortAndReload();
}

void BrowserViewController::removedService(const platform::NetService &service, bool moreComing)
{
    // A service that has gone cannot be resolved usefully, so its resolve ends before its row is
    // removed.
    if (m_currentResolve && sameService(*m_currentResolve, service))
        stopCurrentResolve();
    if (const auto row = rowOf(service))
        m_services.removeAt(*row);
    if (m_ownEntry && sameService(*m_ownEntry, service))
        m_ownEntry.reset();
    if (!moreComing)
        sortAndReload();
}

// The index is also the row in section 0. None is returned for a service that has left the list or
// is held as the own entry.
std::optional<qsizetype> BrowserViewController::rowOf(const platform::NetService &service) const
{
    for (qsizetype i = 0; i < m_services.size(); ++i) {
        if (sameService(m_services.at(i), service))
            return i;
    }
    return std::nullopt;
}

// Clears all state of the running resolve but does not touch the table; callers that need the
// spinner gone reload the row themselves.
void BrowserViewController::stopCurrentResolve()
{
    m_needsActivityIndicator = false;
    // Makes a delayed call still waiting from didSelectRow out of date.
    ++m_timer;
    m_resolution.reset();
    m_currentResolve.reset();
}

int BrowserViewController::numberOfRows(ui::TableView &, int)
{
    // No rows during the initial wait, not even the searching text. After it, an empty list shows
    // that text as one row, if there is any.
    if (!m_initialWaitOver)
        return 0;
    if (m_services.isEmpty())
        return m_searchingForServicesString.isEmpty() ? 0 : 1;
    return int(m_services.size());
}

ui::TableViewCell *BrowserViewController::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    static const QString reuse = QStringLiteral("UITableViewCell");
    ui::TableViewCell *cell = table.dequeueReusableCell(reuse);
    if (!cell)
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, reuse);
    // A reused cell may still carry a spinner from its earlier row.
    cell->setAccessoryView(nullptr);
    if (m_services.isEmpty()) {
        cell->textLabel()->setText(m_searchingForServicesString);
        cell->textLabel()->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 128);"));
        cell->setAccessoryType(ui::TableViewCell::AccessoryType::DisclosureIndicator);
        return cell;
    }
    const platform::NetService &service = m_services.at(path.row);
    cell->textLabel()->setText(service.name);
    // Set each time, because a reused cell may have the grey of the searching text.
    cell->textLabel()->setStyleSheet(QStringLiteral("color: black;"));
    cell->setAccessoryType(m_showDisclosureIndicators ? ui::TableViewCell::AccessoryType::DisclosureIndicator
                                                      : ui::TableViewCell::AccessoryType::None);
    const bool resolvingThis = m_currentResolve && sameService(*m_currentResolve, service);
    // The first flag affects only the row being resolved; the forced one puts a spinner on every
    // service row that is built.
    if ((m_needsActivityIndicator && resolvingThis) || m_forceActivityIndicator) {
        auto *spinner = new ui::ActivityIndicator(ui::ActivityIndicator::Style::Gray);
        spinner->setFixedSize(20, 20);
        spinner->startAnimating();
        cell->setAccessoryView(spinner);
    }
    return cell;
}

bool BrowserViewController::implements(ui::TableDelegate::Call call) const
{
    return call == ui::TableDelegate::Call::WillSelectRow || call == ui::TableDelegate::Call::DidSelectRow;
}

std::optional<ui::IndexPath> BrowserViewController::willSelectRow(ui::TableView &, ui::IndexPath path)
{
    // The row with the searching text stands for no service, so it cannot be selected.
    if (m_services.isEmpty())
        return std::nullopt;
    return path;
}

void BrowserViewController::didSelectRow(ui::TableView &table, ui::IndexPath path)
{
    if (path.row < 0 || path.row >= m_services.size())
        return;
    if (m_currentResolve) {
        // The row has to be looked up before the stop, which clears m_currentResolve. Reloading it
        // takes away a spinner it may show.
        const auto row = rowOf(*m_currentResolve);
        stopCurrentResolve();
        if (row)
            table.reloadRows({ui::IndexPath {0, int(*row)}}, ui::TableView::RowAnimation::Fade);
    }
    // A copy, since the list may be sorted or shortened while the resolve runs.
    const platform::NetService service = m_services.at(path.row);
    m_currentResolve = service;
    m_resolution = platform::NetServiceDirectory::current().makeResolution(service);
    const std::weak_ptr<ViewController> weak = weak_from_this();
    m_resolution->resolve(0, [weak, service](const QList<platform::ServiceAddress> &addresses, const QString &) {
        const auto self = std::static_pointer_cast<BrowserViewController>(weak.lock());
        if (!self)
            return;
        // An empty address list counts as failure. Both methods check that this service is still
        // the one being resolved.
        addresses.isEmpty() ? self->didNotResolve(service) : self->didResolve(service);
    });
    // Lets the delayed call recognise its own tap. If a tap on one row took 5, a tap on another
    // raises the count to 6 in the stop and to 7 here, so the first call finds 7 instead of 5 and
    // does nothing. A resolve that ends within a second thus shows no spinner.
    const quint64 timer = ++m_timer;
    platform::DispatchQueue::main().after(1s, [weak, timer, service] {
        const auto self = std::static_pointer_cast<BrowserViewController>(weak.lock());
        if (self && self->m_timer == timer)
            self->showWaiting(service);
    });
}

// With a service, shows waiting on that service's row, provided it is still being resolved.
// Without one, turns on the forced indicator and refreshes the selected row.
void BrowserViewController::showWaiting(const std::optional<platform::NetService> &timerService)
{
    ui::TableView *table = tableView();
    if (timerService) {
        if (!m_currentResolve || !sameService(*m_currentResolve, *timerService))
            return;
        m_needsActivityIndicator = true;
        // The row is looked up again because the list may have been re-sorted since the tap.
        if (const auto row = rowOf(*timerService); row && table) {
            const ui::IndexPath path {0, int(*row)};
            table->reloadRows({path}, ui::TableView::RowAnimation::None);
            table->deselectRow(path, true);
        }
        return;
    }
    m_forceActivityIndicator = true;
    if (table) {
        if (const auto selected = table->indexPathForSelectedRow()) {
            table->reloadRows({*selected}, ui::TableView::RowAnimation::None);
            table->deselectRow(*selected, true);
        }
    }
}

void BrowserViewController::didResolve(const platform::NetService &service)
{
    // A result for an earlier choice is ignored once another service is being resolved or the
    // resolve was stopped.
    if (!m_currentResolve || !sameService(*m_currentResolve, service))
        return;
    stopCurrentResolve();
    // Told last, when the resolve state is already cleared, so the delegate may start a new search
    // from the call.
    if (const auto delegate = m_delegate.lock())
        delegate->browserViewControllerDidResolveInstance(*this, service);
}

void BrowserViewController::didNotResolve(const platform::NetService &service)
{
    if (!m_currentResolve || !sameService(*m_currentResolve, service))
        return;
    stopCurrentResolve();
    // Failure is not reported to the delegate; the reload removes the spinner and the user can
    // choose again.
    reload();
}

void BrowserViewController::cancelAction()
{
    // No service means the user cancelled.
    if (const auto delegate = m_delegate.lock())
        delegate->browserViewControllerDidResolveInstance(*this, std::nullopt);
}
