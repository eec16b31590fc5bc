/*
 * Draws and lays out one table row. Labels and an optional image sit in a content view, while the
 * separator, accessory marks, delete control and move handle are painted on the cell itself. The
 * setters here store the new state and then ask for a repaint, with a new layout where positions
 * change. The small rect helpers turn that state into areas, and layoutSubviews and paintEvent
 * share those of the accessory and the handle, so widgets and painted marks agree. Clicks on the
 * detail and delete buttons go to the table through m_table, which setTableState supplies.
 */
#include "Platform/UI/itemviews/TableViewCell.h"

#include "Platform/UI/itemviews/TableView.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <functional>

namespace ui {

namespace {

// A cell's one-line label ends in an ellipsis where it does not fit, as the two texts of a narrow row would
// otherwise be cut off mid-word against each other.
class CellLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // Falls back to QLabel for wrapped text, rich text and text that fits. A plain line wider than
    // the label is drawn here from a shortened copy, so text() itself stays whole.
    void paintEvent(QPaintEvent *event) override
    {
        const QRect area = contentsRect();
        if (wordWrap() || textFormat() == Qt::RichText || fontMetrics().horizontalAdvance(text()) <= area.width()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(),
            fontMetrics().elidedText(text(), Qt::ElideRight, area.width()), foregroundRole());
    }
};

const QColor tint(57, 136, 200);
const QColor separatorColor(200, 199, 204);
const QColor deleteRed(255, 59, 48);
const int margin = 16;
const int accessoryWidth = 34;
const int editControlWidth = 38;
const int moveHandleWidth = 40;

QFont pixelFont(int px)
{
    QFont font;
    font.setPixelSize(px);
    return font;
}

// A small button that draws itself, so that a cell costs no style lookups.
class PaintedButton : public QAbstractButton
{
public:
    using Painter = std::function<void(QPainter &, const QRect &, bool down)>;
    PaintedButton(QWidget *parent, Painter painter)
        : QAbstractButton(parent)
        , m_painter(std::move(painter))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The callback must do all the drawing, as QAbstractButton has no painting of its own to fall
    // back on.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        m_painter(p, rect(), isDown());
    }

private:
    Painter m_painter;
};

void paintDetailButton(QPainter &p, const QRect &r, bool down)
{
    // In a 34 by 44 button the integer centre is (16, 21), so the circle spans x 6 to 26 and y 11
    // to 31.
    const QRectF circle = QRectF(QPointF(0, 0), QSizeF(20, 20)).translated(r.center() - QPointF(10, 10));
    p.setPen(QPen(down ? tint.darker() : tint, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);
    // The "i" is drawn, not typeset: a glyph would load a font face of its own for one letter.
    const QPointF c = circle.center();
    p.setPen(Qt::NoPen);
    p.setBrush(down ? tint.darker() : tint);
    p.drawEllipse(QPointF(c.x() + 0.5, c.y() - 4.5), 1.5, 1.5);
    p.drawRoundedRect(QRectF(c.x() - 1.1, c.y() - 1.5, 2.2, 7.5), 1.0, 1.0);
}

} // namespace

TableViewCell::TableViewCell(Style style, const QString &reuseIdentifier, QWidget *parent)
    : QWidget(parent)
    , m_style(style)
    , m_reuseIdentifier(reuseIdentifier)
{
    // Qt then skips clearing the background before a paint, so paintEvent has to fill the whole
    // rect first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_contentView = new QWidget(this);
    // Label changes post a layout request to their parent; the cell lays out again then.
    m_contentView->installEventFilter(this);
    m_textLabel = new CellLabel(m_contentView);
    m_textLabel->setFont(pixelFont(17));
    // The default style leaves m_detailTextLabel null, so code that touches it must first know the
    // style, as the switch in layoutSubviews does.
    if (style != Style::Default) {
        m_detailTextLabel = new CellLabel(m_contentView);
        QPalette palette = m_detailTextLabel->palette();
        switch (style) {
        case Style::Value1:
            m_detailTextLabel->setFont(pixelFont(17));
            m_detailTextLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            palette.setColor(QPalette::WindowText, QColor(142, 142, 147));
            break;
        case Style::Value2:
            // Value2 swaps the looks: a small tinted label on the left, the detail in body text after it.
            m_textLabel->setFont(pixelFont(12));
            m_textLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            {
                QPalette textPalette = m_textLabel->palette();
                textPalette.setColor(QPalette::WindowText, tint);
                m_textLabel->setPalette(textPalette);
            }
            m_detailTextLabel->setFont(pixelFont(15));
            break;
        default:
            m_detailTextLabel->setFont(pixelFont(12));
            palette.setColor(QPalette::WindowText, QColor(110, 110, 115));
            break;
        }
        m_detailTextLabel->setPalette(palette);
    }
}

