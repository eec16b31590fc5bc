/*
 * Shows the snippets of one group, named by m_uuidString, as a table with search, deletion,
 * conflict marks and key commands. Each appearance starts a load: setupGroupSnippets calls
 * reloadUpdated, which gathers the group's data in an asynchronous library read and hands it to
 * applyUpdate on the main queue, and library notifications enter the same path with a note of what
 * changed. Row numbers refer to displayedSnippets, which is the filtered list during a search and
 * the full cached list otherwise, so a list must be changed before the table is told. On tablets a
 * tapped row goes to the one editor in the detail pane, whose unsaved work is saved before it is
 * pointed elsewhere; on phones a new editor is pushed. m_uuidString must be set before the list
 * appears.
 */
#include "qstouch/Classes/Snippets/DXSnippetListViewController.h"

#include "qstouch/Classes/Compose/ComposeViewController.h"
#include "qstouch/Classes/Expansion/VLQSSnippetActionHandler.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Snippets/DXSnippetViewController.h"
#include "qstouch/Classes/Snippets/VLQSSearchControllerQS.h"
#include "qstouch/Classes/Snippets/VLQSSnippetConflictViewController.h"

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSStringExtensions.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Text/TextFunctions.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/Button.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"

#include <QLabel>
#include <QPainter>

namespace {

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

// A warning glyph where the resources have none: a filled circle with a mark.
ui::Image drawnWarningImage(const QColor &color, const QString &mark)
{
    // The circle is 18 pixels wide and starts at 2, so a 2-pixel margin is left on each side of
    // the 22-pixel image and the smoothed edge is not cut off. The mark is centred in the same
    // rectangle.
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(2, 2, 18, 18));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.drawText(QRectF(2, 2, 18, 18), Qt::AlignCenter, mark);
    return ui::Image(image);
}

// The named resource wins; the drawn glyph stands in only when that image is null. Both callers
// keep the result in a static, so the lookup and the drawing happen once per glyph.
ui::Image imageOrDrawn(const QString &name, const QColor &color, const QString &mark)
{
    const ui::Image image = ui::Image::imageNamed(name);
    return image.isNull() ? drawnWarningImage(color, mark) : image;
}

} // namespace

DXSnippetListViewController::DXSnippetListViewController()
{
    // The name "add" must match the one setupButtons gives the toolbar item. These handlers
    // capture the bare pointer because weakSelf cannot be used in a constructor: no shared pointer
    // owns the object yet.
    registerAction(QStringLiteral("add"), [this](QObject *sender) { add(sender); });
    registerAction(QStringLiteral("addViaKeyCommand"), [this](QObject *sender) { addViaKeyCommand(sender); });
    registerAction(QStringLiteral("toggleViaKeyCommand"), [this](QObject *sender) { toggleViaKeyCommand(sender); });
    registerAction(QStringLiteral("upViaKeyCommand"), [this](QObject *sender) { upViaKeyCommand(sender); });
    registerAction(QStringLiteral("downViaKeyCommand"), [this](QObject *sender) { downViaKeyCommand(sender); });
    registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *sender) { escapeViaKeyCommand(sender); });
    registerAction(QStringLiteral("doneViaKeyCommand"), [this](QObject *sender) { doneViaKeyCommand(sender); });
}

DXSnippetListViewController::~DXSnippetListViewController()
{
    // The updates observer is normally gone already, since viewDidDisappear removes it, while the
    // popped observer stays for the controller's whole life. Both handlers hold weak pointers, so
    // a notification that arrives late finds nothing to call.
    auto &center = platform::NotificationCenter::defaultCenter();
    if (m_updatesObserver)
        center.removeObserver(*m_updatesObserver);
    if (m_poppedObserver)
        center.removeObserver(*m_poppedObserver);
    DXSnippetTableViewCell::releaseShareImage();
}

std::weak_ptr<DXSnippetListViewController> DXSnippetListViewController::weakSelf()
{
    // Needs the controller to be owned by a shared pointer already, so it must not be called from
    // the constructor or the destructor.
    return std::static_pointer_cast<DXSnippetListViewController>(shared_from_this());
}

ui::TableView *DXSnippetListViewController::tableView()
{
    // The view is asked for first because m_tableView is assigned only in loadView. Callers can
    // therefore use the table before the list has been shown.
    view();
    return m_tableView;
}

// Class operations.

ui::Image DXSnippetListViewController::snippetConflictImage()
{
    static const ui::Image image
        = imageOrDrawn(QStringLiteral("IconConflict.png"), snippetConflictAbbreviationColor(), QStringLiteral("!"));
    return image;
}

ui::Image DXSnippetListViewController::snippetDuplicateImage()
{
    static const ui::Image image
        = imageOrDrawn(QStringLiteral("IconDuplicate.png"), snippetDuplicateAbbreviationColor(), QStringLiteral("="));
    return image;
}

QColor DXSnippetListViewController::snippetConflictAbbreviationColor()
{
    return QColor::fromRgbF(0.95f, 0.6f, 0.13f, 1.0f);
}

QColor DXSnippetListViewController::snippetDuplicateAbbreviationColor()
{
    return QColor::fromRgbF(0.4f, 0.5f, 0.8f, 1.0f);
}

// The displayed list.

const DXSnippetListViewController::SnippetList &DXSnippetListViewController::displayedSnippets() const
{
    // Returns a reference to a member, so it must not be held across anything that reloads or
    // filters. An active search with no text shows no rows, because the filtered list is then
    // empty.
    return m_searchController && m_searchController->isActive() ? m_filteredSearchGroupSnippets : m_cachedGroupSnippets;
}

