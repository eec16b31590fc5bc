/*
 * Fills a table with the writable groups other than the snippet's own, followed by a button for a
 * new group, and moves the snippet to whichever is picked. The identifiers have to be set before
 * the view loads, because the table is built from them at that moment. Picking a listed group and
 * naming a new one end in the same checked move, which runs on the store's exclusive queue between
 * the start and the end of a settings transaction. Screen changes go back to the main queue, and
 * the list is popped to its root only after a move that succeeded.
 */
#include "qstouch/Classes/Snippets/VLQSMoveSnippetViewController.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Snippets/VLQSFailureDescription.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/text/TextField.h"

#include <algorithm>

namespace {

// The new-group alert is shown and later reported as dismissed under this one identifier, so both
// calls must use the same value.
const QString kAddGroupOrganize = QStringLiteral("addgroup_organize");
constexpr int kNavigationBarHeight = 44;

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

// Returns a reference to one process-wide function, so the setter can replace it; an empty
// function means that no hook runs. The move reads it on the store's queue, so set it before a
// move is started.
std::function<void()> &midMoveHook()
{
    static std::function<void()> hook;
    return hook;
}

// Both ways of moving save with this note; only the group to select differs between them.
QVariantMap moveNote(const QString &targetUID)
{
    return {{kSnipNoteReloadModel, QStringLiteral("")}, {kSnipNoteNoConflictChange, QStringLiteral("")},
        {kSnipNoteSelectGroup, targetUID}};
}

} // namespace

VLQSMoveSnippetViewController::VLQSMoveSnippetViewController()
    : KRUStaticTableViewController(ui::TableView::Style::Grouped)
{ }

void VLQSMoveSnippetViewController::setMidMoveHookForTesting(std::function<void()> hook)
{
    midMoveHook() = std::move(hook);
}

std::shared_ptr<ui::NavigationController> VLQSMoveSnippetViewController::snippetMoverFor(
    const QString &snippetUID, const QString &groupUID, const QString &abbreviation)
{
    auto mover = std::make_shared<VLQSMoveSnippetViewController>();
    // A UID of four characters or fewer counts as invalid: "1234" trips the assertion, "12345"
    // passes.
    if (snippetUID.size() <= 4 || groupUID.size() <= 4)
        QS_ASSERTION_FAILURE(QStringLiteral("Must provide valid snippet and group UIDs"));
    mover->m_snippetUID = snippetUID;
    mover->m_currentGroupUID = groupUID;
    mover->m_snippetAbrv = abbreviation;
    // Asking for the view runs viewDidLoad, which builds the table. It must come after the three
    // fields are set, since the table is made from them, and before tableHeight is asked.
    mover->view();
    // As high as the table, within what a popover may take.
    const QSize size(320, int(std::min(mover->tableHeight(), 720.0)));
    mover->setPreferredContentSize(size);
    auto navigation = std::make_shared<ui::NavigationController>(mover);
    // The popover holds the navigation controller: its bar comes on top of the table.
    navigation->setPreferredContentSize(size + QSize(0, kNavigationBarHeight));
    return navigation;
}

void VLQSMoveSnippetViewController::viewDidLoad()
{
    KRUStaticTableViewController::viewDidLoad();
    setTitle(VLQSLocalizedString(QStringLiteral("Move Snippet")));
    const auto library = store();
    // Null means that the caller passed no abbreviation. One that is empty but not null is taken
    // as given and not looked up.
    const bool lookUpAbbreviation = m_snippetAbrv.isNull();
    library->read([&] {
        for (const auto &group : library->snippetGroups()) {
            if (group && group->writable() && group->UIDString() != m_currentGroupUID) {
                // Names and UIDs are appended in pairs, so an index means the same group in both
                // lists; the loop that adds the rows relies on this.
                m_groupNames.append(group->name());
                m_groupUIDs.append(group->UIDString());
            }
        }
        if (lookUpAbbreviation) {
            const auto snippet = library->snippetByUUID(m_snippetUID);
            m_snippetAbrv = snippet ? snippet->abbreviation() : QString();
        }
        // The read hands back whatever its block returns; the result here is not used.
        return 0;
    });
    // The lookup can still end in null when the snippet is gone or has no abbreviation. From here
    // on the field is not null.
    if (m_snippetAbrv.isNull())
        m_snippetAbrv = QStringLiteral("");
    // The rows belong to this controller and keep their blocks, so a shared pointer in a block
    // would form a cycle and the screen would not be released.
    const std::weak_ptr<VLQSMoveSnippetViewController> weak
        = std::static_pointer_cast<VLQSMoveSnippetViewController>(shared_from_this());
    // When no other group is writable the titled section is left out and the create button stands
    // alone.
    if (!m_groupUIDs.isEmpty()) {
        addSectionWithTitle(VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("Move %@ to")), {m_snippetAbrv}));
        for (qsizetype i = 0; i < m_groupUIDs.size(); ++i) {
            const QString uid = m_groupUIDs.at(i);
            addRowWithTitle(m_groupNames.at(i), ui::TableViewCell::Style::Default, [weak, uid] {
                if (const auto self = weak.lock())
                    self->moveToGroup(uid);
            });
        }
    }
    addSection();
    addButtonRowWithTitle(VLQSLocalizedString(QStringLiteral("Create Group…")), [weak] {
        if (const auto self = weak.lock())
            self->createGroupAndMoveToIt();
    });
}

