/*
 * Shows the groups a nearby device offers and brings the tapped one into the snippet store. Each
 * appearance builds a fresh exchange for the service set beforehand and fetches the list into
 * m_groups, which feeds the table. A tap sends a request over the same exchange, and the answer
 * comes back through the delegate methods. A received group goes straight to the store, or waits
 * in m_groupPlist and m_groupUUID while an alert asks about replacing. The progress label doubles
 * as the busy flag: until it is hidden, taps send no request.
 */
#include "qstouch/Classes/Nearby/DXAddViaBonjourViewController.h"

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/View.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/ActivityIndicator.h"
#include "Platform/UI/views/BarButtonItem.h"
#include "Platform/UI/views/NavigationItem.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// Shared by the three alerts that showRequestAlert presents: failed fetch, denied request and
// failed request.
const QString kGroupDeniedAlert = QStringLiteral("groupDeniedAlert");
const QString kGroupExistsAlert = QStringLiteral("groupExistsAlert");

// Queues the import without waiting for it, so the screen may leave first; the lambda therefore
// owns copies of all it needs. An empty replacedUUID means a plain add. When the store returns an
// empty string, nothing was added and the transaction ends without a save; otherwise the save
// carries notes that name the group as added and as the one to select.
void addGroup(const QVariantMap &plist, const QString &replacedUUID)
{
    const auto store = VLQSSnippetsController::snippetsController();
    store->exclusiveAsync([store, plist, replacedUUID] {
        store->beginSettingsTransaction();
        // The old group goes before the new one comes, within one transaction, so the two do not
        // stand side by side under the same UUID.
        if (!replacedUUID.isEmpty())
            store->removeGroupWithUUID(replacedUUID);
        const QString added = store->addGroupFromPlist(plist);
        if (added.isEmpty())
            store->completeTransactionNoSave();
        else
            store->completeSnippetTransactionSaveWithNote(
                {{kSnipNoteAddedGroup, added}, {kSnipNoteSelectGroup, added}});
    });
}

} // namespace

DXAddViaBonjourViewController::DXAddViaBonjourViewController()
{
    setTitle(VLQSLocalizedString(QStringLiteral("Groups")));
}

// loadView gives the label and the indicator no Qt parent, so they are deleted here. The pointers
// are null if the view was never loaded, and deleting null does nothing.
DXAddViaBonjourViewController::~DXAddViaBonjourViewController()
{
    delete m_progressLabel.data();
    delete m_progressIndicator.data();
}

// Works only while a shared_ptr owns the screen, so not from the constructor or the destructor.
std::shared_ptr<DXAddViaBonjourViewController> DXAddViaBonjourViewController::self()
{
    return std::static_pointer_cast<DXAddViaBonjourViewController>(shared_from_this());
}

void DXAddViaBonjourViewController::loadView()
{
    auto *root = new ui::View;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tableView = new ui::TableView(ui::TableView::Style::Plain);
    layout->addWidget(m_tableView);
    setView(root);
    m_progressLabel = new QLabel;
    m_progressLabel->setStyleSheet(QStringLiteral("color: #555555;"));
    m_progressLabel->hide();
    m_progressIndicator = new ui::ActivityIndicator(ui::ActivityIndicator::Style::Gray);
}

void DXAddViaBonjourViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    // On the pad the whole navigation controller is dismissed, as in leave(), so the screen needs
    // its own way out.
    if (!DeviceIsPad())
        return;
    ui::BarButtonItem cancel(VLQSLocalizedString(QStringLiteral("Cancel")));
    cancel.setOnTap([this](const ui::BarButtonItem &) {
        if (navigationController())
            navigationController()->dismiss(true);
    });
    navigationItem().setRightBarButtonItem(cancel);
}

void DXAddViaBonjourViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    setToolbarItems(
        {ui::BarButtonItem::withCustomView(m_progressLabel), ui::BarButtonItem::withCustomView(m_progressIndicator)});
    if (navigationController())
        navigationController()->setToolbarHidden(false, animated);
    m_progressLabel->show();
    m_progressIndicator->show();
    m_progressIndicator->startAnimating();

    // The name must be read before the reset. A service serves one appearance; with none set, the
    // exchange gets an empty name.
    const QString peer = m_netService ? m_netService->name : QString();
    m_netService.reset();
    m_bonjourController = VLQSBonjourController::initWithServiceName(peer);
    const std::weak_ptr<ViewController> weak = weak_from_this();
    // Reports a fetch that could not start. It is posted rather than called, so the alert comes
    // after this method has finished, and the weak pointer lets the screen go in the meantime.
    const auto fetched = [weak](bool success, const QVariantList &groups) {
        if (const auto screen = std::static_pointer_cast<DXAddViaBonjourViewController>(weak.lock()))
            screen->groupsFetchedSuccessfully(groups, success);
    };
    // A failure found after the screen left is still told: the fetch holds the screen until it ends.
    if (!m_bonjourController->fetchAvailableGroupsWithCompletion(
            [screen = self()](
                bool success, const QVariantList &groups) { screen->groupsFetchedSuccessfully(groups, success); }))
        platform::DispatchQueue::main().async([fetched] { fetched(false, {}); });
    m_groups.clear();
    // The table gets weak pointers, so it does not keep the screen alive.
    const auto me = self();
    m_tableView->setDataSource(std::weak_ptr<ui::TableDataSource>(me));
    m_tableView->setDelegate(std::weak_ptr<ui::TableDelegate>(me));
    m_tableView->reloadData();
}

void DXAddViaBonjourViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    // Ends the exchange's hold on this screen.
    m_bonjourController.reset();
    setToolbarItems({});
}

// Hiding the label also ends the busy state, so rows can be tapped again. The pointers are tested
// because they turn null once their widgets are deleted.
void DXAddViaBonjourViewController::stopProgress()
{
    if (m_progressIndicator)
        m_progressIndicator->stopAnimating();
    if (m_progressIndicator)
        m_progressIndicator->hide();
    if (m_progressLabel)
        m_progressLabel->hide();
}

// Ends the initial fetch, which counts as busy too. A failure leaves m_groups as it was and its
// alert leads back to the root; a success with no groups simply shows an empty table.
void DXAddViaBonjourViewController::groupsFetchedSuccessfully(const QVariantList &groups, bool success)
{
    stopProgress();
    if (!success) {
        showRequestAlert(VLQSLocalizedString(QStringLiteral("Failed")),
            VLQSLocalizedString(QStringLiteral("Unable to fetch group list.")));
        return;
    }
    m_groups = groups;
    if (m_tableView)
        m_tableView->reloadData();
}

int DXAddViaBonjourViewController::numberOfRows(ui::TableView &, int)
{
    VLQSLogChatty(QStringLiteral("group count: %1").arg(m_groups.size()));
    return int(m_groups.size());
}

ui::TableViewCell *DXAddViaBonjourViewController::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    static const QString reuse = QStringLiteral("GroupCell");
    ui::TableViewCell *cell = table.dequeueReusableCell(reuse);
    if (!cell)
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, reuse);
    // A dequeued cell still carries its former row's look and text, so everything is set again
    // each time.
    cell->setAccessoryType(ui::TableViewCell::AccessoryType::None);
    QFont font = cell->textLabel()->font();
    font.setBold(true);
    font.setPixelSize(18);
    cell->textLabel()->setFont(font);
    // value() yields an empty variant for a row out of range or a missing key, so the cell then
    // shows empty text instead of failing.
    cell->textLabel()->setText(m_groups.value(path.row).toMap().value(QStringLiteral("name")).toString());
    return cell;
}

bool DXAddViaBonjourViewController::implements(ui::TableDelegate::Call call) const
{
    return call == ui::TableDelegate::Call::DidSelectRow;
}

void DXAddViaBonjourViewController::didSelectRow(ui::TableView &table, ui::IndexPath path)
{
    // One request at a time: a tap while busy only deselects.
    if (!m_progressLabel->isHidden() || !m_bonjourController) {
        table.deselectRow(path, true);
        return;
    }
    const QString uuid = m_groups.value(path.row).toMap().value(QStringLiteral("uuidString")).toString();
    // The delegate and the progress display must be in place before requestGroup, which can fail
    // within the call itself. If the spinner were started afterwards, groupFailed would already
    // have run stopProgress and the screen would stay busy.
    m_bonjourController->setDelegate(self());
    VLQSLog(QStringLiteral("request group: %1").arg(uuid));
    m_progressLabel->setText(VLQSLocalizedString(QStringLiteral("Loading group")));
    m_progressLabel->show();
    m_progressIndicator->show();
    m_progressIndicator->startAnimating();
    m_bonjourController->requestGroup(uuid);
}