std::shared_ptr<VLQSSnippet> DXSnippetListViewController::displayedSnippet(int row) const
{
    const SnippetList &list = displayedSnippets();
    // A row outside the list gives null instead of an out-of-range read. The table can ask with a
    // row number from before a reload, so each caller here has to test the result.
    return row >= 0 && row < list.size() ? list.at(row) : nullptr;
}

std::optional<int> DXSnippetListViewController::rowIndexForSnippetUID(const QString &uid) const
{
    if (uid.isEmpty()) {
        QS_ASSERTION_FAILURE(QStringLiteral("Must provide snippet ID to search for"));
        return std::nullopt;
    }
    // Searches what is displayed, so a snippet hidden by the current search gives none even though
    // the group has it. The row may also differ from its place in the full list: a snippet at row
    // 7 of the group can be row 1 among the hits.
    const SnippetList &list = displayedSnippets();
    for (int row = 0; row < list.size(); ++row) {
        if (list.at(row)->UIDString() == uid)
            return row;
    }
    return std::nullopt;
}

// Appearance.

void DXSnippetListViewController::loadView()
{
    m_tableView = new ui::TableView(ui::TableView::Style::Plain);
    const auto self = std::static_pointer_cast<DXSnippetListViewController>(shared_from_this());
    // The table gets weak pointers, so it does not keep the controller alive. The cast to this
    // class is needed to reach both interfaces from the base pointer.
    m_tableView->setDataSource(std::weak_ptr<ui::TableDataSource>(self));
    m_tableView->setDelegate(std::weak_ptr<ui::TableDelegate>(self));
    setView(m_tableView);
}

void DXSnippetListViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    if (ui::NavigationController *navigation = navigationController())
        navigation->setToolbarHidden(false);
    // Unlike the updates observer, this one is not removed when the list disappears. Going back to
    // the groups takes the list off the screen, and selectNone must still run then to save and
    // empty the detail editor.
    if (DeviceIsPad()) {
        const std::weak_ptr<DXSnippetListViewController> weak = weakSelf();
        m_poppedObserver = platform::NotificationCenter::defaultCenter().addObserver(
            VLQSPoppedBackToGroupsNotification, [weak](const platform::Notification &) {
                if (const auto self = weak.lock())
                    self->selectNone();
            });
    }
    // No separate results controller is given: hits appear in this same table through
    // displayedSnippets. That is also why the background is not dimmed, as the rows under the
    // search bar are the results.
    m_searchController = VLQSSearchControllerQS::vlqs_searchResultsController(
        nullptr, std::weak_ptr<ui::SearchResultsUpdating>(weakSelf()), *m_tableView);
    m_searchController->setDimsBackground(false);
}

void DXSnippetListViewController::viewWillAppear(bool animated)
{
    if (ui::NavigationController *navigation = navigationController())
        navigation->navigationBar()->setTranslucent(true);
    ui::ViewController::viewWillAppear(animated);
    // The guard keeps a second appearance without a disappearance in between from registering
    // twice, which would run every update twice.
    if (!m_updatesObserver) {
        const std::weak_ptr<DXSnippetListViewController> weak = weakSelf();
        m_updatesObserver = platform::NotificationCenter::defaultCenter().addObserver(
            VLQSSnippetsUpdatedNotification, [weak](const platform::Notification &notification) {
                if (const auto self = weak.lock())
                    self->reloadUpdated(notification.userInfo);
            });
    }
    // Both flags are reset before setupButtons runs, so Edit and Add are drawn disabled until
    // applyUpdate knows whether the group exists and can be written.
    m_invalidGroup = false;
    m_groupLoaded = false;
    setupButtons();
    setupGroupSnippets();
}

void DXSnippetListViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    updateStartLocation();
    const std::weak_ptr<DXSnippetListViewController> weak = weakSelf();
    // The block runs later, when the list may have been destroyed or covered, so both are checked
    // inside it and not here.
    platform::DispatchQueue::main().async([weak] {
        if (const auto self = weak.lock(); self && self->isShown())
            self->becomeFirstResponder();
    });
}

void DXSnippetListViewController::viewDidDisappear(bool animated)
{
    ui::ViewController::viewDidDisappear(animated);
    // The contents are dropped while hidden and read anew on the next appearance.
    // m_selectedSnippetUID is kept on purpose, which lets applyUpdate select the same row again on
    // return.
    m_groupName.clear();
    m_cachedGroupSnippets.clear();
    m_foldedTexts.clear();
    // The exchange empties the member as the token is removed. A token left behind would be
    // removed again by the destructor and would stop viewWillAppear from registering a new
    // observer.
    if (m_updatesObserver)
        platform::NotificationCenter::defaultCenter().removeObserver(*std::exchange(m_updatesObserver, std::nullopt));
}

void DXSnippetListViewController::setupButtons()
{
    // Four states: a missing group shows the lock, a general title and no Add; a group still
    // loading shows Edit and Add disabled; a loaded writable group enables both; a loaded
    // read-only group shows the lock and a disabled Add. Call this again whenever m_invalidGroup,
    // m_groupLoaded, m_groupIsWritable or m_groupName changes.
    if (m_invalidGroup || (m_groupLoaded && !m_groupIsWritable)) {
        ui::BarButtonItem lock;
        const ui::Image image = ui::Image::imageNamed(QStringLiteral("IconLock.png"));
        if (image.isNull())
            lock.setTitle(QStringLiteral("\U0001F512"));
        else
            lock.setImage(QIcon(image.toPixmap()));
        // The lock is only a picture and is disabled, so the label is what tells screen reader
        // users that the group is read-only.
        lock.setAccessibilityLabel(VLQSLocalizedString(QStringLiteral("Read-only")));
        lock.setEnabled(false);
        navigationItem().setRightBarButtonItem(lock);
    } else {
        ui::BarButtonItem edit = editButtonItem();
        edit.setEnabled(m_groupLoaded);
        navigationItem().setRightBarButtonItem(edit);
    }
    setTitle(m_invalidGroup ? VLQSLocalizedString(QStringLiteral("Snippets")) : m_groupName);
    QList<ui::BarButtonItem> items {ui::BarButtonItem(ui::BarButtonItem::SystemItem::FlexibleSpace)};
    if (!m_invalidGroup) {
        ui::BarButtonItem addItem(ui::BarButtonItem::SystemItem::Add);
        addItem.setTargetAction(this, QStringLiteral("add"));
        addItem.setAccessibilityLabel(VLQSLocalizedString(QStringLiteral("Add snippet")));
        addItem.setEnabled(m_groupLoaded && m_groupIsWritable);
        items.append(addItem);
    }
    setToolbarItems(items, false);
    if (ui::NavigationController *navigation = navigationController())
        navigation->setToolbarHidden(false);
}