// Looks everything up again by UID, since the library may have changed between the tap and the
// moment the queue gets here. The result says whether the snippet is now in the target; saving or
// closing the transaction is left to the caller.
bool VLQSMoveSnippetViewController::moveInsideTransaction(const QString &targetUID) const
{
    const auto library = store();
    const auto current = library->groupByUUID(m_currentGroupUID);
    const auto target = library->groupByUUID(targetUID);
    const auto snippet = library->snippetByUUID(m_snippetUID);
    // All three must be there, the snippet still in its group and the target still writable; else nothing moves.
    if (!current || !target || !snippet || current == target || !target->writable() || snippet->group() != current) {
        VLQSLog(QStringLiteral("Snippet %1 not moved from %2 to %3: missing or read-only")
                    .arg(m_snippetUID, m_currentGroupUID, targetUID));
        // Nothing has been touched yet, so there is nothing to put back.
        return false;
    }
    // Tells the recovery below how far the move came. If deleteSnippet itself throws, this stays
    // false and the snippet is not added to its group a second time.
    bool takenOut = false;
    try {
        current->deleteSnippet(snippet);
        takenOut = true;
        // A hook that throws lands in the catch below with the snippet already taken out, which is
        // the case the recovery exists for.
        if (midMoveHook())
            midMoveHook()();
        // Membership is recorded twice, in the snippet's own group and in the group's list, so
        // both have to change together.
        snippet->setGroup(target);
        target->addSnippet(snippet);
        return true;
    } catch (...) {
        VLQSLog(QStringLiteral("Quillspinner encountered move-to-group exception: %1")
                    .arg(VLQSFailureDescription(std::current_exception())));
    }
    // Put back where it was, so that a failed move loses nothing.
    if (takenOut) {
        // The failure may have come before or after the target took the snippet, so this removal
        // may find nothing to remove. An exception from it is swallowed, because the two steps
        // below must still run.
        try {
            target->deleteSnippet(snippet);
        } catch (...) { }
        snippet->setGroup(current);
        // The check keeps the snippet from being listed twice if its group holds it already.
        if (!current->snippets().contains(snippet))
            current->addSnippet(snippet);
    }
    return false;
}

// Returns at once; the work is done later on the store's queue. The block holds a shared pointer,
// so the screen lives until the move is finished even if its popover closes first. After a failed
// move the screen stays open.
void VLQSMoveSnippetViewController::moveToGroup(const QString &targetUID)
{
    const auto library = store();
    const auto self = std::static_pointer_cast<VLQSMoveSnippetViewController>(shared_from_this());
    library->exclusiveAsync([library, self, targetUID] {
        library->beginSettingsTransaction();
        const bool moved = self->moveInsideTransaction(targetUID);
        if (moved) {
            // Closing the screen is queued ahead of the save and does not wait for it.
            platform::DispatchQueue::main().async([self] { self->popToGroupList(); });
            library->completeSnippetTransactionSaveWithNote(moveNote(targetUID));
        } else {
            library->completeTransactionNoSave();
        }
    });
}

// Tablets keep the group list as the first controller of the split view, phones in the delegate's
// navigation controller. If a link in that chain is absent, nothing is popped.
void VLQSMoveSnippetViewController::popGroupListToRoot()
{
    const auto delegate = qsiphoneAppDelegate::shared();
    if (!delegate)
        return;
    std::shared_ptr<ui::NavigationController> groups;
    if (DeviceIsPad()) {
        if (const auto &split = delegate->splitViewController(); split && !split->viewControllers().isEmpty())
            groups = std::dynamic_pointer_cast<ui::NavigationController>(split->viewControllers().constFirst());
    } else {
        groups = delegate->navigationController();
    }
    if (groups)
        groups->popToRoot(true);
}

