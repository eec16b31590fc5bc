/*
 * Filters a folded copy of the snippet library against the typed text and shows the matches as
 * table sections. A store read builds the copy and hands it to the main queue, where it replaces
 * the old one and is filtered if a search text exists. Typing filters the installed copy directly.
 * The groups, the unfiltered lists and the filtered lists share one index, the table section, so a
 * group without a match keeps an empty list. Store changes are followed until the controller
 * disappears, and each appearance reads the library anew.
 */
#include "qstouch/Classes/Snippets/VLQSSnippetSearchTableViewController.h"

#include "qstouch/Classes/Snippets/VLQSSnippetSearchCell.h"
#include "qstouch/Classes/Snippets/VLQSSnippetSearchDelegate.h"

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetPredicate.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Text/TextFunctions.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/views/Label.h"
#include "Platform/UI/views/SearchBar.h"

VLQSSnippetSearchTableViewController::~VLQSSnippetSearchTableViewController()
{
    stopObserving();
}

std::shared_ptr<VLQSSnippetSearchTableViewController> VLQSSnippetSearchTableViewController::self()
{
    // Needs a shared_ptr that owns the controller, so it must not be called from the constructor
    // or destructor.
    return std::static_pointer_cast<VLQSSnippetSearchTableViewController>(shared_from_this());
}

ui::TableView *VLQSSnippetSearchTableViewController::tableView()
{
    // Has loadView create the table if that has not happened yet, so m_tableView is set before it
    // is returned.
    view();
    return m_tableView;
}

void VLQSSnippetSearchTableViewController::loadView()
{
    m_tableView = new ui::TableView(ui::TableView::Style::Plain);
    const auto me = self();
    m_tableView->setDataSource(std::weak_ptr<ui::TableDataSource>(me));
    m_tableView->setDelegate(std::weak_ptr<ui::TableDelegate>(me));
    setView(m_tableView);
    observe();
}

void VLQSSnippetSearchTableViewController::observe()
{
    // loadView and viewWillAppear both come here; without this test the second call would register
    // again and lose the first token.
    if (m_observer)
        return;
    // A weak pointer, so that the registration does not keep the controller alive.
    const std::weak_ptr<VLQSSnippetSearchTableViewController> weak = self();
    m_observer = platform::NotificationCenter::defaultCenter().addObserver(
        VLQSSnippetsUpdatedNotification, [weak](const platform::Notification &) {
            if (const auto me = weak.lock())
                me->refreshSnippetsNotification();
        });
}

void VLQSSnippetSearchTableViewController::stopObserving()
{
    // The exchange empties m_observer as it hands the token over, so a second call, such as the
    // destructor's after viewDidDisappear, does nothing.
    if (m_observer)
        platform::NotificationCenter::defaultCenter().removeObserver(*std::exchange(m_observer, std::nullopt));
}

void VLQSSnippetSearchTableViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    observe();
    // Catches up with store changes made while nothing was observed.
    buildSnippetsForGroupUUIDs(false);
}

void VLQSSnippetSearchTableViewController::viewDidDisappear(bool animated)
{
    ui::ViewController::viewDidDisappear(animated);
    stopObserving();
}

// The snapshot.

void VLQSSnippetSearchTableViewController::buildSnippetsForGroupUUIDs(bool filterAgain)
{
    const auto store = VLQSSnippetsController::snippetsController();
    const auto me = self();
    // Every install filters again while a search text exists, so the flag changes nothing here.
    Q_UNUSED(filterAgain);
    // The blocks hold strong pointers, so the controller outlives the read and can take the result
    // on the main queue.
    store->readAsync([store, me] {
        using Field = VLQSSnippetPredicate::Field;
        const VLQSSnippetsController::GroupList groups = store->snippetGroups();
        QList<EntryList> arrays;
        arrays.reserve(groups.size());
        for (const auto &group : groups) {
            VLQSSnippetGroup::SnippetList snippets = group->snippets();
            if (group->UIDString() == kVLQSSuggestedSnippetsGroupUID)
                snippets = VLQSSnippetGroup::filterPendingSuggestionsFrom(snippets);
            EntryList entries;
            entries.reserve(snippets.size());
            // The texts are read here, where no change runs, and folded once for every later keystroke.
            for (const auto &snippet : std::as_const(snippets)) {
                Entry entry;
                entry.snippet = snippet;
                entry.abbreviation = snippet->abbreviation();
                entry.text
                    = VLQSSnippetPredicate::fieldValue(Field::PlainSnippetReplacementWithSimplifications, *snippet);
                entry.foldedAbbreviation = platform::TextFunctions::foldedForSearch(
                    VLQSSnippetPredicate::fieldValue(Field::Abbreviation, *snippet));
                entry.foldedText = platform::TextFunctions::foldedForSearch(entry.text);
                entry.foldedLabel = platform::TextFunctions::foldedForSearch(
                    VLQSSnippetPredicate::fieldValue(Field::Label, *snippet));
                entries.append(std::move(entry));
            }
            // Appended even when empty: groups of 2, 0 and 5 snippets give three lists, and index
            // 2 still means the third group.
            arrays.append(std::move(entries));
        }
        platform::DispatchQueue::main().async([me, arrays = std::move(arrays), groups] {
            // Lists and groups change in the same main queue block as the filtering below, so no
            // other main queue work sees new groups beside old matches.
            me->m_arraysOfSnippetsByGroup = arrays;
            me->m_groups = groups;
            me->m_haveSnapshot = true;
            ++me->m_snapshotsInstalled;
            // Filtered again whenever a search text exists, so that the three lists always pair by index.
            if (me->m_searchString)
                me->reloadTableWithSearchString(*me->m_searchString);
        });
    });
}