void DXSnippetListViewController::willRotate(ui::Screen::Orientation)
{
    // While this is set selectNone does nothing, so a popped-back notification that arrives during
    // a rotation does not empty the editor.
    m_isRotating = true;
}

void DXSnippetListViewController::didRotate(ui::Screen::Orientation)
{
    m_isRotating = false;
}

void DXSnippetListViewController::updateStartLocation()
{
    // Without a UID there is no group to come back to, so the previous start location is left in
    // place. The two keys belong together: the first names the kind of screen, the second the
    // group it shows.
    if (m_uuidString.isEmpty())
        return;
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("SnippetListView"), QStringLiteral("startLocation"));
    defaults.setObject(m_uuidString, QStringLiteral("SnippetGroupInListView"));
    defaults.synchronize();
}

void DXSnippetListViewController::setEditing(bool editing, bool)
{
    // The requested animation flag is ignored and the change is always animated. The base class
    // keeps the editing state and the table shows it, so both must be told.
    ui::ViewController::setEditing(editing, true);
    tableView()->setEditing(editing, true);
}

// The update.

void DXSnippetListViewController::setupGroupSnippets()
{
    if (m_uuidString.isEmpty())
        QS_ASSERTION_FAILURE(QStringLiteral("Must have group UID!"));
    m_groupName.clear();
    m_cachedGroupSnippets.clear();
    m_foldedTexts.clear();
    // No note means that nothing is known about what changed, which makes applyUpdate take its
    // full path and rebuild buttons and rows.
    reloadUpdated(std::nullopt);
}

// Works in two halves. The library read fills only local values from copies captured here, such as
// the group UID, and the members and the table are touched only in the block sent back to the main
// queue. The weak pointer lets the list go away while a read is under way.
void DXSnippetListViewController::reloadUpdated(const std::optional<QVariantMap> &note)
{
    const auto library = store();
    const std::weak_ptr<DXSnippetListViewController> weak = weakSelf();
    const QString groupUID = m_uuidString;
    library->readAsync([weak, library, groupUID, note] {
        // Starts as not found. If the group lookup fails, it goes to applyUpdate that way and
        // marks the group invalid.
        Gathered gathered;
        std::optional<QVariantMap> kept = note;
        bool skip = false;
        const auto group = library->groupByUUID(groupUID);
        if (group) {
            gathered.found = true;
            gathered.writable = group->writable();
            gathered.name = group->name();
            gathered.list = group->sortedSnippets();
            if (groupUID == kVLQSSuggestedSnippetsGroupUID)
                gathered.list = VLQSSnippetGroup::filterPendingSuggestionsFrom(gathered.list);
            if (kept) {
                // An edit or an addition names a snippet that can still be looked up, so its
                // present group tells where the change took place. A deleted snippet is gone from
                // the library, and the group recorded in the note has to be used instead.
                QString uid = kept->value(kSnipNoteEditedSnippet).toString();
                if (uid.isEmpty())
                    uid = kept->value(kSnipNoteAddedSnippet).toString();
                const auto snippet = uid.isEmpty() ? nullptr : library->snippetByUUID(uid);
                // Example with this list on group A: a note that a snippet was deleted within
                // group B counts as elsewhere. If the note also says that conflicts did not
                // change, skip is set and the rows stay as they are; otherwise the note is dropped
                // and the whole table is refreshed. A deletion without a recorded group is treated
                // as one in this list.
                const bool elsewhere = snippet
                    ? snippet->group() != group
                    : kept->contains(kSnipNoteDeletedSnippet) && kept->contains(kSnipNoteWithinGroup)
                        && kept->value(kSnipNoteWithinGroup).toString() != groupUID;
                if (elsewhere) {
                    // A change elsewhere can still change this group's conflict marks.
                    if (kept->contains(kSnipNoteNoConflictChange))
                        skip = true;
                    else
                        kept.reset();
                }
            }
        }
        platform::DispatchQueue::main().async([weak, gathered, kept, skip] {
            if (const auto self = weak.lock())
                self->applyUpdate(gathered, kept, skip);
        });
    });
}

