/*
 * Shows the notes as a table whose row numbers are the store's indexes, and keeps the store's
 * selection, the selected row and, on tablets, the compose pane in step. On phones, choosing or
 * adding a note sets the store's selection and pops this screen. On tablets, the compose text is
 * saved first, then a white cover fades in over the pane, the new note is loaded behind it and the
 * cover fades out. Key commands run the same paths as taps, after checking that no sheet or alert
 * is open.
 */
#include "qstouch/Classes/Compose/DXSavedScrapsController.h"

#include "qstouch/Classes/Compose/ComposeViewController.h"
#include "qstouch/Classes/Compose/DXSaveScrapController.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSStringExtensions.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/EdgePanGesture.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/BarButtonItem.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/Toolbar.h"

#include <QLabel>
#include <QPointer>

namespace {

DXSaveScrapController &scraps()
{
    return DXSaveScrapController::sharedSaveScrapController();
}

// Italic marks the placeholder of a blank note; real text is upright.
QFont noteFont(bool italic)
{
    QFont font;
    font.setPointSizeF(14);
    font.setItalic(italic);
    return font;
}

} // namespace

const QString DXSavedScrapsController::kCellIdentifier = QStringLiteral("scrapCellID");

DXSavedScrapsController::DXSavedScrapsController(const QString &nibName)
    : m_nibName(nibName)
{
    setTitle(VLQSLocalizedString(QStringLiteral("Notes")));
    // Actions are registered by name. The toolbar button in viewDidLoad finds its handler through
    // the name "add", so both spellings must match.
    registerAction(QStringLiteral("addViaKeyCommand"), [this](QObject *sender) { addViaKeyCommand(sender); });
    registerAction(QStringLiteral("toggleViaKeyCommand"), [this](QObject *sender) { toggleViaKeyCommand(sender); });
    registerAction(QStringLiteral("doneViaKeyCommand"), [this](QObject *sender) { doneViaKeyCommand(sender); });
    registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *sender) { escapeViaKeyCommand(sender); });
    registerAction(QStringLiteral("upViaKeyCommand"), [this](QObject *sender) { upViaKeyCommand(sender); });
    registerAction(QStringLiteral("downViaKeyCommand"), [this](QObject *sender) { downViaKeyCommand(sender); });
    registerAction(QStringLiteral("add"), [this](QObject *sender) { add(sender); });
}

DXSavedScrapsController::~DXSavedScrapsController() = default;

// Works only while a shared pointer owns the screen, so it must not be called from the
// constructor.
std::shared_ptr<DXSavedScrapsController> DXSavedScrapsController::self()
{
    return std::static_pointer_cast<DXSavedScrapsController>(shared_from_this());
}

// The table itself is the screen's root view, and tableView() relies on that when it casts the
// view without a check.
void DXSavedScrapsController::loadView()
{
    auto *table = new ui::TableView(ui::TableView::Style::Plain);
    setView(table);
    table->setDataSource(std::weak_ptr<ui::TableDataSource>(self()));
    table->setDelegate(std::weak_ptr<ui::TableDelegate>(self()));
}

ui::TableView *DXSavedScrapsController::tableView()
{
    return static_cast<ui::TableView *>(view());
}

// Does nothing before the view is loaded, so a change of the notes does not force the table into
// being.
void DXSavedScrapsController::reloadTable()
{
    if (isViewLoaded())
        tableView()->reloadData();
}

void DXSavedScrapsController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    navigationItem().setRightBarButtonItem(editButtonItem());
    ui::BarButtonItem addButton(ui::BarButtonItem::SystemItem::Add);
    addButton.setTargetAction(this, QStringLiteral("add"));
    // The flexible space takes up the free width and pushes the Add button to the far end of the
    // toolbar.
    setToolbarItems({ui::BarButtonItem(ui::BarButtonItem::SystemItem::FlexibleSpace), addButton});
    // The gesture handler holds the screen weakly, because the view it is attached to belongs to
    // the screen; a strong pointer would keep both alive.
    const std::weak_ptr<DXSavedScrapsController> weak = self();
    auto *edgePan = new ui::EdgePanGesture([weak](ui::GestureRecognizer &gesture) {
        if (const auto me = weak.lock())
            me->groupsViewViaGesture(gesture);
    });
    edgePan->attach(view());
}

