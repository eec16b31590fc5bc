/*
 * Builds and runs the menu that leads to the help pages and, on tablets, to the settings pages as
 * well. The table is static: buildTable makes rows that carry their own action blocks,
 * didSelectRow settles the selection and runs the block, and most blocks ask top() for the
 * navigation controller that does the work. On tablets a row with a disclosure indicator stays
 * selected beside the page it opens; on phones the menu is a presented screen that dismissSelf
 * closes. Between viewWillAppear and viewWillDisappear it observes setting and text size changes,
 * which update the detail texts or rebuild the rows.
 */
#include "qstouch/Classes/Settings/VLQSWrenchViewController.h"

#include "qstouch/Classes/Settings/DXSettingsAbout.h"
#include "qstouch/Classes/Settings/DXSettingsViewController.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/VLQSAnnouncementBanner.h"
#include "qstouch/Classes/Shell/VLQSAnnouncementsCheck.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Deployment.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/ContentSize.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/NavigationItem.h"

#include <QLabel>
#include <QPointer>

namespace {

// These tags tie buildTable to settingChanged, which finds the rows by them. kSyncTag is also the
// page name passed to showSpecificSettings, so changing it changes the page asked for.
const QString kSyncTag = QStringLiteral("Sync");
const QString kSortTag = QStringLiteral("SortSnippets");

// Shared by buildTable and settingChanged, so the row reads the same when built and when
// refreshed.
QString syncDetail()
{
    return VLQSLocalizedString(VLQSSyncViewController::syncStatus());
}

} // namespace

VLQSWrenchViewController::VLQSWrenchViewController()
    : KRUStaticTableViewController(ui::TableView::Style::Grouped)
{
    setTitle(DeviceIsPad() ? QString() : VLQSLocalizedString(QStringLiteral("Help")));
    // Both key commands end in the same handler. The Done button below finds its action by the
    // name "doneAction", so the two strings must stay equal.
    registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *sender) { escapeViaKeyCommand(sender); });
    registerAction(QStringLiteral("doneViaKeyCommand"), [this](QObject *sender) { escapeViaKeyCommand(sender); });
    registerAction(QStringLiteral("doneAction"), [this](QObject *) { doneAction(); });
    if (!DeviceIsPad()) {
        ui::BarButtonItem done(ui::BarButtonItem::SystemItem::Done);
        done.setTargetAction(this, QStringLiteral("doneAction"));
        navigationItem().setRightBarButtonItem(done);
    }
}

VLQSWrenchViewController::~VLQSWrenchViewController()
{
    // Covers a menu destroyed while still on screen, when viewWillDisappear has not removed the
    // observers.
    stopObserving();
}

// Presents an empty list at once and fills it when the entries arrive, so the user is not left
// waiting on the menu.
void VLQSWrenchViewController::showProductNotifications()
{
    auto list = std::make_shared<KRUStaticTableViewController>(ui::TableView::Style::Grouped);
    list->setTitle(VLQSLocalizedString(QStringLiteral("Product Notifications")));
    auto navigation = std::make_shared<ui::NavigationController>(list);
    ui::BarButtonItem done(ui::BarButtonItem::SystemItem::Done);
    // The button belongs to the list and the list to this navigation controller; a strong pointer
    // in the tap handler could close that ring and keep all three alive.
    const std::weak_ptr<ui::NavigationController> weakNavigation = navigation;
    done.setOnTap([weakNavigation](const ui::BarButtonItem &) {
        if (const auto shown = weakNavigation.lock())
            shown->dismiss(true);
    });
    list->navigationItem().setRightBarButtonItem(done);
    present(navigation, true);
    const std::weak_ptr<KRUStaticTableViewController> weakList = list;
    // Replaces whatever the list holds, and does nothing once the list is gone. Without entries a
    // single row explains why: fill({}, {}) gives "No notifications", while a non-empty failure
    // gives "Notifications could not be loaded". The failure's own text is not shown.
    const auto fill = [weakList](const QStringList &entries, const QString &failure) {
        const auto shown = weakList.lock();
        if (!shown)
            return;
        shown->sectionsArray().clear();
        shown->addSection();
        for (const QString &entry : entries)
            shown->addRowWithTitle(entry, ui::TableViewCell::Style::Default, {});
        if (entries.isEmpty())
            shown->addRowWithTitle(failure.isEmpty()
                    ? VLQSLocalizedString(QStringLiteral("No notifications"))
                    : VLQSLocalizedString(QStringLiteral("Notifications could not be loaded")),
                ui::TableViewCell::Style::Default, {});
        if (shown->isViewLoaded())
            shown->tableView()->reloadData();
    };
    const std::optional<QUrl> feed = VLQSAnnouncementsCheck::feedURL();
    // A missing feed address counts as having no notifications, not as a failed load.
    if (!feed) {
        fill({}, {});
        return;
    }
    // Held as a member so that the checker outlives this call; later openings reuse it.
    if (!m_announcements)
        m_announcements = std::make_unique<VLQSAnnouncementsCheck>();
    m_announcements->fetchAll(*feed, fill);
}

