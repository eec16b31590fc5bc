#pragma once

#include "Platform/UI/kernel/ViewGeometry.h"

#include <QWidget>

#include <QList>

class QPainter;

namespace ui {

class GestureRecognizer;

// A plain view for custom drawing and layout. layoutSubviews runs on the next main-queue turn after a resize or
// setNeedsLayout (layoutIfNeeded runs it now); draw paints over the background colour.
class View : public QWidget
{
    Q_OBJECT

public:
    explicit View(QWidget *parent = nullptr);
    ~View() override;

    QRect frame() const { return ui::frame(*this); }
    void setFrame(const QRect &frame) { ui::setFrame(*this, frame); }
    QRect bounds() const { return ui::bounds(*this); }
    void setBounds(const QRect &bounds) { ui::setBounds(*this, bounds); }
    QPoint center() const { return ui::center(*this); }
    void setCenter(const QPoint &center) { ui::setCenter(*this, center); }
    AutoresizingMask autoresizingMask() const { return ui::autoresizingMask(*this); }
    void setAutoresizingMask(AutoresizingMask mask) { ui::setAutoresizingMask(*this, mask); }
    // A rectangle of this view in another's coordinates, and back.
    QRect convertRectTo(const QRect &rect, const QWidget *view) const;
    QRect convertRectFrom(const QRect &rect, const QWidget *view) const;
    virtual QSize sizeThatFits(const QSize &size) const;

    void setNeedsLayout();
    void layoutIfNeeded();
    void setNeedsDisplay() { update(); }

    double alpha() const { return ui::alpha(*this); }
    void setAlpha(double alpha) { ui::setAlpha(*this, alpha); }
    QColor backgroundColor() const { return ui::backgroundColor(*this); }
    void setBackgroundColor(const QColor &color) { ui::setBackgroundColor(*this, color); }
    int tag() const { return ui::tag(*this); }
    void setTag(int tag) { ui::setTag(*this, tag); }
    QWidget *viewWithTag(int tag) { return ui::viewWithTag(*this, tag); }

    // Off: mouse events pass through to what lies below.
    bool isUserInteractionEnabled() const { return !testAttribute(Qt::WA_TransparentForMouseEvents); }
    void setUserInteractionEnabled(bool enabled) { setAttribute(Qt::WA_TransparentForMouseEvents, !enabled); }
    QString accessibilityLabel() const { return accessibleName(); }
    void setAccessibilityLabel(const QString &label) { setAccessibleName(label); }

    // The view owns its recognizers.
    void addGestureRecognizer(GestureRecognizer *recognizer);
    void removeGestureRecognizer(GestureRecognizer *recognizer);
    QList<GestureRecognizer *> gestureRecognizers() const;

protected:
    virtual void layoutSubviews() { }
    // Paints the view's content; `rect` is the part that needs it.
    virtual void draw(QPainter &painter, const QRect &rect);

    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_layoutPending = false;
};

} // namespace ui
