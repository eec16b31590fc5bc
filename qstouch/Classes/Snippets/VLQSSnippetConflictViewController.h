#pragma once

#include "Platform/UI/kernel/NavigationController.h"

#include <memory>

class VLQSSnippet;
class VLQSSnippetConflictInfoProviderDelegate;
class VLQSSnippetConflictViewer;

// The conflict viewer inside its own navigation controller, as the callers present it. Main thread.
class VLQSSnippetConflictViewController : public ui::NavigationController
{
    Q_OBJECT

public:
    explicit VLQSSnippetConflictViewController(std::shared_ptr<VLQSSnippetConflictViewer> viewer);

    // The viewer of that snippet's conflicts, which it must have.
    static std::shared_ptr<VLQSSnippetConflictViewController> snippetConflictViewerFor(
        const std::shared_ptr<VLQSSnippet> &snippet);
    // The viewer of what the provider reports (the editor, for its unsaved abbreviation and content).
    static std::shared_ptr<VLQSSnippetConflictViewController> snippetConflictViewerWith(
        const std::shared_ptr<VLQSSnippetConflictInfoProviderDelegate> &provider);

    std::shared_ptr<VLQSSnippetConflictViewer> viewer() const;
};
