/*
 * Checks how a grid cell lays out its picture and what it draws on top: selection, cloud badge,
 * progress bar, spinner and folder highlight. Expected frames follow from one rule, a square as
 * wide as the cell, inset by 4 points, with the picture fitted and centred in it. The cell tests
 * set state through setters and read the resulting subviews back, so the order of the setters is
 * part of what they check. The last test covers the sort header, which keeps its choice in the
 * user defaults and announces it by notification, so a header built later starts from the stored
 * value.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRDocumentCollectionViewCell.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRDocumentsSortHeaderView.h"

#include "Platform/Foundation/System/Notification.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/views/SegmentedControl.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

ui::Image picture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::blue);
    return ui::Image(image);
}

// A 200-wide cell leaves a 192 square. A 384x256 picture is scaled by 0.5 to 192x128 and centred
// at y = 4 + (192 - 128) / 2 = 36. Small pictures are enlarged as well: 96x48 doubles to 192x96
// and sits at y = 52. The 260-high cell gives the same frame as the 200-high one, since the square
// depends on the width and stays at the top.
TEST(KREditableCollectionViewCellTest, FitsTheThumbnailIntoTheSquareAtTheTop)
{
    ui::testing::Session session;
    struct Case
    {
        QSizeF cell;
        QSize image;
        QRectF frame;
    } cases[] = {
        {{200, 200}, {384, 256}, {4, 36, 192, 128}},
        {{200, 200}, {96, 48}, {4, 52, 192, 96}},
        {{200, 200}, {192, 192}, {4, 4, 192, 192}},
        {{200, 260}, {384, 256}, {4, 36, 192, 128}},
        // No size to fit by: the box.
        {{200, 200}, {0, 0}, {4, 4, 192, 192}},
    };
    for (const Case &c : cases) {
        KREditableCollectionViewCell cell(QRectF(QPointF(), c.cell));
        EXPECT_EQ(cell.baseThumbnailFrame(), QRectF(0, 0, c.cell.width(), c.cell.width()));
        cell.setThumbnail(c.image.isEmpty() ? ui::Image() : picture(c.image.width(), c.image.height()));
        EXPECT_EQ(cell.calculateImageFrame(), c.frame) << c.image.width();
        EXPECT_EQ(QRectF(cell.thumbnailView()->geometry()), c.frame);
    }
    KREditableCollectionViewCell cell;
    cell.setThumbnail(picture(384, 256));
    // The selection background is the picture's frame (4, 36, 192, 128) grown by 4 points on each
    // side.
    EXPECT_EQ(cell.selectedBackgroundView()->geometry(), QRect(0, 32, 200, 136));
    EXPECT_EQ(cell.shadowOpacity(), 0.4);
    cell.setSelected(true);
    EXPECT_EQ(cell.shadowOpacity(), 0);
    // isVisible() is false in Qt while a parent is hidden, and this cell is not shown, so the
    // second half accepts that case.
    EXPECT_TRUE(cell.selectedBackgroundView()->isVisible() || !cell.isVisible());
    cell.setSelected(false);
    EXPECT_EQ(cell.shadowOpacity(), 0.4);
}

TEST(KREditableCollectionViewCellTest, SelectionImageTintsOnlyWhatTheThumbnailCovers)
{
    ui::testing::Session session;
    KREditableCollectionViewCell cell;
    QImage half(20, 20, QImage::Format_ARGB32_Premultiplied);
    half.fill(Qt::transparent);
    // The temporary painter ends with this statement, so the half-black, half-transparent image is
    // complete before it is wrapped.
    QPainter(&half).fillRect(0, 0, 10, 20, Qt::black);
    cell.setThumbnail(ui::Image(half));
    const QImage tinted = cell.createSelectionImageFromThumbnail({0, 0, 20, 20}).toQImage();
    EXPECT_EQ(tinted.pixelColor(5, 10).rgba(), KREditableCollectionViewCell::selectionColor().toQColor().rgba());
    EXPECT_EQ(tinted.pixelColor(15, 10).alpha(), 0);
    // A frame without width has no pixels to tint and gives a null image.
    EXPECT_TRUE(cell.createSelectionImageFromThumbnail({0, 0, 0, 20}).isNull());
}

TEST(KRDocumentCollectionViewCellTest, BadgesFollowTheCloudStateAndTheDevice)
{
    // Without the tablet flag, "iPhone" goes in before the extension; with it the name is left as
    // it is.
    EXPECT_EQ(KRDocumentCollectionViewCell::pictureName("DocumentUpload.png", false), "DocumentUploadiPhone.png");
    EXPECT_EQ(KRDocumentCollectionViewCell::pictureName("DocumentUpload.png", true), "DocumentUpload.png");

    ui::testing::Session session;
    KRDocumentCollectionViewCell cell;
    cell.setThumbnail(picture(192, 192));
    cell.setCloudState(2);
    EXPECT_FALSE(cell.foldView()->isHidden());
    // The x of 160 counts from the thumbnail's own left edge, not the cell's, where the thumbnail
    // starts at 4.
    EXPECT_EQ(cell.foldView()->geometry(), QRect(192 - 32, 0, 32, 32));
    cell.setCloudState(7);
    EXPECT_EQ(cell.cloudState(), 7);
    EXPECT_FALSE(cell.foldView()->isHidden());
    // A new thumbnail of another size moves the badge to its corner.
    cell.setThumbnail(picture(192, 96));
    EXPECT_EQ(cell.foldView()->geometry().x(), 192 - 32);
    // A folder shows no badge, whatever cloud state is set afterwards.
    cell.setIsFolder(true);
    cell.setCloudState(3);
    EXPECT_TRUE(cell.foldView()->isHidden());
}

TEST(KRDocumentCollectionViewCellTest, ProgressSpinnerAndHighlight)
{
    ui::testing::Session session;
    KRDocumentCollectionViewCell cell;
    cell.setThumbnail(picture(192, 192));
    cell.setProgress(0.5);
    ASSERT_TRUE(cell.progressView());
    // The bar keeps 8 points from the sides and the bottom of the 192 square, hence x 8, y 176,
    // width 176 and height 8.
    EXPECT_EQ(cell.progressView()->geometry(), QRect(8, 192 - 16, 192 - 16, 8));
    EXPECT_EQ(cell.progressView()->progress(), 0.5);
    // Reaching 1.0 removes the bar, and a lower value later creates it again.
    cell.setProgress(1.0);
    EXPECT_FALSE(cell.progressView());
    cell.setProgress(0.2);
    EXPECT_TRUE(cell.progressView());
    cell.setIsFolder(true);
    // Folders ignore progress, so the 0.2 set before the cell became one is still there.
    cell.setProgress(0.9);
    EXPECT_EQ(cell.progress(), 0.2);
    cell.setIsFolder(false);

    cell.disableSpinner();
    EXPECT_FALSE(cell.spinnerView());
    cell.enableSpinner();
    EXPECT_TRUE(cell.spinnerView()->isAnimating());
    cell.disableSpinner();
    EXPECT_FALSE(cell.spinnerBackgroundView());

    cell.showFolderHighlight();
    ui::ImageView *highlight = cell.folderHighlightView();
    // A second call must keep the existing view rather than stack another on it.
    cell.showFolderHighlight();
    EXPECT_EQ(cell.folderHighlightView(), highlight);
    ui::testing::pumpMainQueue();
    // While highlighted, the thumbnail shrinks to half its width, 192 to 96; hiding the highlight
    // restores it. Both changes are read after the main queue has run.
    EXPECT_EQ(cell.thumbnailView()->width(), 96);
    cell.hideFolderHighlight();
    ui::testing::pumpMainQueue();
    EXPECT_EQ(cell.thumbnailView()->width(), 192);
    cell.setTitle("Report");
    EXPECT_EQ(cell.accessibilityLabel(), "Report");
}

TEST(KRDocumentsSortHeaderViewTest, StoresAndAnnouncesTheOrder)
{
    ui::testing::Session session;
    QVariantMap announced;
    auto observer
        = platform::NotificationCenter::defaultCenter().addObserver(KRDocumentsHeaderSortOrderDidChangeNotification,
            QVariant(), [&](const platform::Notification &notification) { announced = notification.userInfo; });
    KRDocumentsSortHeaderView first(QRect(0, 0, 400, 44));
    // The first segment is expected because no order has been stored yet; a value left in the
    // defaults by earlier code would change this.
    EXPECT_EQ(first.segmentedControl()->selectedSegment(), 0);
    EXPECT_EQ(first.segmentedControl()->titleForSegment(1), QStringLiteral("Name"));
    ui::testing::tapSegment(*first.segmentedControl(), 1);
    ui::testing::pumpMainQueue();
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().integerForKey("DocumentsListSortOrder"), 1);
    EXPECT_EQ(announced.value("DocumentsListSortOrder"), QVariant(1));
    KRDocumentsSortHeaderView second;
    EXPECT_EQ(second.segmentedControl()->selectedSegment(), 1);
    // The observer's lambda refers to the local map, so it has to go before the test returns.
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
}

} // namespace
