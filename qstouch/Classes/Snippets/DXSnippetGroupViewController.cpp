#include "qstouch/Classes/Snippets/DXSnippetGroupViewController.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Snippets/DXSnippetListViewController.h"
#include "qstouch/Classes/Snippets/FirstFrameQuit.h"
#include "qstouch/Classes/Snippets/VLQSGroupInfoViewController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/NavigationBar.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/NavigationItem.h"
#include "Platform/UI/PopoverView.h"
#include "Platform/UI/SplitViewController.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TableViewCell.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

#include <QLabel>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Whether a load step has reached the refresh in this process; until then every load step asks the guard.
bool g_loadedGroups = false;

const QString kCellID = QStringLiteral("cellID");
const QString kNonExpandingGroupsKey = QStringLiteral("iOSNonExpandingGroups");

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

// A plain toolbar item showing the named image, or its label where the image is missing.
ui::BarButtonItem imageItem(const QString &imageName, const QString &label, QObject *target, const QString &action)
{
    ui::BarButtonItem item;
    const ui::Image image = KRUImageNamed(imageName);
    if (image.isNull())
        item.setTitle(label);
    else
        item.setImage(QIcon(image.toPixmap()));
    item.setAccessibilityLabel(label);
    item.setTargetAction(target, action);
    return item;
}

} // namespace

DXSnippetGroupViewController::DXSnippetGroupViewController()
{
    registerAction(QStringLiteral("showSettings"), [this](QObject *sender) { showSettings(sender); });
    registerAction(QStringLiteral("showHelp"), [this](QObject *sender) { showHelp(sender); });
}

DXSnippetGroupViewController::~DXSnippetGroupViewController()
{
    for (const auto token : std::as_const(m_observers))
        platform::NotificationCenter::defaultCenter().removeObserver(token);
}

std::weak_ptr<DXSnippetGroupViewController> DXSnippetGroupViewController::weakSelf()
{
    return std::static_pointer_cast<DXSnippetGroupViewController>(shared_from_this());
}

ui::TableView *DXSnippetGroupViewController::tableView()
{
    view();
    return m_tableView;
}

bool DXSnippetGroupViewController::loadedGroups()
{
    return g_loadedGroups;
}

void DXSnippetGroupViewController::resetLoadedGroupsForTesting()
{
    g_loadedGroups = false;
}

// Appearance.

void DXSnippetGroupViewController::loadView()
{
    m_tableView = new ui::TableView(ui::TableView::Style::Plain);
    const auto self = std::static_pointer_cast<DXSnippetGroupViewController>(shared_from_this());
    m_tableView->setDataSource(std::weak_ptr<ui::TableDataSource>(self));
    m_tableView->setDelegate(std::weak_ptr<ui::TableDelegate>(self));
    setView(m_tableView);
}

void DXSnippetGroupViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    setTitle(VLQSLocalizedString(QStringLiteral("Groups")));
    if (DeviceIsPad()) {
        if (ui::NavigationController *navigation = navigationController())
            navigation->setToolbarHidden(false);
    } else {
        navigationItem().setTitle(QString());
    }
    navigationItem().setRightBarButtonItem(editButtonItem());
    const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
    m_observers.append(platform::NotificationCenter::defaultCenter().addObserver(
        VLQSSnippetsUpdatedNotification, [weak](const platform::Notification &) {
            if (const auto self = weak.lock())
                self->groupListChanged();
        }));
}

void DXSnippetGroupViewController::viewWillAppear(bool animated)
{
    if (ui::NavigationController *navigation = navigationController())
        navigation->navigationBar()->setTranslucent(true);
    // Opening a snippet list on tablets blanked it.
    if (DeviceIsPad())
        navigationItem().setTitle(VLQSLocalizedString(QStringLiteral("Groups")));
    ui::ViewController::viewWillAppear(animated);
    restoreNavigationStateIfNecessary();
}

void DXSnippetGroupViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    updateStartLocation();
}

void DXSnippetGroupViewController::restoreNavigationStateIfNecessary()
{
    // The list itself: ask for the settings now, show the proxy's names meanwhile.
    loadTableData(false);
    showProxyGroups();
}

void DXSnippetGroupViewController::updateStartLocation()
{
    platform::UserDefaults::standardUserDefaults().setObject(
        QStringLiteral("GroupView"), QStringLiteral("startLocation"));
}

// Loading.