// Stores what was gathered, then takes one of three ways: leave the table alone when skipping,
// reload one row for an edit that cannot affect other rows, or rebuild everything. On tablets the
// last way also updates the detail editor when the selection itself changed. Must run on the main
// queue.
void DXSnippetListViewController::applyUpdate(const Gathered &gathered, std::optional<QVariantMap> note, bool skip)
{
    m_invalidGroup = !gathered.found;
    m_groupIsWritable = gathered.writable;
    if (gathered.found) {
        m_groupName = gathered.name;
        m_cachedGroupSnippets = gathered.list;
        // The folded texts run parallel to the cached list and must go whenever it is replaced.
        // The search rebuilds them only when the two sizes differ, so after an edit that keeps the
        // count the old texts would otherwise still be searched.
        m_foldedTexts.clear();
    }
    m_groupLoaded = true;
    if (skip)
        return;
    bool rowUpdate = false;
    bool conflictsMayHaveChanged = true;
    bool showSelection = false;
    bool scrollToSelection = false;
    QString uid;
    if (!m_invalidGroup && note) {
        // Only an edit can qualify for the one-row update. Additions and deletions change the
        // number of rows, so they leave rowUpdate false and reach the full reload.
        if (note->contains(kSnipNoteEditedSnippet)) {
            uid = note->value(kSnipNoteEditedSnippet).toString();
            rowUpdate = true;
            conflictsMayHaveChanged = !note->contains(kSnipNoteNoConflictChange);
        } else if (note->contains(kSnipNoteAddedSnippet)) {
            if (note->contains(kSnipNoteSelectSnippet)) {
                // The note can ask for the new snippet to be selected. Both flags are set because
                // the new row may lie outside the visible part of the list.
                m_selectedSnippetUID = note->value(kSnipNoteSelectSnippet).toString();
                showSelection = scrollToSelection = true;
            }
        } else if (note->contains(kSnipNoteDeletedSnippet)) {
            uid = note->value(kSnipNoteDeletedSnippet).toString();
            // When the selected snippet is the deleted one, the selection is cleared and
            // showSelection makes the tablet's editor go blank further down. Otherwise the editor
            // would go on showing a snippet that no longer exists.
            if (!m_selectedSnippetUID.isEmpty() && m_selectedSnippetUID == uid) {
                m_selectedSnippetUID.clear();
                showSelection = true;
            }
        }
    }
    // With the group gone its selection has no meaning either, so it is cleared in the same way as
    // after a deletion.
    if (m_invalidGroup && !m_selectedSnippetUID.isEmpty()) {
        m_selectedSnippetUID.clear();
        showSelection = true;
    }
    const bool searching = m_searchController && m_searchController->isActive();
    ui::TableView *table = tableView();
    // One row is enough only if the note rules out conflict changes. A changed abbreviation can
    // add or remove the mark on other rows too, and those would stay out of date.
    if (rowUpdate && !conflictsMayHaveChanged) {
        const std::optional<int> row = uid.isEmpty() ? std::nullopt : rowIndexForSnippetUID(uid);
        if (!row)
            return;
        if (searching) {
            // An edited snippet may no longer match the search text, which changes the number of
            // rows, so reloading a single row would not do.
            reloadSearchResultsWithSearchString(m_searchController->searchBar()->text());
            table->reloadData();
            return;
        }
        table->reloadRows({{0, *row}}, ui::TableView::RowAnimation::Automatic);
        // Selects the reloaded row again so that the highlight stays with the selected snippet.
        if (uid == m_selectedSnippetUID)
            table->selectRow(ui::IndexPath {0, *row}, false, ui::TableView::ScrollPosition::None);
        return;
    }
    setupButtons();
    // The hits are rebuilt before reloadData, because the table asks numberOfRows and cellForRow,
    // and both read the filtered list during a search.
    if (searching)
        reloadSearchResultsWithSearchString(m_searchController->searchBar()->text());
    table->reloadData();
    if (!m_selectedSnippetUID.isEmpty() && !m_invalidGroup) {
        // A search can hide the selected snippet. The UID is then kept without a highlight, and a
        // later update that displays the snippet selects its row again.
        const std::optional<int> row = rowIndexForSnippetUID(m_selectedSnippetUID);
        if (!row)
            return;
        table->selectRow(ui::IndexPath {0, *row}, false, ui::TableView::ScrollPosition::None);
        // The editor is touched only when this update moved the selection. A refresh for some
        // other reason must not make it load the snippet again while the user is working in it.
        // Both UIDs are set before updateSelectedSnippet, which acts on them.
        if (DeviceIsPad() && showSelection) {
            if (const auto editor = snippetViewController()) {
                editor->setGroupUIDString(m_uuidString);
                editor->setUuidString(m_selectedSnippetUID);
                editor->setHoldSnippetLabel(QString());
                editor->updateSelectedSnippet();
            }
            becomeFirstResponder();
            if (scrollToSelection)
                table->scrollToRow({0, *row}, ui::TableView::ScrollPosition::None, true);
        }
    } else if (DeviceIsPad() && showSelection) {
        if (const auto editor = snippetViewController()) {
            // A null UID stands for an editor with no snippet; willSelectRow uses the same test to
            // decide whether there is anything to save.
            editor->setUuidString(QString());
            editor->setHoldSnippetLabel(QString());
            editor->updateSelectedSnippet();
        }
        becomeFirstResponder();
    }
}

// Rows.

bool DXSnippetListViewController::implements(ui::TableDataSource::Call call) const
{
    // Lists the optional data source calls this class answers. Another optional override has to be
    // added here as well, and the same goes for the delegate version below.
    return call == ui::TableDataSource::Call::CommitEditingStyle || call == ui::TableDataSource::Call::CanEditRow;
}

bool DXSnippetListViewController::implements(ui::TableDelegate::Call call) const
{
    return call == ui::TableDelegate::Call::WillSelectRow || call == ui::TableDelegate::Call::DidSelectRow
        || call == ui::TableDelegate::Call::AccessoryButtonTapped
        || call == ui::TableDelegate::Call::EditingStyleForRow;
}

int DXSnippetListViewController::numberOfRows(ui::TableView &, int section)
{
    return section == 0 ? int(displayedSnippets().size()) : 0;
}

