/*
 * Lists the snippets whose abbreviations collide with a given one, by group, and lets the user
 * delete them or clear their abbreviations. Data flows in two steps that belong together:
 * updateState empties the table and fetches the conflict information, then buildTable turns that
 * information into rows. Changes run on the store's exclusive queue and come back to the main
 * queue, where the state is fetched again before the completion refreshes or closes the screen.
 * Once nothing collides any more, the viewer is finished for good and does not fetch again.
 */
#include "qstouch/Classes/Snippets/VLQSSnippetConflictViewer.h"

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Snippets/VLQSSnippetConflictCell.h"
#include "qstouch/Classes/Snippets/VLQSSnippetConflictInfoProviderDelegate.h"
#include "qstouch/Classes/Snippets/VLQSSnippetConflictTableRow.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSStringExtensions.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/Label.h"

#include <QHash>

#include <algorithm>

namespace {

// The action sheet is shown and reported as dismissed under this identifier, so both sides must
// use the same one.
const QString kConfAction = QStringLiteral("conf_action");

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

QString localized(const QString &key)
{
    return VLQSLocalizedString(key);
}

QString format(const QString &key, const QStringList &values)
{
    return VLQSFillFormatSlots(localized(key), values);
}

} // namespace

VLQSSnippetConflictViewer::VLQSSnippetConflictViewer(
    std::shared_ptr<VLQSSnippet> snippet, std::weak_ptr<VLQSSnippetConflictInfoProviderDelegate> provider)
    : KRUStaticTableViewController(ui::TableView::Style::Grouped)
    , m_baseSnippet(std::move(snippet))
{
    // A snippet takes precedence: when one is given, the provider is not stored.
    if (m_baseSnippet) {
        const auto library = store();
        const bool warned
            = library->read([&] { return library->qsSnippetAbbreviationError(m_baseSnippet); }).has_value();
        if (!warned) {
            QS_ASSERTION_FAILURE(QStringLiteral("No reason to display conflict viewer for snippet with no conflict: %1")
                                     .arg(m_baseSnippet->description()));
        }
    } else {
        m_infoProviderDelegate = std::move(provider);
    }
}

// Works only once a shared pointer owns the viewer, so it cannot be used in the constructor.
std::shared_ptr<VLQSSnippetConflictViewer> VLQSSnippetConflictViewer::self()
{
    return std::static_pointer_cast<VLQSSnippetConflictViewer>(shared_from_this());
}

// Leaves the table empty, so a caller that wants rows has to call buildTable afterwards.
void VLQSSnippetConflictViewer::updateState()
{
    if (m_allResolved)
        return;
    // buildTable only appends; without this a refresh would list the groups twice.
    sectionsArray().clear();
    std::optional<QVariantMap> info;
    if (m_baseSnippet) {
        const auto library = store();
        info = library->read([&] { return library->qsSnippetAbbreviationError(m_baseSnippet); });
    } else if (const auto provider = m_infoProviderDelegate.lock()) {
        // A provider that is gone leaves the information empty, which counts as resolved just like
        // a provider that reports nothing.
        info = provider->getUpdatedConflictInfo();
    }
    m_conflictInfo = info;
    if (!info) {
        m_allResolved = true;
        setTitle(QString());
        return;
    }
    determineDupVsConflict();
    setTitle(localized(m_duplicatesOnly ? QStringLiteral("Duplicates") : QStringLiteral("Conflicts")));
}

// Goes by which keys are present, not by how long the lists are. With both keys the title is
// Conflicts; Duplicates needs that key alone.
void VLQSSnippetConflictViewer::determineDupVsConflict()
{
    m_duplicatesOnly = m_conflictInfo && !m_conflictInfo->contains(QStringLiteral("conflicts"))
        && m_conflictInfo->contains(QStringLiteral("duplicates"));
}

