/*
 * Shows one group and applies edits to it through the shared library, keeping just the group's UID
 * as the lasting link. Setting the UID starts a lookup on the library's queue, and getters called
 * on the main thread block on a semaphore until that lookup has released it. Edits run as
 * exclusive blocks that find the group again by UID, so they work on its present state. Sending
 * prepares a property list behind a second semaphore, pushes a device browser, and then polls the
 * client until it finishes or the deadline passes. The UID must be set before the view appears,
 * since appearing fills the controls from the looked-up group.
 */
#include "qstouch/Classes/Snippets/VLQSGroupInfoViewController.h"

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Snippets/VLCopyableLabel.h"
#include "qstouch/Classes/Snippets/VLQSFailureDescription.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Nearby/VLQSBonjourClient.h"
#include "Common/Nearby/VLQSBonjourServer.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/Network/NetworkReachability.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Screen.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/views/Button.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/ScrollView.h"
#include "Platform/UI/views/Switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Callers copy this shared pointer into their queued blocks, so the library object outlives the
// call that queued the work.
std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

// Wraps one row of controls in a widget of its own, so a whole row can be hidden at once, as is
// done for the source row. The row's controls are created without a parent; setLayout gives them
// the holder as their parent, and with it their owner.
QWidget *strip(QWidget *parent, QLayout *layout)
{
    auto *holder = new QWidget(parent);
    holder->setLayout(layout);
    layout->setContentsMargins(16, 8, 16, 8);
    return holder;
}

// Seconds since the epoch with the milliseconds as a fraction: 1500 ms becomes 1.5. Send deadlines
// are built from this value and compared with it, so both sides must keep using this function.
double nowSeconds()
{
    return double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0;
}

// Callers pass the untranslated English message, as it is the lookup key for the translation made
// here. It must run on the main thread, which is why the callers queue it there.
void showCannotSend(const QString &message)
{
    VLPopoverAndSheetManager::showUndelegatedAlertView(
        ui::AlertView::make(VLQSLocalizedString(QStringLiteral("Cannot send snippets via Bonjour")),
            VLQSLocalizedString(message), {}, VLQSLocalizedString(QStringLiteral("OK"))));
}

} // namespace

VLQSGroupInfoViewController::VLQSGroupInfoViewController()
{
    // The names are what key commands and bar items refer to, so a renamed action must be renamed
    // there too. The handlers hold a plain this pointer, because they are registered on the
    // controller itself.
    registerAction(QStringLiteral("doneAction"), [this](QObject *sender) { doneAction(sender); });
    registerAction(QStringLiteral("doneViaKeyCommand"), [this](QObject *sender) { doneViaKeyCommand(sender); });
    registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *sender) { escapeViaKeyCommand(sender); });
}

VLQSGroupInfoViewController::~VLQSGroupInfoViewController() = default;

// Needs an object already owned by a shared pointer, so it can't be used in the constructor.
// Blocks that must release a semaphore capture this strong pointer; blocks that just touch the
// screen take a weak one made from it.
std::shared_ptr<VLQSGroupInfoViewController> VLQSGroupInfoViewController::self()
{
    return std::static_pointer_cast<VLQSGroupInfoViewController>(shared_from_this());
}

// The record.

void VLQSGroupInfoViewController::setEditingGroupID(const QString &groupID)
{
    // Setting the same UID again starts no new lookup, so the group and flag found earlier stay in
    // use.
    if (groupID == m_editingGroupID)
        return;
    m_editingGroupID = groupID;
    // Waits for a lookup or flag change still under way, then holds the semaphore for the new
    // lookup. Without this, an older block could store its result after the new UID was set.
    m_groupComputeLock.wait();
    m_editingGroup.reset();
    if (groupID.isEmpty()) {
        m_groupExcludedIOS = false;
        // No block is queued for an empty UID, so the semaphore must be released here, or the next
        // getter would block forever.
        m_groupComputeLock.signal();
        return;
    }
    const auto library = store();
    // The block holds the controller strongly, as it has to write the results and release the
    // semaphore even if the screen closes meanwhile.
    library->readAsync([library, me = self(), groupID] {
        me->m_editingGroup = library->groupByUUID(groupID);
        const std::optional<QVariantList> excluded = library->arrayForSetting(kNonExpandingGroupsKey);
        // A missing list counts as not excluded. The flag is true when this UID is in the list of
        // groups that don't expand.
        me->m_groupExcludedIOS = excluded && excluded->contains(groupID);
        me->m_groupComputeLock.signal();
    });
}

