#pragma once

#include "Platform/UI/presentation/PopoverArrowDirection.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <memory>

class QWidget;

namespace ui {

class BarButtonItem;
class PopoverController;
class PopoverView;
class ViewController;

// Answers by default as the platform does.
class PopoverControllerDelegate
{
public:
    virtual ~PopoverControllerDelegate() = default;
    // Asked when the user clicks outside the panel; false keeps it.
    virtual bool shouldDismiss(PopoverController &) { return true; }
    // Only after the user dismissed it by a click outside, never after dismiss().
    virtual void didDismiss(PopoverController &) { }
};

// An anchored panel showing a content controller (which may be a navigation controller) in the window's overlay
// layer, over a transparent backdrop that takes the clicks outside. Not a Qt::Popup, so that an alert can open
// over it. The content gets one will/did appearance pair when it shows and when it goes, the did calls on a later
// turn.
class PopoverController : public QObject
{
    Q_OBJECT

public:
    // The content controller's preferred size when it has one.
    static constexpr QSize kDefaultContentSize {320, 480};

    explicit PopoverController(std::shared_ptr<ViewController> content);
    ~PopoverController() override;

    ViewController *contentViewController() const { return m_content.get(); }
    void setDelegate(std::weak_ptr<PopoverControllerDelegate> delegate) { m_delegate = std::move(delegate); }

    // `rect` in `inView`'s coordinates, or in the window's when `inView` is null (then the key window holds it).
    // Presenting again while visible moves the panel to the new anchor.
    void presentFromRect(const QRect &rect, QWidget *inView, PopoverArrowDirections arrows, bool animated);
    // At the item's button on its bar; logged and ignored while no bar shows the item.
    void presentFromBarButtonItem(const BarButtonItem &item, PopoverArrowDirections arrows, bool animated);
    // Sends no delegate call.
    void dismiss(bool animated);
    bool isVisible() const { return m_view != nullptr; }
    // Where the arrow points while visible.
    PopoverArrowDirection arrowDirection() const;

    QSize contentSize() const;
    void setContentSize(const QSize &size, bool animated = false);
    QColor backgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor &color);

    // The panel while visible (for tests and describers).
    PopoverView *popoverView() const { return m_view; }
    // The popovers showing now, oldest first.
    static QList<PopoverController *> visiblePopovers();
    // A click outside the panel: asks the delegate, dismisses and reports.
    void clickedOutside();

private:
    void show(const QRect &rect, QWidget *inView, QWidget *window, PopoverArrowDirections arrows, bool animated);

    std::shared_ptr<ViewController> m_content;
    std::weak_ptr<PopoverControllerDelegate> m_delegate;
    QPointer<PopoverView> m_view;
    QSize m_contentSize;
    QColor m_background = Qt::white;
};

} // namespace ui
