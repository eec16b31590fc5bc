/*
 * Keeps a panel and its arrow placed beside an anchor and paints both as one shape. The
 * constructor, setAnchor, setContentSize and resizeEvent all lead to placePanel, which works out
 * the panel's rect, the arrow's side and the arrow's tip and lays the content inside. paintEvent
 * and mousePressEvent compute no placement of their own: they read what placePanel left behind, so
 * a change to the anchor or the size has to go through it to be seen. Without a usable anchor the
 * panel is centred and has no arrow.
 */
#include "Platform/UI/presentation/PopoverView.h"

#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/ViewGeometry.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ui {

PopoverView::PopoverView(QWidget *overlay, QWidget *content, QSize contentSize)
    : QWidget(overlay)
    , m_content(content)
    , m_contentSize(contentSize)
{
    setObjectName(QStringLiteral("popover"));
    setAttribute(Qt::WA_NoSystemBackground);
    content->setParent(this);
    // setParent hides a widget, so the content has to be shown again.
    content->show();
    setGeometry(overlay->rect());
    // Comes after setGeometry, as the placing reads rect(). Qt holds back the resize event of a
    // hidden widget, so the first placing is done here; with no anchor yet, it centres the panel.
    placePanel();
}

void PopoverView::setAnchor(const QRect &rect, QWidget *inView, PopoverArrowDirections arrows)
{
    m_anchorRect = rect;
    m_anchorView = inView;
    // Kept apart from the pointer, which turns null by itself when the view is destroyed. Without
    // the flag, a rect from a vanished view would be read as window coordinates.
    m_anchoredInView = inView != nullptr;
    // An empty set counts as Any, since placePanel needs at least one allowed side to choose from.
    m_arrows = arrows ? arrows : PopoverArrowDirections(PopoverArrowDirection::Any);
    placePanel();
}

void PopoverView::setContentSize(const QSize &size)
{
    m_contentSize = size;
    placePanel();
}

void PopoverView::setBackgroundColor(const QColor &color)
{
    m_background = color;
    update();
}

void PopoverView::takeContent()
{
    // Also null when the content was deleted elsewhere or already let go, so a second call does
    // nothing.
    if (!m_content)
        return;
    m_content->hide();
    m_content->setParent(nullptr);
    m_content = nullptr;
}

QRect PopoverView::anchorInOverlay() const
{
    // A rect with no width or no height is invalid too, so such an anchor centres the panel.
    if (!m_anchorRect.isValid())
        return QRect();
    QWidget *from = m_anchoredInView ? m_anchorView.data() : window();
    // The anchor's view went away: the panel centres.
    if (!from)
        return QRect();
    // Goes through global coordinates because the anchor's view need be neither an ancestor nor a
    // child of this one. Only the corner is mapped; the size is kept.
    return QRect(mapFromGlobal(from->mapToGlobal(m_anchorRect.topLeft())), m_anchorRect.size());
}

