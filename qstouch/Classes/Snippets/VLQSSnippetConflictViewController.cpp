/*
 * Puts a conflict viewer at the root of a navigation controller, fed either by a saved snippet or
 * by a provider. The viewer tells the two apart by whether its snippet is null, so each factory
 * fills one and leaves the other empty.
 */
#include "qstouch/Classes/Snippets/VLQSSnippetConflictViewController.h"

#include "qstouch/Classes/Snippets/VLQSSnippetConflictInfoProviderDelegate.h"
#include "qstouch/Classes/Snippets/VLQSSnippetConflictViewer.h"

VLQSSnippetConflictViewController::VLQSSnippetConflictViewController(std::shared_ptr<VLQSSnippetConflictViewer> viewer)
    : ui::NavigationController(std::move(viewer))
{ }

std::shared_ptr<VLQSSnippetConflictViewController> VLQSSnippetConflictViewController::snippetConflictViewerFor(
    const std::shared_ptr<VLQSSnippet> &snippet)
{
    return std::make_shared<VLQSSnippetConflictViewController>(
        std::make_shared<VLQSSnippetConflictViewer>(snippet, std::weak_ptr<VLQSSnippetConflictInfoProviderDelegate>()));
}

// The viewer holds the provider weakly, so the caller has to keep it alive.
std::shared_ptr<VLQSSnippetConflictViewController> VLQSSnippetConflictViewController::snippetConflictViewerWith(
    const std::shared_ptr<VLQSSnippetConflictInfoProviderDelegate> &provider)
{
    return std::make_shared<VLQSSnippetConflictViewController>(
        std::make_shared<VLQSSnippetConflictViewer>(nullptr, provider));
}

// Looks at the bottom of the stack, so screens pushed on top do not matter; the result is null if
// the stack is empty or starts with another type.
std::shared_ptr<VLQSSnippetConflictViewer> VLQSSnippetConflictViewController::viewer() const
{
    const auto &stack = viewControllers();
    return stack.isEmpty() ? nullptr : std::dynamic_pointer_cast<VLQSSnippetConflictViewer>(stack.constFirst());
}