void DXSavedScrapsController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    if (ui::NavigationController *navigation = navigationController()) {
        navigation->setToolbarHidden(false);
        // A swipe from the left edge leads to the groups, not back to the compose screen.
        navigation->setInteractivePopEnabled(false);
    }
    // The notes may have changed while the list was hidden, so the rows are renewed before any
    // selection is restored.
    reloadTable();
    if (DeviceIsPad()) {
        restoreSelectionIfNecessary();
    } else if (const auto selected = tableView()->indexPathForSelectedRow()) {
        // On phones a row is only a way back to the note, so the highlight left by the last tap is
        // cleared.
        tableView()->deselectRow(*selected, false);
    }
    const std::weak_ptr<DXSavedScrapsController> weak = self();
    // Taking the keyboard focus waits for the next turn of the main queue, after the current
    // appearance call has returned.
    platform::DispatchQueue::main().async([weak] {
        if (const auto me = weak.lock())
            me->becomeFirstResponder();
    });
}

void DXSavedScrapsController::viewWillDisappear(bool animated)
{
    // The navigation controller is shared with other screens, so the swipe turned off in
    // viewWillAppear is turned on again here.
    if (ui::NavigationController *navigation = navigationController())
        navigation->setInteractivePopEnabled(true);
    ui::ViewController::viewWillDisappear(animated);
}

// Finds the compose screen in the second pane of the split view and keeps it. Without a split view
// or a second pane the result is null, and the next call looks again. The compose screen gets only
// a weak pointer back, so the two do not keep each other alive.
std::shared_ptr<ComposeViewController> DXSavedScrapsController::composeViewController()
{
    if (m_compose)
        return m_compose;
    const auto appDelegate = qsiphoneAppDelegate::shared();
    const auto split = appDelegate ? appDelegate->splitViewController() : nullptr;
    const auto panes = split ? split->viewControllers() : QList<std::shared_ptr<ui::ViewController>>();
    if (panes.size() < 2)
        return nullptr;
    m_compose = std::dynamic_pointer_cast<ComposeViewController>(panes.at(1));
    if (m_compose)
        m_compose->setSavedScrapsViewController(self());
    return m_compose;
}

// Tells the table which optional calls this screen answers. A newly added optional handler must be
// named here or in the overload below.
bool DXSavedScrapsController::implements(ui::TableDataSource::Call call) const
{
    return call == ui::TableDataSource::Call::CommitEditingStyle;
}

bool DXSavedScrapsController::implements(ui::TableDelegate::Call call) const
{
    return call == ui::TableDelegate::Call::WillSelectRow || call == ui::TableDelegate::Call::DidSelectRow
        || call == ui::TableDelegate::Call::EditingStyleForRow;
}

int DXSavedScrapsController::numberOfRows(ui::TableView &, int)
{
    return int(scraps().count());
}

// The row shows the text up to the first line break, so "Milk\nEggs" appears as "Milk", while the
// accessible name takes up to eight words of the whole text. Both branches set the font, because a
// reused cell still has that of its former note.
void DXSavedScrapsController::setContentOfCell(ui::TableViewCell &cell, const QString &text, const QString &date)
{
    QLabel *label = cell.textLabel();
    if (!text.isEmpty()) {
        label->setText(text.section(QLatin1Char('\n'), 0, 0));
        label->setFont(noteFont(false));
        cell.setAccessibleName(VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("Note %@, %@")),
            {VLQSStringExtensions::stringByLimitingToWordCount(text, 8), date}));
    } else {
        label->setText(QStringLiteral("\u2014Blank\u2014"));
        label->setFont(noteFont(true));
        cell.setAccessibleName(VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("Blank note, %@")), {date}));
    }
    if (QLabel *detail = cell.detailTextLabel())
        detail->setText(date);
}

ui::TableViewCell *DXSavedScrapsController::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    ui::TableViewCell *cell = table.dequeueReusableCell(kCellIdentifier);
    if (!cell)
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, kCellIdentifier);
    DXSaveScrapController &store = scraps();
    // A note that cannot be read gives an empty text and so appears as blank instead of stopping
    // the table.
    setContentOfCell(
        *cell, store.scrapAtIndex(path.row).value_or(QString()), store.scrapDateAtIndex(path.row).value_or(QString()));
    return cell;
}

void DXSavedScrapsController::selectStoreSelection()
{
    if (!isViewLoaded())
        return;
    reloadTable();
    DXSaveScrapController &store = scraps();
    // With no notes the upper bound below would be -1, under the lower bound of 0, which clamp
    // does not allow.
    if (store.count() == 0)
        return;
    // The store may hold a selection outside the list; with three notes, 7 selects row 2.
    m_selectedScrapIndexPath = ui::IndexPath {0, int(std::clamp<qint64>(store.selection(), 0, store.count() - 1))};
    tableView()->selectRow(m_selectedScrapIndexPath, false, ui::TableView::ScrollPosition::None);
}

