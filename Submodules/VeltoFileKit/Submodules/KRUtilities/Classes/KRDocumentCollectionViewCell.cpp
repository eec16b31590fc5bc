/*
 * Builds a cell with a title and a date under its thumbnail, and shows state on and around that
 * thumbnail: a corner image, a progress bar, a spinner and a highlight. The corner image, bar and
 * spinner are children of the thumbnail view and are placed in its coordinates, so setThumbnail
 * lays out the corner image and spinner again once the base class has taken the new image.
 * m_isFolder picks the path in several methods and is read at the time of each call, so it has to
 * be right before they run. The shudder works differently: timed steps set an angle and ask for a
 * repaint.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRDocumentCollectionViewCell.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/Time/DateFormatter.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/Font.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/views/ActivityIndicator.h"
#include "Platform/UI/views/Button.h"
#include "Platform/UI/views/Label.h"
#include "Platform/UI/views/ProgressView.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

#include <QFileInfo>

#include <chrono>
#include <memory>

namespace {

const double shudderAngle = 0.04712388875054588;
// A quarter of a 0.15 s swing: 0.0375 s per step, so the 12 steps of a shudder take 0.45 s.
const double shudderStep = 0.15 / 4;

// Made once for every folder cell.
ui::Image &folderSelectionImage()
{
    static ui::Image image;
    return image;
}

} // namespace

KRDocumentCollectionViewCell::KRDocumentCollectionViewCell(const QRectF &frame, QWidget *parent)
    : KREditableCollectionViewCell(frame, parent)
    , m_titleButton(new ui::Button({}, contentView()))
    , m_dateLabel(new ui::Label({}, contentView()))
    , m_foldView(new ui::ImageView({}, thumbnailView()))
{
    m_foldView->hide();
    thumbnailView()->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    const QRect t = thumbnailView()->geometry();
    const bool tablet = DeviceIsPad();
    // The title fills the band from 4 to 28 points below the thumbnail and the date the one from
    // 28 to 42; changing one height means moving the other label.
    m_titleButton->setGeometry(t.x(), t.y() + t.height() + 4, t.width(), 24);
    m_titleButton->setFont(ui::Font::boldSystemFont(tablet ? 15 : 13).toQFont());
    m_titleButton->setTitleColor(Qt::black);
    m_titleButton->setAutoRaise(true);
    m_dateLabel->setGeometry(t.x(), t.y() + t.height() + 28, t.width(), 14);
    m_dateLabel->setTextAlignment(Qt::AlignCenter);
    m_dateLabel->setFont(ui::Font::boldSystemFont(tablet ? 13 : 12));
    m_dateLabel->setTextColor(ui::Color::darkGray());
}

QString KRDocumentCollectionViewCell::pictureName(const QString &name, bool tablet)
{
    if (tablet)
        return name;
    // On a phone "DocumentUpload.png" becomes "DocumentUploadiPhone.png". The extra 1 removes the
    // dot; a name with no suffix has none to remove and just gets the ending added.
    const QString suffix = QFileInfo(name).suffix();
    const QString stem = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    return stem + QStringLiteral("iPhone.png");
}

ui::Image KRDocumentCollectionViewCell::imageNamed(const QString &name)
{
    return KRUImageNamed(pictureName(name, DeviceIsPad()));
}

void KRDocumentCollectionViewCell::setTitle(const QString &title)
{
    m_titleButton->setTitle(title);
}

void KRDocumentCollectionViewCell::setDate(const QDateTime &date)
{
    m_dateLabel->setText(platform::DateFormatter::formatCached(
        platform::DateFormatter::Style::Medium, platform::DateFormatter::Style::Short, {}, {}, date));
}

void KRDocumentCollectionViewCell::setThumbnail(const ui::Image &image)
{
    KREditableCollectionViewCell::setThumbnail(image);
    // Read after the base class has set the image, so it is the frame that results from it.
    // hideFolderHighlight brings the thumbnail back to this frame.
    m_thumbnailRestFrame = thumbnailView()->geometry();
    if (m_spinnerBackgroundView) {
        m_spinnerBackgroundView->setGeometry(thumbnailView()->rect());
        ui::setCenter(*m_spinnerView, m_spinnerBackgroundView->geometry().center());
    }
    // Setting the same image again recomputes its place, which depends on the thumbnail's width.
    if (!m_foldView->image().isNull())
        setImageUnderFold(m_foldView->image());
    update();
}

void KRDocumentCollectionViewCell::configureSelectionView(const QRectF &rect)
{
    if (!m_isFolder) {
        KREditableCollectionViewCell::configureSelectionView(rect);
        return;
    }
    // Drawn from the rect of the first folder cell that asks and then shared; later folder cells
    // use their own rect only to place the view.
    if (folderSelectionImage().isNull())
        folderSelectionImage() = createSelectionImageFromThumbnail(rect);
    auto *view = new ui::ImageView(folderSelectionImage());
    view->setGeometry(rect.toRect());
    setSelectedBackgroundView(view);
    // Set again so that the rect holds even if handing the view over changed its geometry.
    view->setGeometry(rect.toRect());
}

void KRDocumentCollectionViewCell::setImageUnderFold(const ui::Image &image)
{
    m_foldView->setVisible(!image.isNull());
    m_foldView->setImage(image);
    // Keeps the image in the top right corner at its own size: 30 points wide on a 100 point
    // thumbnail, it starts at x = 70.
    if (!image.isNull())
        m_foldView->setGeometry(
            thumbnailView()->width() - image.size().width(), 0, image.size().width(), image.size().height());
}

void KRDocumentCollectionViewCell::setProgress(double progress)
{
    if (m_isFolder)
        return;
    m_progress = progress;
    // The bar is made at the first value below 1, so a cell whose progress starts at 1 never
    // builds one.
    if (!m_progressView && progress < 1) {
        m_progressView = new ui::ProgressView(thumbnailView());
        m_progressView->show();
    }
    if (progress >= 1) {
        delete m_progressView;
        return;
    }
    const QSize size = thumbnailView()->size();
    // Placed afresh at each call, so it follows the thumbnail's current size. On a 100 by 120
    // thumbnail it sits at (8, 104), 84 wide and 8 high, leaving 8 points on the sides and below.
    m_progressView->setGeometry(8, size.height() - 16, size.width() - 16, 8);
    m_progressView->setProgress(progress, false);
}

void KRDocumentCollectionViewCell::enableSpinner()
{
    // The backdrop and the indicator are made together, so testing one covers both, and repeated
    // calls reuse them.
    if (!m_spinnerBackgroundView) {
        m_spinnerBackgroundView = new QWidget(thumbnailView());
        m_spinnerBackgroundView->setGeometry(thumbnailView()->rect());
        m_spinnerBackgroundView->setAutoFillBackground(true);
        ui::setBackgroundColor(*m_spinnerBackgroundView, ui::Color::darkGray().withAlpha(0.5));
        m_spinnerBackgroundView->hide();
        // The indicator is a sibling of the backdrop, not its child, so it needs raising above it.
        // It is given its size before being centred, as centring depends on the size.
        m_spinnerView = new ui::ActivityIndicator(ui::ActivityIndicator::Style::WhiteLarge, thumbnailView());
        m_spinnerView->resize(m_spinnerView->sizeHint());
        ui::setCenter(*m_spinnerView, m_spinnerBackgroundView->geometry().center());
    }
    m_spinnerBackgroundView->show();
    m_spinnerView->show();
    m_spinnerView->raise();
    m_spinnerView->startAnimating();
}

void KRDocumentCollectionViewCell::disableSpinner()
{
    if (m_spinnerView)
        m_spinnerView->stopAnimating();
    delete m_spinnerView;
    delete m_spinnerBackgroundView;
}

void KRDocumentCollectionViewCell::shudder()
{
    // Four evenly spaced angles, three times over; a rotation painted around the cell's centre.
    const quint64 generation = ++m_shudderGeneration;
    const double angles[] = {0, shudderAngle, 0, -shudderAngle};
    QPointer<KRDocumentCollectionViewCell> self(this);
    // All 13 steps are queued at once, and the guarded pointer lets them outlive the cell. Step 5
    // uses angles[1], the positive tilt, and step 7 the negative one; step 12 leaves the cell
    // upright.
    for (int step = 0; step <= 12; ++step)
        platform::DispatchQueue::main().after(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(step * shudderStep)),
            [self, generation, step, angles] {
                if (!self || self->m_shudderGeneration != generation)
                    return;
                self->m_rotation = step == 12 ? 0 : angles[step % 4];
                self->update();
            });
}

void KRDocumentCollectionViewCell::endShudder()
{
    // The running shudder plays out; only the resting transform is reset.
    if (m_rotation == 0)
        return;
    update();
}

void KRDocumentCollectionViewCell::setCloudState(int state)
{
    // The state is stored whatever its value, but one outside 0 to 3 leaves the corner image as it
    // was. Folders have a picture for state 2 only; in states 1 and 3 theirs is cleared.
    m_cloudState = state;
    switch (state) {
    case 0:
        setImageUnderFold({});
        break;
    case 1:
        setImageUnderFold(m_isFolder ? ui::Image() : imageNamed(QStringLiteral("DocumentDownload.png")));
        break;
    case 2:
        setImageUnderFold(
            imageNamed(m_isFolder ? QStringLiteral("IconFolderUpload.png") : QStringLiteral("DocumentUpload.png")));
        break;
    case 3:
        setImageUnderFold(m_isFolder ? ui::Image() : imageNamed(QStringLiteral("DocumentConflict.png")));
        break;
    default:
        break;
    }
}

void KRDocumentCollectionViewCell::showFolderHighlight()
{
    // Made at the first highlight and kept. It lies under the thumbnail and starts fully clear, so
    // that it can fade in.
    if (!m_folderHighlightView) {
        m_folderHighlightView
            = new ui::ImageView(imageNamed(QStringLiteral("FolderThumbnailSelected.png")), contentView());
        m_folderHighlightView->setGeometry(thumbnailView()->geometry());
        m_folderHighlightView->setContentMode(ui::ImageView::ContentMode::Center);
        m_folderHighlightView->stackUnder(thumbnailView());
        ui::setAlpha(*m_folderHighlightView, 0);
        m_folderHighlightView->show();
        m_thumbnailRestFrame = thumbnailView()->geometry();
    }
    QPointer<ui::ImageView> thumbnail = thumbnailView();
    const QRect rest = m_thumbnailRestFrame;
    // The animation blocks here and in hideFolderHighlight capture locals by reference, so they
    // rely on animate running them before it returns.
    ui::Animations::animate(0.2, [&] {
        if (m_isFolder) {
            ui::setAlpha(*thumbnail, 0);
        } else {
            // Half the rest size around the same centre: 80 by 100 shrinks to 40 by 50. Starting
            // from the rest frame, not the current one, keeps a second highlight from shrinking it
            // further.
            QRect half(0, 0, rest.width() / 2, rest.height() / 2);
            half.moveCenter(rest.center());
            ui::setFrame(*thumbnail, half);
        }
    });
    QPointer<ui::ImageView> highlight = m_folderHighlightView;
    ui::Animations::animate(0.1, 0.1, ui::Animations::Option::CurveEaseIn, [&] { ui::setAlpha(*highlight, 1); });
}

void KRDocumentCollectionViewCell::hideFolderHighlight()
{
    QPointer<ui::ImageView> thumbnail = thumbnailView();
    const QRect rest = m_thumbnailRestFrame;
    ui::Animations::animate(0.2, [&] {
        if (m_isFolder)
            ui::setAlpha(*thumbnail, 1);
        else if (!rest.isNull())
            ui::setFrame(*thumbnail, rest);
    });
    if (QPointer<ui::ImageView> highlight = m_folderHighlightView)
        ui::Animations::animate(0.1, 0.1, ui::Animations::Option::CurveEaseIn, [&] { ui::setAlpha(*highlight, 0); });
}

QString KRDocumentCollectionViewCell::accessibilityLabel() const
{
    if (!m_isFolder)
        return m_titleButton->title();
    // The title goes in through arg, so the localised text needs a %1 place for it.
    return KRULocalizedString(QStringLiteral("KREFolderName")).arg(m_titleButton->title());
}