TableViewCell::~TableViewCell() = default;

// Creates the label on first use. It has no pixmap at that point, so the layout pass hides it, and
// a later pass shows it once one is set.
QLabel *TableViewCell::imageView()
{
    if (!m_imageView) {
        m_imageView = new QLabel(m_contentView);
        m_imageView->setAlignment(Qt::AlignCenter);
        layoutSubviews();
    }
    return m_imageView;
}

// The detail button is made when first needed and then kept: other types just hide it, and a
// return to a detail type shows the same one.
void TableViewCell::setAccessoryType(AccessoryType type)
{
    if (m_accessoryType == type)
        return;
    m_accessoryType = type;
    const bool button = type == AccessoryType::DetailButton || type == AccessoryType::DetailDisclosureButton;
    if (button && !m_detailButton) {
        m_detailButton = new PaintedButton(this, paintDetailButton);
        m_detailButton->setObjectName(QStringLiteral("detailButton"));
        connect(m_detailButton, &QAbstractButton::clicked, this, [this] {
            if (m_table)
                m_table->accessoryTapped(this);
        });
    }
    if (m_detailButton)
        m_detailButton->setVisible(button && !m_accessoryView);
    layoutSubviews();
    update();
}

void TableViewCell::setAccessoryView(QWidget *view)
{
    if (m_accessoryView == view)
        return;
    // The cell owns the view it was given, so replacing it destroys the old one and outside
    // pointers to it go stale.
    delete m_accessoryView;
    m_accessoryView = view;
    if (view) {
        view->setParent(this);
        view->show();
    }
    if (m_detailButton)
        m_detailButton->setVisible(!view
            && (m_accessoryType == AccessoryType::DetailButton
                || m_accessoryType == AccessoryType::DetailDisclosureButton));
    layoutSubviews();
    update();
}

// The animated flag is ignored. Selection changes the background alone, so a repaint is enough.
void TableViewCell::setSelected(bool selected, bool)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void TableViewCell::setHighlighted(bool highlighted, bool)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void TableViewCell::setEditing(bool editing, bool)
{
    if (m_editing == editing)
        return;
    m_editing = editing;
    // m_editing already has its new value here, and subclasses hear of the change before the
    // content moves.
    willTransitionToState(editing ? ShowingEditControl : 0);
    layoutSubviews();
    update();
}

// Clears the marks and takes down a delete confirmation. Editing, accessory, texts and image stay
// as they are, so the code that fills the row again has to set them.
void TableViewCell::prepareForReuse()
{
    m_selected = false;
    m_highlighted = false;
    setShowsDeleteConfirmation({});
}

void TableViewCell::willTransitionToState(int) { }

// Empty unless the cell is editing and the table asked for the control. It spans the leftmost 38
// pixels, the same width layoutSubviews frees when m_indent is set.
QRect TableViewCell::deleteControlRect() const
{
    if (!m_editing || !m_deleteControl)
        return {};
    return QRect(0, 0, editControlWidth, height());
}

QRect TableViewCell::moveHandleRect() const
{
    if (!m_editing || !m_moveHandle)
        return {};
    return QRect(width() - moveHandleWidth, 0, moveHandleWidth, height());
}

QRect TableViewCell::accessoryRect() const
{
    // Edit mode hides the accessory, as on the platform, unless a delete confirmation takes the place anyway.
    if (m_editing)
        return {};
    // Zero width means no accessory, and the rect counts as empty. A detail disclosure takes 34 +
    // 20 = 54 pixels: in a 320 pixel row the circle spans 272 to 292 and the chevron 298 to 304.
    int w = 0;
    if (m_accessoryView)
        w = m_accessoryView->sizeHint().width() + margin;
    else if (m_accessoryType == AccessoryType::DetailDisclosureButton)
        w = accessoryWidth + 20;
    else if (m_accessoryType != AccessoryType::None)
        w = accessoryWidth;
    return QRect(width() - w, 0, w, height());
}

