/*
 * Runs the screen that lists snippet groups. Its rows come from parallel lists of names, UIDs and
 * non-expanding flags, held on the main thread as a copy of the library. An appearance first
 * decides which screen to reopen, then shows quickly available names while settings load, and
 * groupListChanged later swaps in lists read from the library in the background. Deleting, moving
 * and creating a group each run in an exclusive library section, inside a settings transaction
 * that ends either with a save and a note or without a save. Phones push further screens onto the
 * navigation stack, while tablets use form sheets, the split view and the detail pane.
 */
#include "qstouch/Classes/Snippets/DXSnippetGroupViewController.h"

#include "qstouch/Classes/Compose/ComposeViewController.h"
#include "qstouch/Classes/Nearby/BrowserViewController.h"
#include "qstouch/Classes/Nearby/DXAddViaBonjourViewController.h"
#include "qstouch/Classes/Settings/DXPredefinedViewController.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Snippets/DXSnippetListViewController.h"
#include "qstouch/Classes/Snippets/DXSnippetViewController.h"
#include "qstouch/Classes/Snippets/FirstFrameQuit.h"
#include "qstouch/Classes/Snippets/VLQSGroupInfoViewController.h"
#include "qstouch/Classes/Snippets/VLQSSearchControllerQS.h"
#include "qstouch/Classes/Snippets/VLQSSnippetSearchTableViewController.h"
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSUserDefaults.h"
#include "Common/Nearby/VLQSBonjourServer.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/Network/NetworkReachability.h"
#include "Platform/Services/System/UrlOpener.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/EdgePanGesture.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/SegmentedControl.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

#include <QLabel>
#include <QLocale>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Whether a load step has reached the refresh in this process; until then every load step asks the guard.
bool g_loadedGroups = false;
// Until the first start-location step of the process.
bool g_atLaunch = true;

const QString kCellID = QStringLiteral("cellID");
// The setting under this key holds group UIDs, not names; groupListChanged looks each group's UID
// up in it.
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
    // A missing image must not leave an empty button, so the label takes its place.
    if (image.isNull())
        item.setTitle(label);
    else
        item.setImage(QIcon(image.toPixmap()));
    // Set in both cases, because an icon alone gives a screen reader nothing to say.
    item.setAccessibilityLabel(label);
    item.setTargetAction(target, action);
    return item;
}

} // namespace

DXSnippetGroupViewController::DXSnippetGroupViewController()
{
    // Buttons name their action by string, so these names have to stay equal to the ones
    // setupToolbar passes to setTargetAction.
    registerAction(QStringLiteral("showSettings"), [this](QObject *sender) { showSettings(sender); });
    registerAction(QStringLiteral("showHelp"), [this](QObject *sender) { showHelp(sender); });
    registerAction(QStringLiteral("addWithButtons"), [this](QObject *sender) { addWithButtons(sender); });
    registerAction(QStringLiteral("addViaKeyCommand"), [this](QObject *sender) { addViaKeyCommand(sender); });
    registerAction(QStringLiteral("toggleViaKeyCommand"), [this](QObject *sender) { toggleViaKeyCommand(sender); });
}

// The observers are removed by the tokens viewDidLoad stored. The switch is deleted here only
// while it has no parent, since a Qt parent deletes its own children and a second delete would
// follow.
DXSnippetGroupViewController::~DXSnippetGroupViewController()
{
    for (const auto token : std::as_const(m_observers))
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (m_switch && !m_switch->parent())
        delete m_switch.data();
}

// Needs the controller to be owned by a shared_ptr already, so it can't be called from the
// constructor. That is why the hookups are made in loadView and viewDidLoad. Delayed and stored
// callbacks take this weak pointer and lock it when they run, so they don't keep a closed screen
// alive.
std::weak_ptr<DXSnippetGroupViewController> DXSnippetGroupViewController::weakSelf()
{
    return std::static_pointer_cast<DXSnippetGroupViewController>(shared_from_this());
}

ui::TableView *DXSnippetGroupViewController::tableView()
{
    // Asking for the view first makes loadView run if it hasn't yet; m_tableView is set only
    // there, so a caller may use this before the screen has been shown.
    view();
    return m_tableView;
}

bool DXSnippetGroupViewController::loadedGroups()
{
    return g_loadedGroups;
}

// Puts both process-wide flags back, so the next appearance acts like the first of the process.
// Flags kept per controller, such as m_appearedBefore, stay as they are; a new controller is
// needed to reset those.
void DXSnippetGroupViewController::resetLoadedGroupsForTesting()
{
    g_loadedGroups = false;
    g_atLaunch = true;
}

// Appearance.

void DXSnippetGroupViewController::loadView()
{
    m_tableView = new ui::TableView(ui::TableView::Style::Plain);
    const auto self = std::static_pointer_cast<DXSnippetGroupViewController>(shared_from_this());
    // The table refers to the controller weakly, since the controller keeps the table as its view
    // and strong pointers both ways would hold each other.
    m_tableView->setDataSource(std::weak_ptr<ui::TableDataSource>(self));
    m_tableView->setDelegate(std::weak_ptr<ui::TableDelegate>(self));
    setView(m_tableView);
}

// One-time setup once the table exists. The search results controller is made before the search
// controller, because it is handed over both as the results screen and as the object that updates
// them.
void DXSnippetGroupViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    setTitle(VLQSLocalizedString(QStringLiteral("Groups")));
    if (DeviceIsPad()) {
        if (ui::NavigationController *navigation = navigationController())
            navigation->setToolbarHidden(false);
    } else {
        // On phones the segmented switch stands where the title would be, so the title text is
        // emptied.
        navigationItem().setTitle(QString());
        setCustomTitleBar();
    }
    navigationItem().setRightBarButtonItem(editButtonItem());
    const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
    // The gesture outlives single calls and is stored in a member, so its handler holds the
    // controller weakly to avoid an ownership cycle.
    m_edgePan = new ui::EdgePanGesture([weak](ui::GestureRecognizer &gesture) {
        if (const auto self = weak.lock())
            self->composeViewViaGesture(gesture);
    });
    m_edgePan->attach(m_tableView);
    auto &center = platform::NotificationCenter::defaultCenter();
    // A library change can arrive at any time; it goes through groupListChanged, which copes with
    // overlapping refreshes.
    m_observers.append(center.addObserver(VLQSSnippetsUpdatedNotification, [weak](const platform::Notification &) {
        if (const auto self = weak.lock())
            self->groupListChanged();
    }));
    m_observers.append(center.addObserver(VLQSPoppedBackToGroupsNotification, [weak](const platform::Notification &) {
        if (const auto self = weak.lock())
            self->navControllerPopped();
    }));
    m_searchResults = std::make_shared<VLQSSnippetSearchTableViewController>();
    m_searchResults->setDelegate(std::weak_ptr<VLQSSnippetSearchDelegate>(weakSelf()));
    m_searchController = VLQSSearchControllerQS::vlqs_searchResultsController(
        m_searchResults, std::weak_ptr<ui::SearchResultsUpdating>(m_searchResults), *m_tableView);
    m_searchController->setDelegate(std::weak_ptr<ui::SearchControllerDelegate>(weakSelf()));
    m_searchController->setDimsBackground(true);
}