ui::TableViewCell *DXSnippetListViewController::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    const std::shared_ptr<VLQSSnippet> snippet = displayedSnippet(path.row);
    if (!snippet) {
        // A row the table asks for beyond the list: reported, and drawn empty rather than read out of range.
        QS_ASSERTION_FAILURE(QStringLiteral("Requesting snippet row %1, beyond end of array size %2 in group %3")
                                 .arg(path.row)
                                 .arg(displayedSnippets().size())
                                 .arg(m_groupName));
        // The unchecked cast holds because each cell made under the identifiers in this method is
        // a DXSnippetTableViewCell. This identifier equals the one an empty snippet gets below, so
        // both draw from the same pool of cells.
        auto *cell = static_cast<DXSnippetTableViewCell *>(
            table.dequeueReusableCell(QStringLiteral("QSsnippetCellID__Empty")));
        return cell ? cell : new DXSnippetTableViewCell(QStringLiteral("QSsnippetCellID__Empty"));
    }
    const QString abbreviation = snippet->snippetAbbreviation();
    const QString content = snippet->labelForSort();
    const bool empty = abbreviation.isEmpty() && content.isEmpty();
    const auto library = store();
    // The check looks at the snippet against the library, so it runs inside a library read. It is
    // made for each row drawn, and no value means no warning.
    const std::optional<QVariantMap> warning
        = library->read([&] { return library->qsSnippetAbbreviationError(snippet); });
    const bool conflicts = warning && warning->contains(QStringLiteral("conflicts"));
    const bool duplicates = warning && warning->contains(QStringLiteral("duplicates"));
    // A conflict outranks a duplicate, and either one outranks being empty. A snippet with both
    // warnings is therefore drawn as "Conflict", and one without text that still has a duplicate
    // as "Duplicate".
    const QString kind = duplicates && !conflicts ? QStringLiteral("Duplicate")
        : conflicts                               ? QStringLiteral("Conflict")
        : empty                                   ? QStringLiteral("Empty")
                                                  : QStringLiteral("Normal");
    // The share part is filled only on phones and only when there is content to act on. A
    // conflicting snippet with content gives "QSsnippetCellID_Action_Conflict" on a phone and
    // "QSsnippetCellID__Conflict" on a tablet, so a recycled cell always has the right set of
    // parts.
    const QString share = DeviceIsPad() || content.isEmpty() ? QString() : QStringLiteral("Action");
    const QString identifier = QStringLiteral("QSsnippetCellID_%1_%2").arg(share, kind);
    auto *cell = static_cast<DXSnippetTableViewCell *>(table.dequeueReusableCell(identifier));
    if (!cell)
        cell = new DXSnippetTableViewCell(identifier);
    const std::weak_ptr<DXSnippetListViewController> weak = weakSelf();
    // Set at every use because a recycled cell may carry an earlier handler. No row number is
    // captured: rows shift after deletions and searches, so buttonTapped looks up the cell's row
    // at the moment of the tap.
    cell->setButtonHandler(
        [weak](DXSnippetTableViewCell &row, ui::Button &button, DXSnippetTableViewCell::ButtonKind buttonKind) {
            if (const auto self = weak.lock())
                self->buttonTapped(row, button, buttonKind);
        });
    if (DeviceIsPad()) {
        // Reads the remembered editor directly instead of calling snippetViewController, so
        // drawing a row never starts the detail pane lookup or reports its failure.
        const auto editor = m_snippetViewController.lock();
        if (editor && editor->uuidString() == snippet->UIDString())
            table.selectRow(path, true, ui::TableView::ScrollPosition::None);
    }
    if (empty) {
        cell->abbreviationLabel()->setText(VLQSLocalizedString(QStringLiteral("(empty)")));
        // The content is empty here, but it must still be set to clear the text a reused cell
        // shows.
        cell->contentLabel()->setText(content);
        cell->setAccessibleName(VLQSLocalizedString(QStringLiteral("Empty snippet")));
        return cell;
    }
    cell->abbreviationLabel()->setText(abbreviation);
    cell->contentLabel()->setText(content);
    const QString abbreviationPart = abbreviation.isEmpty()
        ? VLQSLocalizedString(QStringLiteral("no abbreviation"))
        : VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("abbreviation %@")), {abbreviation});
    // Eight words keep the spoken name short when a snippet holds a long text.
    const QString limited = VLQSStringExtensions::stringByLimitingToWordCount(content, 8);
    // The sort text may be the snippet's own label or its content. Comparing it with the label
    // decides which of the two words is spoken.
    const QString contentPart = content.isEmpty() ? VLQSLocalizedString(QStringLiteral("no content"))
        : content == snippet->label()
        ? VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("label %@")), {limited})
        : VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("content %@")), {limited});
    // For an abbreviation "brb" with the content "be right back" this reads "Snippet abbreviation
    // brb, content be right back". The last slot follows without a separator, so the conflict text
    // brings its own comma.
    cell->setAccessibleName(VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("Snippet %@, %@%@")),
        {abbreviationPart, contentPart,
            conflicts || duplicates ? VLQSLocalizedString(QStringLiteral(", has conflict")) : QString()}));
    return cell;
}

bool DXSnippetListViewController::rowIsDeletable(int row) const
{
    // canEditRow and editingStyleForRow both ask here, so they cannot disagree. The group flag
    // dates from the last update, which is why deleteRow tests the library again before it
    // deletes.
    const std::shared_ptr<VLQSSnippet> snippet = displayedSnippet(row);
    return snippet && !m_invalidGroup && m_groupIsWritable && snippet->writable();
}

bool DXSnippetListViewController::canEditRow(ui::TableView &, ui::IndexPath path)
{
    return rowIsDeletable(path.row);
}

ui::TableEditingStyle DXSnippetListViewController::editingStyleForRow(ui::TableView &, ui::IndexPath path)
{
    // A read-only (subscribed) group or snippet offers no Delete.
    return rowIsDeletable(path.row) ? ui::TableEditingStyle::Delete : ui::TableEditingStyle::None;
}