std::shared_ptr<VLQSSnippetGroup> VLQSGroupInfoViewController::editingGroup() const
{
    // Without a UID there is nothing to look up, so null is returned without touching the
    // semaphore.
    if (m_editingGroupID.isEmpty())
        return nullptr;
    m_groupComputeLock.wait();
    // The pointer is copied while the semaphore is held and returned after its release. Null also
    // comes back when the library found no group with this UID.
    auto group = m_editingGroup;
    m_groupComputeLock.signal();
    return group;
}

bool VLQSGroupInfoViewController::groupExcludedIOS() const
{
    m_groupComputeLock.wait();
    const bool excluded = m_groupExcludedIOS;
    m_groupComputeLock.signal();
    return excluded;
}

QString VLQSGroupInfoViewController::currentGroupName() const
{
    // The lookup is waited for before the read begins. Waiting inside the read could deadlock: a
    // flag change takes the semaphore and then queues an exclusive block, which can't start while
    // a read is still running.
    const auto group = editingGroup();
    if (!group)
        return QString();
    const auto library = store();
    return library->read([&] { return group->name(); });
}

// Changes.

void VLQSGroupInfoViewController::setGroupExcludedIOS(bool excluded)
{
    // This getter takes and releases the semaphore itself, so it has to run before the wait below.
    // The semaphore counts to one, and calling the getter while holding it would block forever.
    if (excluded == groupExcludedIOS())
        return;
    const QString uid = m_editingGroupID;
    // Held from here until the queued block has stored the new flag, so a getter called right
    // after this method waits and sees the new value instead of the old one.
    m_groupComputeLock.wait();
    const auto library = store();
    // Read, changed and written in one barrier: a change of the list made elsewhere in between is kept.
    library->exclusiveAsync([library, me = self(), uid, excluded] {
        library->beginSettingsTransaction();
        bool written = false;
        try {
            const std::optional<QVariantList> old = library->arrayForSetting(kNonExpandingGroupsKey);
            // Stays empty when the stored list already agrees with the request. With a list of A
            // and B, excluding C stores A, B, C, while including C changes nothing because C isn't
            // there.
            std::optional<QVariantList> updated;
            if (!old) {
                // With no list stored, one is created just for an exclusion; including a group
                // then needs no entry.
                if (excluded)
                    updated = QVariantList {uid};
            } else if (old->contains(uid) != excluded) {
                updated = *old;
                if (excluded)
                    updated->append(uid);
                else
                    updated->removeAll(uid);
            }
            if (updated) {
                library->setValueForSetting(*updated, kNonExpandingGroupsKey);
                written = true;
            }
        } catch (...) {
            VLQSLog(QStringLiteral("Encountered exclusion array setting exception: %1")
                        .arg(VLQSFailureDescription(std::current_exception())));
            written = true;
        }
        // Each path closes the transaction begun above, either with a save and notification or
        // without a save when the list didn't need to change.
        if (written) {
            library->completeTransactionSaveAndNotify(kSettingsChangeSnippets | kSettingsChangeSettings,
                QVariantMap {{kSnipNoteEditedGroup, uid}, {kSnipNoteNoConflictChange, QStringLiteral("")}});
        } else {
            library->completeTransactionNoSave();
        }
        // The flag is stored before the semaphore is released, so a waiting getter can't return
        // the old value.
        me->m_groupExcludedIOS = excluded;
        me->m_groupComputeLock.signal();
    });
}

