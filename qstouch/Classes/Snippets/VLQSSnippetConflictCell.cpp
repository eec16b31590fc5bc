/*
 * Draws a two-line table cell whose whole look follows from the reuse identifier given at
 * construction. Two yes-or-no properties, kind and lock, are folded into four identifiers and
 * unfolded again by the constructor, so both sides have to change together. The colour chosen then
 * is kept, because highlighting overwrites it for a while.
 */
#include "qstouch/Classes/Snippets/VLQSSnippetConflictCell.h"

#include "qstouch/Classes/Snippets/DXSnippetListViewController.h"

#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/Image.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/views/Label.h"

#include <QPainter>
#include <QPixmap>

namespace {

// The lock drawn when the bundle has no "IconLock" picture: a shackle over a body, in grey.
QPixmap drawnLock()
{
    QPixmap pixmap(16, 18);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::gray, 2));
    // Angles are in sixteenths of a degree, so 180 * 16 draws the upper half of the ellipse. Its
    // middle lies at 1 + 11 / 2 = 6.5, where the two straight lines take over and run down to the
    // body at 8.
    painter.drawArc(QRectF(3.5, 1, 9, 11), 0, 180 * 16);
    painter.drawLine(QPointF(3.5, 6.5), QPointF(3.5, 8));
    painter.drawLine(QPointF(12.5, 6.5), QPointF(12.5, 8));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::gray);
    painter.drawRoundedRect(QRectF(1, 8, 14, 10), 2, 2);
    return pixmap;
}

} // namespace

// A conflict in a read-only group, for example, gives kLockConflictIdentifier.
QString VLQSSnippetConflictCell::reuseIdentifierFor(bool conflict, bool editable)
{
    if (conflict)
        return editable ? kConflictIdentifier : kLockConflictIdentifier;
    return editable ? kDuplicateIdentifier : kLockDuplicateIdentifier;
}

VLQSSnippetConflictCell::VLQSSnippetConflictCell(Style style, const QString &reuseIdentifier)
    : ui::TableViewCell(style, reuseIdentifier)
{
    // The lock comes from the identifier alone; setEditable does not change it, so the creator
    // must keep the two in agreement.
    m_locked = reuseIdentifier == kLockConflictIdentifier || reuseIdentifier == kLockDuplicateIdentifier;
    if (m_locked) {
        setAccessoryType(AccessoryType::None);
        auto *lockView = new QLabel;
        const ui::Image lock = ui::Image::imageNamed(QStringLiteral("IconLock.png"));
        lockView->setPixmap(lock.isNull() ? drawnLock() : lock.toPixmap());
        lockView->setAccessibleName(QStringLiteral("Locked"));
        lockView->adjustSize();
        setAccessoryView(lockView);
    } else {
        setAccessoryType(AccessoryType::DisclosureIndicator);
    }
    // An identifier other than the two conflict ones gets the duplicate colour.
    const bool conflict = reuseIdentifier == kConflictIdentifier || reuseIdentifier == kLockConflictIdentifier;
    m_abbreviationColor = conflict ? DXSnippetListViewController::snippetConflictAbbreviationColor()
                                   : DXSnippetListViewController::snippetDuplicateAbbreviationColor();

    m_abbreviationLabel = new ui::Label(QString(), contentView());
    ui::setFrame(*m_abbreviationLabel, QRect(3, 3, 297, 22));
    ui::setAutoresizingMask(*m_abbreviationLabel, ui::Autoresizing::FlexibleWidth);
    m_abbreviationLabel->setFont(ui::Font::boldSystemFont(18));
    m_abbreviationLabel->setTextColor(m_abbreviationColor);

    m_contentLabel = new ui::Label(QString(), contentView());
    // The second line starts at 25, where the first ends (3 + 22), and reaches down to 43.
    ui::setFrame(*m_contentLabel, QRect(3, 25, 297, 18));
    ui::setAutoresizingMask(*m_contentLabel, ui::Autoresizing::FlexibleWidth);
    m_contentLabel->setFont(ui::Font::systemFont(14));
    m_contentLabel->setTextColor(Qt::gray);
}

void VLQSSnippetConflictCell::setHighlighted(bool highlighted, bool animated)
{
    ui::TableViewCell::setHighlighted(highlighted, animated);
    // The labels are guarded pointers that turn null when a label is deleted, so each is tested
    // before use.
    if (m_abbreviationLabel)
        m_abbreviationLabel->setTextColor(highlighted ? QColor(Qt::white) : m_abbreviationColor);
    if (m_contentLabel)
        m_contentLabel->setTextColor(highlighted ? QColor(Qt::white) : QColor(Qt::gray));
}