void DXAddViaBonjourViewController::groupReceived(const QVariantMap &groupPlist)
{
    stopProgress();
    VLQSLog(QStringLiteral("group received: %1").arg(groupPlist.value(QStringLiteral("uuidString")).toString()));
    // Taken from the parsed group, not from the raw field, so the lookup uses the identifier the
    // group object really has.
    const QString uuid = VLQSSnippetGroup::fromPlist(groupPlist)->uuidString();
    const auto store = VLQSSnippetsController::snippetsController();
    const bool exists = store->read([&] { return bool(store->groupByUUID(uuid)); });
    if (exists) {
        // Kept until answerReplace, since the alert returns long after this method has ended.
        m_groupPlist = groupPlist;
        m_groupUUID = uuid;
        auto alert = ui::AlertController::make(QString(),
            VLQSLocalizedString(QStringLiteral("A group with this name already exists. Do you want to replace it?\n"
                                               "Replacing it will overwrite the current snippet group contents.")));
        // The alert's actions hold the screen weakly; an answer given after the screen is gone
        // does nothing.
        const std::weak_ptr<ViewController> weak = weak_from_this();
        const auto answer = [weak](bool replace) {
            return [weak, replace](const ui::AlertController::Action &) {
                if (const auto screen = std::static_pointer_cast<DXAddViaBonjourViewController>(weak.lock()))
                    screen->answerReplace(replace);
            };
        };
        alert->addAction(
            {VLQSLocalizedString(QStringLiteral("Cancel")), ui::AlertController::ActionStyle::Cancel, answer(false)});
        alert->addAction(
            {VLQSLocalizedString(QStringLiteral("Replace")), ui::AlertController::ActionStyle::Default, answer(true)});
        VLPopoverAndSheetManager::showAlertController(alert, kGroupExistsAlert, shared_from_this());
        return;
    }
    // No clash, so there is nothing to remove. The import is only queued when the screen leaves.
    addGroup(groupPlist, QString());
    leave(false);
}

// Runs for both buttons. Replace queues the removal of m_groupUUID and the add of m_groupPlist;
// Cancel skips that, but the alert is still reported as dismissed, the kept group dropped and the
// screen left.
void DXAddViaBonjourViewController::answerReplace(bool replace)
{
    // Must come before the resets below; addGroup copies both values into its queued work.
    if (replace && m_groupPlist)
        addGroup(*m_groupPlist, m_groupUUID);
    VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(kGroupExistsAlert);
    m_groupPlist.reset();
    m_groupUUID.clear();
    leave(true);
}

// On the pad toRoot makes no difference, as the whole navigation controller is dismissed.
// Elsewhere a plain add goes back one screen and an answered replace alert goes back to the root.
// Outside a navigation controller nothing happens.
void DXAddViaBonjourViewController::leave(bool toRoot)
{
    ui::NavigationController *navigation = navigationController();
    if (!navigation)
        return;
    if (DeviceIsPad())
        navigation->dismiss(true);
    else if (toRoot)
        navigation->popToRoot(true);
    else
        navigation->pop(true);
}

// The UUID is not needed: the exchange has already matched it to the open request.
void DXAddViaBonjourViewController::groupDenied(const QString &)
{
    stopProgress();
    showRequestAlert(VLQSLocalizedString(QStringLiteral("Group Request Denied")),
        VLQSLocalizedString(QStringLiteral("The user of the device serving the group denied your request.")));
}

void DXAddViaBonjourViewController::groupFailed(const QString &)
{
    stopProgress();
    showRequestAlert(VLQSLocalizedString(QStringLiteral("Group Request Failed")),
        VLQSLocalizedString(QStringLiteral("The group request could not be completed.")));
}

// Tells the user and, once the alert is answered, returns to the root. If the screen is gone or
// has left its navigation controller by then, the answer has no effect.
void DXAddViaBonjourViewController::showRequestAlert(const QString &title, const QString &message)
{
    const std::weak_ptr<ViewController> weak = weak_from_this();
    VLPopoverAndSheetManager::showAlertTitled(
        title, message,
        [weak](const ui::AlertController::Action &) {
            const auto screen = weak.lock();
            if (screen && screen->navigationController())
                screen->navigationController()->popToRoot(true);
        },
        kGroupDeniedAlert, shared_from_this());
}
