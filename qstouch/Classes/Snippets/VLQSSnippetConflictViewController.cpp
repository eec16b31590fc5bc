#include "qstouch/Classes/Snippets/VLQSSnippetConflictViewController.h"

#include "qstouch/Classes/Snippets/VLQSSnippetConflictInfoProviderDelegate.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/TableView.h"

std::shared_ptr<ui::NavigationController> VLQSSnippetConflictViewController::snippetConflictViewerFor(
    const std::shared_ptr<VLQSSnippet> &snippet)
{
    auto viewer = std::make_shared<VLQSSnippetConflictViewController>();
    viewer->m_snippet = snippet;
    viewer->setTitle(VLQSLocalizedString(QStringLiteral("Conflicts")));
    return std::make_shared<ui::NavigationController>(viewer);
}

std::shared_ptr<ui::NavigationController> VLQSSnippetConflictViewController::snippetConflictViewerWith(
    const std::shared_ptr<VLQSSnippetConflictInfoProviderDelegate> &provider)
{
    auto viewer = std::make_shared<VLQSSnippetConflictViewController>();
    viewer->m_provider = provider;
    viewer->setTitle(VLQSLocalizedString(QStringLiteral("Conflicts")));
    return std::make_shared<ui::NavigationController>(viewer);
}

void VLQSSnippetConflictViewController::loadView()
{
    setView(new ui::TableView(ui::TableView::Style::Plain));
}