// Restoring comes after the base class call and before viewDidAppear, which overwrites the start
// location that the restore step reads.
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
    // By now viewWillAppear has read the previously recorded location. Writing it earlier would
    // replace that record before it could be used.
    updateStartLocation();
    const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
    // The check for a popover or sheet is made when the delay ends, not now, so something opened
    // in the meantime holds the first-launch alerts back until a later appearance.
    platform::DispatchQueue::main().after(250ms, [weak] {
        const auto self = weak.lock();
        if (self && VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet().isEmpty())
            self->showFirstLaunchAlertIfNecessary();
    });
    // Runs on a later turn of the main queue, by which time another screen may have been pushed,
    // for example by a restored start location; isShown catches that, so the focus isn't taken
    // from it.
    platform::DispatchQueue::main().async([weak] {
        const auto self = weak.lock();
        if (!self || !self->isShown())
            return;
        self->becomeFirstResponder();
        // Back from a result chosen on a phone while the search is still up.
        if (!DeviceIsPad() && self->m_searchController && self->m_searchController->isActive())
            self->m_searchResults->deselectCells();
    });
}

// Chooses between the notes screen, the last snippet list and this list. For example, a phone with
// nothing recorded gets compose true and list false: at launch it pushes the notes screen, sets up
// the toolbar underneath and loads with the pasteboard check. A tablet in the same state gets both
// false, so it starts a load and shows the proxy groups.
void DXSnippetGroupViewController::restoreNavigationStateIfNecessary()
{
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    const QVariant location = defaults.objectForKey(QStringLiteral("startLocation"));
    const QString where = location.toString();
    // A missing record counts as the notes screen on phones. Tablets don't reopen notes from here,
    // whatever is recorded.
    const bool compose = !DeviceIsPad() && (!location.isValid() || where == QStringLiteral("ComposeView"));
    // The recorded list reopens when this list first shows; coming back to it, the user has left that list (the
    // popped notice can arrive after this appearance when nothing animates).
    bool list = where == QStringLiteral("SnippetListView") && !m_appearedBefore;
    m_appearedBefore = true;
    // The flag is used up by one appearance; left set, it would affect later ones as well.
    if (m_poppingFromSnippets) {
        // The user has just gone back from the list recorded as the start location.
        list = false;
        m_poppingFromSnippets = false;
    }
    if (m_switch)
        m_switch->setSelectedSegment(compose ? 1 : 0);
    // The notes screen is pushed only on the first pass in the process. Without this, going back
    // from notes while it is still the recorded location would push it again at once.
    if (g_atLaunch) {
        if (compose)
            switchToComposeView(false);
        g_atLaunch = false;
    }
    // Without a recorded group UID there is no list to reopen, even if the location says so.
    const QString group = defaults.stringForKey(QStringLiteral("SnippetGroupInListView"));
    if (group.isEmpty())
        list = false;
    // The compose case does its loading further down, where it asks for the pasteboard check.
    if (!compose)
        loadTableData(false);
    if (list) {
        const auto snippets = std::make_shared<DXSnippetListViewController>();
        snippets->setUuidString(group);
        snippets->setupGroupSnippets();
        // On tablets viewWillAppear puts the title back when this screen returns.
        navigationItem().setTitle(QString());
        if (ui::NavigationController *navigation = navigationController())
            navigation->push(snippets, false);
        const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
        platform::DispatchQueue::main().after(1000ms, [weak] {
            if (const auto self = weak.lock())
                self->groupListChanged();
        });
    }
    // Another screen is meant to cover this one, so the proxy step is skipped. The toolbar and a
    // load are still needed for when the user comes back.
    if (compose || list) {
        setupToolbar();
        if (const auto selected = tableView()->indexPathForSelectedRow())
            tableView()->deselectRow(*selected, false);
        // Rows already held are left alone here. Only a first load in the compose case, or having
        // no rows at all, starts work.
        if (compose && (!store()->haveSettingsLoaded() || !g_loadedGroups))
            loadTableData(true);
        else if (!m_groupsProxy)
            groupListChanged();
        return;
    }
    // When the library was already loaded, loadTableData above has just emptied the lists; the
    // proxy names fill the table until the background read returns.
    showProxyGroups();
}

// Only notes that the user came back; restoreNavigationStateIfNecessary reads and clears the flag
// at the next appearance.
void DXSnippetGroupViewController::navControllerPopped()
{
    m_poppingFromSnippets = true;
}

void DXSnippetGroupViewController::setCustomTitleBar()
{
    // Segment 0 is this screen and segment 1 the notes screen; restoreNavigationStateIfNecessary
    // and the handler below rely on that order.
    m_switch = new ui::SegmentedControl(
        {VLQSLocalizedString(QStringLiteral("Groups")), VLQSLocalizedString(QStringLiteral("Notes"))});
    m_switch->setGeometry(0, 0, 400, 30);
    m_switch->setSelectedSegment(0);
    m_switch->setAccessibleName(QStringLiteral("Groups or Notes"));
    const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
    m_switch->addTarget(ui::Control::Event::ValueChanged, [weak](QObject *) {
        const auto self = weak.lock();
        // Choosing segment 0 needs no action, because this screen is already the one showing.
        if (self && self->m_switch && self->m_switch->selectedSegment() == 1)
            self->switchToComposeView(true);
    });
    navigationItem().setTitleView(m_switch);
}

// Each switch pushes a newly made notes controller; without a navigation controller nothing
// happens.
void DXSnippetGroupViewController::switchToComposeView(bool animated)
{
    if (ui::NavigationController *navigation = navigationController())
        navigation->push(std::make_shared<ComposeViewController>(QStringLiteral("ComposeView")), animated);
}

void DXSnippetGroupViewController::composeViewViaGesture(ui::GestureRecognizer &gesture)
{
    // Acts once, when the finger lifts. The states during the drag are passed over, and so is a
    // cancelled gesture.
    if (gesture.state() != ui::GestureState::Ended)
        return;
    QWidget *root = view();
    const double distance = gesture.translation(root).x();
    // The drag has to cover half the view's width, but no more than 200. A view 320 wide needs
    // 160; one 1024 wide would need 512 and is held to 200.
    const double threshold = std::min(root->width() / 2.0, 200.0);
    if (distance < threshold)
        return;
    if (DeviceIsPad()) {
        if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
            top->showNotes(this);
    } else {
        switchToComposeView(true);
    }
}

