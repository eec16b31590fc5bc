#pragma once

#include "Platform/UI/kernel/Image.h"

#include <QWidget>

namespace ui {

// Shows an image: fit (whole, proportions kept), fill (covers the view, proportions kept, cut at the edges) or
// center (unscaled). A template image takes the tint.
class ImageView : public QWidget
{
    Q_OBJECT

public:
    enum class ContentMode { Fit, Fill, Center };

    explicit ImageView(const Image &image = {}, QWidget *parent = nullptr);

    Image image() const { return m_image; }
    void setImage(const Image &image);
    ContentMode contentMode() const { return m_mode; }
    void setContentMode(ContentMode mode);
    QColor tintColor() const { return m_tint; }
    void setTintColor(const QColor &color);
    // Where the image is drawn, in the view's coordinates.
    QRect imageRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Image m_image;
    ContentMode m_mode = ContentMode::Fit;
    QColor m_tint {57, 136, 200};
};

} // namespace ui
