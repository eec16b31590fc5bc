/*
 * Makes a flat button sized to its image and forwards a click to the bar item stored in the
 * sender. The item has to be set with setBarButton() first.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Bars/KRUIButton.h"

#include "Platform/Foundation/System/DeviceIsPad.h"

#include <QIcon>

KRUIButton::KRUIButton(const ui::Image &image, QWidget *parent)
    : QToolButton(parent)
{
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAutoRaise(true);
    if (!image.isNull()) {
        setIcon(QIcon(image.toPixmap()));
        setIconSize(image.size());
    }
    // A 20 by 20 image gives a button of 26 by 28, or 28 by 28 on a pad.
    const int extra = DeviceIsPad() ? 8 : 6;
    setGeometry(0, 0, image.size().width() + extra, image.size().height() + 8);
    setFixedSize(size());
    const QMargins insets = contentEdgeInsets();
    // With 6 on the left and 0 on the right, the centred image moves by half the difference, the 3
    // points of the insets.
    setStyleSheet(QStringLiteral("QToolButton { border: none; padding-left: %1px; padding-right: %2px; }")
                      .arg(insets.left() * 2)
                      .arg(0));
}

void KRUIButton::click(KRUIButton *sender)
{
    if (!sender || !sender->m_barButton)
        return;
    const ui::BarButtonItem &item = *sender->m_barButton;
    if (!item.target() || item.action().isEmpty())
        return;
    item.trigger();
}