void DXSnippetGroupViewController::updateStartLocation()
{
    // The value comes before the key. "GroupView" matches neither name that
    // restoreNavigationStateIfNecessary looks for, so a start with this record stays on the group
    // list.
    platform::UserDefaults::standardUserDefaults().setObject(
        QStringLiteral("GroupView"), QStringLiteral("startLocation"));
}

// Loading.

void DXSnippetGroupViewController::showProxyGroups()
{
    // Shows names the store can hand out at once, then starts a load step. If the store has none,
    // the table isn't reloaded and only the toolbar is set up.
    ui::TableView *table = tableView();
    if (const auto selected = table->indexPathForSelectedRow())
        table->deselectRow(*selected, false);
    QStringList uids;
    m_groupsProxy = store()->groupsProxyAndUIDs(&uids);
    // The UIDs are kept only together with the names, so both lists are present or both absent,
    // and row numbers mean the same group in each.
    m_groupUIDsProxy = m_groupsProxy ? std::optional<QStringList>(uids) : std::nullopt;
    if (m_groupsProxy) {
        table->reloadData();
        // An empty list has no rows to report, so the call is made only when there is at least
        // one.
        if (!m_groupsProxy->isEmpty())
            FirstFrameQuit::rowsShown(*table, FirstFrameQuit::Rows::Groups);
        const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
        // The wait gives the proxy rows a chance to be drawn before the load step replaces them.
        platform::DispatchQueue::main().after(200ms, [weak] {
            if (const auto self = weak.lock())
                self->loadTableData(false);
        });
    }
    setupToolbar();
}

// Makes sure settings are loaded, then refreshes the rows. Once they are loaded and a first load
// step has finished, it goes straight to groupListChanged, and checkPasteboard then has no effect.
void DXSnippetGroupViewController::loadTableData(bool checkPasteboard)
{
    if (store()->haveSettingsLoaded() && g_loadedGroups) {
        groupListChanged();
        return;
    }
    const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
    const auto loaded = [weak, checkPasteboard](const platform::Error &error) {
        // Set on failure too, and even if this screen has gone. Later load steps still ask whether
        // the store has its settings, so a failed load doesn't end the attempts.
        g_loadedGroups = true;
        // Refreshes after an error as well; groupListChanged then shows an empty table if the
        // settings still aren't there.
        if (const auto self = weak.lock())
            self->groupListChanged();
        // The reinstall alert needs all of these: a load without error, a caller that asked for
        // the check, settings that came from the pasteboard, and no stored value for snippet
        // sharing.
        if (!error.isNull() || !checkPasteboard || !store()->settingsFromPasteboard()
            || VLQSUserDefaults::isStored(VLQSUserDefault::ShareSnippetsEnabled))
            return;
        platform::DispatchQueue::main().after(100ms, [] {
            if (const auto delegate = qsiphoneAppDelegate::shared())
                delegate->possiblyReinstalledAlert();
        });
    };
    if (const auto delegate = qsiphoneAppDelegate::shared()) {
        // With an app delegate present, loading goes through it, and the same completion runs
        // afterwards.
        delegate->ensureSettingsLoadedBefore(loaded, true);
        return;
    }
    // No shell (the screen on its own): the store's own load, with no reset on failure.
    store()->loadSettingsThen([loaded](const platform::Error &error) {
        // The completion sets the process-wide flag and touches the table, so it is sent on to the
        // main queue.
        platform::DispatchQueue::main().async([loaded, error] { loaded(error); });
    });
}

