#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRColorButton.h"

#include <QLabel>
#include <QPainter>

KRColorButton::KRColorButton(std::function<void()> completionBlock, QWidget *parent)
    : KRBlockButton(std::move(completionBlock), parent)
    , m_swatchView(new QLabel(this))
{
    // A child widget paints over its parent, so the swatch is a child too, kept above the selection mark. A label
    // draws the image at its own scale, in points.
    m_swatchView->setAlignment(Qt::AlignCenter);
    m_swatchView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_swatchView->setGeometry(rect());
}

void KRColorButton::setSwatch(const ui::Image &image)
{
    setImage(image);
    m_swatchView->setPixmap(image.toPixmap());
}

void KRColorButton::insertLowestSubview(QWidget *view)
{
    view->setParent(this);
    view->lower();
    view->show();
    m_swatchView->raise();
}

void KRColorButton::paintEvent(QPaintEvent *)
{
    // The swatch view shows the image; the button itself only darkens while pressed.
    if (!isDown())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 40));
}

void KRColorButton::resizeEvent(QResizeEvent *event)
{
    KRBlockButton::resizeEvent(event);
    m_swatchView->setGeometry(rect());
}