// Works out the positions afresh from the current state, so it may run any number of times.
// Resizes, label changes and state changes all lead here.
void TableViewCell::layoutSubviews()
{
    const int left = (m_editing && m_indent) ? editControlWidth : 0;
    const QRect accessory = accessoryRect();
    const QRect handle = moveHandleRect();
    // Drawn accessories let the content view reach 4 pixels into their area, and textRight takes
    // those 4 back: in a 320 pixel row with a chevron, right is 290 and the text ends at 286. With
    // nothing on the right it ends at 304.
    int right = width();
    if (!accessory.isEmpty())
        right = accessory.left() + (m_accessoryType == AccessoryType::None || m_accessoryView ? 0 : 4);
    // The handle shows while editing, when accessoryRect is empty, so the two do not compete for
    // the right edge.
    if (!handle.isEmpty())
        right = handle.left();
    m_contentView->setGeometry(left, 0, std::max(0, right - left), height());

    const int w = m_contentView->width();
    const int h = height();
    int x = margin;
    if (m_imageView && !m_imageView->pixmap().isNull()) {
        // Width and height are capped at the row height one by one, not in proportion: a 60 by 30
        // image in a 44 pixel row gets a box of 44 by 30 at y 7.
        const QSize size = m_imageView->pixmap().deviceIndependentSize().toSize().boundedTo(QSize(h, h));
        m_imageView->setGeometry(x, (h - size.height()) / 2, size.width(), size.height());
        m_imageView->show();
        x += size.width() + 12;
    } else if (m_imageView) {
        m_imageView->hide();
    }
    const int textRight = w - (right < width() ? 4 : margin);
    switch (m_style) {
    case Style::Default:
        m_textLabel->setGeometry(x, 0, std::max(0, textRight - x), h);
        break;
    case Style::Value1: {
        // The detail gets its natural width up to half of the space, the title the rest less a gap
        // of 8. With x 16 and textRight 304, a 60 pixel detail starts at 244 and leaves the title
        // 220.
        const int detailWidth = std::min(m_detailTextLabel->sizeHint().width(), std::max(0, (textRight - x) / 2));
        m_detailTextLabel->setGeometry(textRight - detailWidth, 0, detailWidth, h);
        m_textLabel->setGeometry(x, 0, std::max(0, textRight - detailWidth - 8 - x), h);
        break;
    }
    case Style::Value2: {
        const int column = 76;
        m_textLabel->setGeometry(x, 0, column, h);
        m_detailTextLabel->setGeometry(x + column + 6, 0, std::max(0, textRight - x - column - 6), h);
        break;
    }
    case Style::Subtitle: {
        const bool hasDetail = !m_detailTextLabel->text().isEmpty();
        if (hasDetail && m_textLabel->text().isEmpty() && m_detailTextLabel->wordWrap()) {
            // A wrapping detail without a title is a note: it takes the whole cell.
            m_textLabel->setGeometry(x, 0, std::max(0, textRight - x), 0);
            m_detailTextLabel->setGeometry(x, 0, std::max(0, textRight - x), h);
            m_detailTextLabel->setVisible(true);
            break;
        }
        // The 22 pixel title and the 16 pixel detail form a block of 38, centred in the row: at
        // height 44 the title starts at 3 and the detail at 25. Without a detail the title takes
        // the full height.
        const int textHeight = hasDetail ? 22 : h;
        const int top = hasDetail ? (h - 38) / 2 : 0;
        m_textLabel->setGeometry(x, top, std::max(0, textRight - x), textHeight);
        m_detailTextLabel->setGeometry(x, top + 22, std::max(0, textRight - x), 16);
        m_detailTextLabel->setVisible(hasDetail);
        break;
    }
    }

    // While editing the accessory rect is empty with its left edge at 0, so the position set here
    // means nothing then; hiding the widget is what counts.
    if (m_accessoryView) {
        const QSize size = m_accessoryView->sizeHint();
        m_accessoryView->setGeometry(accessory.left(), (h - size.height()) / 2, size.width(), size.height());
        m_accessoryView->setVisible(!m_editing);
    }
    if (m_detailButton) {
        m_detailButton->setGeometry(accessory.left(), 0, accessoryWidth, h);
        m_detailButton->setVisible(!m_editing && !m_accessoryView
            && (m_accessoryType == AccessoryType::DetailButton
                || m_accessoryType == AccessoryType::DetailDisclosureButton));
    }
    // The button lies over the content instead of narrowing it. Raising it keeps it above siblings
    // added since, such as a detail button made later.
    if (m_deleteButton) {
        const int bw = std::max(80, m_deleteButton->fontMetrics().horizontalAdvance(m_deleteButton->text()) + 24);
        m_deleteButton->setGeometry(width() - bw, 0, bw, h);
        m_deleteButton->raise();
    }
}

bool TableViewCell::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_contentView && event->type() == QEvent::LayoutRequest)
        layoutSubviews();
    return QWidget::eventFilter(watched, event);
}

void TableViewCell::resizeEvent(QResizeEvent *)
{
    layoutSubviews();
}