std::optional<ui::IndexPath> DXSnippetListViewController::willSelectRow(ui::TableView &table, ui::IndexPath path)
{
    // Saving has to happen before the selection changes, because didSelectRow points the same
    // editor at another snippet and unsaved text would be lost. The path is returned unchanged, so
    // no selection is refused.
    if (DeviceIsPad() && !table.isEditing()) {
        const auto editor = snippetViewController();
        if (editor && !editor->uuidString().isNull())
            editor->saveSnippet();
    }
    return path;
}

void DXSnippetListViewController::didSelectRow(ui::TableView &table, ui::IndexPath path)
{
    if (table.isEditing())
        return;
    const std::shared_ptr<VLQSSnippet> snippet = displayedSnippet(path.row);
    if (!snippet || snippet->UIDString().isEmpty()) {
        QS_ASSERTION_FAILURE(QStringLiteral("Requesting snippet row %1, beyond end of array size %2 in group %3")
                                 .arg(path.row)
                                 .arg(displayedSnippets().size())
                                 .arg(m_groupName));
        return;
    }
    const QString uid = snippet->UIDString();
    if (DeviceIsPad()) {
        const auto editor = snippetViewController();
        if (!editor)
            return;
        // Tapping the row that is already open does nothing, which leaves an edit in progress
        // undisturbed.
        if (editor->groupUIDString() == m_uuidString && editor->uuidString() == uid)
            return;
        showInEditor(uid);
        return;
    }
    const auto editor = std::make_shared<DXSnippetViewController>(QStringLiteral("SnippetView"));
    editor->setGroupUIDString(m_uuidString);
    editor->setUuidString(uid);
    editor->setTitle(
        VLQSLocalizedString(snippet->writable() ? QStringLiteral("Edit Snippet") : QStringLiteral("Snippet")));
    // Blanked just before the push; setupButtons sets the title again when the list next appears.
    navigationItem().setTitle(QString());
    if (ui::NavigationController *navigation = navigationController())
        navigation->push(editor, true);
}

void DXSnippetListViewController::showInEditor(const QString &snippetUID)
{
    const auto editor = snippetViewController();
    if (!editor)
        return;
    // The group and snippet UIDs go in before updateSelectedSnippet, which makes the editor show
    // them. Callers must have saved the previous snippet already, as willSelectRow does.
    editor->setGroupUIDString(m_uuidString);
    editor->setUuidString(snippetUID);
    editor->setHoldSnippetLabel(QString());
    // Remembered here so that later reloads can select the row again and the arrow keys know where
    // to start.
    m_selectedSnippetUID = snippetUID;
    editor->updateSelectedSnippet();
    const std::weak_ptr<DXSnippetListViewController> weak = weakSelf();
    platform::DispatchQueue::main().async([weak] {
        if (const auto self = weak.lock(); self && self->isShown())
            self->becomeFirstResponder();
    });
}

void DXSnippetListViewController::selectNone()
{
    // Phones have no detail editor to empty.
    if (!DeviceIsPad() || m_isRotating)
        return;
    const auto editor = snippetViewController();
    if (editor) {
        // The order matters: editing ends and the text is saved while the editor still knows its
        // snippet, and only then are the UIDs cleared. Clearing them first would leave the save
        // without a target.
        editor->setEditing(false, false);
        editor->saveSnippet();
        editor->setGroupUIDString(QString());
        editor->setUuidString(QString());
        editor->setHoldSnippetLabel(QString());
    }
    m_selectedSnippetUID.clear();
    if (editor)
        editor->updateSelectedSnippet();
    const std::weak_ptr<DXSnippetListViewController> weak = weakSelf();
    platform::DispatchQueue::main().async([weak] {
        if (const auto self = weak.lock(); self && self->isShown())
            self->becomeFirstResponder();
    });
}

std::shared_ptr<DXSnippetViewController> DXSnippetListViewController::snippetViewController()
{
    // The editor is held weakly, so the list does not keep it alive; once it is gone the detail
    // pane is searched again. The editor gets a weak pointer back to this list. A failed search
    // returns null, and each caller has to allow for that.
    if (const auto known = m_snippetViewController.lock())
        return known;
    const auto editor = DXSnippetViewController::inDetailPane();
    if (!editor) {
        QS_ASSERTION_FAILURE(QStringLiteral("Failed to locate snippet viewer"));
        return nullptr;
    }
    editor->setSnippetListViewController(weakSelf());
    m_snippetViewController = editor;
    return editor;
}

// Actions.

void DXSnippetListViewController::add(QObject *)
{
    // A fresh editor is used on tablets too, so the one in the detail pane keeps its snippet.
    const auto editor = std::make_shared<DXSnippetViewController>(QStringLiteral("SnippetView"));
    editor->setNewSnippet(true);
    editor->setUuidString(QStringLiteral("new"));
    if (DeviceIsPad()) {
        editor->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
        // The snippet open in the detail pane is saved before the sheet covers it.
        if (const auto detail = snippetViewController())
            detail->saveSnippet();
    }
    editor->setGroupUIDString(m_uuidString);
    editor->setTitle(VLQSLocalizedString(QStringLiteral("Add Snippet")));
    if (DeviceIsPad()) {
        const auto sheet = std::make_shared<ui::NavigationController>(editor);
        sheet->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
        const auto delegate = qsiphoneAppDelegate::shared();
        // The split view controller presents the sheet when there is one; the list itself does so
        // only as a fallback.
        ui::ViewController *presenter = delegate && delegate->splitViewController()
            ? static_cast<ui::ViewController *>(delegate->splitViewController().get())
            : this;
        presenter->present(sheet, true);
        return;
    }
    navigationItem().setTitle(QString());
    if (ui::NavigationController *navigation = navigationController())
        navigation->push(editor, true);
}

void DXSnippetListViewController::commitEditingStyle(
    ui::TableView &table, ui::TableEditingStyle style, ui::IndexPath path)
{
    if (style == ui::TableEditingStyle::Delete)
        deleteRow(path.row);
    Q_UNUSED(table);
}

