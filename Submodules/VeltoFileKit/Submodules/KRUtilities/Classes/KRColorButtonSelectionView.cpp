/*
 * Sets up and paints the mark behind a chosen swatch. The white fill goes down before the ring,
 * which would otherwise be covered. The ring is inset 4 points, so in a 44 point square it is 36
 * across.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRColorButtonSelectionView.h"

#include "Platform/UI/views/NavigationBar.h"

#include <QPainter>

KRColorButtonSelectionView::KRColorButtonSelectionView(const QRect &frame, QWidget *parent)
    : ui::View(parent)
{
    setFrame(frame);
    setTag(kTag);
    // Taps on the mark belong to the button under it.
    setUserInteractionEnabled(false);
}

void KRColorButtonSelectionView::draw(QPainter &painter, const QRect &)
{
    painter.fillRect(QRectF(bounds()), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    // The tint is looked up at each draw, so a repaint picks up a changed one; black stands in
    // when there is none.
    QColor tint = ui::NavigationBar::tintFor(*this);
    if (!tint.isValid())
        tint = Qt::black;
    painter.setPen(QPen(tint, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(bounds()).adjusted(4, 4, -4, -4));
}
