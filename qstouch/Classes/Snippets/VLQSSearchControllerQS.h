#pragma once

#include "Common/Library/VLQSSnippetPredicate.h"

#include <QString>

#include <memory>

namespace ui {
class SearchController;
class SearchResultsUpdating;
class TableView;
class ViewController;
} // namespace ui

// What both snippet searches share: a search controller whose bar heads a table, and the snippet predicate.
class VLQSSearchControllerQS
{
public:
    // A new search controller with that results controller (none: the table itself shows the results) and
    // updater; its bar, sized to fit, becomes the table's header view. The caller keeps it.
    static std::shared_ptr<ui::SearchController> vlqs_searchResultsController(
        std::shared_ptr<ui::ViewController> resultsController, std::weak_ptr<ui::SearchResultsUpdating> updater,
        ui::TableView &tableView);
    // A snippet matches when its abbreviation, its simplified plain text or its label contains the search text,
    // ignoring case and diacritics; an empty text matches nothing.
    static VLQSSnippetPredicate vlqs_snippetSearchPredicate(const QString &searchString);
};