void VLQSMoveSnippetViewController::popToGroupList()
{
    platform::NotificationCenter::defaultCenter().postNotification(VLQSPoppedBackToGroupsNotification);
    // The pop waits for the dismissal to finish. The callback is static and needs no live screen.
    VLPopoverAndSheetManager::dismissPopoverOrSheet(true, [](const QString &) { popGroupListToRoot(); });
}

// The popover holding this screen is closed before the alert appears, so the alert has to keep the
// screen alive and be presented by something else.
void VLQSMoveSnippetViewController::createGroupAndMoveToIt()
{
    auto alert = ui::AlertController::make(VLQSLocalizedString(QStringLiteral("Enter name of new group:")), QString());
    alert->addTextField([](ui::TextField &field) {
        field.setClearButtonMode(ui::TextField::ClearButtonMode::WhileEditing);
        // Correction and capitalization are off so that the name stays as the user types it.
        field.traits().autocorrection = false;
        field.traits().autocapitalization = ui::TextInputTraits::Autocapitalization::None;
    });
    // The alert's actions hold this screen and the screen holds the alert in m_addGroupAlert. That
    // cycle keeps both alive while the question is open, and addGroupAnswered breaks it.
    const auto self = std::static_pointer_cast<VLQSMoveSnippetViewController>(shared_from_this());
    // The actions are stored in the alert, so a shared pointer to it here would make the alert own
    // itself.
    const std::weak_ptr<ui::AlertController> weakAlert = alert;
    const auto answer = [self, weakAlert](bool ok) {
        const auto shown = weakAlert.lock();
        // An alert that is gone or has no field yields an empty name, which addGroupAnswered
        // treats like a cancel.
        const QString name
            = shown && !shown->textFields().isEmpty() ? shown->textFields().constFirst()->text() : QString();
        self->addGroupAnswered(ok, name);
    };
    alert->addAction({VLQSLocalizedString(QStringLiteral("Cancel")), ui::AlertController::ActionStyle::Cancel,
        [answer](const ui::AlertController::Action &) { answer(false); }});
    alert->addAction({VLQSLocalizedString(QStringLiteral("OK")), ui::AlertController::ActionStyle::Default,
        [answer](const ui::AlertController::Action &) { answer(true); }});
    // Index 1 is OK, the second action added; changing the order of the two changes the preferred
    // one.
    alert->setPreferredAction(1);
    m_addGroupAlert = alert;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(true, [alert](const QString &) {
        const auto delegate = qsiphoneAppDelegate::shared();
        std::shared_ptr<ui::ViewController> presenter;
        if (delegate)
            presenter = DeviceIsPad() ? std::static_pointer_cast<ui::ViewController>(delegate->splitViewController())
                                      : std::static_pointer_cast<ui::ViewController>(delegate->navigationController());
        if (presenter)
            VLPopoverAndSheetManager::showAlertController(alert, kAddGroupOrganize, presenter);
    });
}

// Cancel and an empty name skip the creation, but the alert is released and reported as dismissed
// whatever the answer was.
void VLQSMoveSnippetViewController::addGroupAnswered(bool ok, const QString &name)
{
    if (ok && !name.isEmpty()) {
        const auto library = store();
        const auto self = std::static_pointer_cast<VLQSMoveSnippetViewController>(shared_from_this());
        library->exclusiveAsync([library, self, name] {
            library->beginSettingsTransaction();
            QString uid;
            try {
                // Picking the name and adding the group happen in the same exclusive block, so no
                // other exclusive change can take the name in between.
                const QString unique = library->makeUniqueGroupName(name, 0, nullptr);
                uid = library->addGroupFromPlist({{QStringLiteral("name"), unique}});
                if (!uid.isEmpty() && self->moveInsideTransaction(uid)) {
                    // Unlike popToGroupList, this has no popover to dismiss, because it was closed
                    // before the alert came up.
                    platform::DispatchQueue::main().async([] {
                        platform::NotificationCenter::defaultCenter().postNotification(
                            VLQSPoppedBackToGroupsNotification);
                        popGroupListToRoot();
                    });
                }
            } catch (...) {
                VLQSLog(QStringLiteral("Quillspinner encountered create group exception: %1")
                            .arg(VLQSFailureDescription(std::current_exception())));
            }
            // The UID decides here, not the move: a group that was added is saved even if the
            // snippet could not be moved into it. With no UID nothing was added and nothing is
            // saved.
            if (!uid.isEmpty())
                library->completeSnippetTransactionSaveWithNote(moveNote(uid));
            else
                library->completeTransactionNoSave();
        });
    }
    m_addGroupAlert.reset();
    VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(kAddGroupOrganize);
}