void TableViewCell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const bool marked = (m_selected || m_highlighted) && m_selectionStyle != SelectionStyle::None;
    QColor background = Qt::white;
    if (marked)
        background = m_selectionStyle == SelectionStyle::Gray ? QColor(217, 217, 217) : QColor(208, 228, 244);
    p.fillRect(rect(), background);
    if (m_separator != Separator::None) {
        // The inset line starts where the text of a row without an image does: 16 pixels in, or 54
        // while editing with an indent.
        const int inset
            = m_separator == Separator::Full ? 0 : margin + ((m_editing && m_indent) ? editControlWidth : 0);
        p.fillRect(QRect(inset, height() - 1, width() - inset, 1), separatorColor);
    }

    p.setRenderHint(QPainter::Antialiasing);
    const QRect accessory = accessoryRect();
    // Measured from the right edge, so the mark stays put whether the area is 34 or 54 wide. For
    // an empty rect the point goes unused.
    const QPointF mid(accessory.right() - 18, height() / 2.0);
    if (!m_accessoryView && !accessory.isEmpty()) {
        if (m_accessoryType == AccessoryType::DisclosureIndicator
            || m_accessoryType == AccessoryType::DetailDisclosureButton) {
            p.setPen(QPen(QColor(199, 199, 204), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({mid + QPointF(-3, -6), mid + QPointF(3, 0), mid + QPointF(-3, 6)}));
        } else if (m_accessoryType == AccessoryType::Checkmark) {
            p.setPen(QPen(tint, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({mid + QPointF(-6, 0), mid + QPointF(-2, 5), mid + QPointF(6, -6)}));
        }
    }
    const QRect control = deleteControlRect();
    if (!control.isEmpty()) {
        const QPointF c = QRectF(control).center() + QPointF(3, 0);
        p.setPen(Qt::NoPen);
        p.setBrush(deleteRed);
        p.drawEllipse(c, 10, 10);
        p.fillRect(QRectF(c.x() - 5, c.y() - 1, 10, 2), Qt::white);
    }
    const QRect handle = moveHandleRect();
    if (!handle.isEmpty()) {
        const QPointF c = QRectF(handle).center();
        for (int i = -1; i <= 1; ++i)
            p.fillRect(QRectF(c.x() - 9, c.y() + i * 5 - 0.5, 18, 1.5), QColor(170, 170, 175));
    }
}

void TableViewCell::setTableState(
    TableView *table, Separator separator, bool deleteControl, bool moveHandle, bool indent)
{
    // A new table alone calls for no layout or repaint, since nothing drawn here depends on it.
    m_table = table;
    const bool changed = m_separator != separator || m_deleteControl != deleteControl || m_moveHandle != moveHandle
        || m_indent != indent;
    m_separator = separator;
    m_deleteControl = deleteControl;
    m_moveHandle = moveHandle;
    m_indent = indent;
    if (changed) {
        layoutSubviews();
        update();
    }
}

void TableViewCell::setShowsDeleteConfirmation(const QString &title)
{
    if (title.isEmpty()) {
        if (!m_deleteButton)
            return;
        // The button may be the one whose click got here.
        m_deleteButton->hide();
        m_deleteButton->deleteLater();
        // Cleared at once, so no later layout or new confirmation uses the button waiting to be
        // deleted.
        m_deleteButton = nullptr;
        willTransitionToState(m_editing ? ShowingEditControl : 0);
        return;
    }
    if (!m_deleteButton) {
        // The callback is given no button, so it reads the title from the paint device. The cast
        // relies on PaintedButton opening its painter on itself.
        m_deleteButton = new PaintedButton(this, [](QPainter &p, const QRect &r, bool down) {
            p.fillRect(r, down ? deleteRed.darker(120) : deleteRed);
            p.setPen(Qt::white);
            p.setFont(pixelFont(17));
            p.drawText(r, Qt::AlignCenter, static_cast<QAbstractButton *>(p.device())->text());
        });
        m_deleteButton->setObjectName(QStringLiteral("deleteConfirmationButton"));
        // layoutSubviews measures the title with this font, so it has to match the one the
        // callback paints with.
        m_deleteButton->setFont(pixelFont(17));
        connect(m_deleteButton, &QAbstractButton::clicked, this, [this] {
            if (m_table)
                m_table->commitDelete(this);
        });
        willTransitionToState((m_editing ? ShowingEditControl : 0) | ShowingDeleteConfirmation);
    }
    m_deleteButton->setText(title);
    // Follows setText because the button's width depends on the title.
    layoutSubviews();
    m_deleteButton->show();
}

} // namespace ui