// Takes the UID from the displayed row, then finds group and snippet again inside the exclusive
// block, since the library may have changed after the rows were drawn. Returns true only when the
// snippet was deleted; a missing or read-only one changes nothing.
bool DXSnippetListViewController::deleteRow(int row)
{
    const std::shared_ptr<VLQSSnippet> shown = displayedSnippet(row);
    const QString snippetUID = shown ? shown->UIDString() : QString();
    const QString groupUID = m_uuidString;
    const auto library = store();
    bool done = false;
    library->exclusive([&] {
        // Every way through the block must end this transaction: with a save and a note when the
        // deletion succeeded, without a save otherwise. Exceptions from the deletion are caught
        // inside so that the end is still reached.
        library->beginSettingsTransaction();
        const auto group = library->groupByUUID(groupUID);
        const auto snippet = snippetUID.isEmpty() ? nullptr : library->snippetByUUID(snippetUID);
        bool emptyAbbreviation = false;
        // A read-only group or snippet keeps its snippets, whatever the rows offered.
        if (group && snippet && group->UIDString() == groupUID && group->writable() && snippet->writable()) {
            try {
                // Read before the deletion, while the snippet is still part of its group. The
                // answer decides what the note says about conflicts.
                emptyAbbreviation = snippet->abbreviation().isEmpty();
                group->deleteSnippet(snippet);
                // Comparison is by pointer, so this relies on the lookup returning the same object
                // the cached list holds. The lists must shrink before the table is told: with 5
                // rows and row 2 deleted, numberOfRows has to answer 4 when deleteRows runs.
                m_cachedGroupSnippets.removeAll(snippet);
                m_foldedTexts.clear();
                if (m_searchController && m_searchController->isActive())
                    m_filteredSearchGroupSnippets.removeAll(snippet);
                done = true;
            } catch (const std::exception &exception) {
                platform::SystemLog::write(QStringLiteral("Failed to delete snippet %1. Exception: %2")
                                               .arg(snippetUID, QString::fromUtf8(exception.what())));
            }
        }
        if (done) {
            QVariantMap note {{kSnipNoteDeletedSnippet, snippetUID}, {kSnipNoteWithinGroup, groupUID}};
            // A snippet without an abbreviation cannot conflict with another, so lists of other
            // groups may skip their refresh. Readers here test only whether the key is present,
            // not its value.
            if (emptyAbbreviation)
                note.insert(kSnipNoteNoConflictChange, QStringLiteral(""));
            library->completeSnippetTransactionSaveWithNote(note);
        } else {
            library->completeTransactionNoSave();
        }
    });
    // The row is animated away after the exclusive block has ended, so the library is not held
    // during table work.
    if (done)
        tableView()->deleteRows({{0, row}}, ui::TableView::RowAnimation::Fade);
    return done;
}

void DXSnippetListViewController::accessoryButtonTapped(ui::TableView &table, ui::IndexPath path)
{
    if (table.isEditing())
        return;
    action(displayedSnippet(path.row));
}

void DXSnippetListViewController::action(const std::shared_ptr<VLQSSnippet> &snippet)
{
    if (!snippet)
        return;
    if (const auto handler = VLQSSnippetActionHandler::snippetActionHandlerFor(snippet, shared_from_this()))
        handler->showAsView();
}

void DXSnippetListViewController::buttonTapped(
    DXSnippetTableViewCell &cell, ui::Button &button, DXSnippetTableViewCell::ButtonKind kind)
{
    // There is no path when the cell is no longer in the table, and the tap is then dropped.
    const std::optional<ui::IndexPath> path = tableView()->indexPathForCell(&cell);
    if (!path)
        return;
    if (kind == DXSnippetTableViewCell::ButtonKind::Share) {
        accessoryButtonTapped(*tableView(), *path);
        return;
    }
    // The rectangle is in the button's own coordinates, so the button has to be passed as the view
    // it belongs to.
    conflictSheetFor(
        displayedSnippet(path->row), kind == DXSnippetTableViewCell::ButtonKind::Duplicates, button.rect(), &button);
}

// The flag for duplicates is not used: both kinds of button open the same viewer.
void DXSnippetListViewController::conflictSheetFor(
    const std::shared_ptr<VLQSSnippet> &snippet, bool, const QRect &rect, QWidget *inView)
{
    if (!snippet)
        return;
    std::shared_ptr<ui::NavigationController> viewer;
    const auto editor = DeviceIsPad() ? snippetViewController() : nullptr;
    // If the snippet is open in the tablet's editor, the viewer is built on that editor; otherwise
    // on the snippet from the list.
    if (editor && editor->uuidString() == snippet->UIDString())
        viewer = VLQSSnippetConflictViewController::snippetConflictViewerWith(editor);
    else
        viewer = VLQSSnippetConflictViewController::snippetConflictViewerFor(snippet);
    // Whatever is showing is closed without animation first, so the new popover does not meet one
    // that is still open.
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    VLPopoverAndSheetManager::presentPopoverForController(
        viewer, QStringLiteral("sniplist_conflict"), rect, inView, shared_from_this(), 0);
}

// Search.

void DXSnippetListViewController::updateSearchResults(ui::SearchController &controller)
{
    // Without a search bar the text counts as empty, which gives no hits. Filtering comes before
    // the reload because the table reads its row count from the filtered list.
    reloadSearchResultsWithSearchString(controller.searchBar() ? controller.searchBar()->text() : QString());
    tableView()->reloadData();
}

