/*
 * Lays the pages out in a row inside a scroll view and keeps the scroll offset and the page
 * control in step. A click on the page control scrolls through scrollToCurrentPage; a scroll that
 * comes to rest reaches pageSettled through ScrollWatcher, which turns the offset back into a
 * page. Both widgets are made in loadView, so the accessors call view() before returning them.
 */
#include "Platform/UI/kernel/PagingViewController.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/UI/views/PageControl.h"
#include "Platform/UI/views/ScrollView.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>

namespace ui {

// Sends both ways a scroll can come to rest, a finished flick and a finished animation, to the
// same pageSettled. It keeps a plain reference, so it must not be called once its controller is
// gone.
class PagingViewController::ScrollWatcher : public ScrollViewDelegate
{
public:
    explicit ScrollWatcher(PagingViewController &owner)
        : m_owner(owner)
    { }
    void didEndDecelerating(ScrollView &) override { m_owner.pageSettled(); }
    void didEndScrollingAnimation(ScrollView &) override { m_owner.pageSettled(); }

private:
    PagingViewController &m_owner;
};

PagingViewController::PagingViewController(QList<std::shared_ptr<ViewController>> pages)
    : m_pages(std::move(pages))
    , m_watcher(std::make_shared<ScrollWatcher>(*this))
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

PagingViewController::~PagingViewController() = default;

PageControl *PagingViewController::pageControl()
{
    view();
    return m_pageControl;
}

ScrollView *PagingViewController::scrollView()
{
    view();
    return m_scrollView;
}

void PagingViewController::loadView()
{
    auto *root = new QWidget;
    m_scrollView = new ScrollView(root);
    m_scrollView->setPagingEnabled(true);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setDelegate(m_watcher);
    m_pageControl = new PageControl(root);
    m_pageControl->setNumberOfPages(int(m_pages.size()));
    m_pageControl->addTarget(Control::Event::ValueChanged, [this](QObject *) { scrollToCurrentPage(true); });
    setView(root);
    for (const std::shared_ptr<ViewController> &page : std::as_const(m_pages)) {
        addChild(page);
        page->view()->setParent(m_scrollView->contentView());
        // Qt hides a widget when its parent changes, so the page has to be shown again.
        page->view()->show();
        page->didMoveToParent(this);
    }
}

void PagingViewController::viewDidLayoutSubviews()
{
    QWidget *root = view();
    m_scrollView->setGeometry(root->rect());
    m_pageControl->setGeometry(0, root->height() - kPageControlHeight, root->width(), kPageControlHeight);
    m_pageControl->raise();
    // The scroll view's own size: its viewport learns the new one only once it shows.
    const QSize page = root->size();
    // Three pages in a 400 by 300 view give a content size of 1200 by 300, with the pages at x =
    // 0, 400 and 800.
    m_scrollView->setContentSize(QSize(page.width() * int(m_pages.size()), page.height()));
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages.at(i)->view()->setGeometry(QRect(QPoint(i * page.width(), 0), page));
    // A new width keeps the same page in view.
    m_scrollView->setContentOffset(QPoint(m_pageControl->currentPage() * page.width(), 0));
}

void PagingViewController::scrollToCurrentPage(bool animated)
{
    const int width = view()->width();
    m_scrollView->setContentOffset(QPoint(m_pageControl->currentPage() * width, 0), animated);
}

void PagingViewController::pageSettled()
{
    const int width = view()->width();
    // Rounds to the nearest page: an offset of 790 at width 400 is 1.975, so page 2. A view with
    // no width yet is skipped, as it would divide by zero.
    if (width > 0)
        m_pageControl->setCurrentPage(int(std::lround(double(m_scrollView->contentOffset().x()) / width)));
}

void PagingViewController::setPageTexts(const QVariantMap &texts)
{
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it) {
        bool ok = false;
        const int index = it.key().toInt(&ok);
        // toInt gives 0 for text that is no number, so without ok a key such as "abc" would land
        // on the first page.
        if (!ok || index < 0 || index >= m_pages.size()) {
            platform::SystemLog::write(
                QStringLiteral("Page text for \"%1\", which names no page of %2").arg(it.key()).arg(m_pages.size()));
            continue;
        }
        m_pages.at(index)->view()->setAccessibleDescription(it.value().toString());
    }
}

} // namespace ui
