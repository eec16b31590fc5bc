/*
 * Builds one row of the snippet list and keeps its buttons and labels from overlapping. The reuse
 * identifier passed to the constructor fixes which buttons and text colours a row has; later calls
 * just show, hide, enable and move them. A tap runs through tapped to the handler set by the list,
 * with the kind of button that was hit. layoutSubviews works from the right edge inwards: share
 * button, warning button, then the labels in what is left. The share image is held once for the
 * rows until releaseShareImage drops it.
 */
#include "qstouch/Classes/Snippets/DXSnippetTableViewCell.h"

#include "qstouch/Classes/Snippets/DXSnippetListViewController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/Image.h"
#include "Platform/UI/views/Button.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <optional>

namespace {

// The empty optional means that no image has been looked up yet, which is different from a null
// image. Being local to the function, it is built on the first call and not at program start.
std::optional<ui::Image> &sharedShareImage()
{
    static std::optional<ui::Image> image;
    return image;
}

// The share glyph where the resources have none: a box with an arrow out of its top.
ui::Image drawnShareImage()
{
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without this fill the glyph would be drawn over
    // leftover memory.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(57, 136, 200), 1.6));
    painter.drawPolyline(QPolygonF({{7, 9}, {4, 9}, {4, 20}, {18, 20}, {18, 9}, {15, 9}}));
    painter.drawLine(QPointF(11, 2), QPointF(11, 14));
    painter.drawPolyline(QPolygonF({{7.5, 5.5}, {11, 2}, {14.5, 5.5}}));
    return ui::Image(image);
}

ui::Button *makeButton(const ui::Image &image, QWidget *parent)
{
    auto *button = new ui::Button(QString(), parent);
    button->setImage(image);
    button->setAutoRaise(true);
    // The button takes the image's logical size: 44 by 44 pixels at a device pixel ratio of 2 give
    // a 22 by 22 button. A null image has no size to go by, hence the fixed 22 by 22.
    const QSize size = image.isNull() ? QSize(22, 22) : image.toQImage().size() / image.toQImage().devicePixelRatio();
    button->resize(size);
    button->setIconSize(size);
    return button;
}

} // namespace

DXSnippetTableViewCell::DXSnippetTableViewCell(const QString &reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCell::Style::Subtitle, reuseIdentifier)
{
    setAccessoryType(AccessoryType::DisclosureIndicator);
    QWidget *content = contentView();
    // The kinds are matched as parts of the identifier, so one that holds both "Action" and
    // "Conflict" gives a row with a share button and a warning button.
    if (reuseIdentifier.contains(QLatin1String("Action"))) {
        m_actionButton = makeButton(shareImage(), content);
        m_actionButton->setAccessibleName(VLQSLocalizedString(QStringLiteral("Share")));
        m_actionButton->addTarget(
            ui::Control::Event::TouchUpInside, [this](QObject *) { tapped(m_actionButton, ButtonKind::Share); });
    }
    // Conflict is tested first and wins when the identifier also contains "Duplicate".
    const bool conflict = reuseIdentifier.contains(QLatin1String("Conflict"));
    if (conflict || reuseIdentifier.contains(QLatin1String("Duplicate"))) {
        m_warningType = conflict ? Conflict : Duplicate;
        m_conflictButton = makeButton(conflict ? DXSnippetListViewController::snippetConflictImage()
                                               : DXSnippetListViewController::snippetDuplicateImage(),
            content);
        m_conflictButton->setAccessibleName(
            VLQSLocalizedString(conflict ? QStringLiteral("Conflict") : QStringLiteral("Duplicate")));
        m_conflictButton->setAccessibleDescription(
            VLQSLocalizedString(conflict ? QStringLiteral("Displays snippets with conflicting abbreviations")
                                         : QStringLiteral("Displays duplicate snippets")));
        const ButtonKind kind = conflict ? ButtonKind::Conflicts : ButtonKind::Duplicates;
        m_conflictButton->addTarget(
            ui::Control::Event::TouchUpInside, [this, kind](QObject *) { tapped(m_conflictButton, kind); });
        QPalette palette = textLabel()->palette();
        palette.setColor(QPalette::WindowText,
            conflict ? DXSnippetListViewController::snippetConflictAbbreviationColor()
                     : DXSnippetListViewController::snippetDuplicateAbbreviationColor());
        textLabel()->setPalette(palette);
    } else if (reuseIdentifier.contains(QLatin1String("Empty"))) {
        m_warningType = Normal;
        QPalette palette = textLabel()->palette();
        palette.setColor(QPalette::WindowText, Qt::gray);
        textLabel()->setPalette(palette);
        QFont font = textLabel()->font();
        font.setItalic(true);
        textLabel()->setFont(font);
    } else {
        m_warningType = Normal;
    }
}