void DXSnippetGroupViewController::showProxyGroups()
{
    ui::TableView *table = tableView();
    if (const auto selected = table->indexPathForSelectedRow())
        table->deselectRow(*selected, false);
    QStringList uids;
    m_groupsProxy = store()->groupsProxyAndUIDs(&uids);
    m_groupUIDsProxy = m_groupsProxy ? std::optional<QStringList>(uids) : std::nullopt;
    if (m_groupsProxy) {
        table->reloadData();
        if (!m_groupsProxy->isEmpty())
            FirstFrameQuit::rowsShown(*table, FirstFrameQuit::Rows::Groups);
        const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
        platform::DispatchQueue::main().after(200ms, [weak] {
            if (const auto self = weak.lock())
                self->loadTableData(false);
        });
    }
    setupToolbar();
}

void DXSnippetGroupViewController::loadTableData(bool checkPasteboard)
{
    if (store()->haveSettingsLoaded() && g_loadedGroups) {
        groupListChanged();
        return;
    }
    const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
    const auto loaded = [weak, checkPasteboard](const platform::Error &error) {
        g_loadedGroups = true;
        if (const auto self = weak.lock())
            self->groupListChanged();
        if (!error.isNull() || !checkPasteboard || !store()->settingsFromPasteboard()
            || platform::UserDefaults::standardUserDefaults()
                   .objectForKey(QStringLiteral("ShareSnippetsEnabled"))
                   .isValid())
            return;
        platform::DispatchQueue::main().after(100ms, [] {
            if (const auto delegate = qsiphoneAppDelegate::shared())
                delegate->possiblyReinstalledAlert();
        });
    };
    if (const auto delegate = qsiphoneAppDelegate::shared()) {
        delegate->ensureSettingsLoadedBefore(loaded, true);
        return;
    }
    // No shell (the screen on its own): the store's own load, with no reset on failure.
    store()->loadSettingsThen([loaded](const platform::Error &error) {
        platform::DispatchQueue::main().async([loaded, error] { loaded(error); });
    });
}

void DXSnippetGroupViewController::groupListChanged()
{
    m_groupsProxy.reset();
    m_groupUIDsProxy.reset();
    m_groupIgnoredProxy.reset();
    const quint64 generation = ++m_refreshGeneration;
    const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
    const auto library = store();
    if (!library->haveSettingsLoaded()) {
        platform::DispatchQueue::main().async([weak] {
            if (const auto self = weak.lock())
                self->tableView()->reloadData();
        });
        return;
    }
    library->accessQ().async([weak, generation, library] {
        QStringList names;
        QStringList uids;
        library->buildGroupNamesAndUIDs(&names, &uids);
        const std::optional<QVariantList> nonExpanding = library->arrayForSetting(kNonExpandingGroupsKey);
        QList<bool> ignored;
        ignored.reserve(uids.size());
        for (const QString &uid : std::as_const(uids))
            ignored.append(nonExpanding && nonExpanding->contains(QVariant(uid)));
        platform::DispatchQueue::main().async([weak, generation, names, uids, ignored] {
            const auto self = weak.lock();
            if (!self || generation != self->m_refreshGeneration)
                return;
            self->m_groupsProxy = names;
            self->m_groupUIDsProxy = uids;
            self->m_groupIgnoredProxy = ignored;
            ui::TableView *table = self->tableView();
            table->reloadData();
            FirstFrameQuit::rowsShown(*table, FirstFrameQuit::Rows::Loaded);
        });
    });
}

// Rows.

bool DXSnippetGroupViewController::implements(ui::TableDelegate::Call call) const
{
    return call == ui::TableDelegate::Call::DidSelectRow || call == ui::TableDelegate::Call::AccessoryButtonTapped;
}

int DXSnippetGroupViewController::numberOfRows(ui::TableView &, int section)
{
    return section == 0 && m_groupsProxy ? int(m_groupsProxy->size()) : 0;
}

ui::TableViewCell *DXSnippetGroupViewController::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    ui::TableViewCell *cell = table.dequeueReusableCell(kCellID);
    if (!cell) {
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, kCellID);
        cell->setAccessoryType(ui::TableViewCell::AccessoryType::DetailDisclosureButton);
    }
    const int row = path.row;
    if (!m_groupsProxy || row < 0 || row >= m_groupsProxy->size()) {
        cell->textLabel()->setText(QString());
        cell->detailTextLabel()->setText(QString());
        return cell;
    }
    const QString &name = m_groupsProxy->at(row);
    cell->textLabel()->setText(name);
    if (m_groupIgnoredProxy && row < m_groupIgnoredProxy->size()) {
        if (m_groupIgnoredProxy->at(row)) {
            cell->detailTextLabel()->setText(VLQSLocalizedString(QStringLiteral("(iOS expansion disabled)")));
            cell->setAccessibleName(
                VLQSLocalizedString(QStringLiteral("Non-expanding group %@")).replace(QLatin1String("%@"), name));
        } else {
            cell->detailTextLabel()->setText(QString());
            cell->setAccessibleName(
                VLQSLocalizedString(QStringLiteral("Snippet group %@")).replace(QLatin1String("%@"), name));
        }
    }
    return cell;
}

