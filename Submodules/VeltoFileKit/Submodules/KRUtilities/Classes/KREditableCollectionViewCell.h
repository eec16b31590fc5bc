#pragma once

#include "Platform/UI/itemviews/CollectionView.h"
#include "Platform/UI/kernel/Color.h"
#include "Platform/UI/kernel/Image.h"
#include "Platform/UI/views/ImageView.h"

#include <QMutex>
#include <QRectF>

class QGraphicsDropShadowEffect;

// The document grid's cell: a thumbnail fitted into a square at the top, with a soft shadow while unselected and
// a rounded gold rim while selected.
class KREditableCollectionViewCell : public ui::CollectionViewCell
{
    Q_OBJECT

public:
    explicit KREditableCollectionViewCell(const QRectF &frame = QRectF(0, 0, 200, 200), QWidget *parent = nullptr);

    // The image fitted into `base` less a 4-point margin, centred; the box itself for an image without a size.
    static QRectF fittedImageFrame(const QRectF &base, QSizeF image);

    QRectF calculateImageFrame() const;
    ui::Image thumbnail() const { return m_thumbnailView->image(); }
    virtual void setThumbnail(const ui::Image &image);
    ui::ImageView *thumbnailView() const { return m_thumbnailView; }
    QRectF baseThumbnailFrame() const;
    void setBaseThumbnailFrame(const QRectF &frame);

    static ui::Color selectionColor();
    virtual void configureSelectionView(const QRectF &rect);
    // The thumbnail tinted with the selection colour at the rectangle's size; null (and logged) when empty.
    ui::Image createSelectionImageFromThumbnail(const QRectF &rect) const;
    void setSelected(bool selected) override;
    double shadowOpacity() const { return m_shadowOpacity; }

protected:
    void setShadowOpacity(double opacity);

private:
    ui::ImageView *m_thumbnailView;
    QGraphicsDropShadowEffect *m_shadow;
    double m_shadowOpacity = 0.4;
    mutable QMutex m_baseLock;
    QRectF m_baseThumbnailFrame;
};
