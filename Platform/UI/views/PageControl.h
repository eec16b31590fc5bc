#pragma once

#include "Platform/UI/views/Control.h"

#include <QWidget>

namespace ui {

// A row of dots, one per page, the current one filled. A click left or right of the current dot moves one page
// that way and sends valueChanged; setting the page from code sends nothing.
class PageControl : public QWidget, public Control
{
    Q_OBJECT

public:
    explicit PageControl(QWidget *parent = nullptr);

    int numberOfPages() const { return m_pages; }
    void setNumberOfPages(int pages);
    // 0-based, clamped to the pages.
    int currentPage() const { return m_current; }
    void setCurrentPage(int page);
    bool hidesForSinglePage() const { return m_hidesForSinglePage; }
    void setHidesForSinglePage(bool hides);
    QColor pageIndicatorTintColor() const { return m_dot; }
    void setPageIndicatorTintColor(const QColor &color);
    QColor currentPageIndicatorTintColor() const { return m_currentDot; }
    void setCurrentPageIndicatorTintColor(const QColor &color);

    QSize sizeHint() const override;

protected:
    QWidget *controlWidget() override { return this; }
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF dotsRect() const;
    void updateVisibility();

    int m_pages = 0;
    int m_current = 0;
    bool m_hidesForSinglePage = false;
    QColor m_dot {0, 0, 0, 60};
    QColor m_currentDot {0, 0, 0, 200};
};

} // namespace ui
