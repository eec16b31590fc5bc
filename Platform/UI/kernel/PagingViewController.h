#pragma once

#include "Platform/UI/kernel/ViewController.h"

#include <QList>
#include <QVariantMap>

#include <memory>

namespace ui {

class PageControl;
class ScrollView;

// Pages side by side in a paging scroll view, one per screen, with a page control at the bottom of this
// controller's view. Scrolling to rest moves the page control; a click on the page control scrolls.
class PagingViewController : public ViewController
{
    Q_OBJECT

public:
    static constexpr int kPageControlHeight = 37;

    explicit PagingViewController(QList<std::shared_ptr<ViewController>> pages);
    ~PagingViewController() override;

    QList<std::shared_ptr<ViewController>> pages() const { return m_pages; }
    // Its current page (0-based) is the page shown once the scrolling rests; set it, then scrollToCurrentPage.
    PageControl *pageControl();
    ScrollView *scrollView();
    void scrollToCurrentPage(bool animated);
    // Page index as a decimal string ("0" first) to the page's spoken text (its view's accessible description).
    // Keys that name no page are logged and skipped.
    void setPageTexts(const QVariantMap &texts);

protected:
    void loadView() override;
    void viewDidLayoutSubviews() override;

private:
    class ScrollWatcher;

    void pageSettled();

    QList<std::shared_ptr<ViewController>> m_pages;
    ScrollView *m_scrollView = nullptr;
    PageControl *m_pageControl = nullptr;
    std::shared_ptr<ScrollWatcher> m_watcher;
};

} // namespace ui
