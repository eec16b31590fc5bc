/*
 * Shows a PDF as a row of swipeable pages with page dots, one view per page. loadView creates the
 * scroll view and the dots, viewDidLoad wires them and fills in the pages, and
 * viewDidLayoutSubviews positions everything by the current size. Scrolling updates the dots,
 * while a tap either moves one page on or closes the screen. Closing runs the close block and
 * then, for a tap in the upper third, may open a product link.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUIntroViewController.h"

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/UI/kernel/TapGesture.h"
#include "Platform/UI/views/PageControl.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUColors.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUSinglePagePDFView.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUWebLink.h"

#include <QDesktopServices>
#include <QMutexLocker>

#include <algorithm>

const QString kKRIntroductionLastAppReference = QStringLiteral("KRIntroductionLastAppReference");

namespace {

// The page whose tap closes the screen, 1-based; later pages are reached by swiping and close too.
constexpr int kClosingPage = 4;

} // namespace

KRUIntroViewController::KRUIntroViewController()
    : KRUIntroViewController(introductionPath())
{ }

KRUIntroViewController::KRUIntroViewController(const QString &documentPath)
    : m_documentPath(documentPath)
{
    setModalPresentationStyle(ModalPresentationStyle::FormSheet);
}

KRUIntroViewController::~KRUIntroViewController()
{
    setCloseBlock({});
    // The scroll view must not call back into a controller being destroyed; it is null if the view
    // was never loaded.
    if (m_scrollView)
        m_scrollView->setDelegate({});
}

QString KRUIntroViewController::introductionPath()
{
    return platform::Bundle::main().pathForResource(QStringLiteral("Introduction"), QStringLiteral("pdf"));
}

KRUIntroViewController::CloseBlock KRUIntroViewController::closeBlock() const
{
    // The lock covers only the copy, so the caller runs the block without holding it. A block that
    // calls setCloseBlock would otherwise deadlock, as QMutex is not recursive.
    QMutexLocker locker(&m_closeBlockLock);
    return m_closeBlock;
}

void KRUIntroViewController::setCloseBlock(CloseBlock block)
{
    QMutexLocker locker(&m_closeBlockLock);
    m_closeBlock = std::move(block);
}

ui::ScrollView *KRUIntroViewController::scrollView()
{
    // Asking for the view makes it load, and only loadView creates the scroll view.
    view();
    return m_scrollView;
}

ui::PageControl *KRUIntroViewController::pageControl()
{
    view();
    return m_pageControl;
}

QList<KRUSinglePagePDFView *> KRUIntroViewController::pages()
{
    view();
    QList<KRUSinglePagePDFView *> pages;
    for (const QPointer<KRUSinglePagePDFView> &page : std::as_const(m_pages))
        pages.append(page);
    return pages;
}

void KRUIntroViewController::loadView()
{
    auto *root = new QWidget;
    m_scrollView = new ui::ScrollView(root);
    m_pageControl = new ui::PageControl(root);
    setView(root);
}

void KRUIntroViewController::viewDidLoad()
{
    configureScrollView();
    configurePages();
    m_pageControl->raise();
}

void KRUIntroViewController::configureScrollView()
{
    m_scrollView->setStyleSheet(QStringLiteral("background: white;"));
    // This pointer refers to the delegate interface but shares the controller's own reference
    // count. The controller must therefore already be owned by a shared_ptr when its view loads,
    // or shared_from_this throws.
    m_scrollView->setDelegate(std::shared_ptr<ui::ScrollViewDelegate>(shared_from_this(), this));
    m_scrollView->setPagingEnabled(true);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // On the controller's view, so that a tap anywhere (the page control too) counts.
    m_tap = new ui::TapGesture([this](ui::GestureRecognizer &recognizer) {
        if (recognizer.state() == ui::GestureState::Ended)
            tappedScrollView(recognizer);
    });
    m_tap->attach(view());
}

void KRUIntroViewController::configurePages()
{
    if (m_documentPath.isEmpty()) {
        KRLog(QStringLiteral("No introduction document"));
        return;
    }
    int count = 0;
    // The page count is known only once a document has been opened, so the first pass runs
    // unconditionally. With 3 pages, count becomes 3 and the loop ends after number 3.
    for (int number = 1; number == 1 || number <= count; ++number) {
        auto *page = new KRUSinglePagePDFView(m_scrollView->contentView());
        platform::Error error;
        // A failure ends the loop but keeps the pages made so far, and the dots below count those
        // pages rather than the document's.
        if (!page->setDocument(m_documentPath, &error)) {
            KRLog(QStringLiteral("The introduction could not be read: %1").arg(error.description()));
            delete page;
            break;
        }
        count = page->pageCount();
        if (count == 0) {
            delete page;
            break;
        }
        page->setPagenumber(number);
        page->show();
        m_pages.append(page);
    }
    m_pageControl->setPageIndicatorTintColor(kru_blue().toQColor());
    m_pageControl->setCurrentPageIndicatorTintColor(kru_green().toQColor());
    m_pageControl->setNumberOfPages(int(m_pages.size()));
    m_pageControl->setCurrentPage(0);
}

void KRUIntroViewController::viewDidLayoutSubviews()
{
    QWidget *root = view();
    const QSize size = root->size();
    m_scrollView->setGeometry(root->rect());
    // Page i starts at i times the width: four pages at width 540 give a content width of 2160,
    // with the last page at 1620.
    m_scrollView->setContentSize(QSize(size.width() * int(m_pages.size()), size.height()));
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages.at(i)->setGeometry(QRect(QPoint(i * size.width(), 0), size));
    const QSize dots = m_pageControl->sizeHint();
    m_pageControl->setGeometry(
        QRect(QPoint((size.width() - dots.width()) / 2, size.height() - 5 - dots.height()), dots));
    m_pageControl->raise();
}

void KRUIntroViewController::didScroll(ui::ScrollView &scrollView)
{
    const int width = view()->width();
    // Guards the division while the view has no width. The division drops the fraction, so at
    // width 540 an offset of 700 is page 1, and the dot moves on only when the next page reaches
    // the left edge.
    if (width > 0)
        m_pageControl->setCurrentPage(scrollView.contentOffset().x() / width);
}

void KRUIntroViewController::tappedScrollView(ui::GestureRecognizer &recognizer)
{
    const QSize size = view()->size();
    const QPoint offset = m_scrollView->contentOffset();
    // With 6 pages at width 540 the limit is 3 x 540 = 1620, so a tap at 1080 scrolls on and one
    // at 1620 closes. A shorter document closes on its last page, and one without pages on the
    // first tap.
    const int closingPage = std::min(kClosingPage, int(m_pages.size()));
    if (closingPage > 0 && offset.x() < (closingPage - 1) * size.width()) {
        m_scrollView->scrollRectToVisible(QRect(offset + QPoint(size.width(), 0), size), true);
        return;
    }
    const bool upperThird = recognizer.location(view()).y() < size.height() / 3.0;
    // Disabled at once so that a second tap cannot dismiss again. Deletion waits for the event
    // loop because this method runs inside the recognizer's own callback.
    m_tap->setEnabled(false);
    m_tap->deleteLater();
    // Held until the completion: the presenter lets go of the screen as it closes.
    const auto self = std::static_pointer_cast<KRUIntroViewController>(shared_from_this());
    dismiss(true, [self, upperThird] {
        // The block is fetched when the dismissal completes, so one set in the meantime is used,
        // and it runs before any link is opened.
        if (const CloseBlock block = self->closeBlock())
            block();
        const QString reference
            = platform::Bundle::main().objectForInfoDictionaryKey(kKRIntroductionLastAppReference).toString();
        if (upperThird && !reference.isEmpty())
            self->openInternalLink(reference);
    });
}

void KRUIntroViewController::openInternalLink(const QString &productReference)
{
    const platform::Bundle &bundle = platform::Bundle::main();
    const QStringList localizations = bundle.preferredLocalizations();
    // value(0) gives an empty string when there are no localizations, where at(0) would be out of
    // range.
    const QUrl url = KRUWebLink(QStringLiteral("http"), QStringLiteral("/cgi-bin/redirect.pl"),
        {{QStringLiteral("product"), productReference}, {QStringLiteral("cmd"), QStringLiteral("itunes")},
            {QStringLiteral("lang"), localizations.value(0)}, {QStringLiteral("tag"), bundle.bundleIdentifier()}});
    if (!url.isValid()) {
        KRLog(QStringLiteral("No web host for the product page of %1").arg(productReference));
        return;
    }
    QDesktopServices::openUrl(url);
}