void DXSnippetListViewController::reloadSearchResultsWithSearchString(const QString &text)
{
    m_filteredSearchGroupSnippets.clear();
    // An empty text matches nothing.
    if (text.isEmpty())
        return;
    // The same test as the snippet predicate, with each searched text folded once, not at every keystroke.
    if (m_foldedTexts.size() != m_cachedGroupSnippets.size()) {
        using Field = VLQSSnippetPredicate::Field;
        // Entry i holds the folded abbreviation, replacement text and label of cached snippet i.
        // Any code that changes the cached list must clear these texts, or the hits will be looked
        // up in the wrong entries.
        m_foldedTexts.clear();
        m_foldedTexts.reserve(m_cachedGroupSnippets.size());
        for (const auto &snippet : std::as_const(m_cachedGroupSnippets)) {
            m_foldedTexts.append({platform::TextFunctions::foldedForSearch(
                                      VLQSSnippetPredicate::fieldValue(Field::Abbreviation, *snippet)),
                platform::TextFunctions::foldedForSearch(
                    VLQSSnippetPredicate::fieldValue(Field::PlainSnippetReplacementWithSimplifications, *snippet)),
                platform::TextFunctions::foldedForSearch(VLQSSnippetPredicate::fieldValue(Field::Label, *snippet))});
        }
    }
    // The search text is folded by the same function as the stored texts; contains compares
    // exactly, so text folded differently would not match.
    const QString folded = platform::TextFunctions::foldedForSearch(text);
    // One matching field is enough, and walking the cached list in order keeps the hits in the
    // group's sort order. For example, "br" finds a snippet with the abbreviation "brb" even if
    // its content and label lack it.
    for (qsizetype i = 0; i < m_cachedGroupSnippets.size(); ++i) {
        const std::array<QString, 3> &texts = m_foldedTexts.at(i);
        if (texts[0].contains(folded) || texts[1].contains(folded) || texts[2].contains(folded))
            m_filteredSearchGroupSnippets.append(m_cachedGroupSnippets.at(i));
    }
}

// Key commands.

bool DXSnippetListViewController::noSheetOrAlert() const
{
    // Key commands give way to a sheet or an alert, while a popover does not stop them: they close
    // it and go on.
    return VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty();
}

void DXSnippetListViewController::addViaKeyCommand(QObject *sender)
{
    // Repeats the conditions that enable the Add button, since a key press does not go through the
    // button.
    if (m_invalidGroup || !m_groupLoaded || !m_groupIsWritable || !noSheetOrAlert())
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    add(sender);
}

void DXSnippetListViewController::toggleViaKeyCommand(QObject *sender)
{
    if (!noSheetOrAlert())
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    if (DeviceIsPad()) {
        if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
            top->showNotes(sender);
        return;
    }
    // On phones this takes the list off the navigation stack, so it may be released; nothing may
    // follow that uses its members.
    switchToComposeFrom(navigationController());
}

void DXSnippetListViewController::switchToComposeFrom(ui::NavigationController *navigation)
{
    if (!navigation || navigation->viewControllers().isEmpty())
        return;
    // Only the root is kept below the notes: a stack of groups and list becomes groups and notes,
    // so going back from the notes leads to the groups and not to this list.
    navigation->setViewControllers({navigation->viewControllers().constFirst(),
                                       std::make_shared<ComposeViewController>(QStringLiteral("ComposeView"))},
        true);
}

void DXSnippetListViewController::selectFromKeyboard(int row)
{
    ui::TableView *table = tableView();
    const ui::IndexPath path {0, row};
    // Makes the same calls as a tap, in the same order. willSelectRow must come first because it
    // saves the editor's snippet, and didSelectRow last because it loads the new one.
    const std::optional<ui::IndexPath> chosen = willSelectRow(*table, path);
    if (!chosen)
        return;
    table->selectRow(*chosen, true, ui::TableView::ScrollPosition::None);
    table->scrollToRow(*chosen, ui::TableView::ScrollPosition::None, true);
    didSelectRow(*table, *chosen);
}

void DXSnippetListViewController::moveSelectionFromKeyboard(int step)
{
    const int count = int(displayedSnippets().size());
    if (!DeviceIsPad() || tableView()->isEditing() || !noSheetOrAlert() || m_invalidGroup || count == 0)
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    // The empty case is tested first because rowIndexForSnippetUID reports an empty UID as a
    // failure.
    const std::optional<int> selected
        = m_selectedSnippetUID.isEmpty() ? std::nullopt : rowIndexForSnippetUID(m_selectedSnippetUID);
    // Nothing selected, or the selection not displayed: Up starts below the last row, Down above the first.
    const int target = selected ? *selected + step : step < 0 ? count - 1 : 0;
    // The selection stops at both ends and does not wrap. With 5 rows, Down on row 4 gives 5 and
    // Up on row 0 gives -1, and neither selects anything.
    if (target >= 0 && target < count)
        selectFromKeyboard(target);
}

void DXSnippetListViewController::upViaKeyCommand(QObject *)
{
    moveSelectionFromKeyboard(-1);
}

void DXSnippetListViewController::downViaKeyCommand(QObject *)
{
    moveSelectionFromKeyboard(1);
}

void DXSnippetListViewController::escapeViaKeyCommand(QObject *)
{
    if (DeviceIsPad())
        return;
    // One press does one thing: the first closes an open popover or sheet, and only a press with
    // nothing open leaves the list.
    if (!VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet().isEmpty()) {
        VLPopoverAndSheetManager::dismissPopoverOrSheet(true);
        return;
    }
    if (ui::NavigationController *navigation = navigationController())
        navigation->pop(true);
}

void DXSnippetListViewController::doneViaKeyCommand(QObject *)
{
    // Works on tablets only and needs a selected snippet, because it switches the detail editor
    // into editing.
    if (!DeviceIsPad() || !noSheetOrAlert() || m_selectedSnippetUID.isEmpty())
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    if (const auto editor = snippetViewController())
        editor->setEditing(true, true);
}
