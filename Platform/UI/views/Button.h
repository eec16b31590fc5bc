#pragma once

#include "Platform/UI/kernel/Image.h"
#include "Platform/UI/views/Control.h"

#include <QToolButton>

namespace ui {

// A push button with a title and/or an image. A press sends touchDown; the release sends touchUpInside over the
// button, touchUpOutside elsewhere. A template image takes the tint.
class Button : public QToolButton, public Control
{
    Q_OBJECT

public:
    explicit Button(const QString &title = {}, QWidget *parent = nullptr);

    QString title() const { return text(); }
    void setTitle(const QString &title) { setText(title); }
    void setTitleColor(const QColor &color);
    Image image() const { return m_image; }
    void setImage(const Image &image);
    QColor tintColor() const { return m_tint; }
    void setTintColor(const QColor &color);

    bool isHighlighted() const { return isDown(); }

protected:
    QWidget *controlWidget() override { return this; }
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void updateIcon();

    Image m_image;
    QColor m_tint {57, 136, 200};
};

} // namespace ui
