#pragma once

#include "Platform/UI/itemviews/IndexPath.h"

#include <QMarginsF>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <vector>

namespace ui {

class CollectionView;

// Lays the items of a collection view in rows: as many as fit between the section's insets, the gaps of a full
// row spread evenly (at least the interitem spacing), a one-item row centred, rows the line spacing apart. The
// collection view's delegate may answer the item size, the insets and the interitem spacing. Main thread only.
class FlowLayout : public QObject
{
    Q_OBJECT

public:
    FlowLayout();

    QSizeF itemSize() const { return m_itemSize; }
    void setItemSize(QSizeF size);
    QMarginsF sectionInset() const { return m_sectionInset; }
    void setSectionInset(QMarginsF inset);
    double minimumInteritemSpacing() const { return m_interitemSpacing; }
    void setMinimumInteritemSpacing(double spacing);
    double minimumLineSpacing() const { return m_lineSpacing; }
    void setMinimumLineSpacing(double spacing);

    CollectionView *collectionView() const { return m_view; }
    // The frames are computed again on next need.
    virtual void invalidateLayout();
    // Whether a change of the view's size lays the items out again.
    virtual bool shouldInvalidateLayoutForBoundsChange() const { return true; }

    // In the collection view's content coordinates.
    QRectF frameForItem(IndexPath path);
    QSizeF contentSize();
    // Indexes of the items whose frames meet the rectangle, ascending.
    std::vector<int> itemsIn(const QRectF &rect);

protected:
    friend class CollectionView;
    // Called once the collection view takes the layout.
    virtual void attach(CollectionView *view) { m_view = view; }

private:
    void prepare();

    QPointer<CollectionView> m_view;
    QSizeF m_itemSize {50, 50};
    QMarginsF m_sectionInset;
    double m_interitemSpacing = 10;
    double m_lineSpacing = 10;
    bool m_valid = false;
    std::vector<QRectF> m_frames;
    QSizeF m_contentSize;
};

} // namespace ui