// Looks for the folded text as a substring of three folded fields. With 1, 0 and 3 matches in
// three groups, m_filtered holds lists of those sizes and the table has three sections. Replacing
// m_filtered invalidates pointers got from entryAt.
void VLQSSnippetSearchTableViewController::reloadTableWithSearchString(const QString &text)
{
    const QString folded = platform::TextFunctions::foldedForSearch(text);
    QList<EntryList> filtered;
    filtered.reserve(m_arraysOfSnippetsByGroup.size());
    for (const EntryList &entries : std::as_const(m_arraysOfSnippetsByGroup)) {
        EntryList matching;
        // An empty text matches nothing.
        if (!folded.isEmpty()) {
            for (const Entry &entry : entries) {
                if (entry.foldedAbbreviation.contains(folded) || entry.foldedText.contains(folded)
                    || entry.foldedLabel.contains(folded))
                    matching.append(entry);
            }
        }
        filtered.append(std::move(matching));
    }
    m_filtered = std::move(filtered);
    ui::TableView *table = tableView();
    table->reloadData();
    // The snippet chosen before a store change is chosen again where it now stands.
    if (!m_selectedSnippet)
        return;
    for (int section = 0; section < m_filtered->size(); ++section) {
        const EntryList &entries = m_filtered->at(section);
        for (int row = 0; row < entries.size(); ++row) {
            // Compared by pointer, so a snippet that the store now holds as a new object, or one
            // that no longer matches, is not selected again.
            if (entries.at(row).snippet == m_selectedSnippet) {
                table->selectRow(ui::IndexPath {section, row}, true, ui::TableView::ScrollPosition::Middle);
                return;
            }
        }
    }
}

void VLQSSnippetSearchTableViewController::refreshSnippetsNotification()
{
    if (!m_searchString) {
        buildSnippetsForGroupUUIDs(false);
        return;
    }
    // The selection is read before the rebuild, as its index path has a meaning only in the
    // present m_filtered. m_tableView is used directly so that a notification does not load the
    // view.
    const std::optional<ui::IndexPath> selected = m_tableView ? m_tableView->indexPathForSelectedRow() : std::nullopt;
    const Entry *entry = selected ? entryAt(*selected) : nullptr;
    m_selectedSnippet = entry ? entry->snippet : nullptr;
    buildSnippetsForGroupUUIDs(true);
}

void VLQSSnippetSearchTableViewController::updateSearchResults(ui::SearchController &controller)
{
    const QString text = controller.searchBar() ? controller.searchBar()->text() : QString();
    // Stored before the test below, so a text typed before the first snapshot is picked up when
    // that snapshot is installed. A missing search bar counts as an empty text: the sections exist
    // but hold no rows.
    m_searchString = text;
    if (!m_haveSnapshot) {
        buildSnippetsForGroupUUIDs(true);
        return;
    }
    reloadTableWithSearchString(text);
}

void VLQSSnippetSearchTableViewController::deselectCells()
{
    if (const auto selected = tableView()->indexPathForSelectedRow())
        tableView()->deselectRow(*selected, true);
}

// The table.

const VLQSSnippetSearchTableViewController::Entry *VLQSSnippetSearchTableViewController::entryAt(
    ui::IndexPath path) const
{
    // The pointer returned goes into m_filtered and is valid until the next filtering. A path
    // outside the lists, or one asked for before any search text, gives null.
    if (!m_filtered || path.section < 0 || path.section >= m_filtered->size())
        return nullptr;
    const EntryList &entries = m_filtered->at(path.section);
    return path.row >= 0 && path.row < entries.size() ? &entries.at(path.row) : nullptr;
}

bool VLQSSnippetSearchTableViewController::implements(ui::TableDataSource::Call call) const
{
    return call == ui::TableDataSource::Call::NumberOfSections || call == ui::TableDataSource::Call::TitleForHeader;
}

int VLQSSnippetSearchTableViewController::numberOfSections(ui::TableView &)
{
    return m_filtered ? int(m_filtered->size()) : 0;
}

int VLQSSnippetSearchTableViewController::numberOfRows(ui::TableView &, int section)
{
    return m_filtered && section >= 0 && section < m_filtered->size() ? int(m_filtered->at(section).size()) : 0;
}

QString VLQSSnippetSearchTableViewController::titleForHeader(ui::TableView &, int section)
{
    if (!m_filtered || section < 0 || section >= m_filtered->size() || m_filtered->at(section).isEmpty()
        || section >= m_groups.size())
        return QString();
    return m_groups.at(section)->name();
}

ui::TableViewCell *VLQSSnippetSearchTableViewController::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    auto *cell
        = qobject_cast<VLQSSnippetSearchCell *>(table.dequeueReusableCell(kVLQSSnippetSearchCellReuseIdentifier));
    if (!cell)
        cell = new VLQSSnippetSearchCell;
    const Entry *entry = entryAt(path);
    cell->abbreviationLabel()->setText(entry ? entry->abbreviation : QString());
    cell->snippetLabel()->setText(entry ? entry->text : QString());
    // Label heights come from the texts' size hints, so the layout is redone after the texts are
    // set, also in a reused cell.
    cell->layoutSubviews();
    return cell;
}

bool VLQSSnippetSearchTableViewController::implements(ui::TableDelegate::Call call) const
{
    return call == ui::TableDelegate::Call::DidSelectRow;
}

void VLQSSnippetSearchTableViewController::didSelectRow(ui::TableView &, ui::IndexPath path)
{
    const Entry *entry = entryAt(path);
    if (!entry || path.section >= m_groups.size())
        return;
    if (const auto delegate = m_delegate.lock())
        delegate->selectedSnippetFromGroup(entry->snippet, m_groups.at(path.section));
}