void VLQSGroupInfoViewController::setGroupNameTo(const QString &name)
{
    const QString uid = m_editingGroupID;
    // An empty name is ignored here; restoring the old text in the field is left to didEndEditing.
    if (name.isEmpty() || uid.isEmpty())
        return;
    const auto library = store();
    library->exclusiveAsync([library, uid, name] {
        // The group as it is now, not as the screen found it.
        const auto group = library->groupByUUID(uid);
        // An unchanged name ends here before a transaction is opened, so leaving the field
        // untouched causes no save. Cancelling with Escape relies on this, as it puts the stored
        // name back and then ends editing.
        if (!group || group->name() == name)
            return;
        library->beginSettingsTransaction();
        try {
            group->setValueForKey(name, QStringLiteral("name"));
        } catch (...) {
            VLQSLog(QStringLiteral("Quillspinner encountered group renaming exception: %1")
                        .arg(VLQSFailureDescription(std::current_exception())));
        }
        // Reached after an exception too, as the transaction was already begun. The note names the
        // group both as edited and as the one to select.
        library->completeSnippetTransactionSaveWithNote({{kSnipNoteEditedGroup, uid}, {kSnipNoteSelectGroup, uid},
            {kSnipNoteNoConflictChange, QStringLiteral("")}});
    });
}

void VLQSGroupInfoViewController::duplicateGroup(QObject *)
{
    const QString uid = m_editingGroupID;
    const auto library = store();
    // A weak pointer is enough here, as this block has no semaphore to release. The copy is
    // completed even if the screen is closed before the block runs.
    const std::weak_ptr<VLQSGroupInfoViewController> weak = self();
    library->exclusiveAsync([library, uid, weak] {
        library->beginSettingsTransaction();
        QString added;
        try {
            if (const auto group = library->groupByUUID(uid)) {
                // The name is changed on a mutable copy, so the original group keeps its own. A
                // group called Work is offered as "Work copy", which makeUniqueGroupName then
                // turns into a name not yet used.
                const auto copy = group->mutableCopy();
                const QString name
                    = VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("%@ copy")), {group->name()});
                copy->setName(library->makeUniqueGroupName(name, 0, nullptr));
                added = library->addGroupFromPlist(copy->plistWithSnippets());
            }
        } catch (...) {
            VLQSLog(QStringLiteral("Quillspinner encountered group duplicating exception: %1")
                        .arg(VLQSFailureDescription(std::current_exception())));
        }
        // The UID stays empty both when the group was not found and when an exception was caught,
        // so one check covers both.
        if (added.isEmpty()) {
            library->completeTransactionNoSave();
            // Nothing was copied: the screen stays, so the user sees that.
            VLQSLog(QStringLiteral("Group %1 was not duplicated").arg(uid));
            return;
        }
        library->completeSnippetTransactionSaveWithNote({{kSnipNoteAddedGroup, added}, {kSnipNoteSelectGroup, added}});
        // The block runs on the library's queue, while views may be touched on the main thread
        // alone, so closing is passed over to it.
        platform::DispatchQueue::main().async([weak] {
            if (const auto me = weak.lock())
                me->close();
        });
    });
}

void VLQSGroupInfoViewController::expandSwitchToggled(QObject *)
{
    // The switch is labelled as disabling expansion, so on means excluded and its state is passed
    // on without being inverted.
    if (m_expandIOSSwitch)
        setGroupExcludedIOS(m_expandIOSSwitch->isOn());
}

// Closing and keys.

void VLQSGroupInfoViewController::close()
{
    // Tablets go through doneAction, which copes with a presented screen; phones pop directly.
    if (DeviceIsPad())
        doneAction(nullptr);
    else if (ui::NavigationController *navigation = navigationController())
        navigation->pop(true);
}

void VLQSGroupInfoViewController::doneAction(QObject *)
{
    // Presented inside its own navigation controller (tablets), or pushed on the group list's (phones).
    if (presentingViewController())
        dismiss(true);
    else if (ui::NavigationController *navigation = navigationController())
        navigation->pop(true);
}

void VLQSGroupInfoViewController::doneViaKeyCommand(QObject *sender)
{
    // An open sheet or alert keeps the key for itself; otherwise Command-Return would close the
    // screen underneath it.
    if (VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty())
        doneAction(sender);
}

