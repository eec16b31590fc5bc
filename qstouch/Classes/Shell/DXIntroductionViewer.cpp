/*
 * Presents a bundled PDF as a modal pager with one view controller for each PDF page, and takes it
 * down again. openIntroduction finds the file, builds the pages, hangs a tap recognizer on the
 * window and presents the pager. From then on tapToCancel turns a tap into a page step or a call
 * to close. The pager and the recognizer mark the viewer as open, so close lets go of them in the
 * dismissal's completion and not before.
 */
#include "qstouch/Classes/Shell/DXIntroductionViewer.h"

#include "qstouch/Classes/Shell/KRSinglePageView.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/Bundle.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/PagingViewController.h"
#include "Platform/UI/kernel/TapGesture.h"
#include "Platform/UI/views/PageControl.h"
#include "Platform/UI/views/PdfDocument.h"

#include <QFile>

namespace {

const QString kIntroductionResource = QStringLiteral("Introduction");

int introductionPageCount(const QString &path)
{
    // load returns 0 on success; a document that can't be created or loaded counts as 0 pages.
    const std::unique_ptr<ui::PdfDocument> document = ui::PdfDocument::create();
    return document && document->load(path) == 0 ? document->pageCount() : 0;
}

// The spoken page texts: a property-list dictionary, or nothing when absent or of another kind.
QVariantMap introductionPageTexts(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QVariant texts = platform::PropertyList::read(file.readAll());
    return texts.typeId() == QMetaType::QVariantMap ? texts.toMap() : QVariantMap();
}

// A plain screen whose view is one page.
class IntroductionPage : public ui::ViewController
{
public:
    explicit IntroductionPage(KRSinglePageView *pageView)
        : m_pageView(pageView)
    { }
    ~IntroductionPage() override
    {
        // setView hands the page view over when the screen first loads. A page the user never
        // reached has not loaded, so its view still belongs to this object and would leak without
        // the delete.
        if (!isViewLoaded())
            delete m_pageView;
    }

    void loadView() override { setView(m_pageView); }

private:
    QPointer<KRSinglePageView> m_pageView;
};

} // namespace

DXIntroductionViewer::DXIntroductionViewer(ui::NavigationController &topNavigation)
    : m_topNavigation(&topNavigation)
{ }

DXIntroductionViewer::~DXIntroductionViewer()
{
    // The recognizer sits on the window and its action captures this viewer, so it must not
    // outlive it.
    delete m_previewRecognizer;
}

QString DXIntroductionViewer::pathForResource(const QString &type) const
{
    return m_locateResource ? m_locateResource(kIntroductionResource, type)
                            : platform::Bundle::main().pathForResource(kIntroductionResource, type);
}

void DXIntroductionViewer::openIntroduction()
{
    if (!m_topNavigation)
        return;
    if (DeviceIsPad() && m_takeModalSheet) {
        if (const std::shared_ptr<ui::ViewController> sheet = m_takeModalSheet()) {
            // The dismissal can finish after this viewer is destroyed, hence the guard. The taker
            // gives its sheet away, so the second pass gets null here and goes on to present.
            QPointer<DXIntroductionViewer> self(this);
            sheet->dismiss(true, [self] {
                if (self)
                    self->openIntroduction();
            });
            return;
        }
    }

    const QString path = pathForResource(QStringLiteral("pdf"));
    if (path.isEmpty()) {
        VLQSApplicationServices::reportFailure(QStringLiteral("intro_missing_resource"),
            VLQSLocalizedString(QStringLiteral("Missing Resource")),
            VLQSLocalizedString(QStringLiteral("Unable to load Introduction PDF")));
        return;
    }
    // A Qt resource path needs the qrc scheme: ":/Introduction.pdf" becomes
    // "qrc:/Introduction.pdf". Other paths become file URLs.
    m_previewURL = path.startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + path) : QUrl::fromLocalFile(path);

    // Unreadable data is a document of no pages: the viewer still opens, and a tap outside or escape closes it.
    QList<std::shared_ptr<ui::ViewController>> pages;
    const int pageCount = introductionPageCount(path);
    // Page numbers start at 1 here, while the page control's currentPage starts at 0.
    for (int pagenumber = 1; pagenumber <= pageCount; ++pagenumber) {
        auto *pageView = new KRSinglePageView;
        pageView->setGeometry(0, 0, 320, 400);
        pageView->setDocRef(path);
        pageView->setPagenumber(pagenumber);
        pages.append(std::make_shared<IntroductionPage>(pageView));
    }

    QWidget *window = m_topNavigation->view()->window();
    // Opening again while a recognizer is still attached would otherwise make one tap act twice.
    delete m_previewRecognizer;
    m_previewRecognizer = new ui::TapGesture([this](ui::GestureRecognizer &recognizer) {
        if (recognizer.state() == ui::GestureState::Ended)
            tapToCancel(recognizer);
    });
    m_previewRecognizer->attach(window);

    m_paging = std::make_shared<ui::PagingViewController>(pages);
    if (DeviceIsPad())
        m_paging->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
    else if (m_wrenchInStack && m_wrenchInStack())
        QS_ASSERTION_FAILURE(QStringLiteral("Can't present intro while wrench is on top of us"));

    m_topNavigation->present(m_paging, true);

    const QVariantMap texts = introductionPageTexts(pathForResource(QStringLiteral("txt")));
    if (!texts.isEmpty())
        m_paging->setPageTexts(texts);
}

void DXIntroductionViewer::tapToCancel(ui::GestureRecognizer &recognizer)
{
    if (m_topNavigation && m_paging && m_topNavigation->visibleViewController() == m_paging.get()) {
        QWidget *pagingView = m_paging->view();
        if (pagingView->rect().contains(recognizer.location(pagingView).toPoint())) {
            ui::PageControl *pageControl = m_paging->pageControl();
            // Taps on pages 0, 1 and 2 lead to 1, 2 and 3. On page 3, the fourth, the test fails
            // and the tap falls through to close.
            if (pageControl->currentPage() < kLastTappablePage) {
                pageControl->setCurrentPage(pageControl->currentPage() + 1);
                m_paging->scrollToCurrentPage(true);
                return;
            }
        }
    }
    close();
}

void DXIntroductionViewer::close()
{
    if (!m_topNavigation)
        return;
    // The dismissal is asked of the top screen of the stack, or of the navigation itself when the
    // stack is empty.
    ui::ViewController *top = m_topNavigation->topViewController();
    ui::ViewController *dismisser = top ? top : m_topNavigation.data();
    QPointer<DXIntroductionViewer> self(this);
    dismisser->dismiss(true, [self] {
        if (!self)
            return;
        // Released before the handler runs, so the handler already sees a null
        // pagingViewController.
        self->m_paging.reset();
        if (self->m_closedHandler)
            self->m_closedHandler();
        // Removed on a later turn: closing may run inside the recognizer's own action.
        if (self->m_previewRecognizer)
            self->m_previewRecognizer->deleteLater();
        // deleteLater leaves the object alive for now, so the pointer would not clear itself yet.
        // Escape handling reads it as "viewer is open" and must see null at once.
        self->m_previewRecognizer = nullptr;
    });
}
