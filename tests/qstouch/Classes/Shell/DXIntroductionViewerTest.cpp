// The introduction viewer on generated PDF documents: taps through the pages, closing, the tablet's settings sheet,
// the missing resource, and one page's drawing.

#include "qstouch/Classes/Shell/DXIntroductionViewer.h"
#include "qstouch/Classes/Shell/KRSinglePageView.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/PagingViewController.h"
#include "Platform/UI/kernel/TapGesture.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/views/PageControl.h"
#include "Platform/UI/views/ScrollView.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Idiom = platform::Device::InterfaceIdiom;
using ui::testing::pumpMainQueue;

// Indexed by page number modulo 5, so the first five pages of a document differ and a sixth would
// repeat the first. The drawing test compares against entry 0.
const QColor kPageColors[]
    = {QColor(200, 40, 40), QColor(40, 160, 40), QColor(40, 40, 200), QColor(200, 160, 0), QColor(120, 0, 120)};

// Pages of `size` points, each filled with its own colour.
void writePdf(const QString &path, int pages, QSizeF size = QSizeF(320, 400))
{
    QPdfWriter writer(path);
    // Size, margins and resolution are set before the painter opens the first page, since a later
    // change would miss that page. At 72 dots per inch one painter unit is one point, so a
    // rectangle of `size` with no margins fills the page exactly.
    writer.setPageSize(QPageSize(size, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        // The painter already starts on a first page. Calling newPage() for page 0 too would leave
        // a blank page in front and make the document one page too long.
        if (page > 0)
            writer.newPage();
        painter.fillRect(QRectF(QPointF(0, 0), size), kPageColors[page % 5]);
    }
}

// Stands in for the shared services: action logging is dropped, and failure reports are kept in
// order so that a test can compare the whole list.
class RecordingServices : public VLQSApplicationServices
{
public:
    void logActionWithParameters(const QString &, const QVariantMap &) override { }
    void handleFailReason(const QString &reason, const QString &title, const QString &message, const QString &noteText,
        const QVariant &moreInfo) override
    {
        // The extra information is flattened to a string, so an invalid variant is recorded as an
        // empty last entry.
        reports.append({reason, title, message, noteText, moreInfo.toString()});
    }
    QList<QStringList> reports;
};

// A test writes its files into the temporary folder, calls start(), opens the introduction and
// pumps the main queue before looking at the result. googletest builds a new fixture for each
// test, so the folder and the count of closings start fresh.
class DXIntroductionViewerTest : public ::testing::Test
{
protected:
    // Builds the window's top navigation for `idiom` and a viewer whose resources are in the temporary folder.
    void start(Idiom idiom)
    {
        m_session = std::make_unique<ui::testing::Session>(idiom);
        m_top = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        m_session->window().setRootViewController(m_top);
        // The viewer is built on a reference to the navigation controller, which is why TearDown
        // releases the viewer first.
        m_viewer = std::make_unique<DXIntroductionViewer>(*m_top);
        // The disk is checked at each call, and a missing file gives an empty string. The
        // missing-PDF case depends on that.
        m_viewer->setResourceLocator([this](const QString &name, const QString &type) {
            const QString path = m_folder.filePath(name + "." + type);
            return QFile::exists(path) ? path : QString();
        });
        m_viewer->setClosedHandler([this] { ++m_closed; });
        pumpMainQueue();
    }

    void TearDown() override
    {
        // Viewer, then navigation, then session: the reverse of the order in start(). A second
        // call only resets empty pointers, so a test may call this itself and start again.
        m_viewer.reset();
        m_top.reset();
        m_session.reset();
        VLQSApplicationServices::setShared(nullptr);
    }

    QString resource(const QString &type) const { return m_folder.filePath("Introduction." + type); }

    void writeTexts(const QByteArray &contents)
    {
        QFile file(resource("txt"));
        // A failed assertion here returns from this helper only; the calling test carries on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // A real click at a point of the window, on whatever shows there.
    void clickWindowAt(QPoint point)
    {
        ui::Window &window = m_session->window();
        // childAt() gives the deepest visible child, or null on bare window, where the window
        // itself takes the click. The point is then mapped into the target's own coordinates.
        QWidget *target = window.childAt(point);
        if (!target)
            target = &window;
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, point));
        pumpMainQueue();
        // Lets the page scroll to rest.
        ui::testing::advanceClock(1.0);
    }

    QPoint pagingCentre() const
    {
        QWidget *view = m_viewer->pagingViewController()->view();
        return view->mapTo(&m_session->window(), view->rect().center());
    }

    int currentPage() const { return m_viewer->pagingViewController()->pageControl()->currentPage(); }
    // The page the paging view shows, from where it has scrolled.
    int shownPage() const
    {
        const auto paging = m_viewer->pagingViewController();
        // The offset in page widths, cut to a whole number: an offset of 640 over a width of 320
        // is page 2, while a scroll stopped just short of it would still read 1. Checking this
        // beside currentPage() shows that the page control and the scrolled content agree.
        return paging->scrollView()->contentOffset().x() / paging->view()->width();
    }
    // Two entries are the root and one controller over it. Any single presented controller
    // satisfies this, so tests that care which one it is also compare the last entry.
    bool viewerUp() const { return ui::testing::presentedStack().size() == 2; }
    // The search covers the window's whole object tree, so zero means that no tap recognizer is
    // left behind after closing.
    int windowRecognizers() const { return m_session->window().findChildren<ui::TapGesture *>().size(); }

    QTemporaryDir m_folder;
    std::unique_ptr<ui::testing::Session> m_session;
    std::shared_ptr<ui::NavigationController> m_top;
    std::unique_ptr<DXIntroductionViewer> m_viewer;
    int m_closed = 0;
};

