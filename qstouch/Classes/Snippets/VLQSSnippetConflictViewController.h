#pragma once

#include "Platform/UI/ViewController.h"

#include <QString>

#include <memory>

class VLQSSnippet;
class VLQSSnippetConflictInfoProviderDelegate;

namespace ui {
class NavigationController;
} // namespace ui

// The snippets whose abbreviations conflict with one snippet's, or duplicate it. Until the viewer itself is built
// it shows which snippet it is about. Main thread.
class VLQSSnippetConflictViewController : public ui::ViewController
{
    Q_OBJECT

public:
    VLQSSnippetConflictViewController() = default;

    // A navigation controller whose root is the viewer of that snippet.
    static std::shared_ptr<ui::NavigationController> snippetConflictViewerFor(
        const std::shared_ptr<VLQSSnippet> &snippet);
    // The same, whose viewer asks the provider for the snippet.
    static std::shared_ptr<ui::NavigationController> snippetConflictViewerWith(
        const std::shared_ptr<VLQSSnippetConflictInfoProviderDelegate> &provider);

    const std::shared_ptr<VLQSSnippet> &snippet() const { return m_snippet; }
    std::shared_ptr<VLQSSnippetConflictInfoProviderDelegate> provider() const { return m_provider.lock(); }

    void loadView() override;

private:
    std::shared_ptr<VLQSSnippet> m_snippet;
    std::weak_ptr<VLQSSnippetConflictInfoProviderDelegate> m_provider;
};
