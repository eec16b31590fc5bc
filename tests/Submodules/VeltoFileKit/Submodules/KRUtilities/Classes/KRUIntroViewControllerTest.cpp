/*
 * Drives the introduction screen with mouse clicks on PDFs written for the test, and watches three
 * results: the scroll position, whether the screen is still presented, and which URLs it opens.
 * The fixture's present() writes the document, puts the screen over a fresh root and lets queued
 * work finish; tap() clicks and lets the scroll end, so state can be read straight after either.
 * The close block counts into m_closed, and URLs arrive in m_urls through Qt's desktop handler.
 * The rectangle arithmetic for fitting a page is tested separately, without a screen.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUIntroViewController.h"

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/views/PageControl.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUAspectFit.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUSinglePagePDFView.h"
#include "tests/Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRULaunchTesting.h"

#include <QDesktopServices>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// Catches what the screen asks the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    // Qt calls this by the name given to setUrlHandler, so the name, the slot section and Q_OBJECT
    // must stay. Q_OBJECT in a .cpp file is also why the .moc file is included at the end.
    void open(const QUrl &url) { opened.append(url); }
};

class KRUIntroViewControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The handler is registered for the whole process and only for http; a URL with another
        // scheme would not reach the recorder.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "open");
    }
    // Without this Qt would keep a pointer to m_urls after the fixture is destroyed.
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

    // A PDF of `count` portrait pages, each a band of its own grey so that pages tell apart; none gives a document
    // of no pages.
    QString makePdf(int count)
    {
        const QString path = m_folder.filePath(QStringLiteral("intro-%1.pdf").arg(count));
        // A QPdfWriter document begins with a page as soon as painting starts, so the empty
        // document is written by hand.
        if (count == 0) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                       "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                       "trailer << /Root 1 0 R >>\n%%EOF\n");
            return path;
        }
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QSizeF(300, 400), QPageSize::Point));
        // At 72 dots an inch one drawing unit is one point, the unit of the page size.
        writer.setResolution(72);
        // Declared after the writer, so it is destroyed first and ends the painting; the file is
        // complete by the time the caller gets the path.
        QPainter painter(&writer);
        for (int page = 0; page < count; ++page) {
            // The first page already exists when painting starts, so a new one is asked for only
            // from the second on.
            if (page > 0)
                writer.newPage();
            painter.fillRect(QRect(0, 0, writer.width(), writer.height()), QColor(40 * page, 90, 160));
            painter.setPen(Qt::white);
            painter.drawText(
                QRect(0, 0, writer.width(), writer.height()), Qt::AlignCenter, QStringLiteral("Page %1").arg(page + 1));
        }
        return path;
    }

    // Can be called repeatedly in one test, as each call sets a new root controller. m_closed is
    // not reset here; a test that loops over cases does that itself.
    std::shared_ptr<KRUIntroViewController> present(int pageCount)
    {
        auto root = std::make_shared<ui::ViewController>();
        m_session.window().setRootViewController(root);
        auto intro = std::make_shared<KRUIntroViewController>(makePdf(pageCount));
        intro->setCloseBlock([this] { ++m_closed; });
        root->present(intro, true);
        // Lets queued work run, so that the screen is up before the caller clicks.
        ui::testing::pumpMainQueue();
        return intro;
    }

    // A real click on the screen at a fraction of its height; then the page scroll runs its course.
    static void tap(KRUIntroViewController &intro, double heightFraction = 0.7)
    {
        QWidget *view = intro.view();
        // The default of 0.7 lies below the upper third, so an ordinary tap on the closing page
        // does not touch the link there.
        const QPoint point(view->width() / 2, int(view->height() * heightFraction));
        // Where the pointer is: the page under it gets the click.
        QWidget *target = view->childAt(point) ? view->childAt(point) : view;
        // The click goes to the child widget, so the point is converted from the screen's
        // coordinates to the child's.
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(view, point));
        // Moves the test clock past the scroll animation; read earlier, the content offset could
        // still lie between two pages.
        ui::testing::advanceClock(1.0);
        ui::testing::pumpMainQueue();
    }

    static bool isUp(const KRUIntroViewController &intro) { return intro.presentingViewController() != nullptr; }

    ui::testing::Session m_session {platform::Device::InterfaceIdiom::Phone};
    QTemporaryDir m_folder;
    UrlRecorder m_urls;
    int m_closed = 0;
};

TEST_F(KRUIntroViewControllerTest, TapsAdvanceUntilTheClosingPage)
{
    struct Case
    {
        int pages;
        // The page shown after each tap but the last, which closes the screen.
        QList<int> shown;
    };
    // Closing happens on the last page or on the fourth, index 3, whichever comes first. Two pages
    // take one advancing tap and one closing tap. Five pages still close from index 3, so tapping
    // never shows index 4. With no pages the first tap closes.
    const Case cases[] = {
        {0, {}},
        {2, {1}},
        {4, {1, 2, 3}},
        {5, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pages);
        m_closed = 0;
        const auto intro = present(c.pages);
        ASSERT_TRUE(isUp(*intro));
        EXPECT_EQ(intro->pages().size(), c.pages);
        EXPECT_EQ(intro->pageControl()->numberOfPages(), c.pages);
        const int width = intro->view()->width();
        for (const int page : c.shown) {
            tap(*intro);
            EXPECT_TRUE(isUp(*intro));
            // Pages lie side by side, each as wide as the view, so page 2 starts at twice the
            // width.
            EXPECT_EQ(intro->scrollView()->contentOffset().x(), page * width);
            EXPECT_EQ(intro->pageControl()->currentPage(), page);
        }
        EXPECT_EQ(m_closed, 0);
        tap(*intro);
        EXPECT_FALSE(isUp(*intro));
        EXPECT_EQ(m_closed, 1);
        // The recognizer went with the closing tap.
        tap(*intro);
        EXPECT_EQ(m_closed, 1);
    }
    EXPECT_TRUE(m_urls.opened.isEmpty());
}

TEST_F(KRUIntroViewControllerTest, PagesBeyondTheFourthAreSwipedToAndCloseOnATap)
{
    const auto intro = present(5);
    const int width = intro->view()->width();
    // Sets the offset directly, because a tap on index 3 closes the screen and tapping can never
    // lead to index 4.
    intro->scrollView()->setContentOffset(QPoint(4 * width, 0));
    EXPECT_EQ(intro->pageControl()->currentPage(), 4);
    tap(*intro);
    EXPECT_FALSE(isUp(*intro));
    EXPECT_EQ(m_closed, 1);
}

TEST_F(KRUIntroViewControllerTest, TheIndicatorFollowsTheTruncatedOffset)
{
    const auto intro = present(4);
    const int width = intro->view()->width();
    // One and a half pages must still read as page 1, and so must one pixel short of page 2.
    // Rounding to the nearest page would show 2 in the second case.
    intro->scrollView()->setContentOffset(QPoint(width + width / 2, 0));
    EXPECT_EQ(intro->pageControl()->currentPage(), 1);
    intro->scrollView()->setContentOffset(QPoint(2 * width - 1, 0));
    EXPECT_EQ(intro->pageControl()->currentPage(), 1);
}

TEST_F(KRUIntroViewControllerTest, AMissingDocumentClosesOnAnyTap)
{
    auto root = std::make_shared<ui::ViewController>();
    m_session.window().setRootViewController(root);
    // Covers no path at all and a path with no file behind it. Both share one root, so the first
    // screen must be dismissed before the second is presented.
    for (const QString &path : {QString(), m_folder.filePath(QStringLiteral("absent.pdf"))}) {
        auto intro = std::make_shared<KRUIntroViewController>(path);
        root->present(intro, true);
        ui::testing::pumpMainQueue();
        EXPECT_TRUE(intro->pages().isEmpty());
        tap(*intro);
        EXPECT_FALSE(isUp(*intro)) << path.toStdString();
    }
}

TEST_F(KRUIntroViewControllerTest, TheUpperThirdOfTheClosingPageOpensTheProductPageOnlyWithTheInfoValue)
{
    const krutest::ScopedWebHost host(QStringLiteral("127.0.0.1:8123"));
    struct Case
    {
        const char *name;
        bool infoValue;
        double heightFraction;
        bool opens;
    };
    const Case cases[] = {
        {"upper third with the value", true, 0.2, true},
        {"lower two thirds with the value", true, 0.5, false},
        {"upper third without the value", false, 0.2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap info;
        if (c.infoValue)
            info.insert(kKRIntroductionLastAppReference, QStringLiteral("quill spinner&co"));
        // Must live until the last tap of the case, as it supplies the info value only while in
        // scope.
        const platform::Bundle::ScopedInfoForTesting scopedInfo(info);
        m_urls.opened.clear();
        m_closed = 0;
        const auto intro = present(4);
        // Three taps lead from index 0 to index 3, the closing page; the next one is the tap under
        // test.
        for (int i = 0; i < 3; ++i)
            tap(*intro);
        tap(*intro, c.heightFraction);
        EXPECT_FALSE(isUp(*intro));
        EXPECT_EQ(m_closed, 1);
        // An assertion and not an expectation, because first() below needs a list that is not
        // empty. The screen closes in all three cases, whether or not a URL was opened.
        ASSERT_EQ(m_urls.opened.size(), c.opens ? 1 : 0);
        if (!c.opens)
            continue;
        const QUrl url = m_urls.opened.first();
        EXPECT_EQ(url.scheme(), QStringLiteral("http"));
        EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(url.port(), 8123);
        EXPECT_EQ(url.path(), QStringLiteral("/cgi-bin/redirect.pl"));
        const QUrlQuery query(url);
        EXPECT_EQ(
            query.queryItemValue(QStringLiteral("product"), QUrl::FullyDecoded), QStringLiteral("quill spinner&co"));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("cmd")), QStringLiteral("itunes"));
        EXPECT_EQ(
            query.queryItemValue(QStringLiteral("lang")), platform::Bundle::main().preferredLocalizations().value(0));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("tag")), platform::Bundle::main().bundleIdentifier());
        // The product value holds a space and an ampersand. If the ampersand were not escaped, it
        // would split the value and produce a fifth item.
        EXPECT_EQ(query.queryItems().size(), 4);
    }
}

TEST_F(KRUIntroViewControllerTest, WithoutAWebHostTheLinkOpensNothing)
{
    const krutest::ScopedWebHost host {QString()};
    const platform::Bundle::ScopedInfoForTesting info(
        {{kKRIntroductionLastAppReference, QStringLiteral("quillspinner")}});
    // With two pages the first tap reaches the closing page and the second hits its upper third.
    // The info value is set too, so only the host is lacking, and the screen must still close.
    const auto intro = present(2);
    tap(*intro);
    tap(*intro, 0.1);
    EXPECT_FALSE(isUp(*intro));
    EXPECT_EQ(m_closed, 1);
    EXPECT_TRUE(m_urls.opened.isEmpty());
}

TEST(KRUAspectFitTest, ThePageFitsCentredWithItsProportions)
{
    struct Case
    {
        const char *name;
        QSizeF page;
        QRectF rect;
        QRectF expected;
    };
    // The scale is the smaller of the width and height ratios. For a 300 x 400 page in 800 x 400
    // these are 2.67 and 1, so the page stays 300 wide with (800 - 300) / 2 = 250 on each side. In
    // 150 x 400 they are 0.5 and 1, giving 150 x 200 with 100 above and below. An empty page or
    // rectangle has no usable scale and gives an empty result.
    const Case cases[] = {
        // Wider in proportion than the page: scaled by height, white bands left and right.
        {"landscape rect, portrait page", {300, 400}, {0, 0, 800, 400}, {250, 0, 300, 400}},
        // Narrower: scaled by width, bands above and below.
        {"portrait rect, portrait page", {300, 400}, {0, 0, 150, 400}, {0, 100, 150, 200}},
        {"portrait rect, landscape page", {842, 595}, {0, 0, 320, 480},
            {0, 240 - 595 * 320.0 / 842 / 2, 320, 595 * 320.0 / 842}},
        {"same proportions", {300, 400}, {0, 0, 600, 800}, {0, 0, 600, 800}},
        {"offset rect", {100, 100}, {10, 20, 200, 100}, {60, 20, 100, 100}},
        {"empty page", {0, 400}, {0, 0, 100, 100}, {}},
        {"empty rect", {300, 400}, {0, 0, 100, 0}, {}},
    };
    for (const Case &c : cases) {
        const QRectF fitted = KRUAspectFitRect(c.page, c.rect);
        EXPECT_NEAR(fitted.x(), c.expected.x(), 1e-9) << c.name;
        EXPECT_NEAR(fitted.y(), c.expected.y(), 1e-9) << c.name;
        EXPECT_NEAR(fitted.width(), c.expected.width(), 1e-9) << c.name;
        EXPECT_NEAR(fitted.height(), c.expected.height(), 1e-9) << c.name;
    }
}

TEST_F(KRUIntroViewControllerTest, APageIsDrawnCentredOnWhite)
{
    const auto intro = present(4);
    KRUSinglePagePDFView *page = intro->pages().first();
    const QImage image = page->grab().toImage();
    // Rounded outwards to whole pixels, so points outside this rectangle hold nothing of the page
    // and must be pure white.
    const QRect fitted = KRUAspectFitRect(page->mediaBox(0).size(), QRectF(page->rect())).toAlignedRect();
    ASSERT_FALSE(fitted.isEmpty());
    // The phone screen is narrower in proportion than the 3:4 page: white above and below, the page's blue inside.
    ASSERT_GT(fitted.top(), 2);
    EXPECT_EQ(image.pixelColor(page->width() / 2, fitted.top() / 2), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(page->width() / 2, fitted.bottom() + (page->height() - fitted.bottom()) / 2),
        QColor(Qt::white));
    // A quarter down the page, clear of the writer's margins and of the page's text.
    const QColor inside = image.pixelColor(fitted.center().x(), fitted.top() + fitted.height() / 4);
    // The first page is painted with 40 * 0 = 0 red and 160 blue; the margin of 3 allows for small
    // rendering differences.
    EXPECT_NEAR(inside.blue(), 160, 3);
    EXPECT_NEAR(inside.red(), 0, 3);
}

TEST_F(KRUIntroViewControllerTest, TheShippedIntroductionHasAClosingPage)
{
    auto root = std::make_shared<ui::ViewController>();
    m_session.window().setRootViewController(root);
    auto intro = std::make_shared<KRUIntroViewController>(QStringLiteral(":/Introduction.pdf"));
    root->present(intro, true);
    ui::testing::pumpMainQueue();
    // Tapping closes on the fourth page, so the document needs at least that many for its closing
    // page to be reached there.
    EXPECT_GE(intro->pages().size(), 4);
    EXPECT_TRUE(ui::testing::saveScreenshot(QStringLiteral("introduction.png")));
}

} // namespace

#include "KRUIntroViewControllerTest.moc"