std::optional<QString> DXSnippetGroupViewController::groupUIDForRow(int row, const char *function)
{
    if (!m_groupUIDsProxy || row < 0 || row >= m_groupUIDsProxy->size()) {
        platform::Assertion::failure(
            function, __FILE__, __LINE__, QStringLiteral("Trying to access out-of-bounds group row"));
        return std::nullopt;
    }
    return m_groupUIDsProxy->at(row);
}

void DXSnippetGroupViewController::didSelectRow(ui::TableView &table, ui::IndexPath path)
{
    if (table.isEditing())
        return;
    const std::optional<QString> uid = groupUIDForRow(path.row, Q_FUNC_INFO);
    if (!uid)
        return;
    const auto list = std::make_shared<DXSnippetListViewController>();
    list->setUuidString(*uid);
    if (DeviceIsPad()) {
        list->setupGroupSnippets();
        navigationItem().setTitle(QString());
    }
    if (ui::NavigationController *navigation = navigationController())
        navigation->push(list, true);
    table.deselectRow(path, true);
}

void DXSnippetGroupViewController::accessoryButtonTapped(ui::TableView &table, ui::IndexPath path)
{
    if (table.isEditing())
        return;
    const std::optional<QString> uid = groupUIDForRow(path.row, Q_FUNC_INFO);
    if (!uid)
        return;
    const auto info = std::make_shared<VLQSGroupInfoViewController>();
    info->setEditingGroupID(*uid);
    info->setTitle(m_groupsProxy ? m_groupsProxy->value(path.row) : QString());
    if (DeviceIsPad()) {
        ui::BarButtonItem done(ui::BarButtonItem::SystemItem::Done);
        done.setTargetAction(info.get(), QStringLiteral("doneAction"));
        info->navigationItem().setRightBarButtonItem(done);
        const auto sheet = std::make_shared<ui::NavigationController>(info);
        sheet->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
        sheet->navigationBar()->setTranslucent(false);
        const auto delegate = qsiphoneAppDelegate::shared();
        ui::ViewController *presenter = delegate && delegate->splitViewController()
            ? static_cast<ui::ViewController *>(delegate->splitViewController().get())
            : this;
        presenter->present(sheet, true);
    } else {
        info->navigationItem().setRightBarButtonItem(info->editButtonItem());
        if (ui::NavigationController *navigation = navigationController())
            navigation->push(info, true);
    }
}

// Editing and the toolbar.

void DXSnippetGroupViewController::setEditing(bool editing, bool animated)
{
    ui::ViewController::setEditing(editing, animated);
    tableView()->setEditing(editing, animated);
}

void DXSnippetGroupViewController::setupToolbar()
{
    ui::BarButtonItem add(ui::BarButtonItem::SystemItem::Add);
    add.setTargetAction(this, QStringLiteral("addWithButtons"));
    m_actionButton = add;
    QList<ui::BarButtonItem> items;
    if (!DeviceIsPad()) {
        items.append(imageItem(QStringLiteral("IconSettings.png"), VLQSLocalizedString(QStringLiteral("Settings")),
            this, QStringLiteral("showSettings")));
        ui::BarButtonItem space(ui::BarButtonItem::SystemItem::FixedSpace);
        space.setWidth(20);
        items.append(space);
        items.append(imageItem(QStringLiteral("IconHelp.png"), VLQSLocalizedString(QStringLiteral("Help")), this,
            QStringLiteral("showHelp")));
    }
    items.append(ui::BarButtonItem(ui::BarButtonItem::SystemItem::FlexibleSpace));
    items.append(add);
    setToolbarItems(items, false);
    if (ui::NavigationController *navigation = navigationController())
        navigation->setToolbarHidden(false);
}

void DXSnippetGroupViewController::showSettings(QObject *sender)
{
    if (const auto delegate = qsiphoneAppDelegate::shared(); delegate && delegate->navigationController())
        delegate->navigationController()->showSettings(sender);
}

void DXSnippetGroupViewController::showHelp(QObject *sender)
{
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    if (DeviceIsPad()) {
        QS_ASSERTION_FAILURE(QStringLiteral("iPhone-only method"));
        return;
    }
    if (const auto delegate = qsiphoneAppDelegate::shared(); delegate && delegate->navigationController())
        delegate->navigationController()->showWrench(sender);
}
