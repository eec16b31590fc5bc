#include "qstouch/Classes/Snippets/VLQSSnippetSearchTableViewController.h"

#include "qstouch/Classes/Snippets/VLQSSearchControllerQS.h"
#include "qstouch/Classes/Snippets/VLQSSnippetSearchDelegate.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/UI/SearchBar.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TableViewCell.h"

#include <QLabel>

namespace {
const QString kCellID = QStringLiteral("searchResult");
} // namespace

ui::TableView *VLQSSnippetSearchTableViewController::tableView()
{
    view();
    return m_tableView;
}

void VLQSSnippetSearchTableViewController::loadView()
{
    m_tableView = new ui::TableView(ui::TableView::Style::Plain);
    const auto self = std::static_pointer_cast<VLQSSnippetSearchTableViewController>(shared_from_this());
    m_tableView->setDataSource(std::weak_ptr<ui::TableDataSource>(self));
    m_tableView->setDelegate(std::weak_ptr<ui::TableDelegate>(self));
    setView(m_tableView);
}

void VLQSSnippetSearchTableViewController::updateSearchResults(ui::SearchController &controller)
{
    const QString text = controller.searchBar() ? controller.searchBar()->text() : QString();
    m_results.clear();
    const auto store = VLQSSnippetsController::snippetsController();
    if (!text.isEmpty() && store->haveSettingsLoaded()) {
        const VLQSSnippetPredicate predicate = VLQSSearchControllerQS::vlqs_snippetSearchPredicate(text);
        m_results = store->read([&] {
            QList<Result> found;
            for (const auto &group : store->snippetGroups()) {
                for (const auto &snippet : group->sortedSnippets()) {
                    if (predicate.evaluate(*snippet))
                        found.append({snippet, group});
                }
            }
            return found;
        });
    }
    tableView()->reloadData();
}

bool VLQSSnippetSearchTableViewController::implements(ui::TableDelegate::Call call) const
{
    return call == ui::TableDelegate::Call::DidSelectRow;
}

int VLQSSnippetSearchTableViewController::numberOfRows(ui::TableView &, int section)
{
    return section == 0 ? int(m_results.size()) : 0;
}

ui::TableViewCell *VLQSSnippetSearchTableViewController::cellForRow(ui::TableView &table, ui::IndexPath path)
{
    ui::TableViewCell *cell = table.dequeueReusableCell(kCellID);
    if (!cell)
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, kCellID);
    if (path.row < 0 || path.row >= m_results.size()) {
        cell->textLabel()->setText(QString());
        cell->detailTextLabel()->setText(QString());
        return cell;
    }
    const auto &[snippet, group] = m_results.at(path.row);
    cell->textLabel()->setText(snippet->snippetAbbreviation());
    cell->detailTextLabel()->setText(group->name() + QStringLiteral(": ") + snippet->labelForSort());
    return cell;
}

void VLQSSnippetSearchTableViewController::didSelectRow(ui::TableView &, ui::IndexPath path)
{
    if (path.row < 0 || path.row >= m_results.size())
        return;
    if (const auto delegate = m_delegate.lock())
        delegate->selectedSnippetFromGroup(m_results.at(path.row).first, m_results.at(path.row).second);
}

void VLQSSnippetSearchTableViewController::deselectCells()
{
    if (const auto selected = tableView()->indexPathForSelectedRow())
        tableView()->deselectRow(*selected, true);
}