TEST_F(DXIntroductionViewerTest, TapsShowTheNextPagesAndTheFourthTapCloses)
{
    writePdf(resource("pdf"), 4);
    // Keys are page indexes counted from zero. Pages 1 and 2 have no entry, and page 1 is expected
    // to end up with an empty description.
    writeTexts(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>0</key><string>First</string><key>3</key><string>Last</string></dict></plist>)");
    start(Idiom::Phone);
    m_viewer->openIntroduction();
    pumpMainQueue();

    ASSERT_TRUE(viewerUp());
    auto paging = m_viewer->pagingViewController();
    ASSERT_EQ(paging->pages().size(), 4);
    EXPECT_EQ(ui::testing::presentedStack().last(), paging.get());
    EXPECT_EQ(m_viewer->previewURL(), QUrl::fromLocalFile(resource("pdf")));
    EXPECT_EQ(m_viewer->previewRecognizer()->view(), &m_session->window());
    EXPECT_EQ(paging->pages().at(0)->view()->accessibleDescription(), "First");
    EXPECT_EQ(paging->pages().at(1)->view()->accessibleDescription(), "");
    EXPECT_EQ(paging->pages().at(3)->view()->accessibleDescription(), "Last");
    // The view's page number counts from one, as against the zero-based index in the list: index 0
    // holds page 1.
    for (int page = 0; page < 4; ++page)
        EXPECT_EQ(static_cast<KRSinglePageView *>(paging->pages().at(page)->view())->pagenumber(), page + 1);

    for (int expected : {1, 2, 3}) {
        clickWindowAt(pagingCentre());
        EXPECT_EQ(currentPage(), expected);
        EXPECT_EQ(shownPage(), expected);
        EXPECT_TRUE(viewerUp());
    }
    // The viewer is now on index 3, the last of four pages, so this tap closes it instead of
    // scrolling. The recognizer goes with it, but the preview URL stays set.
    clickWindowAt(pagingCentre());
    EXPECT_FALSE(viewerUp());
    EXPECT_EQ(m_closed, 1);
    EXPECT_EQ(m_viewer->previewRecognizer(), nullptr);
    EXPECT_EQ(windowRecognizers(), 0);
    EXPECT_EQ(m_viewer->previewURL(), QUrl::fromLocalFile(resource("pdf")));
}