// Works in two phases: the snippets are copied into plain entries while the store is being read,
// and the rows are made from those copies after the read has ended.
void VLQSSnippetConflictViewer::buildTable()
{
    if (!m_conflictInfo)
        return;
    struct Entry
    {
        QString groupName;
        QList<Listed> conflicts;
        QList<Listed> duplicates;
    };
    // The hash has no order of its own, so this list remembers the order in which groups first
    // turn up. With conflicts a in G1 and b in G2 and duplicate c in G1, the sections are G1 with
    // a and c, then G2 with b.
    QStringList order;
    QHash<QString, Entry> entries;
    const QVariantMap info = *m_conflictInfo;
    const auto library = store();
    library->read([&] {
        const auto file = [&](const QString &listKey, const QString &kind) {
            for (const QVariant &value : info.value(listKey).toList()) {
                const QString uid = value.toString();
                const auto snippet = library->snippetByUUID(uid);
                // One gone or orphaned meanwhile is left out; the entries after it are still listed.
                if (!snippet) {
                    VLQSLog(QStringLiteral("No %1 snippet %2 found with info: %3")
                                .arg(kind, uid, VLQSBoundedDescription(info)));
                    continue;
                }
                const auto group = snippet->group();
                if (!group) {
                    VLQSLog(QStringLiteral("No group found for %1 snippet %2 with info: %3")
                                .arg(kind, uid, VLQSBoundedDescription(info)));
                    continue;
                }
                const QString groupUID = group->UIDString();
                if (!entries.contains(groupUID)) {
                    order.append(groupUID);
                    entries.insert(groupUID, Entry {group->name(), {}, {}});
                }
                // The reference is taken after the insertion above, since inserting into the hash
                // can invalidate references to its entries.
                Entry &entry = entries[groupUID];
                (listKey == QStringLiteral("conflicts") ? entry.conflicts : entry.duplicates)
                    .append(Listed::of(snippet));
            }
        };
        // Conflicts are filed first, so groups that contain one come before groups with duplicates
        // alone.
        file(QStringLiteral("conflicts"), QStringLiteral("conflict"));
        file(QStringLiteral("duplicates"), QStringLiteral("duplicate"));
        return 0;
    });
    // The rows are owned by this viewer and keep their blocks, so the blocks must not own the
    // viewer in turn.
    const std::weak_ptr<VLQSSnippetConflictViewer> weak = self();
    for (const QString &groupUID : std::as_const(order)) {
        // The lookup returns a copy, which the const reference keeps alive for this pass of the
        // loop.
        const Entry &entry = entries.value(groupUID);
        addSectionWithTitle(format(QStringLiteral("In: %@"), {entry.groupName}));
        const auto add = [&](const Listed &listed, bool conflict) {
            const QString uid = listed.uid;
            auto row = std::make_shared<VLQSSnippetConflictTableRow>(
                listed, conflict,
                [weak, uid, conflict] {
                    if (const auto viewer = weak.lock())
                        viewer->displayDetailFor(uid, conflict);
                },
                *this);
            row->cell()->setAccessibleName(accessibilityStringForSnippet(listed, conflict));
            addRow(row);
        };
        for (const Listed &listed : entry.conflicts)
            add(listed, true);
        for (const Listed &listed : entry.duplicates)
            add(listed, false);
    }
}

// Content is cut to eight words to keep the spoken text short. A conflict with abbreviation "ttyl"
// and no content reads, before translation, "Conflicting snippet abbreviation ttyl, no content".
QString VLQSSnippetConflictViewer::accessibilityStringForSnippet(const Listed &snippet, bool conflict)
{
    const QString abbreviation = snippet.abbreviation.isEmpty()
        ? localized(QStringLiteral("no abbreviation"))
        : format(QStringLiteral("abbreviation %@"), {snippet.abbreviation});
    const QString content = snippet.content.isEmpty()
        ? localized(QStringLiteral("no content"))
        : format(QStringLiteral("content %@"), {VLQSStringExtensions::stringByLimitingToWordCount(snippet.content, 8)});
    return format(conflict ? QStringLiteral("Conflicting snippet %@, %@") : QStringLiteral("Duplicate snippet %@, %@"),
        {abbreviation, content});
}

// Lifecycle.

void VLQSSnippetConflictViewer::viewDidLoad()
{
    KRUStaticTableViewController::viewDidLoad();
    updateState();
    buildTable();
}