void DXSavedScrapsController::restoreSelectionIfNecessary()
{
    selectStoreSelection();
    if (scraps().count() > 0) {
        // Only the first appearance loads the note into the compose pane. Later ones restore the
        // row alone and leave the pane as it is.
        if (!m_hasAppeared)
            if (const auto compose = composeViewController())
                compose->updateSelectedScrap();
    }
    m_hasAppeared = true;
}

std::optional<ui::IndexPath> DXSavedScrapsController::willSelectRow(ui::TableView &table, ui::IndexPath path)
{
    if (!DeviceIsPad())
        return path;
    // Saving writes into the store's current note, so it has to happen before didSelectRow changes
    // the selection. The table is not told to move rows, since a tap on one of them is being
    // handled.
    if (m_compose)
        m_compose->saveScrapUpdatingTable(false);
    // Renews the row being left, so that it shows the text just saved. The check skips a
    // remembered row that the table no longer has.
    if (m_selectedScrapIndexPath && m_selectedScrapIndexPath->row < table.numberOfRows(0))
        table.reloadRows({*m_selectedScrapIndexPath}, ui::TableView::RowAnimation::Automatic);
    return path;
}

// The store's selection changes at once, but the remembered row and the compose pane follow only
// when the cover is opaque. While the table is in editing mode, a tap selects nothing.
void DXSavedScrapsController::didSelectRow(ui::TableView &, ui::IndexPath path)
{
    if (isEditing())
        return;
    scraps().setSelection(path.row);
    if (!DeviceIsPad()) {
        if (ui::NavigationController *navigation = navigationController())
            navigation->pop(true);
        return;
    }
    // The note is already in the pane, so neither the fade nor a reload is needed.
    if (m_selectedScrapIndexPath == path)
        return;
    const std::weak_ptr<DXSavedScrapsController> weak = self();
    coverComposeView([weak, path] {
        const auto me = weak.lock();
        if (!me)
            return;
        me->m_selectedScrapIndexPath = path;
        if (const auto compose = me->composeViewController())
            compose->updateSelectedScrap();
    });
}

void DXSavedScrapsController::add(QObject *)
{
    const bool pad = DeviceIsPad();
    // The open text is saved before the blank note goes in. Afterwards index 0 would name the
    // blank note, and a save with selection 0 would write into it.
    if (pad)
        if (const auto compose = composeViewController())
            compose->saveScrapUpdatingTable(false);
    DXSaveScrapController &store = scraps();
    store.addScrap();
    reloadTable();
    // addScrap leaves the selection's number alone, so the new note has to be chosen explicitly.
    // On phones this comes before the pop, so the compose screen returns to the new note.
    store.setSelection(0);
    if (!pad) {
        if (ui::NavigationController *navigation = navigationController())
            navigation->pop(true);
        return;
    }
    const ui::IndexPath top {0, 0};
    tableView()->selectRow(top, true, ui::TableView::ScrollPosition::Top);
    m_selectedScrapIndexPath = top;
    const std::weak_ptr<DXSavedScrapsController> weak = self();
    coverComposeView(
        [weak] {
            if (const auto me = weak.lock())
                if (const auto compose = me->composeViewController())
                    compose->updateSelectedScrap();
        },
        [weak](bool finished) {
            // Editing starts only after the cover is gone, and not when a fade was cut short.
            const auto me = weak.lock();
            if (!me || !finished)
                return;
            if (const auto compose = me->composeViewController())
                compose->setEditing(true, true);
        });
}

void DXSavedScrapsController::commitEditingStyle(ui::TableView &table, ui::TableEditingStyle style, ui::IndexPath path)
{
    if (style != ui::TableEditingStyle::Delete)
        return;
    DXSaveScrapController &store = scraps();
    // The store changes first, because the table asks for the row count during deleteRows and
    // expects one row fewer.
    store.removeScrapAtIndex(path.row);
    if (store.count() > 0) {
        table.deleteRows({path}, ui::TableView::RowAnimation::Fade);
    } else {
        // There is always one note: the row stays and shows the new blank one.
        store.addScrap();
        table.reloadData();
    }
    if (!DeviceIsPad())
        return;
    // removeScrapAtIndex may have shifted the selection: with row 2 selected and row 0 deleted,
    // the same note is now in row 1.
    m_selectedScrapIndexPath = ui::IndexPath {0, int(std::clamp<qint64>(store.selection(), 0, store.count() - 1))};
    // Read before the fade, since the mode can change while it runs. In editing mode no row is
    // selected here; setEditing does that when the mode ends.
    const bool wasEditing = isEditing();
    const std::weak_ptr<DXSavedScrapsController> weak = self();
    coverComposeView([weak, wasEditing] {
        const auto me = weak.lock();
        if (!me)
            return;
        if (const auto compose = me->composeViewController())
            compose->updateSelectedScrap();
        if (!wasEditing)
            me->tableView()->selectRow(me->m_selectedScrapIndexPath, true, ui::TableView::ScrollPosition::None);
        platform::DispatchQueue::main().async([weak] {
            if (const auto list = weak.lock())
                list->becomeFirstResponder();
        });
    });
}

