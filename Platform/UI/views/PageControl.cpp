/*
 * Draws a centred row of page dots and turns clicks into steps of one page. The setters keep the
 * current page within the page count, which painting and click handling rely on. The dot positions
 * in both come from dotsRect, so what is drawn and what is clicked agree.
 */
#include "Platform/UI/views/PageControl.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace ui {

namespace {
constexpr double kDot = 7.0;
constexpr double kSpacing = 9.0;
} // namespace

PageControl::PageControl(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PageControl::setNumberOfPages(int pages)
{
    m_pages = std::max(0, pages);
    // Fewer pages pull the current one back: page 4 of 5 becomes 2 when 3 remain. The inner max
    // keeps the upper bound at 0 for no pages, as std::clamp needs bounds in order.
    m_current = std::clamp(m_current, 0, std::max(0, m_pages - 1));
    updateVisibility();
    updateGeometry();
    update();
}

void PageControl::setCurrentPage(int page)
{
    m_current = std::clamp(page, 0, std::max(0, m_pages - 1));
    update();
}

void PageControl::setHidesForSinglePage(bool hides)
{
    m_hidesForSinglePage = hides;
    updateVisibility();
}

void PageControl::setPageIndicatorTintColor(const QColor &color)
{
    m_dot = color;
    update();
}

void PageControl::setCurrentPageIndicatorTintColor(const QColor &color)
{
    m_currentDot = color;
    update();
}

QSize PageControl::sizeHint() const
{
    // Half a gap more on each side than the dots need: 3 pages give 3 * 16 + 9 = 57, while the
    // dots take 39.
    return QSize(int(std::max(0, m_pages) * (kDot + kSpacing) + kSpacing), 37);
}

QRectF PageControl::dotsRect() const
{
    const double width = m_pages * kDot + std::max(0, m_pages - 1) * kSpacing;
    return QRectF((this->width() - width) / 2.0, (height() - kDot) / 2.0, width, kDot);
}

void PageControl::updateVisibility()
{
    if (m_hidesForSinglePage)
        setVisible(m_pages > 1);
}

void PageControl::mouseReleaseEvent(QMouseEvent *event)
{
    // With no pages the clamp below would get an upper bound of -1, so such clicks end here.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || m_pages == 0)
        return;
    const QRectF dots = dotsRect();
    const double currentX = dots.left() + m_current * (kDot + kSpacing) + kDot / 2.0;
    // With 3 pages in a width of 57 and page 1 current, its centre is at 9 + 16 + 3.5 = 28.5: a
    // click at 40 gives page 2, one at 10 page 0. At either end the clamp gives the same page and
    // nothing is sent.
    const int page = std::clamp(m_current + (event->position().x() < currentX ? -1 : 1), 0, m_pages - 1);
    if (page == m_current)
        return;
    // Set before the actions go out, so that targets reading currentPage see the new page.
    setCurrentPage(page);
    sendActions(Event::ValueChanged);
}

void PageControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF dots = dotsRect();
    for (int i = 0; i < m_pages; ++i) {
        painter.setBrush(i == m_current ? m_currentDot : m_dot);
        painter.drawEllipse(QRectF(dots.left() + i * (kDot + kSpacing), dots.top(), kDot, kDot));
    }
}

} // namespace ui