void VLQSGroupInfoViewController::escapeViaKeyCommand(QObject *sender)
{
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty())
        return;
    // Escape works in two stages: the first press ends editing and drops the typed name, and a
    // press outside editing closes the screen.
    if (!isEditing()) {
        doneAction(sender);
        return;
    }
    // The typed name is dropped.
    const std::weak_ptr<VLQSGroupInfoViewController> weak = self();
    platform::DispatchQueue::main().async([weak] {
        const auto me = weak.lock();
        if (!me)
            return;
        // The stored name must go back into the field before editing ends. Ending it makes the
        // field report its text to didEndEditing, which would otherwise save the name being
        // dropped.
        if (me->m_groupNameField)
            me->m_groupNameField->setText(me->currentGroupName());
        me->setEditing(false, true);
    });
}

// The view.

void VLQSGroupInfoViewController::loadView()
{
    // The root is handed over by setView near the end; until then the member pointers to its
    // children are just QPointers that don't own them.
    auto *root = new QWidget;
    root->setAutoFillBackground(true);
    auto *rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    m_scrollView = new ui::ScrollView(root);
    rootLayout->addWidget(m_scrollView);
    m_contentView = new QWidget;
    auto *content = new QVBoxLayout(m_contentView);
    content->setContentsMargins(0, 12, 0, 12);
    content->setSpacing(4);

    auto *nameRow = new QHBoxLayout;
    m_groupNameLabel = new QLabel(VLQSLocalizedString(QStringLiteral("Name:")));
    m_groupNameField = new ui::TextField;
    m_groupNameField->setAccessibleName(QStringLiteral("Group Name"));
    nameRow->addWidget(m_groupNameLabel);
    nameRow->addWidget(m_groupNameField, 1);
    m_groupNameHolder = strip(m_contentView, nameRow);
    content->addWidget(m_groupNameHolder);

    auto *sourceRow = new QHBoxLayout;
    // The label starts with the translated format as its text. viewDidLoad takes the format from
    // there and clears the label, so the text must not be changed in between.
    m_sourceLabel = new VLCopyableLabel(VLQSLocalizedString(QStringLiteral("Source: %@")));
    m_sourceLabel->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    sourceRow->addWidget(m_sourceLabel, 1);
    m_sourceHolder = strip(m_contentView, sourceRow);
    content->addWidget(m_sourceHolder);

    auto *expandRow = new QHBoxLayout;
    auto *expandCaption = new QLabel(VLQSLocalizedString(QStringLiteral("Disable expansion on this device")));
    m_expandIOSSwitch = new ui::Switch;
    m_expandIOSSwitch->setAccessibleName(QStringLiteral("Disable expansion on this device"));
    expandRow->addWidget(expandCaption, 1);
    expandRow->addWidget(m_expandIOSSwitch);
    m_expandIOSHolder = strip(m_contentView, expandRow);
    content->addWidget(m_expandIOSHolder);

    auto *duplicateRow = new QHBoxLayout;
    m_duplicateButton = new ui::Button(VLQSLocalizedString(QStringLiteral("Duplicate")));
    duplicateRow->addWidget(m_duplicateButton);
    duplicateRow->addStretch(1);
    m_duplicateHolder = strip(m_contentView, duplicateRow);
    content->addWidget(m_duplicateHolder);

    auto *sendRow = new QHBoxLayout;
    m_sendButton = new ui::Button(VLQSLocalizedString(QStringLiteral("Send via Local Network")));
    sendRow->addWidget(m_sendButton);
    sendRow->addStretch(1);
    m_sendHolder = strip(m_contentView, sendRow);
    content->addWidget(m_sendHolder);
    // The stretch takes up the spare height, which keeps the rows together at the top of a tall
    // screen.
    content->addStretch(1);
    m_scrollView->setWidget(m_contentView);
    // The content is exactly as wide as the screen.
    m_scrollView->setWidgetResizable(true);
    setView(root);

    const std::weak_ptr<VLQSGroupInfoViewController> weak = self();
    // Turns a member function into a callback that holds the controller weakly. A strong pointer
    // would let the controls keep alive the controller whose view they belong to.
    const auto target = [weak](void (VLQSGroupInfoViewController::*action)(QObject *)) {
        return [weak, action](QObject *sender) {
            if (const auto me = weak.lock())
                (me.get()->*action)(sender);
        };
    };
    m_expandIOSSwitch->addTarget(
        ui::Control::Event::ValueChanged, target(&VLQSGroupInfoViewController::expandSwitchToggled));
    m_duplicateButton->addTarget(
        ui::Control::Event::TouchUpInside, target(&VLQSGroupInfoViewController::duplicateGroup));
    m_sendButton->addTarget(ui::Control::Event::TouchUpInside, target(&VLQSGroupInfoViewController::sendViaBonjour));
}

void VLQSGroupInfoViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    // Keeps the format so that it can be filled again on each appearance. With "Source: %@",
    // filling the slot with an empty string leaves "Source: ", which is given to the label as the
    // prefix to ignore.
    m_sourceLabelFormatStr = m_sourceLabel->text();
    m_sourceLabel->setText(QString());
    m_sourceLabel->setIgnoredPrefix(VLQSFillFormatSlots(m_sourceLabelFormatStr, {QString()}));
    m_groupNameField->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self()));
}

void VLQSGroupInfoViewController::viewWillAppear(bool animated)
{
    // Waits for the lookup on the main thread before the read below starts, in the same order as
    // in currentGroupName.
    const auto group = editingGroup();
    struct Shown
    {
        QString name;
        bool writable = false;
        bool local = true;
        QString source;
    };
    const auto library = store();
    // All values come from one read, so they describe the group at a single moment. Without a
    // group the defaults apply: empty name, not writable, local, which disables the field and
    // hides the source row.
    const Shown shown = group ? library->read([&] {
        return Shown {group->name(), group->writable(), group->sourceType() == 1, group->sourceString()};
    })
                              : Shown {};
    m_groupNameField->setText(shown.name);
    // The button runs the same action in both cases; for a group that can't be edited, the title
    // tells the user that the copy can be.
    m_duplicateButton->setTitle(
        VLQSLocalizedString(shown.writable ? QStringLiteral("Duplicate") : QStringLiteral("Make Editable Copy")));
    m_groupNameField->setEnabled(shown.writable);
    m_sourceHolder->setHidden(shown.local);
    if (!shown.local)
        m_sourceLabel->setText(VLQSFillFormatSlots(m_sourceLabelFormatStr, {shown.source}));
    // Set without animation, as this shows the stored state and is not a change made by the user.
    m_expandIOSSwitch->setOn(groupExcludedIOS(), false);
    ui::NavigationController *navigation = navigationController();
    // The flag records that the bar was changed here, so viewWillDisappear makes it translucent
    // again just for a bar that was so before.
    if (navigation && navigation->navigationBar()->isTranslucent()) {
        m_navBarWasTranslucent = true;
        navigation->navigationBar()->setTranslucent(false);
    }
    ui::ViewController::viewWillAppear(animated);
    // On phones the navigation controller is shared with the group list, so the toolbar hidden
    // here is shown again in viewWillDisappear. Without write access the right bar item goes, as
    // there is nothing to edit.
    if (!DeviceIsPad()) {
        if (navigation)
            navigation->setToolbarHidden(true, animated);
        if (!shown.writable)
            navigationItem().setRightBarButtonItem(std::nullopt);
    }
}

void VLQSGroupInfoViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    const std::weak_ptr<VLQSGroupInfoViewController> weak = self();
    // Queued before the block that focuses the name field. The main queue runs them in order, so
    // the field ends up with the focus when both are queued.
    platform::DispatchQueue::main().async([weak] {
        if (const auto me = weak.lock())
            me->becomeFirstResponder();
    });
    const auto group = editingGroup();
    const bool writable = group && store()->read([&] { return group->writable(); });
    const QRect screen = ui::Screen::main().bounds();
    // Requires portrait and a height of at least 568. A screen of 320 by 568 passes, while 320 by
    // 480 is too short and 568 by 320 is landscape, so neither starts editing by itself. Tablets
    // skip this test.
    const bool roomy = screen.height() > screen.width() && screen.height() > 567;
    if (!writable || !(DeviceIsPad() || roomy))
        return;
    platform::DispatchQueue::main().async([weak] {
        const auto me = weak.lock();
        if (!me || !me->m_groupNameField)
            return;
        // Phones go through setEditing, which also switches the Edit item before it focuses the
        // field. Tablets focus the field directly, as setEditing leaves it alone there.
        if (DeviceIsPad()) {
            me->m_groupNameField->becomeFirstResponder();
            me->m_groupNameField->selectAll();
        } else {
            me->setEditing(true, true);
        }
    });
}

void VLQSGroupInfoViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    ui::NavigationController *navigation = navigationController();
    if (!navigation)
        return;
    if (!DeviceIsPad())
        navigation->setToolbarHidden(false, animated);
    if (m_navBarWasTranslucent)
        navigation->navigationBar()->setTranslucent(true);
}

void VLQSGroupInfoViewController::setEditing(bool editing, bool animated)
{
    ui::ViewController::setEditing(editing, animated);
    // Tablets don't tie the field's focus to the editing mode. The field may also be missing when
    // this is called before the view is loaded.
    if (DeviceIsPad() || !m_groupNameField)
        return;
    if (editing) {
        m_groupNameField->becomeFirstResponder();
        m_groupNameField->selectAll();
    } else {
        m_groupNameField->resignFirstResponder();
    }
}

void VLQSGroupInfoViewController::didBeginEditing(ui::TextField &)
{
    if (DeviceIsPad())
        return;
    const std::weak_ptr<VLQSGroupInfoViewController> weak = self();
    // The base class version is called on purpose: this class's own setEditing would select the
    // whole text again, losing the caret the user has just placed.
    platform::DispatchQueue::main().async([weak] {
        // The Edit item shows Done; the focus stays where it is.
        if (const auto me = weak.lock(); me && !me->isEditing())
            me->ui::ViewController::setEditing(true, false);
    });
}

void VLQSGroupInfoViewController::didEndEditing(ui::TextField &field)
{
    const std::weak_ptr<VLQSGroupInfoViewController> weak = self();
    // A name that isn't empty is handed over even if unchanged, since setGroupNameTo compares it
    // with the stored one. An empty field gets the stored name back and nothing is saved.
    if (!field.text().isEmpty()) {
        setGroupNameTo(field.text());
    } else {
        platform::DispatchQueue::main().async([weak] {
            if (const auto me = weak.lock(); me && me->m_groupNameField)
                me->m_groupNameField->setText(me->currentGroupName());
        });
    }
    if (DeviceIsPad())
        return;
    platform::DispatchQueue::main().async([weak] {
        // Skipped when editing mode is already off, as it is when setEditing itself took the focus
        // away. That check keeps the two methods from calling each other in a circle.
        if (const auto me = weak.lock(); me && me->isEditing())
            me->ui::ViewController::setEditing(false, false);
    });
}

// Sending.

std::optional<QVariantMap> VLQSGroupInfoViewController::groupPlist() const
{
    // Blocks until the block queued by sendViaBonjour has stored the list. The result is empty if
    // the group was gone by then or the list was cleared after a send.
    m_groupDataLock.wait();
    auto plist = m_groupPlist;
    m_groupDataLock.signal();
    return plist;
}

