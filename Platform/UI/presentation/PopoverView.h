#pragma once

#include "Platform/UI/presentation/PopoverArrowDirection.h"

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

namespace ui {

// What popovers show in the window's overlay layer: a transparent backdrop over the whole window that takes the
// clicks outside, and a panel with a shadow and an arrow pointing at its anchor, holding the content. Not a
// Qt::Popup, which a window-modal dialog would close.
class PopoverView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kArrowLength = 13;
    static constexpr int kArrowWidth = 26;
    static constexpr int kCornerRadius = 10;
    static constexpr int kBorder = 6;
    // Kept free between the panel and the window's edges.
    static constexpr int kEdgeMargin = 8;

    // Takes `content` as its child (it is let go, never deleted: see takeContent).
    PopoverView(QWidget *overlay, QWidget *content, QSize contentSize);

    // The anchor: `rect` in `inView`'s coordinates, or in the window's when `inView` is null.
    void setAnchor(const QRect &rect, QWidget *inView, PopoverArrowDirections arrows);
    void setContentSize(const QSize &size);
    QSize contentSize() const { return m_contentSize; }
    QColor backgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor &color);
    // Where the arrow points now (one direction).
    PopoverArrowDirection arrowDirection() const { return m_arrow; }
    // The panel with its arrow, in this widget's coordinates.
    QRect panelRect() const { return m_panel; }
    QWidget *content() const { return m_content; }
    // Hides the content and lets it go, so that deleting this view leaves it to its owner.
    void takeContent();

    // How popovers and alerts come and go when animated: `view` fades in from transparent, or out to it, through
    // ui::Animations (a test's fixed clock moves it). `done` runs when the fade ends, on a later turn, also when the
    // view went away meanwhile.
    static constexpr double kFadeDuration = 0.25;
    static void fade(QWidget &view, bool in, std::function<void()> done);

    // A click on the backdrop outside the panel.
    void onClickOutside(std::function<void()> handler) { m_onClickOutside = std::move(handler); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void placePanel();
    QRect anchorInOverlay() const;

    QPointer<QWidget> m_content;
    QSize m_contentSize;
    QRect m_anchorRect;
    QPointer<QWidget> m_anchorView;
    bool m_anchoredInView = false;
    PopoverArrowDirections m_arrows = PopoverArrowDirection::Any;
    PopoverArrowDirection m_arrow = PopoverArrowDirection::Up;
    QRect m_panel;
    QPoint m_arrowTip;
    QColor m_background = Qt::white;
    std::function<void()> m_onClickOutside;
};

} // namespace ui
