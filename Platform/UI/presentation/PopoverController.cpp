/*
 * Shows a content controller in a panel on the window's overlay layer and keeps its appearance
 * calls paired. Both present calls resolve an anchor and a window, then meet in show(), which
 * builds the panel or moves the one already up. A non-null m_view is what counts as visible, so
 * dismiss() clears it at once, even while the old panel is still fading. A click outside goes
 * through the delegate before it reaches dismiss().
 */
#include "Platform/UI/presentation/PopoverController.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/BarButtonItem.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

namespace ui {

namespace {

// Holds plain pointers without ownership, so both dismiss() and the destructor must take the
// popover out.
QList<PopoverController *> &visible()
{
    static QList<PopoverController *> list;
    return list;
}

} // namespace

PopoverController::PopoverController(std::shared_ptr<ViewController> content)
    : m_content(std::move(content))
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

PopoverController::~PopoverController()
{
    visible().removeAll(this);
    if (m_view) {
        // The content is taken out first, because deleting the panel would delete its child
        // widgets too, and the content's view belongs to its controller.
        m_view->takeContent();
        delete m_view.data();
    }
}

void PopoverController::presentFromRect(
    const QRect &rect, QWidget *inView, PopoverArrowDirections arrows, bool animated)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    QWidget *window = inView ? inView->window() : Application::shared().keyWindow();
    show(rect, inView, window, arrows, animated);
}

void PopoverController::presentFromBarButtonItem(
    const BarButtonItem &item, PopoverArrowDirections arrows, bool animated)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    const QRect rect = item.anchorRect();
    // An empty rect means that no bar shows the item. Returning here also protects the use of
    // shownWidget() below.
    if (rect.isEmpty()) {
        platform::SystemLog::write(
            QStringLiteral("Popover presented from the item \"%1\", which no bar shows").arg(item.title()));
        return;
    }
    show(rect, nullptr, item.shownWidget()->window(), arrows, animated);
}

void PopoverController::show(
    const QRect &rect, QWidget *inView, QWidget *window, PopoverArrowDirections arrows, bool animated)
{
    // The cast gives null for a null window as well as for one that is not a ui::Window, so one
    // test covers both.
    auto *ourWindow = qobject_cast<Window *>(window);
    if (!m_content || !ourWindow) {
        platform::SystemLog::write(QStringLiteral("Popover presented outside a window"));
        return;
    }
    // Only the first show sends appearance calls; presenting again while visible merely re-anchors
    // the panel, so the content gets no second "will appear".
    if (!m_view) {
        // The content's view first: loading it may settle the size it prefers.
        QWidget *content = m_content->view();
        m_view = new PopoverView(ourWindow->overlayLayer(), content, contentSize());
        m_view->setBackgroundColor(m_background);
        m_view->onClickOutside([this] { clickedOutside(); });
        visible().append(this);
        m_content->beginAppearanceTransition(true, animated);
        m_view->setAnchor(rect, inView, arrows);
        m_view->show();
        m_view->raise();
        // The content's did call comes once the panel has faded in.
        if (animated && Animations::isEnabled())
            PopoverView::fade(
                *m_view, true, [content = m_content] { ViewController::endAppearanceTransitionsLater({content}); });
        else
            ViewController::endAppearanceTransitionsLater({m_content});
        return;
    }
    m_view->setAnchor(rect, inView, arrows);
    m_view->show();
    m_view->raise();
}

void PopoverController::dismiss(bool animated)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!m_view)
        return;
    visible().removeAll(this);
    // m_content needs no check: m_view is set only after show() has found it non-null.
    m_content->beginAppearanceTransition(false, animated);
    // The panel goes at once (deleted later: this may run inside its own click), or once it has faded out, taking
    // no more clicks meanwhile; the content's did call comes on a later turn.
    const QPointer<PopoverView> panel = std::exchange(m_view, nullptr);
    // Captures the panel and the content but not `this`, so the popover may be destroyed during
    // the fade. If the window takes the panel down first, the content still gets its closing call.
    const auto remove = [panel, content = m_content] {
        if (panel) {
            panel->takeContent();
            panel->hide();
            panel->setParent(nullptr);
            panel->deleteLater();
        }
        ViewController::endAppearanceTransitionsLater({content});
    };
    if (animated && Animations::isEnabled()) {
        // Drops the callback that captured `this`, which the fading panel could otherwise outlive.
        panel->onClickOutside({});
        panel->setAttribute(Qt::WA_TransparentForMouseEvents);
        PopoverView::fade(*panel, false, remove);
    } else {
        remove();
    }
}

PopoverArrowDirection PopoverController::arrowDirection() const
{
    return m_view ? m_view->arrowDirection() : PopoverArrowDirection::Up;
}

QSize PopoverController::contentSize() const
{
    // A size counts only when both sides are above zero. With 400x0 set here and no usable
    // preferred size from the content, the result is 320x480.
    if (m_contentSize.isValid() && !m_contentSize.isEmpty())
        return m_contentSize;
    if (m_content && m_content->preferredContentSize().isValid() && !m_content->preferredContentSize().isEmpty())
        return m_content->preferredContentSize();
    return kDefaultContentSize;
}

void PopoverController::setContentSize(const QSize &size, bool animated)
{
    Q_UNUSED(animated);
    m_contentSize = size;
    // Passes the resolved size, not `size`, so setting an empty one returns a visible panel to the
    // content's preferred size or the default.
    if (m_view)
        m_view->setContentSize(contentSize());
}

void PopoverController::setBackgroundColor(const QColor &color)
{
    m_background = color;
    if (m_view)
        m_view->setBackgroundColor(color);
}

QList<PopoverController *> PopoverController::visiblePopovers()
{
    // Returns a copy, so a caller may dismiss popovers while going through it.
    return visible();
}

void PopoverController::clickedOutside()
{
    // The lock keeps the delegate alive from the question to the report, even if dismissing
    // releases its other owners.
    const std::shared_ptr<PopoverControllerDelegate> delegate = m_delegate.lock();
    if (delegate && !delegate->shouldDismiss(*this))
        return;
    dismiss(true);
    // Comes after dismiss() has cleared m_view, so the delegate may present this popover again
    // from here.
    if (delegate)
        delegate->didDismiss(*this);
}

} // namespace ui