DXSnippetTableViewCell::~DXSnippetTableViewCell() = default;

ui::Image DXSnippetTableViewCell::shareImage()
{
    std::optional<ui::Image> &image = sharedShareImage();
    if (!image) {
        image = ui::Image::imageNamed(QStringLiteral("IconShare"));
        if (image->isNull())
            image = drawnShareImage();
    }
    return *image;
}

void DXSnippetTableViewCell::releaseShareImage()
{
    sharedShareImage().reset();
}

void DXSnippetTableViewCell::tapped(ui::Button *button, ButtonKind kind)
{
    // The button pointer can have become null, and calling an empty std::function would throw, so
    // a row without a handler ignores its taps.
    if (button && m_handler)
        m_handler(*this, *button, kind);
}

void DXSnippetTableViewCell::layoutSubviews()
{
    // The base class comes first, because the code below shortens the label frames it finds.
    ui::TableViewCell::layoutSubviews();
    const QRect bounds = contentView()->rect();
    // A row without the button keeps this zero-width rectangle at the right edge, so the
    // arithmetic below needs no extra case.
    QRect share(bounds.width(), 0, 0, 0);
    if (m_actionButton && m_actionButton->parentWidget() == contentView()) {
        // Made before the row had its width: always at the right edge.
        share = m_actionButton->geometry();
        // In a row 320 wide and 44 high a 22 by 22 share button lands at x 295, y 11; the warning
        // button then goes to x 270, y 3.
        share.moveTo(bounds.width() - 3 - share.width(), bounds.y() + (bounds.height() - share.height()) / 2);
        m_actionButton->setGeometry(share);
    }
    QRect warning(bounds.width(), 0, 0, 0);
    if (m_conflictButton && m_conflictButton->parentWidget() == contentView()) {
        warning = m_conflictButton->geometry();
        const int limit = m_actionButton ? share.x() : bounds.width();
        warning.moveTo(limit - 3 - warning.width(), bounds.y() + 3);
        m_conflictButton->setGeometry(warning);
    }
    // The upper label must clear both buttons, the lower one just the share button. With the limit
    // at 270, a label that starts at 10 and reaches past it is cut to 270 - 8 - 10 = 252.
    const int left = std::min(share.x(), warning.x());
    if (QLabel *label = textLabel(); label->geometry().right() + 1 > left)
        label->resize(left - 8 - label->x(), label->height());
    if (QLabel *label = detailTextLabel(); label->geometry().right() + 1 > share.x())
        label->resize(share.x() - 8 - label->x(), label->height());
}

void DXSnippetTableViewCell::prepareForReuse()
{
    ui::TableViewCell::prepareForReuse();
    for (ui::Button *button : {m_actionButton.data(), m_conflictButton.data()}) {
        if (button)
            button->setEnabled(true);
    }
    // A row that was last used while editing still has its buttons hidden; this brings them back
    // and lays the row out again.
    showButtons(true);
    setSelected(false);
}

void DXSnippetTableViewCell::setEditing(bool editing, bool animated)
{
    ui::TableViewCell::setEditing(editing, animated);
    showButtons(!editing);
}

void DXSnippetTableViewCell::showButtons(bool shown)
{
    for (ui::Button *button : {m_actionButton.data(), m_conflictButton.data()}) {
        if (button)
            button->setVisible(shown);
    }
    if (shown)
        layoutSubviews();
}