void VLQSSnippetConflictViewer::viewWillAppear(bool animated)
{
    // Empty sections mean that the rows were not built yet or that updateState cleared them since.
    // A resolved viewer also gets here, but both calls then leave it empty.
    if (sectionsArray().isEmpty()) {
        updateState();
        buildTable();
    }
    KRUStaticTableViewController::viewWillAppear(animated);
}

// The size may be asked for before the view has loaded, so the table is built here if need be;
// that is why a const method casts its constness away.
QSize VLQSSnippetConflictViewer::preferredContentSize() const
{
    if (m_allResolved)
        return {320, 100};
    auto *viewer = const_cast<VLQSSnippetConflictViewer *>(this);
    if (sectionsArray().isEmpty()) {
        viewer->updateState();
        viewer->buildTable();
        // The fetch just made may have found nothing left to resolve.
        if (m_allResolved)
            return {320, 100};
    }
    const QSize size = KRUStaticTableViewController::preferredContentSize();
    // A table 180 high is reported as 240, one 400 high as 400.
    return {size.width(), std::max(size.height(), 240)};
}

// Resolution.

void VLQSSnippetConflictViewer::displayDetailFor(const QString &snippetUID, bool conflict)
{
    // Holds copies taken during the read, so the sheet can be built without touching the snippet
    // outside it.
    struct Found
    {
        bool exists = false;
        bool editable = false;
        QString abbreviation;
        QString groupName;
    };
    const auto library = store();
    const Found found = library->read([&] {
        Found result;
        if (const auto snippet = library->snippetByUUID(snippetUID)) {
            const auto group = snippet->group();
            // The values follow the order of the fields in Found. A snippet without a group still
            // gets a sheet, with a placeholder for the group name.
            result = {true, snippet->canDelete(), snippet->abbreviation(),
                group ? group->name() : localized(QStringLiteral("(unknown)"))};
        }
        return result;
    });
    if (!found.exists) {
        VLQSLog(QStringLiteral("Conflict detail snippet no longer accessible."));
        return;
    }
    // The group may have become read-only since the row was built.
    if (!found.editable) {
        VLQSLog(QStringLiteral("Shouldn't be displaying conflict detail for non-writable snippet."));
        return;
    }
    const QString message = format(conflict ? QStringLiteral("Resolve conflict with snippet '%@' in '%@'")
                                            : QStringLiteral("Resolve duplication with snippet '%@' in '%@'"),
        {found.abbreviation, found.groupName});
    auto sheet = ui::AlertController::make(
        localized(conflict ? QStringLiteral("Resolve Conflict") : QStringLiteral("Resolve Duplicate")), message,
        ui::AlertController::Style::ActionSheet);
    const std::weak_ptr<VLQSSnippetConflictViewer> weak = self();
    sheet->addAction({localized(QStringLiteral("Cancel")), ui::AlertController::ActionStyle::Cancel,
        [](const ui::AlertController::Action &) {
            VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(kConfAction);
        }});
    // Both resolutions act on the snippet the sheet was opened for, then refresh.
    const auto resolution = [weak](bool deleting) {
        return [weak, deleting](const ui::AlertController::Action &) {
            VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(kConfAction);
            const auto viewer = weak.lock();
            if (!viewer)
                return;
            // The UID is read from the viewer when the button is tapped, not captured when the
            // sheet is made, so it has to be set before the sheet is shown.
            if (viewer->m_resolutionSnippetUID.isEmpty()) {
                QS_ASSERTION_FAILURE(deleting ? QStringLiteral("No snippet to resolve")
                                              : QStringLiteral("No snippet to clear abbreviation of"));
                return;
            }
            // The viewer may be closed while the change waits in the queue, so the completion
            // takes a weak pointer as well.
            viewer->change(viewer->m_resolutionSnippetUID, deleting, [weak, deleting](bool changed) {
                if (const auto viewer = weak.lock())
                    viewer->finishChange(
                        changed, deleting ? QStringLiteral("Error deleting!") : QStringLiteral("Error clearing!"));
            });
        };
    };
    sheet->addAction(
        {localized(QStringLiteral("Delete Snippet")), ui::AlertController::ActionStyle::Destructive, resolution(true)});
    sheet->addAction({localized(QStringLiteral("Clear Abbreviation")), ui::AlertController::ActionStyle::Destructive,
        resolution(false)});
    // Tablets show the sheet as a popover at the row.
    ui::TableView *table = tableView();
    // The row is found again by UID, because this method is not told its position. If no cell
    // matches, the sheet gets no anchor.
    for (int section = 0; section < table->numberOfSections(); ++section) {
        for (int row = 0; row < table->numberOfRows(section); ++row) {
            const auto *cell = qobject_cast<VLQSSnippetConflictCell *>(table->cellForRow({section, row}));
            if (cell && cell->snippetUID() == snippetUID)
                sheet->setPopoverAnchor(table->rectForRow({section, row}), table->viewport());
        }
    }
    // Kept after the sheet closes, since finishChange names this snippet in its log line.
    m_resolutionSnippetUID = snippetUID;
    VLPopoverAndSheetManager::showAlertController(sheet, kConfAction, shared_from_this());
}