// Mirrors in the table what the store does on a change, namely moving the note to the front. With
// row 3 selected, that row moves to 0 and rows 0 to 2 slide down by one. The store must already
// hold the new text, because the date is read from its index 0.
void DXSavedScrapsController::updateTableWithNewScrapContent(const QString &text)
{
    if (!isViewLoaded() || !m_selectedScrapIndexPath)
        return;
    ui::TableView *table = tableView();
    if (m_selectedScrapIndexPath->row != 0) {
        table->moveRow(*m_selectedScrapIndexPath, {0, 0});
        m_selectedScrapIndexPath = ui::IndexPath {0, 0};
    }
    // The cell can be null when row 0 is scrolled out of sight; the row is then filled from the
    // store when it next appears.
    if (ui::TableViewCell *cell = table->cellForRow({0, 0}))
        setContentOfCell(*cell, text, scraps().scrapDateAtIndex(0).value_or(QString()));
}

void DXSavedScrapsController::setEditing(bool editing, bool animated)
{
    ui::ViewController::setEditing(editing, animated);
    tableView()->setEditing(editing, true);
    // Brings the highlight of the open note back on tablets when editing mode ends.
    if (!editing && DeviceIsPad() && scraps().count() > 0 && m_selectedScrapIndexPath)
        tableView()->selectRow(m_selectedScrapIndexPath, false, ui::TableView::ScrollPosition::None);
}

// Makes a transparent white widget without a parent, which the caller must place and delete. The
// result is null when there is no compose pane.
QWidget *DXSavedScrapsController::whiteViewCoveringComposeView(QWidget **composeView)
{
    const auto compose = composeViewController();
    if (!compose)
        return nullptr;
    QWidget *root = compose->view();
    const int barHeight = compose->toolbar() ? compose->toolbar()->height() : 0;
    auto *cover = new QWidget;
    // The toolbar stays visible above the cover: in a pane of 700 by 900 with a bar of 44, the
    // cover starts at y 44 and is 856 high.
    cover->setGeometry(0, barHeight, root->width(), std::max(0, root->height() - barHeight));
    cover->setAutoFillBackground(true);
    QPalette palette = cover->palette();
    palette.setColor(QPalette::Window, Qt::white);
    cover->setPalette(palette);
    ui::setAlpha(*cover, 0);
    if (composeView)
        *composeView = root;
    return cover;
}

// Fades the cover in, runs covered, fades it out, deletes it and then runs uncovered with the
// outcome. Without a pane to cover, both callbacks run at once and uncovered gets true.
void DXSavedScrapsController::coverComposeView(
    std::function<void()> covered, std::function<void(bool finished)> uncovered)
{
    QWidget *composeView = nullptr;
    QWidget *cover = whiteViewCoveringComposeView(&composeView);
    if (!cover) {
        covered();
        if (uncovered)
            uncovered(true);
        return;
    }
    cover->setParent(composeView);
    cover->show();
    cover->raise();
    // The compose view is the cover's parent and deletes it when it goes away itself. The guarded
    // pointer then turns null, and the later steps leave the cover alone.
    const QPointer<QWidget> guard(cover);
    ui::Animations::animate(
        kCoverSeconds, 0, ui::Animations::Option::CurveEaseIn,
        [guard] {
            if (guard)
                ui::setAlpha(*guard, 1);
        },
        [guard, covered = std::move(covered), uncovered = std::move(uncovered)](bool finished) {
            // Runs even when the fade-in was interrupted, because callers change the remembered
            // row and load the note here; skipping it would leave the pane on the old note.
            covered();
            if (!finished) {
                delete guard.data();
                if (uncovered)
                    uncovered(false);
                return;
            }
            ui::Animations::animate(
                kCoverSeconds, 0, ui::Animations::Option::CurveEaseOut,
                [guard] {
                    if (guard)
                        ui::setAlpha(*guard, 0);
                },
                [guard, uncovered](bool done) {
                    delete guard.data();
                    if (uncovered)
                        uncovered(done);
                });
        });
}