void PopoverView::placePanel()
{
    const QRect bounds = rect().adjusted(kEdgeMargin, kEdgeMargin, -kEdgeMargin, -kEdgeMargin);
    // The border goes around the content on both sides: content of 200 by 100 asks for a panel of
    // 212 by 112.
    QSize body = m_contentSize.expandedTo(QSize(1, 1)) + QSize(2 * kBorder, 2 * kBorder);
    const QRect anchor = anchorInOverlay();
    if (!anchor.isValid()) {
        body = body.boundedTo(bounds.size());
        m_panel = QRect(QPoint(bounds.center().x() - body.width() / 2, bounds.center().y() - body.height() / 2), body);
        // The null tip is what tells paintEvent to draw no arrow; m_arrow keeps its last value.
        m_arrowTip = QPoint();
    } else {
        // Room for the panel and its arrow on each side of the anchor, in order of preference.
        const struct
        {
            // The arrow points at the anchor, so Up stands for a panel below it and Left for one
            // to its right.
            PopoverArrowDirection arrow;
            int room;
            int need;
        } sides[] = {
            {PopoverArrowDirection::Up, bounds.bottom() - anchor.bottom() - kArrowLength, body.height()},
            {PopoverArrowDirection::Down, anchor.top() - bounds.top() - kArrowLength, body.height()},
            {PopoverArrowDirection::Left, bounds.right() - anchor.right() - kArrowLength, body.width()},
            {PopoverArrowDirection::Right, anchor.left() - bounds.left() - kArrowLength, body.width()},
        };
        const std::remove_reference_t<decltype(sides[0])> *chosen = nullptr;
        // The first allowed side with enough room wins, even if a later one has more. If none
        // fits, the roomiest is taken, and the earlier one on a tie: for a 212 by 112 body and
        // rooms of 90, 100, 60 and 60, Down is chosen with its 100.
        for (const auto &side : sides) {
            if (!(m_arrows & side.arrow))
                continue;
            if (side.room >= side.need) {
                chosen = &side;
                break;
            }
            if (!chosen || side.room > chosen->room)
                chosen = &side;
        }
        m_arrow = chosen->arrow;
        const bool vertical = m_arrow == PopoverArrowDirection::Up || m_arrow == PopoverArrowDirection::Down;
        // The panel gives way to the side's room only along the arrow's axis: a wanted height of
        // 112 with a room of 100 becomes 100, and the width stays.
        if (vertical)
            body.setHeight(std::clamp(chosen->room, 2 * kCornerRadius, body.height()));
        else
            body.setWidth(std::clamp(chosen->room, 2 * kCornerRadius, body.width()));
        body = body.boundedTo(bounds.size());
        // Keeps the arrow's base on the straight part of the edge, clear of the rounded corners:
        // 10 + 13 = 23. With a panel at x 8 and an anchor centred at 15, the tip moves to 31, and
        // the base starts at 18, where the corner ends.
        const int slack = kCornerRadius + kArrowWidth / 2;
        QPoint topLeft;
        if (vertical) {
            // Centred on the anchor, then pushed back inside the margins. The std::max keeps the
            // upper limit from falling below the lower one, which std::clamp requires.
            const int x = std::clamp(anchor.center().x() - body.width() / 2, bounds.left(),
                std::max(bounds.left(), bounds.right() + 1 - body.width()));
            // QRect::bottom() is the last row inside the rect, hence the + 1: an anchor at y 50
            // with height 20 has bottom() 69, the tip at 70 and the panel at 83.
            const int y = m_arrow == PopoverArrowDirection::Up ? anchor.bottom() + 1 + kArrowLength
                                                               : anchor.top() - kArrowLength - body.height();
            topLeft = QPoint(x, y);
            m_arrowTip
                = QPoint(std::clamp(anchor.center().x(), x + slack, std::max(x + slack, x + body.width() - slack)),
                    m_arrow == PopoverArrowDirection::Up ? anchor.bottom() + 1 : anchor.top());
        } else {
            const int y = std::clamp(anchor.center().y() - body.height() / 2, bounds.top(),
                std::max(bounds.top(), bounds.bottom() + 1 - body.height()));
            const int x = m_arrow == PopoverArrowDirection::Left ? anchor.right() + 1 + kArrowLength
                                                                 : anchor.left() - kArrowLength - body.width();
            topLeft = QPoint(x, y);
            m_arrowTip = QPoint(m_arrow == PopoverArrowDirection::Left ? anchor.right() + 1 : anchor.left(),
                std::clamp(anchor.center().y(), y + slack, std::max(y + slack, y + body.height() - slack)));
        }
        m_panel = QRect(topLeft, body);
    }
    if (m_content)
        m_content->setGeometry(m_panel.adjusted(kBorder, kBorder, -kBorder, -kBorder));
    update();
}

void PopoverView::resizeEvent(QResizeEvent *event)
{
    placePanel();
    QWidget::resizeEvent(event);
}

void PopoverView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(m_panel), kCornerRadius, kCornerRadius);
    if (!m_arrowTip.isNull()) {
        const QPointF tip = m_arrowTip;
        const double half = kArrowWidth / 2.0;
        QPolygonF arrow;
        // The base reaches one pixel into the panel, so that the union below has an overlap to
        // merge and no seam shows. bottom() and right() already lie one pixel inside the QRectF
        // edge, so they need no offset.
        switch (m_arrow) {
        case PopoverArrowDirection::Up:
            arrow << tip << QPointF(tip.x() + half, m_panel.top() + 1) << QPointF(tip.x() - half, m_panel.top() + 1);
            break;
        case PopoverArrowDirection::Down:
            arrow << tip << QPointF(tip.x() - half, m_panel.bottom()) << QPointF(tip.x() + half, m_panel.bottom());
            break;
        case PopoverArrowDirection::Left:
            arrow << tip << QPointF(m_panel.left() + 1, tip.y() - half) << QPointF(m_panel.left() + 1, tip.y() + half);
            break;
        default:
            arrow << tip << QPointF(m_panel.right(), tip.y() + half) << QPointF(m_panel.right(), tip.y() - half);
            break;
        }
        QPainterPath arrowPath;
        arrowPath.addPolygon(arrow);
        arrowPath.closeSubpath();
        path = path.united(arrowPath);
    }
    // A soft shadow: the outline spread out in faint rings below the panel.
    for (int ring = 8; ring >= 1; --ring) {
        // A pen reaches half its width to each side, so ring n spreads n pixels. The faint layers
        // add up: eight of them lie next to the outline and only one at the far rim.
        QPen pen(QColor(0, 0, 0, 6));
        pen.setWidthF(ring * 2.0);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path.translated(0, 3));
    }
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1.0));
    painter.setBrush(m_background);
    painter.drawPath(path);
}

void PopoverView::fade(QWidget &view, bool in, std::function<void()> done)
{
    // Set outside the animated change, so that fading in starts from transparent.
    if (in)
        setAlpha(view, 0.0);
    Animations::animate(
        kFadeDuration, [&view, in] { setAlpha(view, in ? 1.0 : 0.0); },
        [done = std::move(done)](bool) {
            if (done)
                done();
        });
}

void PopoverView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // m_panel leaves out the arrow, so a press on the arrow counts as outside.
    if (!m_panel.contains(event->position().toPoint()) && m_onClickOutside)
        m_onClickOutside();
}

} // namespace ui