// Looks for the navigation that holds this menu first and falls back on the application's own. The
// result can be null, so callers test it.
DXTopNavigationController *VLQSWrenchViewController::top() const
{
    if (DXTopNavigationController *found = DXTopNavigationController::forController(this))
        return found;
    const auto appDelegate = qsiphoneAppDelegate::shared();
    return appDelegate ? appDelegate->navigationController().get() : nullptr;
}

std::optional<QUrl> VLQSWrenchViewController::siteURL(const QString &path)
{
    const QString host = platform::Deployment::webHost();
    if (host.isEmpty())
        return std::nullopt;
    // The two-argument arg() fills both places in one pass, so a percent sign in the path is not
    // taken for a place marker. Strict mode makes a malformed address invalid instead of repairing
    // it.
    const QUrl url(QStringLiteral("https://%1%2").arg(host, path), QUrl::StrictMode);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

void VLQSWrenchViewController::openSitePage(const QString &path)
{
    if (const std::optional<QUrl> url = siteURL(path))
        DXTopNavigationController::openExternalURL(*url);
}

// Appends to the sections already there, so a rebuild has to clear them first, as
// preferredContentSizeChanged does. The blocks hold a guarded pointer and do nothing once the menu
// is gone.
void VLQSWrenchViewController::buildTable()
{
    const QPointer<VLQSWrenchViewController> guard(this);
    // Each action asks the top navigation of the moment: the menu outlives several presentations.
    const auto withTop = [guard](std::function<void(DXTopNavigationController &)> action) {
        return [guard, action] {
            if (!guard)
                return;
            if (DXTopNavigationController *top = guard->top())
                action(*top);
        };
    };
    // The height is worked out once, from the text size at this moment; a new size takes effect
    // only through a rebuild.
    const auto scaled = [](const std::shared_ptr<KRUTableRow> &row) {
        row->setHeight(qsiphoneAppDelegate::sizeAdjustedForCurrentFont(44));
    };
    // The indicator is more than decoration: didSelectRow reads it to tell a page row, which stays
    // selected on tablets, from a plain action. The tag lets the selection be found again after a
    // rebuild.
    const auto disclosure = [](const std::shared_ptr<KRUTableRow> &row, const QString &tag) {
        row->cell()->setAccessoryType(ui::TableViewCell::AccessoryType::DisclosureIndicator);
        row->setTag(tag);
    };
    const auto sitePage = [guard](const QString &path) {
        return [guard, path] {
            if (guard)
                guard->openSitePage(path);
        };
    };
    using Style = ui::TableViewCell::Style;

    if (DeviceIsPad()) {
        addSectionWithTitle(VLQSLocalizedString(QStringLiteral("Settings")));
        disclosure(
            addRowWithTitle(VLQSLocalizedString(QStringLiteral("General")), Style::Default,
                withTop([](DXTopNavigationController &top) { top.showSpecificSettings(QStringLiteral("General")); })),
            QStringLiteral("General"));
        // The page is named "Sync" by the top navigation; a change of "SyncMethod" refreshes its detail.
        const auto sync = addRowWithTitle(VLQSLocalizedString(QStringLiteral("Sync")), Style::Value1,
            withTop([](DXTopNavigationController &top) { top.showSpecificSettings(kSyncTag); }));
        disclosure(sync, kSyncTag);
        sync->cell()->detailTextLabel()->setText(syncDetail());
        const auto sorting = addRowWithTitle(VLQSLocalizedString(QStringLiteral("Snippet Sorting")), Style::Value1,
            withTop([guard](DXTopNavigationController &top) { top.showSnippetSortSetting(guard); }));
        disclosure(sorting, kSortTag);
        sorting->cell()->detailTextLabel()->setText(DXSettingsViewController::sortSnippets());
        addSectionWithTitle(VLQSLocalizedString(QStringLiteral("Help")));
    } else {
        // Phones get no settings rows, and the help rows below go into an untitled section.
        addSection();
    }
    scaled(addRowWithTitle(VLQSLocalizedString(QStringLiteral("Introduction")), Style::Default, [guard] {
        if (!guard)
            return;
        if (DeviceIsPad()) {
            if (DXTopNavigationController *top = guard->top())
                top->openIntroduction();
        } else {
            // On phones the menu covers the navigation that shows the introduction, so it is
            // dismissed first and the introduction opens from the completion.
            guard->dismissSelf([](DXTopNavigationController &after) { after.openIntroduction(); });
        }
    }));
    scaled(addRowWithTitle(VLQSLocalizedString(QStringLiteral("User Guide")), Style::Default,
        withTop([](DXTopNavigationController &top) { top.showHelp(); })));
    scaled(addRowWithTitle(VLQSLocalizedString(QStringLiteral("Video Tour")), Style::Default,
        sitePage(QStringLiteral("/Quillspinner/touch/screencast/index.html"))));
    scaled(addRowWithTitle(VLQSLocalizedString(QStringLiteral("Quillspinner-enhanced Apps")), Style::Default,
        withTop([](DXTopNavigationController &top) { top.showEnhancedApps(); })));
    scaled(addRowWithTitle(VLQSLocalizedString(QStringLiteral("Contact Support")), Style::Default,
        withTop([](DXTopNavigationController &top) { top.emailSupport(); })));
    scaled(addRowWithTitle(VLQSLocalizedString(QStringLiteral("Product Notifications")), Style::Default, [guard] {
        if (guard)
            guard->showProductNotifications();
    }));
    scaled(addRowWithTitle(VLQSLocalizedString(QStringLiteral("Sign up for Tips")), Style::Default, [guard] {
        const auto appDelegate = qsiphoneAppDelegate::shared();
        if (guard && appDelegate)
            appDelegate->showEmailTipsAlert(std::static_pointer_cast<ui::ViewController>(guard->shared_from_this()));
    }));

    addSectionWithTitle(VLQSLocalizedString(QStringLiteral("More Information")));
    const auto about
        = addRowWithTitle(VLQSLocalizedString(QStringLiteral("About Quillspinner")), Style::Default, [guard] {
              if (guard)
                  guard->showDetailAbout();
          });
    disclosure(about, QStringLiteral("AboutQS"));
    scaled(about);
    scaled(addRowWithTitle(VLQSLocalizedString(QStringLiteral("Quillspinner Home Page")), Style::Default,
        sitePage(QStringLiteral("/Quillspinner/touch/"))));
    scaled(addRowWithTitle(VLQSLocalizedString(QStringLiteral("Privacy Policy")), Style::Default,
        sitePage(QStringLiteral("/cgi-bin/redirect.pl?product=qstouch&cmd=privacy"))));
    scaled(addRowWithTitle(
        VLQSLocalizedString(QStringLiteral("Other Velto products")), Style::Default, sitePage(QStringLiteral("/"))));
}

void VLQSWrenchViewController::viewDidLoad()
{
    // The base class sets itself up before the rows are added. This is the first build; later ones
    // come from preferredContentSizeChanged.
    KRUStaticTableViewController::viewDidLoad();
    buildTable();
}

// Clearing the tokens makes a repeated call harmless, which matters because appearing,
// disappearing and destruction each call it.
void VLQSWrenchViewController::stopObserving()
{
    auto &center = platform::NotificationCenter::defaultCenter();
    for (const auto token : std::as_const(m_observers))
        center.removeObserver(token);
    m_observers.clear();
}

void VLQSWrenchViewController::viewWillAppear(bool animated)
{
    if (!DeviceIsPad())
        if (ui::NavigationController *navigation = navigationController())
            navigation->setToolbarHidden(true, false);
    KRUStaticTableViewController::viewWillAppear(animated);
    // Drops earlier registrations, so that two appearances in a row do not leave each notification
    // handled twice.
    stopObserving();
    auto &center = platform::NotificationCenter::defaultCenter();
    const QPointer<VLQSWrenchViewController> guard(this);
    m_observers.append(
        center.addObserver(VLQSDefaultSettingsChangedNotification, [guard](const platform::Notification &note) {
            if (guard)
                guard->settingChanged(note.object);
        }));
    // The rows follow the text size whenever the menu is on screen.
    m_observers.append(
        center.addObserver(ui::ContentSize::kContentSizeCategoryDidChange, [guard](const platform::Notification &) {
            if (guard)
                guard->preferredContentSizeChanged();
        }));
    // Put off until the current appearance call has returned; the guard covers a menu destroyed in
    // between.
    platform::DispatchQueue::main().async([guard] {
        if (guard)
            guard->becomeFirstResponder();
    });
}

void VLQSWrenchViewController::viewWillDisappear(bool animated)
{
    stopObserving();
    KRUStaticTableViewController::viewWillDisappear(animated);
}

// The notification's object is the name of the changed setting. Other names leave row null and
// nothing happens, and so does a menu built without the sorting and sync rows, as on phones.
void VLQSWrenchViewController::settingChanged(const QVariant &object)
{
    const QString name = object.toString();
    std::shared_ptr<KRUTableRow> row;
    QString detail;
    if (name == QLatin1String("SortSnippets")) {
        row = rowForTag(kSortTag);
        detail = DXSettingsViewController::sortSnippets();
    } else if (name == QLatin1String("SyncMethod")) {
        row = rowForTag(kSyncTag);
        detail = syncDetail();
    }
    if (row && row->cell() && row->cell()->detailTextLabel())
        row->cell()->detailTextLabel()->setText(detail);
}

void VLQSWrenchViewController::preferredContentSizeChanged()
{
    // Read before the sections are cleared, because the tag is looked up through the row at the
    // selected path.
    const QString selected = selectedRowTagOrNil();
    sectionsArray().clear();
    buildTable();
    if (!isViewLoaded())
        return;
    tableView()->reloadData();
    // Without this reset the selection would be lost: if "General" sits at the same path before
    // and after the rebuild, selectSettingsRowWithTag would see equal paths and skip selectRow on
    // the reloaded table.
    m_iPadSelectedIndexPath.reset();
    // A null tag means "General" to selectSettingsRowWithTag, so calling it with nothing selected
    // would select a row the user had not chosen.
    if (!selected.isNull())
        selectSettingsRowWithTag(selected);
}

void VLQSWrenchViewController::showDetailAbout()
{
    auto about = std::make_shared<DXSettingsAbout>(QStringLiteral("SettingsAbout"));
    about->setTitle(VLQSLocalizedString(QStringLiteral("About Quillspinner")));
    // Tablets show the page in the detail pane through the top navigation; phones push it onto the
    // menu's own navigation controller.
    if (DeviceIsPad()) {
        if (DXTopNavigationController *navigation = top())
            navigation->showADetailView(about);
    } else if (ui::NavigationController *navigation = navigationController()) {
        navigation->push(about, true);
    }
}

// Null stands for both no selection and a selected row without a tag, since neither can be found
// again by tag.
QString VLQSWrenchViewController::selectedRowTagOrNil()
{
    if (!m_iPadSelectedIndexPath)
        return QString();
    const std::shared_ptr<KRUTableRow> row = rowForIndexPath(*m_iPadSelectedIndexPath);
    return row && !row->tag().isEmpty() ? row->tag() : QString();
}

// A null tag selects "General", while an empty but non-null one is looked up as it is. False means
// that the row, its cell or its place in the table was not found, and the selection is then
// unchanged.
bool VLQSWrenchViewController::selectSettingsRowWithTag(const QString &tag)
{
    const std::shared_ptr<KRUTableRow> row = rowForTag(tag.isNull() ? QStringLiteral("General") : tag);
    if (!row || !row->cell())
        return false;
    const std::optional<ui::IndexPath> path = tableView()->indexPathForCell(row->cell());
    if (!path)
        return false;
    // A row that is already the recorded selection is left alone and still counts as success.
    if (m_iPadSelectedIndexPath != path) {
        tableView()->selectRow(path, false, ui::TableView::ScrollPosition::None);
        m_iPadSelectedIndexPath = path;
    }
    return true;
}

void VLQSWrenchViewController::didSelectRow(ui::TableView &table, ui::IndexPath path)
{
    const std::shared_ptr<KRUTableRow> row = rowForIndexPath(path);
    if (!row)
        return;
    const bool page
        = row->cell() && row->cell()->accessoryType() == ui::TableViewCell::AccessoryType::DisclosureIndicator;
    if (DeviceIsPad() && page) {
        // The page's row stays selected: it names what the detail pane shows.
        if (m_iPadSelectedIndexPath && m_iPadSelectedIndexPath != path)
            table.deselectRow(*m_iPadSelectedIndexPath, true);
        m_iPadSelectedIndexPath = path;
    } else {
        // A plain action does not keep its highlight, and the page row gets its selection back.
        // With "Sync" open, tapping "User Guide" deselects that row and selects "Sync" again.
        table.deselectRow(path, true);
        if (m_iPadSelectedIndexPath)
            table.selectRow(m_iPadSelectedIndexPath, false, ui::TableView::ScrollPosition::None);
    }
    // Runs last, with the selection settled, because the action may open a page or dismiss this
    // menu. Rows made without an action have an empty block.
    if (const KRUTableRow::Block block = row->actionBlock())
        block();
}

// Closes the presented menu and then, if given, runs the follow-up with the top navigation.
void VLQSWrenchViewController::dismissSelf(std::function<void(DXTopNavigationController &top)> then)
{
    // Looked up before the dismissal, while the menu is still in place, and guarded because the
    // completion runs later.
    QPointer<DXTopNavigationController> navigation = top();
    // The surrounding navigation controller is what was presented, so it is dismissed in
    // preference to this screen.
    ui::ViewController *presented = navigationController();
    if (!presented)
        presented = this;
    presented->dismiss(true, [navigation, then] {
        if (!navigation)
            return;
        // The top navigation hears of the dismissal before the follow-up runs, so that a screen
        // opened by it does not meet the menu still counted as shown.
        navigation->iPhoneWrenchDismissed();
        if (then)
            then(*navigation);
    });
}

void VLQSWrenchViewController::doneAction()
{
    dismissSelf();
}

// Closes the innermost thing first: an open sheet or alert is left to the top navigation,
// otherwise tablets dismiss the modal view and phones the menu itself. Without a top navigation
// the key does nothing.
void VLQSWrenchViewController::escapeViaKeyCommand(QObject *sender)
{
    DXTopNavigationController *navigation = top();
    if (!navigation)
        return;
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isNull())
        navigation->escapeViaKeyCommand(sender);
    else if (DeviceIsPad())
        navigation->dismissIPadModalView(sender);
    else
        dismissSelf();
}