// Expects updateState to have just run, as it does in change: the sections are empty and
// m_allResolved is current. A successful change that leaves nothing to resolve closes the popover;
// otherwise the table is filled and shown again.
void VLQSSnippetConflictViewer::finishChange(bool changed, const QString &failureTitle)
{
    if (changed && m_allResolved) {
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        return;
    }
    if (!m_allResolved)
        buildTable();
    tableView()->reloadData();
    if (!changed) {
        VLQSLog(QStringLiteral("Couldn't change conflict snippet: %1").arg(m_resolutionSnippetUID));
        // Replaces the title that updateState has just set. Swipe deletion passes an empty text
        // and keeps that title.
        if (!failureTitle.isEmpty())
            setTitle(localized(failureTitle));
    }
}

void VLQSSnippetConflictViewer::deleteConflictSnippet(const QString &snippetUID, Completion then)
{
    change(snippetUID, true, std::move(then));
}

void VLQSSnippetConflictViewer::clearSnippetAbbreviation(const QString &snippetUID, Completion then)
{
    change(snippetUID, false, std::move(then));
}

// Shared by the sheet and by swiping. The block holds the viewer weakly, so a change under way is
// still carried out and saved after the screen has closed. The completion is called on the main
// queue with the outcome, even when nothing was changed.
void VLQSSnippetConflictViewer::change(const QString &snippetUID, bool deleting, Completion then)
{
    const auto library = store();
    const std::weak_ptr<VLQSSnippetConflictViewer> weak = self();
    library->exclusiveAsync([library, weak, snippetUID, deleting, then = std::move(then)] {
        library->beginSettingsTransaction();
        // Becomes true after the deletion or clearing went through without an exception, and it
        // decides between saving and closing the transaction unsaved.
        bool made = false;
        QVariantMap note;
        // Found here, not on the main thread: the snippet may have gone or its group turned read-only meanwhile.
        const auto snippet = library->snippetByUUID(snippetUID);
        const auto group = snippet ? snippet->group() : nullptr;
        if (!snippet || !group || !group->writable()) {
            VLQSLog(QStringLiteral("Can't find writable conflict snippet with ID: %1").arg(snippetUID));
        } else if (deleting) {
            try {
                group->deleteSnippet(snippet);
                made = true;
                // The note also names the group, since the deleted snippet can no longer be looked
                // up there.
                note = {{kSnipNoteDeletedSnippet, snippetUID}, {kSnipNoteWithinGroup, group->UIDString()}};
            } catch (const std::exception &exception) {
                VLQSLog(QStringLiteral("Failed to delete snippet %1. Exception: %2")
                            .arg(snippet->description(), QString::fromUtf8(exception.what())));
            }
        } else {
            // This has to be paired with doneObserving. The catch sits between the two, so the
            // second call is also reached when the setter throws a standard exception.
            snippet->observe();
            try {
                snippet->setAbbreviation(QString());
                made = true;
                note = {{kSnipNoteEditedSnippet, snippetUID}};
            } catch (const std::exception &exception) {
                VLQSLog(QStringLiteral("Failed to clear snippet abbreviation %1. Exception: %2")
                            .arg(snippet->description(), QString::fromUtf8(exception.what())));
            }
            snippet->doneObserving();
        }
        if (made)
            library->completeSnippetTransactionSaveWithNote(note);
        else
            library->completeTransactionNoSave();
        // Queued after the transaction has been closed, so updateState sees the library as it is
        // after the change.
        platform::DispatchQueue::main().async([weak, made, then] {
            // Comes before the completion on purpose: finishChange builds its rows from what is
            // fetched here.
            if (const auto viewer = weak.lock())
                viewer->updateState();
            if (then)
                then(made);
        });
    });
}

