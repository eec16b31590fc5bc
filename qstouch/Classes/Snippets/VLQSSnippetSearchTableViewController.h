#pragma once

#include "Platform/UI/SearchBar.h"
#include "Platform/UI/SearchController.h"
#include "Platform/UI/TableDataSource.h"
#include "Platform/UI/TableDelegate.h"
#include "Platform/UI/ViewController.h"

#include <QList>

#include <memory>
#include <utility>

class VLQSSnippet;
class VLQSSnippetGroup;
class VLQSSnippetSearchDelegate;

namespace ui {
class TableView;
} // namespace ui

// The results of the search across all groups: one row per matching snippet, in library order. Choosing a row tells
// the delegate. Main thread.
class VLQSSnippetSearchTableViewController : public ui::ViewController,
                                             public ui::TableDataSource,
                                             public ui::TableDelegate,
                                             public ui::SearchResultsUpdating
{
    Q_OBJECT

public:
    using Result = std::pair<std::shared_ptr<VLQSSnippet>, std::shared_ptr<VLQSSnippetGroup>>;

    VLQSSnippetSearchTableViewController() = default;

    void setDelegate(std::weak_ptr<VLQSSnippetSearchDelegate> delegate) { m_delegate = std::move(delegate); }
    ui::TableView *tableView();
    const QList<Result> &results() const { return m_results; }
    // Deselects the selected row, animated.
    void deselectCells();

    void loadView() override;
    void updateSearchResults(ui::SearchController &controller) override;

    bool implements(ui::TableDelegate::Call call) const override;
    int numberOfRows(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;

private:
    ui::TableView *m_tableView = nullptr;
    std::weak_ptr<VLQSSnippetSearchDelegate> m_delegate;
    QList<Result> m_results;
};
