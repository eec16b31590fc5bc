#pragma once

#include "Platform/UI/kernel/ClockTimer.h"

#include <QScrollArea>

#include <memory>

namespace ui {

class ScrollView;

// Answers by default as the platform does.
class ScrollViewDelegate
{
public:
    enum class Call { DidScroll, DidEndDecelerating, DidEndScrollingAnimation };

    virtual ~ScrollViewDelegate() = default;
    // The view calls only what the delegate implements (forwarding delegates answer for the next one).
    virtual bool implements(Call call) const
    {
        Q_UNUSED(call);
        return true;
    }
    // Every change of the offset, by the user or by code.
    virtual void didScroll(ScrollView &) { }
    // The user's scrolling came to rest (after the wheel or the scroll bar, and after a paging snap).
    virtual void didEndDecelerating(ScrollView &) { }
    // An animated setContentOffset arrived.
    virtual void didEndScrollingAnimation(ScrollView &) { }
};

// A scroll area over a content view of contentSize. The offset is the content's point at the viewport's top left.
// With paging, the user's scrolling settles on a whole page (the viewport's size). Animated offsets move on
// platform::Clock ticks.
class ScrollView : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr double kScrollAnimationDuration = 0.3;
    // How long the wheel must rest before the scrolling counts as ended.
    static constexpr double kWheelSettleTime = 0.15;

    explicit ScrollView(QWidget *parent = nullptr);

    // Where subviews of the scrolled content go.
    QWidget *contentView() const { return widget(); }
    QSize contentSize() const;
    void setContentSize(const QSize &size);
    QPoint contentOffset() const;
    // Clamped to the content; an animated change ends with didEndScrollingAnimation.
    void setContentOffset(const QPoint &offset, bool animated = false);
    void scrollRectToVisible(const QRect &rect, bool animated = false);

    bool isPagingEnabled() const { return m_paging; }
    void setPagingEnabled(bool paging) { m_paging = paging; }
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool enabled);
    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { m_delegate = std::move(delegate); }

protected:
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPoint clamped(const QPoint &offset) const;
    void applyOffset(const QPoint &offset);
    void userScrollEnded();
    void settle();

    bool m_paging = false;
    bool m_scrollEnabled = true;
    bool m_snapping = false;
    std::weak_ptr<ScrollViewDelegate> m_delegate;
    ClockTimer m_animation;
    ClockTimer m_settle;
};

} // namespace ui