TEST_F(DXIntroductionViewerTest, OnATabletATapBesideTheSheetClosesAtOnce)
{
    writePdf(resource("pdf"), 4);
    start(Idiom::Tablet);
    m_viewer->openIntroduction();
    pumpMainQueue();
    ASSERT_TRUE(viewerUp());
    EXPECT_EQ(m_viewer->pagingViewController()->modalPresentationStyle(),
        ui::ViewController::ModalPresentationStyle::FormSheet);
    // Moves to index 1 first, so that the closing below happens with pages still left to show.
    clickWindowAt(pagingCentre());
    ASSERT_EQ(currentPage(), 1);

    clickWindowAt(QPoint(10, 10));
    EXPECT_FALSE(viewerUp());
    EXPECT_EQ(m_closed, 1);
    EXPECT_EQ(windowRecognizers(), 0);
}

TEST_F(DXIntroductionViewerTest, EscapeClosesAndLaterTapsNoLongerReachTheViewer)
{
    writePdf(resource("pdf"), 4);
    start(Idiom::Phone);
    m_viewer->openIntroduction();
    pumpMainQueue();
    ASSERT_TRUE(viewerUp());
    // Closing is driven through close() directly, without a key event.
    m_viewer->close();
    pumpMainQueue();
    EXPECT_FALSE(viewerUp());
    EXPECT_EQ(windowRecognizers(), 0);

    // Something else presented later keeps its place under clicks.
    m_top->present(std::make_shared<ui::ViewController>(), false);
    pumpMainQueue();
    clickWindowAt(QPoint(100, 400));
    // The root and the newly presented controller. A recognizer left on the window could have
    // closed something here or raised the count of closings past 1.
    EXPECT_EQ(ui::testing::presentedStack().size(), 2);
    EXPECT_EQ(m_closed, 1);
}

TEST_F(DXIntroductionViewerTest, OnATabletTheSettingsSheetClosesFirst)
{
    writePdf(resource("pdf"), 4);
    start(Idiom::Tablet);
    auto settings = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    std::shared_ptr<ui::ViewController> modalNavCtrlr = settings;
    m_top->present(settings, false);
    pumpMainQueue();
    // The taker hands over the sheet and empties the variable in one step. Finding it null
    // straight after openIntroduction() shows that the sheet was taken during the call, not on a
    // later turn.
    m_viewer->setModalSheetTaker([&] { return std::exchange(modalNavCtrlr, nullptr); });

    m_viewer->openIntroduction();
    EXPECT_EQ(modalNavCtrlr, nullptr);
    pumpMainQueue();
    const QList<ui::ViewController *> stack = ui::testing::presentedStack();
    // Two entries, not three: the settings sheet has gone and the viewer sits directly on the
    // root.
    ASSERT_EQ(stack.size(), 2);
    EXPECT_EQ(stack.last(), m_viewer->pagingViewController().get());
    EXPECT_EQ(windowRecognizers(), 1);
}

TEST_F(DXIntroductionViewerTest, BadResourcesAreReportedOrTolerated)
{
    // No PDF: a report on a later turn, nothing presented, no recognizer.
    {
        auto services = std::make_shared<RecordingServices>();
        VLQSApplicationServices::setShared(services);
        start(Idiom::Phone);
        m_viewer->openIntroduction();
        EXPECT_TRUE(services->reports.isEmpty());
        pumpMainQueue();
        const QList<QStringList> expected {
            {"intro_missing_resource", "Missing Resource", "Unable to load Introduction PDF", "", ""}};
        EXPECT_EQ(services->reports, expected);
        EXPECT_EQ(ui::testing::presentedStack().size(), 1);
        EXPECT_EQ(windowRecognizers(), 0);
        // Ends this half by hand so that start() can build a tablet session below. The temporary
        // folder outlives it.
        TearDown();
    }
    // Data that is not a PDF and texts that are not a dictionary: an empty viewer that a tap outside closes.
    {
        QFile pdf(resource("pdf"));
        ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
        pdf.write("not a PDF");
        pdf.close();
        // A well-formed property list whose root is an array, so no page text can be looked up by
        // key.
        writeTexts("<plist><array><string>First</string></array></plist>");
        start(Idiom::Tablet);
        m_viewer->openIntroduction();
        pumpMainQueue();
        ASSERT_TRUE(viewerUp());
        EXPECT_TRUE(m_viewer->pagingViewController()->pages().isEmpty());
        clickWindowAt(QPoint(10, 10));
        EXPECT_FALSE(viewerUp());
    }
}