// Swipe deletion.

bool VLQSSnippetConflictViewer::implements(ui::TableDataSource::Call call) const
{
    using Call = ui::TableDataSource::Call;
    // Adds the two swipe calls to those the static table answers, so that canEditRow and
    // commitEditingStyle are offered to the table.
    return call == Call::CanEditRow || call == Call::CommitEditingStyle
        || KRUStaticTableViewController::implements(call);
}

bool VLQSSnippetConflictViewer::implements(ui::TableDelegate::Call call) const
{
    return call == ui::TableDelegate::Call::EditingStyleForRow || KRUStaticTableViewController::implements(call);
}

bool VLQSSnippetConflictViewer::canEditRow(ui::TableView &, ui::IndexPath path)
{
    const auto row = rowForIndexPath(path);
    // A path without a row is answered quietly, while a row with a cell of another type counts as
    // a programming error.
    if (!row)
        return false;
    const auto *cell = qobject_cast<VLQSSnippetConflictCell *>(row->cell());
    if (!cell) {
        QS_ASSERTION_FAILURE(
            QStringLiteral("Unexpected or missing cell at canEdit index path: %1,%2").arg(path.section).arg(path.row));
        return false;
    }
    // The flag was set from the snippet's canDelete when the row was built, so rows of read-only
    // groups cannot be swiped.
    return cell->editable();
}

ui::TableEditingStyle VLQSSnippetConflictViewer::editingStyleForRow(ui::TableView &, ui::IndexPath)
{
    // Needs no look at the path, because canEditRow already rules out locked rows.
    return ui::TableEditingStyle::Delete;
}

// Takes the row off the screen at once and deletes the snippet afterwards, so the table does not
// wait for the store.
void VLQSSnippetConflictViewer::commitEditingStyle(
    ui::TableView &table, ui::TableEditingStyle style, ui::IndexPath path)
{
    if (style != ui::TableEditingStyle::Delete)
        return;
    const auto section = sectionForIndexPath(path);
    const auto row = rowForIndexPath(path);
    const auto *cell = row ? qobject_cast<VLQSSnippetConflictCell *>(row->cell()) : nullptr;
    if (!section || !cell) {
        QS_ASSERTION_FAILURE(QStringLiteral("Unexpected or missing cell at commit deletion index path: %1,%2")
                                 .arg(path.section)
                                 .arg(path.row));
        return;
    }
    // Copied before the row goes, because the row owns the cell that holds it.
    const QString uid = cell->snippetUID();
    // The last row takes its section along, so no group title is left without rows. In a group of
    // two, the first swipe removes a row and the second the section. Both branches change the
    // model before telling the table, so that the counts agree when it animates.
    if (section->rows().size() <= 1) {
        removeSection(section);
        table.deleteSections({path.section}, ui::TableView::RowAnimation::Fade);
    } else {
        section->rows().removeAt(path.row);
        table.deleteRows({path}, ui::TableView::RowAnimation::Fade);
    }
    const std::weak_ptr<VLQSSnippetConflictViewer> weak = self();
    deleteConflictSnippet(uid, [weak](bool changed) {
        // A failed deletion brings the row back: the table is rebuilt from the store either way.
        if (const auto viewer = weak.lock())
            viewer->finishChange(changed, QString());
    });
}