// Replaces the rows with the library's current groups. The held lists are dropped first, so
// numberOfRows gives 0 until new ones arrive, and the table is reloaded only once they are in
// place.
void DXSnippetGroupViewController::groupListChanged()
{
    m_groupsProxy.reset();
    m_groupUIDsProxy.reset();
    m_groupIgnoredProxy.reset();
    // Each refresh gets its own number, and only the newest may deliver. If refreshes 5 and 6
    // overlap, the result of 5 finds 6 in the member and is thrown away, so an older read can't
    // overwrite a newer one.
    const quint64 generation = ++m_refreshGeneration;
    const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
    const auto library = store();
    if (!library->haveSettingsLoaded()) {
        // Without settings there is nothing to read; the reload on the next main-queue turn shows
        // the emptied table. The load step's own completion calls back here later.
        platform::DispatchQueue::main().async([weak] {
            if (const auto self = weak.lock())
                self->tableView()->reloadData();
        });
        return;
    }
    // The read holds the library strongly, so it lasts until the work is done, but the screen only
    // weakly, so closing it isn't delayed.
    library->readAsync([weak, generation, library] {
        QStringList names;
        QStringList uids;
        library->buildGroupNamesAndUIDs(&names, &uids);
        const std::optional<QVariantList> nonExpanding = library->arrayForSetting(kNonExpandingGroupsKey);
        QList<bool> ignored;
        ignored.reserve(uids.size());
        // One flag per UID, in the same order, so a row number fits all three lists. With UIDs A
        // and B and only B in the setting, the flags are false, true; without the setting all are
        // false.
        for (const QString &uid : std::as_const(uids))
            ignored.append(nonExpanding && nonExpanding->contains(QVariant(uid)));
        // The row lists are replaced on the main queue, where the table reads them, and all three
        // in one step, so no reload sees names from one read and UIDs from another.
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
    // Names the optional delegate calls this class handles; it has to stay in step with the
    // handlers below.
    return call == ui::TableDelegate::Call::DidSelectRow || call == ui::TableDelegate::Call::AccessoryButtonTapped;
}

int DXSnippetGroupViewController::numberOfRows(ui::TableView &, int section)
{
    // There is only section 0, and it has no rows while no list is held.
    return section == 0 && m_groupsProxy ? int(m_groupsProxy->size()) : 0;
}

// Cells are reused and can still carry another row's text, so the text is written again each time.
ui::TableViewCell *DXSnippetGroupViewController::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    ui::TableViewCell *cell = table.dequeueReusableCell(kCellID);
    if (!cell) {
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, kCellID);
        cell->setAccessoryType(ui::TableViewCell::AccessoryType::DetailDisclosureButton);
    }
    const int row = path.row;
    // The lists can change between the table's count and its request for a cell; a row outside
    // them gets a blank cell instead of an invalid access.
    if (!m_groupsProxy || row < 0 || row >= m_groupsProxy->size()) {
        cell->textLabel()->setText(QString());
        cell->detailTextLabel()->setText(QString());
        return cell;
    }
    const QString &name = m_groupsProxy->at(row);
    cell->textLabel()->setText(name);
    // The flags can be absent, as with proxy names, or shorter than the names, since
    // createGroupNamed appends a name and a UID but no flag. Hence the separate range check.
    if (m_groupIgnoredProxy && row < m_groupIgnoredProxy->size()) {
        if (m_groupIgnoredProxy->at(row)) {
            cell->detailTextLabel()->setText(VLQSLocalizedString(QStringLiteral("(iOS expansion disabled)")));
            // The spoken name also tells whether the group expands. For a group called Work the
            // slot is filled to give "Non-expanding group Work", or "Snippet group Work" in the
            // other branch.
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

// Turns a row into a group UID. The caller passes its own function name so that the assertion
// reports where the bad row came from; an empty result tells the caller to give up.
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
    // While editing, taps belong to deleting and reordering, so they don't open a group.
    if (table.isEditing())
        return;
    const std::optional<QString> uid = groupUIDForRow(path.row, Q_FUNC_INFO);
    if (!uid)
        return;
    const auto list = std::make_shared<DXSnippetListViewController>();
    list->setUuidString(*uid);
    // Tablets fill the list before it is pushed; on phones only the UID is handed over here. The
    // blanked title is restored in viewWillAppear.
    if (DeviceIsPad()) {
        list->setupGroupSnippets();
        navigationItem().setTitle(QString());
    }
    if (ui::NavigationController *navigation = navigationController())
        navigation->push(list, true);
    table.deselectRow(path, true);
}

// Opens the group's details: in a form sheet with a Done button on tablets, or pushed with an Edit
// button on phones.
void DXSnippetGroupViewController::accessoryButtonTapped(ui::TableView &table, ui::IndexPath path)
{
    if (table.isEditing())
        return;
    const std::optional<QString> uid = groupUIDForRow(path.row, Q_FUNC_INFO);
    if (!uid)
        return;
    const auto info = std::make_shared<VLQSGroupInfoViewController>();
    info->setEditingGroupID(*uid);
    // The names are looked up with value(), which gives an empty string for a row beyond the list,
    // so a missing name leaves the title empty.
    info->setTitle(m_groupsProxy ? m_groupsProxy->value(path.row) : QString());
    if (DeviceIsPad()) {
        ui::BarButtonItem done(ui::BarButtonItem::SystemItem::Done);
        // Done is sent to the info screen itself, which has to answer to that action name.
        done.setTargetAction(info.get(), QStringLiteral("doneAction"));
        info->navigationItem().setRightBarButtonItem(done);
        const auto sheet = std::make_shared<ui::NavigationController>(info);
        sheet->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
        sheet->navigationBar()->setTranslucent(false);
        const auto delegate = qsiphoneAppDelegate::shared();
        // The split view controller presents where there is one, so the sheet isn't bound to a
        // single pane; otherwise this screen does it.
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
    // The base class keeps the screen's own editing state and the table keeps another; both have
    // to change together, since the tap handlers ask the table.
    ui::ViewController::setEditing(editing, animated);
    tableView()->setEditing(editing, animated);
}

void DXSnippetGroupViewController::setupToolbar()
{
    ui::BarButtonItem add(ui::BarButtonItem::SystemItem::Add);
    add.setTargetAction(this, QStringLiteral("addWithButtons"));
    // A copy is kept because addWithButtons anchors the tablet's action sheet to this button.
    m_actionButton = add;
    QList<ui::BarButtonItem> items;
    // Settings and Help are placed only on phones, with a fixed gap of 20 between them.
    if (!DeviceIsPad()) {
        items.append(imageItem(QStringLiteral("IconSettings.png"), VLQSLocalizedString(QStringLiteral("Settings")),
            this, QStringLiteral("showSettings")));
        ui::BarButtonItem space(ui::BarButtonItem::SystemItem::FixedSpace);
        space.setWidth(20);
        items.append(space);
        items.append(imageItem(QStringLiteral("IconHelp.png"), VLQSLocalizedString(QStringLiteral("Help")), this,
            QStringLiteral("showHelp")));
    }
    // The flexible space takes up the remaining width and so pushes Add to the far end.
    items.append(ui::BarButtonItem(ui::BarButtonItem::SystemItem::FlexibleSpace));
    items.append(add);
    setToolbarItems(items, false);
    if (ui::NavigationController *navigation = navigationController())
        navigation->setToolbarHidden(false);
}

void DXSnippetGroupViewController::showSettings(QObject *sender)
{
    // Does nothing without an app delegate and its navigation controller, which own the settings
    // screen.
    if (const auto delegate = qsiphoneAppDelegate::shared(); delegate && delegate->navigationController())
        delegate->navigationController()->showSettings(sender);
}

void DXSnippetGroupViewController::showHelp(QObject *sender)
{
    // Anything still open is closed first, without animation, so that help doesn't appear on top
    // of it.
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    if (DeviceIsPad()) {
        QS_ASSERTION_FAILURE(QStringLiteral("iPhone-only method"));
        return;
    }
    if (const auto delegate = qsiphoneAppDelegate::shared(); delegate && delegate->navigationController())
        delegate->navigationController()->showWrench(sender);
}

// Deleting and reordering.

bool DXSnippetGroupViewController::implements(ui::TableDataSource::Call call) const
{
    // Like the delegate list above: a data source handler added below has to be named here too.
    return call == ui::TableDataSource::Call::CanMoveRow || call == ui::TableDataSource::Call::CommitEditingStyle
        || call == ui::TableDataSource::Call::MoveRow;
}

// The count is taken from the rows on screen, not from the library. Two groups can both be
// deleted, but after the first deletion the remaining one gets None; with no list held the answer
// is also None.
ui::TableEditingStyle DXSnippetGroupViewController::editingStyleForRow(ui::TableView &, ui::IndexPath)
{
    // The last group stays.
    return m_groupsProxy && m_groupsProxy->size() > 1 ? ui::TableEditingStyle::Delete : ui::TableEditingStyle::None;
}

bool DXSnippetGroupViewController::canMoveRow(ui::TableView &, ui::IndexPath)
{
    return true;
}

// Removes the group from the library and from the row lists in one exclusive section, then
// animates the row away. The library is asked by UID, so a row number that has become outdated
// can't hit another group there.
void DXSnippetGroupViewController::commitEditingStyle(
    ui::TableView &table, ui::TableEditingStyle style, ui::IndexPath path)
{
    if (style != ui::TableEditingStyle::Delete)
        return;
    if (!m_groupUIDsProxy || path.row < 0 || path.row >= m_groupUIDsProxy->size()) {
        QS_ASSERTION_FAILURE(QStringLiteral("Trying to delete out-of-bounds group row"));
        return;
    }
    const QString uid = m_groupUIDsProxy->at(path.row);
    const auto library = store();
    bool removed = false;
    qsizetype removedRow = -1;
    // The call waits for the block to finish, which is why the block may capture local variables
    // by reference.
    library->exclusive([&] {
        library->beginSettingsTransaction();
        // An exception is caught inside the transaction, so that it is still closed below. removed
        // then stays false and nothing is saved.
        try {
            removed = library->removeGroupWithUUID(uid);
        } catch (const std::exception &exception) {
            platform::SystemLog::write(QStringLiteral("Quillspinner encountered exception removing existing group: %1")
                                           .arg(QString::fromUtf8(exception.what())));
        }
        if (removed) {
            // The main thread waits meanwhile: the rows' lists change with the library. The row is found again by
            // its UID, in case the lists changed since the tap.
            removedRow = m_groupUIDsProxy ? m_groupUIDsProxy->indexOf(uid) : -1;
            // If the UID is no longer in the rows the index is -1: the library's deletion is still
            // saved, but there is no row to take out.
            if (removedRow >= 0) {
                m_groupsProxy->removeAt(removedRow);
                m_groupUIDsProxy->removeAt(removedRow);
                // The flags may be shorter than the other lists, so they are checked on their own.
                if (m_groupIgnoredProxy && removedRow < m_groupIgnoredProxy->size())
                    m_groupIgnoredProxy->removeAt(removedRow);
            }
            library->completeSnippetTransactionSaveWithNote({{kSnipNoteDeletedGroup, uid}});
        } else {
            library->completeTransactionNoSave();
        }
    });
    // The table compares its rows with numberOfRows, so the lists must already be shorter.
    // Deleting row 1 of 3 leaves 2 names before this call removes row 1.
    if (removedRow >= 0)
        table.deleteRows({{0, int(removedRow)}}, ui::TableView::RowAnimation::Fade);
}

// Moves the entry in the held lists first, as the table has already moved the row, then repeats
// the move in the library by means of UIDs.
void DXSnippetGroupViewController::moveRow(ui::TableView &, ui::IndexPath from, ui::IndexPath to)
{
    if (from.section != 0 || from.row == to.row)
        return;
    // Both ends are checked against the UID list. As they also differ, at least two groups exist
    // past these checks, so a neighbour can be found below.
    const auto outside = [this](int row) { return !m_groupUIDsProxy || row < 0 || row >= m_groupUIDsProxy->size(); };
    if (outside(from.row)) {
        QS_ASSERTION_FAILURE(QStringLiteral("Trying to move out-of-bounds group row"));
        return;
    }
    if (outside(to.row)) {
        QS_ASSERTION_FAILURE(QStringLiteral("Trying to move to out-of-bounds group row"));
        return;
    }
    // The target counts after the entry has been taken out. With A, B, C and a move from 0 to 2,
    // taking A leaves B, C, and inserting at 2 gives B, C, A.
    const auto moved = [&](auto &list) {
        const auto entry = list.takeAt(from.row);
        list.insert(std::min<qsizetype>(to.row, list.size()), entry);
    };
    moved(*m_groupsProxy);
    moved(*m_groupUIDsProxy);
    // The flags are moved only if they cover both rows; a partial move would pair flags with the
    // wrong groups.
    if (m_groupIgnoredProxy && from.row < m_groupIgnoredProxy->size() && to.row < m_groupIgnoredProxy->size())
        moved(*m_groupIgnoredProxy);
    // The rows may lag the library (proxy names, a reload from outside): the group moves by its UID, to beside the
    // group that is now its neighbour on screen.
    const QStringList &uids = *m_groupUIDsProxy;
    const QString uid = uids.at(to.row);
    // The next row serves as the anchor, or the previous one if the group went to the end. For B,
    // C, A with A moved to row 2 there is no row 3, so C is the anchor and A goes after it.
    const bool beforeNext = to.row + 1 < uids.size();
    const QString neighbour = beforeNext ? uids.at(to.row + 1) : uids.value(to.row - 1);
    const auto library = store();
    bool done = false;
    library->exclusive([&] {
        library->beginSettingsTransaction();
        VLQSSnippetsController::GroupList groups = library->snippetGroups();
        // Looks in the local copy by reference, so it sees the list as it is after takeAt below.
        // Empty entries are passed over.
        const auto indexOf = [&groups](const QString &wanted) {
            for (qsizetype i = 0; i < groups.size(); ++i) {
                if (groups.at(i) && groups.at(i)->UIDString() == wanted)
                    return i;
            }
            return qsizetype(-1);
        };
        const qsizetype at = indexOf(uid);
        // Both groups have to be found before one is taken out; otherwise the moved group would
        // have no place to go back to.
        if (at >= 0 && indexOf(neighbour) >= 0) {
            const auto group = groups.takeAt(at);
            // Looked up again, because taking the group out can shift the neighbour by one. If the
            // library holds A, X, B, C and A goes after C, then C is now at 2 and A is inserted at
            // 3, giving X, B, C, A.
            const qsizetype next = indexOf(neighbour);
            groups.insert(beforeNext ? next : next + 1, group);
            library->setSnippetGroups(groups);
            done = true;
        }
        // A started transaction has to be ended on both paths; without a move there is nothing to
        // save or announce.
        if (done)
            library->completeSnippetTransactionSaveWithNote({{kSnipNoteSortChanged, QStringLiteral("")}});
        else
            library->completeTransactionNoSave();
    });
    // A group gone meanwhile: nothing moved, the rows show the library again.
    if (!done)
        groupListChanged();
}

// Adding groups.

void DXSnippetGroupViewController::addWithButtons(QObject *)
{
    if (DeviceIsPad()) {
        // A second tap while the sheet is up leaves it alone; addActionSheet would otherwise
        // dismiss and reopen it.
        if (m_addActionSheet && VLPopoverAndSheetManager::currentSheet() == m_addActionSheet)
            return;
        const std::shared_ptr<ui::ActionSheet> sheet = addActionSheet();
        VLPopoverAndSheetManager::showActionSheet(
            sheet, QStringLiteral("groupadd"), m_actionButton ? &*m_actionButton : nullptr, true);
        return;
    }
    const std::shared_ptr<ui::ActionSheet> sheet = addActionSheet();
    ui::NavigationController *navigation = navigationController();
    VLPopoverAndSheetManager::showActionSheet(
        sheet, QStringLiteral("groupadd"), navigation ? navigation->toolbar() : nullptr);
}

// The sheet is made once and used again. A kept sheet is dismissed before it is handed out, so
// that it can be shown anew.
std::shared_ptr<ui::ActionSheet> DXSnippetGroupViewController::addActionSheet()
{
    if (m_addActionSheet) {
        // The titles take indexes 0 to 3, so 4 is past them all, and clickedButton ignores it
        // through its default case.
        m_addActionSheet->dismiss(4, false);
        return m_addActionSheet;
    }
    // The order of these titles is fixed by the switch in clickedButton: the first is case 0, the
    // last case 3.
    m_addActionSheet = ui::ActionSheet::make(QString(), std::weak_ptr<ui::ActionSheetDelegate>(weakSelf()),
        VLQSLocalizedString(QStringLiteral("Cancel")), QString(),
        {VLQSLocalizedString(QStringLiteral("Create New Group")),
            VLQSLocalizedString(QStringLiteral("Add via Local Network")),
            VLQSLocalizedString(QStringLiteral("Add Predefined")), VLQSLocalizedString(QStringLiteral("Add via URL"))});
    m_addActionSheet->setTag(101);
    return m_addActionSheet;
}

void DXSnippetGroupViewController::clickedButton(ui::ActionSheet &, int index)
{
    // The manager is told first, so that it no longer counts this sheet as open when the chosen
    // action shows something of its own.
    VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(QStringLiteral("groupadd"));
    const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
    // The action starts on a later main-queue turn, after the sheet's own handling of the tap has
    // returned.
    platform::DispatchQueue::main().async([weak, index] {
        const auto self = weak.lock();
        if (!self)
            return;
        switch (index) {
        case 0:
            self->add(self.get());
            break;
        case 1:
            self->addViaBonjour(self.get());
            break;
        // Both entries open the same screen; only index 3 also asks it to prompt for a URL.
        case 2:
        case 3:
            self->addViaPredefined(index == 3);
            break;
        default:
            break;
        }
    });
}

void DXSnippetGroupViewController::add(QObject *)
{
    const auto alert
        = ui::AlertController::make(VLQSLocalizedString(QStringLiteral("Enter name of new group:")), QString());
    alert->addTextField([](ui::TextField &field) {
        field.setClearButtonMode(ui::TextField::ClearButtonMode::WhileEditing);
        // A group name is taken as typed, so the keyboard shouldn't correct or capitalize it.
        field.traits().autocorrection = false;
        field.traits().autocapitalization = ui::TextInputTraits::Autocapitalization::None;
    });
    const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
    // The action is stored inside the alert, so a strong pointer to the alert here would make it
    // keep itself alive.
    const std::weak_ptr<ui::AlertController> weakAlert = alert;
    alert->addAction({VLQSLocalizedString(QStringLiteral("OK")), ui::AlertController::ActionStyle::Default,
        [weak, weakAlert](const ui::AlertController::Action &) {
            const auto self = weak.lock();
            const auto shown = weakAlert.lock();
            if (!self || !shown || shown->textFields().isEmpty())
                return;
            const QString name = shown->textFields().constFirst()->text();
            // An empty name closes the alert without creating anything.
            if (!name.isEmpty())
                self->createGroupNamed(name);
        }});
    alert->addAction({VLQSLocalizedString(QStringLiteral("Cancel")), ui::AlertController::ActionStyle::Default, {}});
    present(alert, true);
}

// Creates the group in an asynchronous exclusive section, so the main thread doesn't wait for it
// as it does when deleting. The row shows the name made unique, which can differ from the typed
// one.
void DXSnippetGroupViewController::createGroupNamed(const QString &typed)
{
    const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
    const auto library = store();
    library->exclusiveAsync([weak, library, typed] {
        library->beginSettingsTransaction();
        QString uid;
        try {
            const QString name = library->makeUniqueGroupName(typed, 0, nullptr);
            uid = library->addGroupFromPlist({{QStringLiteral("name"), name}});
            if (!uid.isEmpty()) {
                // Queued before the transaction completes: shown before the refresh it causes.
                platform::DispatchQueue::main().async([weak, name, uid] {
                    const auto self = weak.lock();
                    if (!self)
                        return;
                    // Name and UID are appended together to keep the rows aligned, starting from
                    // empty lists if none are held. The following refresh replaces them and
                    // supplies the missing flag.
                    self->m_groupsProxy = self->m_groupsProxy.value_or(QStringList()) << name;
                    self->m_groupUIDsProxy = self->m_groupUIDsProxy.value_or(QStringList()) << uid;
                    self->tableView()->reloadData();
                });
            }
        } catch (const std::exception &exception) {
            platform::SystemLog::write(QStringLiteral("Quillspinner encountered create group exception: %1")
                                           .arg(QString::fromUtf8(exception.what())));
        }
        // The UID is still empty if naming or adding threw, or if no group was added; those cases
        // close the transaction without a save.
        if (uid.isEmpty())
            library->completeTransactionNoSave();
        else
            library->completeSnippetTransactionSaveWithNote({{kSnipNoteAddedGroup, uid}, {kSnipNoteSelectGroup, uid}});
    });
}

void DXSnippetGroupViewController::addViaBonjour(QObject *)
{
    // Without Wi-Fi the user gets an explanation, and the first-time mark below stays untouched
    // for the next try.
    if (!platform::NetworkReachability::isReachableViaWiFi()) {
        VLPopoverAndSheetManager::showUndelegatedAlertView(ui::AlertView::make(
            VLQSLocalizedString(QStringLiteral("Cannot receive snippets via Bonjour")),
            VLQSLocalizedString(QStringLiteral("You must connect to a Wi-Fi network to receive snippets via Bonjour.")),
            {}, VLQSLocalizedString(QStringLiteral("OK"))));
        return;
    }
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    // Read before it is overwritten in the next step, as the old value decides about the hint. An
    // unset value counts as the first time.
    const QVariant firstTime = defaults.objectForKey(QStringLiteral("BonjourFirstTimer"));
    defaults.setBool(false, QStringLiteral("BonjourFirstTimer"));
    // The hint doesn't stop the flow: the browser is opened as well.
    if (!firstTime.isValid() || firstTime.toBool()) {
        VLPopoverAndSheetManager::showUndelegatedAlertView(ui::AlertView::make(QString(),
            VLQSLocalizedString(QStringLiteral("Make sure that Quillspinner snippet sharing is enabled on your Mac, or "
                                               "Share Groups on another iOS device, to import snippet groups via your "
                                               "local network.")),
            {}, VLQSLocalizedString(QStringLiteral("OK"))));
    }
    const auto browser = std::make_shared<BrowserViewController>(
        VLQSLocalizedString(QStringLiteral("Quillspinner Devices")), true, false);
    // Asking for the view makes it load now, before the delegate is set and the search can bring
    // results.
    browser->view();
    browser->setDelegate(std::weak_ptr<BrowserViewControllerDelegate>(weakSelf()));
    browser->searchForServicesOfType(QStringLiteral("_quillspinner._tcp"), QStringLiteral("local"));
    if (DeviceIsPad()) {
        // Kept in a member because the browser's answer arrives later and has to push onto this
        // sheet or dismiss it.
        m_modalNavigationController = std::make_shared<ui::NavigationController>(browser);
        m_modalNavigationController->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
        m_modalNavigationController->setToolbarHidden(false);
        presentFromSplit(m_modalNavigationController);
    } else if (ui::NavigationController *navigation = navigationController()) {
        navigation->push(browser, true);
    }
    const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
    // The callback holds the browser strongly, so it still exists after the delay even if it has
    // been closed.
    platform::DispatchQueue::main().after(10ms, [weak, browser] {
        if (const auto self = weak.lock())
            self->setBonjourName(browser);
    });
}

void DXSnippetGroupViewController::setBonjourName(const std::shared_ptr<BrowserViewController> &browser)
{
    browser->takeOwnNameFromServer(VLQSBonjourServer::bonjourServer(), this);
}

// Receives the browser's result. No service means the user cancelled; with one, the receiving
// screen opens inside the same sheet on tablets, or on the main stack on phones.
void DXSnippetGroupViewController::browserViewControllerDidResolveInstance(
    BrowserViewController &browser, const std::optional<platform::NetService> &service)
{
    if (!service) {
        // Cancelled: the browser goes as it came.
        if (DeviceIsPad() && m_modalNavigationController)
            m_modalNavigationController->dismiss(true);
        else if (ui::NavigationController *navigation = browser.navigationController())
            navigation->pop(true);
        return;
    }
    const auto nearby = std::make_shared<DXAddViaBonjourViewController>();
    nearby->setNetService(*service);
    if (DeviceIsPad()) {
        if (m_modalNavigationController)
            m_modalNavigationController->push(nearby, true);
    } else if (ui::NavigationController *navigation = navigationController()) {
        navigation->push(nearby, true);
    }
}

void DXSnippetGroupViewController::addViaPredefined(bool promptForURL)
{
    const auto predefined = std::make_shared<DXPredefinedViewController>(QStringLiteral("Predefined"));
    // Set before the screen is shown, so the wish for a URL prompt is known when it appears.
    predefined->setNeedsPromptForURL(promptForURL);
    if (DeviceIsPad()) {
        m_modalNavigationController = std::make_shared<ui::NavigationController>(predefined);
        m_modalNavigationController->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
        presentFromSplit(m_modalNavigationController);
    } else if (ui::NavigationController *navigation = navigationController()) {
        navigation->push(predefined, true);
    }
}

// Shared by the Bonjour and predefined sheets. Falls back to this screen where there is no app
// delegate or split view.
void DXSnippetGroupViewController::presentFromSplit(const std::shared_ptr<ui::ViewController> &controller)
{
    const auto delegate = qsiphoneAppDelegate::shared();
    ui::ViewController *presenter = delegate && delegate->splitViewController()
        ? static_cast<ui::ViewController *>(delegate->splitViewController().get())
        : this;
    presenter->present(controller, true);
}

// First-launch alerts.

bool DXSnippetGroupViewController::showFirstLaunchAlertIfNecessary()
{
    // Each step leaves a stored mark so that it isn't repeated. At most one alert comes up per
    // call: the app list offer returns early, and the recovery alert holds back the sync hint, so
    // these wait for later appearances.
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    bool shown = false;
    if (!defaults.objectForKey(QStringLiteral("firstLaunchGroups")).isValid()) {
        // The mark is stored before the alert is shown, so it counts as seen whatever the user
        // then does.
        defaults.setObject(QStringLiteral("shown"), QStringLiteral("firstLaunchGroups"));
        m_firstLaunchAlert = ui::AlertView::make(QString(),
            VLQSLocalizedString(
                QStringLiteral("Some apps are Quillspinner-enhanced and allow for advanced features such "
                               "as rich text snippets and the use of any keyboard.\nWould you like to "
                               "see the app list?")),
            std::weak_ptr<ui::AlertViewDelegate>(weakSelf()), VLQSLocalizedString(QStringLiteral("Dismiss")),
            {QStringLiteral("Show App List")});
        VLPopoverAndSheetManager::showAlertView(m_firstLaunchAlert, QStringLiteral("firstlaunch"));
        return true;
    }
    if (!defaults.objectForKey(QStringLiteral("checked_for_quillSpinner")).isValid()) {
        const std::optional<QVariantMap> facts = store()->dualFileExtensionSettingsInfo();
        // Missing facts or a missing entry count as 0, which leads to the "none" case below.
        const qint64 older = facts ? facts->value(QStringLiteral("Settings.quillSpinner")).toLongLong() : 0;
        const qint64 current = facts ? facts->value(QStringLiteral("Settings.quillspinner")).toLongLong() : 0;
        // There is a choice to offer only if both sizes are at least 1; otherwise the result is
        // recorded and the question isn't raised again.
        if (older < 1 || current < 1) {
            defaults.setObject(QStringLiteral("none"), QStringLiteral("checked_for_quillSpinner"));
        } else {
            // An interim value: the alert's handler replaces it with "loaded", "failed" or
            // "declined".
            defaults.setObject(QStringLiteral("checking"), QStringLiteral("checked_for_quillSpinner"));
            const QLocale locale;
            QString olderText = locale.formattedDataSize(older, 1, QLocale::DataSizeSIFormat);
            QString currentText = locale.formattedDataSize(current, 1, QLocale::DataSizeSIFormat);
            // Rounding to one decimal can make different sizes look alike: 1234000 and 1240000
            // bytes both read 1.2 MB. The plain byte counts are shown then, so the user can tell
            // them apart.
            if (olderText == currentText) {
                olderText = QString::number(older);
                currentText = QString::number(current);
            }
            const QString message
                = VLQSLocalizedString(QStringLiteral("A prior Quillspinner version (v. 3.2.3) failed to load snippets "
                                                     "from older 3.x versions.\nYou can revert to the older snippets "
                                                     "(%@) or continue using those created with 3.2.3 (%@)."));
            m_recoverPre323Alert = ui::AlertView::make(QStringLiteral("Older Snippets Detected"),
                VLQSFillFormatSlots(message, {olderText, currentText}),
                std::weak_ptr<ui::AlertViewDelegate>(weakSelf()), VLQSLocalizedString(QStringLiteral("Continue")),
                {VLQSLocalizedString(QStringLiteral("Revert"))});
            VLPopoverAndSheetManager::showAlertView(m_recoverPre323Alert, QStringLiteral("recoverPre323Alert"));
            shown = true;
        }
    }
    if (!shown && !defaults.objectForKey(QStringLiteral("secondLaunch")).isValid()) {
        // The hint is given only if sync is set to "none", but the mark below is stored either
        // way, so it isn't offered later when sync has been turned off.
        if (VLQSSyncViewController::syncValue() == QStringLiteral("none")) {
            VLPopoverAndSheetManager::showUndelegatedAlertView(ui::AlertView::make(QString(),
                VLQSLocalizedString(QStringLiteral("Sync snippets with your Mac or other iOS devices by opening "
                                                   "Settings > Sync")),
                {}, VLQSLocalizedString(QStringLiteral("Dismiss"))));
        }
        defaults.setObject(QStringLiteral("done"), QStringLiteral("secondLaunch"));
    }
    return shown;
}

// Serves both alerts this screen is the delegate of, and tells them apart by comparing addresses
// with the kept pointers.
void DXSnippetGroupViewController::clickedButton(ui::AlertView &alert, int index)
{
    const std::weak_ptr<DXSnippetGroupViewController> weak = weakSelf();
    if (m_firstLaunchAlert.get() == &alert) {
        // Index 1 is the button after Dismiss; a dismissal skips the app list but still goes
        // through the clean-up below.
        if (index == 1) {
            const QString query = DeviceIsPad() ? QStringLiteral("product=qstouch&cmd=ipadapps&version=3.0")
                                                : QStringLiteral("product=qstouch&cmd=iphoneapps&version=3.0");
            if (const std::optional<QUrl> url = DXTopNavigationController::redirectURL(query))
                platform::UrlOpener::openURL(*url);
        }
        VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(QStringLiteral("firstlaunch"));
        // The alert is still inside its own callback here. Dropping the pointer at once could
        // destroy it too early, so that waits for the next main-queue turn.
        platform::DispatchQueue::main().async([weak] {
            if (const auto self = weak.lock())
                self->m_firstLaunchAlert.reset();
        });
        return;
    }
    if (m_recoverPre323Alert.get() != &alert)
        return;
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    const auto log = [](const QVariantMap &parameters) {
        if (const auto delegate = qsiphoneAppDelegate::shared())
            delegate->logActionWithParameters(QStringLiteral("checked_323"), parameters);
    };
    if (index == 1) {
        // Reverting finishes later. The outcome is stored in the completion, while logging and the
        // failure alert are sent to the main queue.
        store()->replaceWithPre323SettingsThen([weak, log](const platform::Error &error) {
            auto &settings = platform::UserDefaults::standardUserDefaults();
            if (error.isNull()) {
                settings.setObject(QStringLiteral("loaded"), QStringLiteral("checked_for_quillSpinner"));
                platform::DispatchQueue::main().async([log] { log({{QStringLiteral("action"), "reverted"}}); });
                return;
            }
            settings.setObject(QStringLiteral("failed"), QStringLiteral("checked_for_quillSpinner"));
            // Copied out because the error is only a reference belonging to the callback, while
            // the block below runs after it has returned.
            const QString description = error.description();
            platform::DispatchQueue::main().async([weak, log, description] {
                log({{QStringLiteral("action"), "failed"}, {QStringLiteral("error"), description}});
                if (const auto self = weak.lock()) {
                    VLPopoverAndSheetManager::showAlertTitled(VLQSLocalizedString(QStringLiteral("Could Not Revert")),
                        description, {}, QStringLiteral("323failure"), self->viewForPresentingAlerts());
                }
            });
        });
    } else {
        defaults.setObject(QStringLiteral("declined"), QStringLiteral("checked_for_quillSpinner"));
        log({{QStringLiteral("action"), "declined"}});
    }
    // Reached for both choices, without waiting for the revert to finish.
    VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(QStringLiteral("recoverPre323Alert"));
    platform::DispatchQueue::main().async([weak] {
        if (const auto self = weak.lock())
            self->m_recoverPre323Alert.reset();
    });
}

// Picks the controller that can show an alert on top. On tablets that is an open modal navigation
// controller first, then the app's navigation controller; phones, and a tablet lacking these, use
// this screen.
std::shared_ptr<ui::ViewController> DXSnippetGroupViewController::viewForPresentingAlerts()
{
    if (!DeviceIsPad())
        return shared_from_this();
    const auto delegate = qsiphoneAppDelegate::shared();
    if (!delegate || !delegate->navigationController())
        return shared_from_this();
    if (const auto modal = delegate->navigationController()->iPadModalNavCtrlr())
        return modal;
    return delegate->navigationController();
}

// Search across groups and the key commands.

bool DXSnippetGroupViewController::implements(ui::SearchControllerDelegate::Call call) const
{
    // The dismissal is the one search controller call that needs work here, to empty the detail
    // pane on tablets.
    return call == ui::SearchControllerDelegate::Call::WillDismiss;
}

// Opens a search result. Tablets reuse the editor already in the detail pane, phones push a new
// one; a result lacking its snippet or group is ignored.
void DXSnippetGroupViewController::selectedSnippetFromGroup(
    const std::shared_ptr<VLQSSnippet> &snippet, const std::shared_ptr<VLQSSnippetGroup> &group)
{
    if (!snippet || !group)
        return;
    if (DeviceIsPad()) {
        const auto editor = DXSnippetViewController::inDetailPane();
        if (!editor)
            return;
        editor->setGroupUIDString(group->UIDString());
        editor->setUuidString(snippet->UIDString());
        editor->setHoldSnippetLabel(QString());
        // Comes last, so that the editor updates with the group, the snippet and the cleared label
        // all in place.
        editor->updateSelectedSnippet();
        return;
    }
    const auto editor = std::make_shared<DXSnippetViewController>(QStringLiteral("SnippetView"));
    editor->setGroupUIDString(group->UIDString());
    editor->setUuidString(snippet->UIDString());
    editor->setTitle(VLQSLocalizedString(QStringLiteral("Snippet")));
    navigationItem().setTitle(QString());
    if (ui::NavigationController *navigation = navigationController())
        navigation->push(editor, true);
}

// When the search closes on a tablet, the editor is given empty UIDs and updated, so it doesn't go
// on showing the search result.
void DXSnippetGroupViewController::willDismiss(ui::SearchController &)
{
    if (!DeviceIsPad())
        return;
    const auto editor = DXSnippetViewController::inDetailPane();
    if (!editor)
        return;
    editor->setGroupUIDString(QString());
    editor->setUuidString(QString());
    editor->setHoldSnippetLabel(QString());
    editor->updateSelectedSnippet();
}

void DXSnippetGroupViewController::addViaKeyCommand(QObject *sender)
{
    // An open sheet or alert blocks the key command, whereas a popover is simply closed below. The
    // sheet check has to come first, or the dismissal would close the sheet as well.
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty())
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    add(sender);
}

// Follows the same rule as addViaKeyCommand, then goes to notes by the same routes as the edge
// gesture: the top navigation controller on tablets, a push on phones.
void DXSnippetGroupViewController::toggleViaKeyCommand(QObject *)
{
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty())
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    if (DeviceIsPad()) {
        if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
            top->showNotes(this);
    } else {
        switchToComposeView(true);
    }
}
