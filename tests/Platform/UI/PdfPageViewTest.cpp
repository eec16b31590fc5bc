/*
 * Writes small files into a temporary folder and checks what PdfPageView makes of them: page
 * count, media boxes, a rendered image, and the error for a file it cannot load. Page indexes
 * start at 0, and an index past the end gives an empty box or a null image.
 */
#include "Platform/UI/views/PdfPageView.h"

#include "Platform/UI/Testing/Session.h"

#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(PdfPageViewTest, ReadsPagesMediaBoxesAndDrawsAPage)
{
    ui::testing::Session session;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("intro.pdf"));
    {
        // An A4 page with a black square in its middle, then a blank A5 page.
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF());
        // Declared after the writer, so at the closing brace the painter ends first and the writer
        // then finishes the file, before the view opens it.
        QPainter painter(&writer);
        const QRect page = painter.viewport();
        painter.fillRect(
            QRect(page.center() - QPoint(page.width() / 4, page.height() / 4), page.size() / 2), Qt::black);
        writer.setPageSize(QPageSize(QPageSize::A5));
        writer.newPage();
    }
    ui::PdfPageView view;
    platform::Error error;
    ASSERT_TRUE(view.setDocument(path, &error)) << qPrintable(error.description());
    EXPECT_EQ(view.pageCount(), 2);
    // Sizes are in points of 1/72 inch: A4's 210 by 297 mm round to 595 by 842.
    EXPECT_EQ(view.mediaBox(0).toRect(), QRect(0, 0, 595, 842));
    EXPECT_EQ(view.mediaBox(1).toRect(), QRect(0, 0, 420, 595));
    EXPECT_TRUE(view.mediaBox(2).isEmpty());

    const QImage image = view.renderPage(0, QSize(119, 168));
    ASSERT_EQ(image.size(), QSize(119, 168));
    // At 119 by 168 the black area covers about x 30 to 89 and y 42 to 126, so (59, 84) is dark
    // and (5, 5) is paper. The limits leave room for smoothing.
    EXPECT_LT(qGray(image.pixel(59, 84)), 40);
    EXPECT_GT(qGray(image.pixel(5, 5)), 215);
    EXPECT_TRUE(view.renderPage(2, QSize(10, 10)).isNull());
}

TEST(PdfPageViewTest, AMissingOrBrokenFileIsAnErrorWithItsPath)
{
    ui::testing::Session session;
    QTemporaryDir folder;
    const QString broken = folder.filePath(QStringLiteral("broken.pdf"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The header looks right but no document follows, so this path covers a file that exists and
    // cannot be parsed.
    file.write("%PDF-1.4 not really");
    file.close();
    for (const QString &path : {folder.filePath(QStringLiteral("missing.pdf")), broken}) {
        SCOPED_TRACE(path.toStdString());
        ui::PdfPageView view;
        platform::Error error;
        EXPECT_FALSE(view.setDocument(path, &error));
        EXPECT_EQ(error.domain(), ui::PdfPageView::ErrorDomain);
        EXPECT_EQ(error.userInfo().value(platform::Error::FilePathKey).toString(), path);
        EXPECT_EQ(view.pageCount(), 0);
    }
}

} // namespace
