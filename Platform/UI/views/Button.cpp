/*
 * Connects a tool button's signals to the control's events and keeps its icon in step with image
 * and tint. Image and tint changes both end in updateIcon(), because the icon is a finished pixmap
 * that cannot be recoloured in place.
 */
#include "Platform/UI/views/Button.h"

#include <QIcon>
#include <QMouseEvent>

namespace ui {

Button::Button(const QString &title, QWidget *parent)
    : QToolButton(parent)
{
    setText(title);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setTitleColor(m_tint);
    connect(this, &QAbstractButton::pressed, this, [this] { sendActions(Event::TouchDown); });
    // Qt also emits clicked for keyboard activation and click(), so those reach the TouchUpInside
    // targets too.
    connect(this, &QAbstractButton::clicked, this, [this] { sendActions(Event::TouchUpInside); });
}

void Button::setTitleColor(const QColor &color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::ButtonText, color);
    setPalette(colours);
}

void Button::setImage(const Image &image)
{
    m_image = image;
    updateIcon();
}

void Button::setTintColor(const QColor &color)
{
    m_tint = color;
    // Replaces any earlier title colour, so a title colour that differs from the tint has to be
    // set after it.
    setTitleColor(color);
    updateIcon();
}

void Button::updateIcon()
{
    setIcon(m_image.isNull() ? QIcon() : QIcon(m_image.rendered(m_tint).toPixmap()));
    if (!m_image.isNull())
        setIconSize(m_image.size());
    setToolButtonStyle(m_image.isNull() ? Qt::ToolButtonTextOnly
            : text().isEmpty()          ? Qt::ToolButtonIconOnly
                                        : Qt::ToolButtonTextBesideIcon);
}

void Button::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tracking = isDown() && event->button() == Qt::LeftButton;
    const bool inside = hitButton(event->position().toPoint());
    QToolButton::mouseReleaseEvent(event);
    if (tracking && !inside)
        sendActions(Event::TouchUpOutside);
}

} // namespace ui