TEST_F(DXIntroductionViewerTest, PresentingOverThePhoneWrenchMenuIsAProgrammingError)
{
    writePdf(resource("pdf"), 4);
    start(Idiom::Phone);
    m_viewer->setWrenchInStack([] { return true; });
    // The failure count is shared by the whole process. Clearing it here makes the expected 1
    // exact, and clearing it at the end keeps this deliberate failure out of later tests.
    platform::Assertion::resetForTesting();
    m_viewer->openIntroduction();
    pumpMainQueue();
    EXPECT_EQ(platform::Assertion::failureCount(), 1);
    EXPECT_EQ(platform::Assertion::lastMessage(), "Can't present intro while wrench is on top of us");
    platform::Assertion::resetForTesting();
}

TEST_F(DXIntroductionViewerTest, AWidePageIsDrawnFullWidthAndCentredVertically)
{
    writePdf(resource("pdf"), 1, QSizeF(400, 100));
    start(Idiom::Phone);
    KRSinglePageView page;
    page.resize(320, 400);
    ASSERT_TRUE(page.setDocRef(resource("pdf")));
    page.setPagenumber(1);
    // grab() renders the widget without it being shown, so the viewer is never opened in this
    // test.
    const QImage image = page.grab().toImage();
    // 400 x 100 scaled to 320 x 80, centred: rows 160 to 240 hold the page, white above and below.
    const QColor page0 = kPageColors[0];
    // Allows each channel to be off by up to 11, as the page passes through PDF rendering and
    // scaling. The white around it is compared exactly.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12
            && std::abs(a.blue() - b.blue()) < 12;
    };
    // Columns 1 and 318 lie just inside the 320-wide view, so they prove the full width. Rows 162
    // and 237 lie just inside the band's top and bottom, clear of any blending at its edges.
    for (int x : {1, 160, 318}) {
        EXPECT_TRUE(near(image.pixelColor(x, 200), page0)) << x;
        EXPECT_EQ(image.pixelColor(x, 150), QColor(Qt::white)) << x;
        EXPECT_EQ(image.pixelColor(x, 250), QColor(Qt::white)) << x;
        EXPECT_TRUE(near(image.pixelColor(x, 162), page0)) << x;
        EXPECT_TRUE(near(image.pixelColor(x, 237), page0)) << x;
    }
}

TEST_F(DXIntroductionViewerTest, TheProductIntroductionAsAUserSeesIt)
{
    // The application's own resources, as the main bundle holds them.
    start(Idiom::Tablet);
    // Replaces the folder lookup from start() before anything is opened. The ":/" prefix reads
    // from Qt's compiled-in resources, for which QFile::exists() works as it does on disk.
    m_viewer->setResourceLocator([](const QString &name, const QString &type) {
        const QString path = ":/" + name + "." + type;
        return QFile::exists(path) ? path : QString();
    });
    m_viewer->openIntroduction();
    pumpMainQueue();
    ASSERT_TRUE(viewerUp());
    auto paging = m_viewer->pagingViewController();
    EXPECT_EQ(paging->pages().size(), 4);
    for (const auto &page : paging->pages())
        EXPECT_FALSE(page->view()->accessibleDescription().isEmpty());
    clickWindowAt(pagingCentre());
    EXPECT_EQ(currentPage(), 1);
    EXPECT_EQ(shownPage(), 1);
    EXPECT_TRUE(ui::testing::saveScreenshot("introduction-viewer.png"));
}

} // namespace