void VLQSGroupInfoViewController::sendViaBonjour(QObject *)
{
    if (!platform::NetworkReachability::isReachableViaWiFi()) {
        platform::DispatchQueue::main().async([] {
            showCannotSend(QStringLiteral("You must connect to a Wi-Fi network to receive snippets via Bonjour."));
        });
        return;
    }
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    // Read before the flag is overwritten below; in the other order it would read false and the
    // help would not be shown. A value never stored counts as the first time.
    const QVariant firstTime = defaults.objectForKey(QStringLiteral("BonjourFirstTimer"));
    defaults.setBool(false, QStringLiteral("BonjourFirstTimer"));
    if (!firstTime.isValid() || firstTime.toBool()) {
        platform::DispatchQueue::main().async([] {
            VLPopoverAndSheetManager::showUndelegatedAlertView(ui::AlertView::make(
                VLQSLocalizedString(QStringLiteral("Local Network Help")),
                VLQSLocalizedString(QStringLiteral("Make sure that Quillspinner is enabled on your Mac or another "
                                                   "device in order to send snippet groups via the local network.")),
                {}, VLQSLocalizedString(QStringLiteral("OK"))));
        });
    }
    const QString uid = m_editingGroupID;
    // Taken on the main thread and released by the read block, so groupPlist can't return before
    // the list is ready, however quickly a device is chosen.
    m_groupDataLock.wait();
    const auto library = store();
    library->readAsync([library, me = self(), uid] {
        const auto group = library->groupByUUID(uid);
        me->m_groupPlist = group ? std::optional<QVariantMap>(group->plistWithSnippets()) : std::nullopt;
        me->m_groupDataLock.signal();
    });
    const auto browser = std::make_shared<BrowserViewController>(QStringLiteral("Quillspinner Devices"), true, false);
    // The browser reports the chosen device back to this controller, which leads to
    // browserViewControllerDidResolveInstance.
    browser->setDelegate(std::weak_ptr<BrowserViewControllerDelegate>(self()));
    browser->setShowDisclosureIndicators(false);
    browser->searchForServicesOfType(QStringLiteral("_quillspinner._tcp"), QStringLiteral("local"));
    if (ui::NavigationController *navigation = navigationController())
        navigation->push(browser, true);
    const std::weak_ptr<VLQSGroupInfoViewController> weak = self();
    // The browser is held strongly until the block has run, while this screen may go away first.
    // In that case the browser isn't given the server's name.
    platform::DispatchQueue::main().after(10ms, [weak, browser] {
        if (const auto me = weak.lock())
            browser->takeOwnNameFromServer(VLQSBonjourServer::bonjourServer(), me.get());
    });
}

void VLQSGroupInfoViewController::browserViewControllerDidResolveInstance(
    BrowserViewController &browser, const std::optional<platform::NetService> &service)
{
    // Without a resolved service nothing is sent and the browser stays open, so another device can
    // be chosen.
    if (!service)
        return;
    browser.showWaiting(std::nullopt);
    const auto client = VLQSBonjourClient::bonjourClientWithNetService(*service);
    // If the group no longer exists there is no list and nothing is sent. The check below still
    // runs, and with no sent group it ends in the failure alert.
    if (const std::optional<QVariantMap> plist = groupPlist())
        client->sendGroup(*plist);
    // The deadline is a fixed point in time, computed once and passed along unchanged, so repeated
    // checks don't push it back.
    checkIfBonjourClientDidFinishResolveBefore(client, nowSeconds() + kSendDeadlineSeconds);
}

void VLQSGroupInfoViewController::checkIfBonjourClientDidFinishResolveBefore(
    const std::shared_ptr<VLQSBonjourClient> &client, double deadline)
{
    // Checks again every half second through the main queue instead of blocking it, so the
    // interface stays responsive. With 60 seconds allowed that is about 120 checks. The strong
    // pointer keeps this controller alive until the last one.
    if (!client->done() && nowSeconds() <= deadline) {
        const auto me = self();
        platform::DispatchQueue::main().after(
            500ms, [me, client, deadline] { me->checkIfBonjourClientDidFinishResolveBefore(client, deadline); });
        return;
    }
    // All three conditions are needed: a timeout leaves done false, a failed client can be done as
    // well, and a client that was given no list has no sent group.
    const bool sent = client->done() && !client->failed() && client->sentGroup().has_value();
    // Clears the list under its semaphore, so the next send can't pick up the data of this one.
    m_groupDataLock.wait();
    m_groupPlist.reset();
    m_groupDataLock.signal();
    // Removes the browser that sendViaBonjour pushed, which brings this screen back before an
    // alert appears.
    if (ui::NavigationController *navigation = navigationController())
        navigation->pop(true);
    // A failure or a device that never answered is said, never passed off as sent.
    if (!sent) {
        VLQSLog(QStringLiteral("Group %1 could not be sent").arg(m_editingGroupID));
        platform::DispatchQueue::main().async(
            [] { showCannotSend(QStringLiteral("The group could not be sent to that device.")); });
    }
}
