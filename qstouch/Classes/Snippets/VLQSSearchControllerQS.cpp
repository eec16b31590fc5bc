/*
 * Wires a search bar into a table's header and turns the typed text into a predicate over three
 * snippet fields.
 */
#include "qstouch/Classes/Snippets/VLQSSearchControllerQS.h"

#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/presentation/SearchController.h"
#include "Platform/UI/views/SearchBar.h"

std::shared_ptr<ui::SearchController> VLQSSearchControllerQS::vlqs_searchResultsController(
    std::shared_ptr<ui::ViewController> resultsController, std::weak_ptr<ui::SearchResultsUpdating> updater,
    ui::TableView &tableView)
{
    auto controller = std::make_shared<ui::SearchController>(std::move(resultsController));
    controller->setResultsUpdater(std::move(updater));
    // The bar gets its size before the table receives it as header.
    controller->searchBar()->adjustSize();
    tableView.setTableHeaderView(controller->searchBar());
    return controller;
}

VLQSSnippetPredicate VLQSSearchControllerQS::vlqs_snippetSearchPredicate(const QString &searchString)
{
    using Field = VLQSSnippetPredicate::Field;
    // Each inner list is an alternative with a single condition, so one matching field is enough:
    // "sig" finds a snippet that has it in the label alone.
    return VLQSSnippetPredicate({{{Field::Abbreviation, searchString}},
        {{Field::PlainSnippetReplacementWithSimplifications, searchString}}, {{Field::Label, searchString}}});
}