// Tablets ask the top navigation controller above this screen, or the application's own when there
// is none, to show the groups. Phones return to the root of the navigation stack.
void DXSavedScrapsController::goToGroups()
{
    if (DeviceIsPad()) {
        const auto appDelegate = qsiphoneAppDelegate::shared();
        DXTopNavigationController *top = DXTopNavigationController::forController(this);
        if (!top && appDelegate)
            top = appDelegate->navigationController().get();
        if (top)
            top->showSnippets(this);
        return;
    }
    // Stored before the pop, so the defaults name the group view as the start location from now
    // on.
    platform::UserDefaults::standardUserDefaults().setObject(
        QStringLiteral("GroupView"), QStringLiteral("startLocation"));
    if (ui::NavigationController *navigation = navigationController())
        navigation->popToRoot(true);
}

void DXSavedScrapsController::addViaKeyCommand(QObject *sender)
{
    // An open sheet or alert blocks the command, whereas a mere popover is closed without
    // animation and the command goes on. The other key commands for adding, toggling, editing and
    // moving follow the same rule.
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty())
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    add(sender);
}

void DXSavedScrapsController::toggleViaKeyCommand(QObject *)
{
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty())
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    goToGroups();
}

// Moves from the list into the text on tablets: the selected note begins editing. With no row
// selected nothing happens.
void DXSavedScrapsController::doneViaKeyCommand(QObject *)
{
    if (!DeviceIsPad() || !VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty()
        || !m_selectedScrapIndexPath)
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    if (const auto compose = composeViewController())
        compose->setEditing(true, true);
}

void DXSavedScrapsController::escapeViaKeyCommand(QObject *)
{
    if (DeviceIsPad())
        return;
    // One press does one thing: the first closes what is open, and the next leaves the screen.
    if (!VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet().isEmpty())
        VLPopoverAndSheetManager::dismissPopoverOrSheet(true);
    else if (ui::NavigationController *navigation = navigationController())
        navigation->pop(true);
}

// Does more than answer: when the move is allowed it also closes an open popover, so it should be
// called only when a move is to follow.
bool DXSavedScrapsController::canMoveSelection()
{
    if (!DeviceIsPad() || tableView()->isEditing()
        || !VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty() || scraps().count() == 0)
        return false;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    return true;
}

// Selecting a row from code goes through the same two delegate methods as a tap, in the same
// order. The text is therefore saved before the store's selection changes, and the pane is loaded
// afterwards.
void DXSavedScrapsController::moveSelectionTo(int row)
{
    ui::TableView *table = tableView();
    const ui::IndexPath target {0, row};
    willSelectRow(*table, target);
    table->selectRow(target, true, ui::TableView::ScrollPosition::None);
    table->scrollToRow(target, ui::TableView::ScrollPosition::None, true);
    didSelectRow(*table, target);
}

void DXSavedScrapsController::upViaKeyCommand(QObject *)
{
    if (!canMoveSelection())
        return;
    // With nothing selected the count stands in as the start, so Up selects the last note: of four
    // notes, row 3. From row 0 it does not move.
    const int start = m_selectedScrapIndexPath ? m_selectedScrapIndexPath->row : int(scraps().count());
    if (start > 0)
        moveSelectionTo(start - 1);
}

void DXSavedScrapsController::downViaKeyCommand(QObject *)
{
    if (!canMoveSelection())
        return;
    const int count = int(scraps().count());
    // With nothing selected Down selects the first note, the only one included.
    if (!m_selectedScrapIndexPath) {
        moveSelectionTo(0);
        return;
    }
    const int start = m_selectedScrapIndexPath->row;
    // Stops at the last note without wrapping: with four notes, row 2 leads to 3, and row 3 stays.
    if (start < count - 1)
        moveSelectionTo(start + 1);
}

void DXSavedScrapsController::groupsViewViaGesture(ui::GestureRecognizer &gesture)
{
    // Only the finished gesture counts, so the screen does not change while the finger is still
    // moving.
    if (gesture.state() != ui::GestureState::Ended)
        return;
    QWidget *root = view();
    // The drag must cover half the width, but never more than 200: a width of 320 needs 160, and
    // one of 768 needs 200. Shorter drags do nothing.
    if (gesture.translation(root).x() >= std::min(root->width() / 2.0, 200.0))
        goToGroups();
}
