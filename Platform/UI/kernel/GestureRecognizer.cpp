/*
 * Follows the left mouse button over a view and its subviews and drives the gesture states from
 * it. eventFilter() records global positions and calls the virtual handlers, through which a
 * subclass reports progress with setState(). setState() settles the contest with the view's other
 * recognizers and then runs the actions. Once a gesture has ended, failed or been cancelled,
 * tracking stops and moves are ignored until a new press.
 */
#include "Platform/UI/kernel/GestureRecognizer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <cmath>

namespace ui {

bool GestureRecognizerDelegate::shouldReceiveTouch(GestureRecognizer &, const QPointF &)
{
    return true;
}

bool GestureRecognizerDelegate::shouldRecognizeSimultaneously(GestureRecognizer &, GestureRecognizer &)
{
    return false;
}

GestureRecognizer::GestureRecognizer(Action action)
{
    // The default argument is an empty function, which would throw when called, so it is not
    // stored.
    if (action)
        m_actions.push_back(std::move(action));
}

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::attach(QWidget *view)
{
    m_view = view;
    // Being a direct child is also how setState() finds the view's other recognizers.
    setParent(view);
    // Presses on subviews count too, and the subviews keep them: watch the application's mouse events.
    qApp->installEventFilter(this);
}

QPointF GestureRecognizer::location(const QWidget *view) const
{
    const QWidget *in = view ? view : m_view.data();
    return in ? in->mapFromGlobal(m_current) : m_current;
}

QPointF GestureRecognizer::translation(const QWidget *) const
{
    return m_current - m_start;
}

void GestureRecognizer::setTranslation(const QPointF &translation, const QWidget *)
{
    // Shifts the start so that later moves add to the given value: with the mouse at 50 and a
    // translation of 10 the start becomes 40, and a move to 55 gives 15. distanceMoved() measures
    // from the shifted start too.
    m_start = m_current - translation;
}

void GestureRecognizer::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled && (m_state == GestureState::Began || m_state == GestureState::Changed))
        setState(GestureState::Cancelled);
    if (!enabled)
        m_tracking = false;
}

void GestureRecognizer::onAction(Action action)
{
    m_actions.push_back(std::move(action));
}

double GestureRecognizer::distanceMoved() const
{
    const QPointF d = m_current - m_start;
    return std::hypot(d.x(), d.y());
}

void GestureRecognizer::changeIfBegun()
{
    if (hasBegun())
        setState(GestureState::Changed);
}

void GestureRecognizer::endOrFail()
{
    setState(hasBegun() ? GestureState::Ended : GestureState::Failed);
}

bool GestureRecognizer::recognizesWith(GestureRecognizer &other)
{
    // One yes from either side is enough; an absent or expired delegate counts as no.
    const auto mine = m_delegate.lock();
    const auto theirs = other.m_delegate.lock();
    return (mine && mine->shouldRecognizeSimultaneously(*this, other))
        || (theirs && theirs->shouldRecognizeSimultaneously(other, *this));
}

void GestureRecognizer::setState(GestureState state)
{
    // Worked out before m_state is overwritten. Only the step out of Possible counts, so a gesture
    // going from Began to Ended does not contest again.
    const bool recognizing
        = (state == GestureState::Began || state == GestureState::Ended) && m_state == GestureState::Possible;
    m_state = state;
    if (recognizing && m_view) {
        // The first to recognize wins over the view's other recognizers, unless either may share.
        for (GestureRecognizer *other :
            m_view->findChildren<GestureRecognizer *>(QString(), Qt::FindDirectChildrenOnly))
            if (other != this && other->m_tracking && other->m_state == GestureState::Possible
                && !recognizesWith(*other))
                other->setState(GestureState::Failed);
    }
    if (state == GestureState::Ended || state == GestureState::Cancelled || state == GestureState::Failed)
        m_tracking = false;
    if (state == GestureState::Possible || state == GestureState::Failed)
        return;
    const auto actions = m_actions; // an action may add another
    // An action may delete the view and this recognizer with it; after that no member may be
    // touched, so the loop returns.
    QPointer<GestureRecognizer> alive(this);
    for (const Action &action : actions) {
        action(*this);
        if (!alive)
            return;
    }
}

bool GestureRecognizer::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease
        && type != QEvent::MouseButtonDblClick)
        return false;
    // The application filter sees events for objects of every kind; those outside the view's
    // widget tree are passed over.
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!m_enabled || !m_view || !widget || !(widget == m_view || m_view->isAncestorOf(widget)))
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPointF global = mouse->globalPosition();
    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton || m_tracking)
            return false;
        const auto delegate = m_delegate.lock();
        if (delegate && !delegate->shouldReceiveTouch(*this, m_view->mapFromGlobal(global)))
            return false;
        // All of this precedes pressed(), which may fail the sequence at once; setting m_tracking
        // afterwards would revive it.
        m_state = GestureState::Possible;
        reset();
        m_tracking = true;
        m_start = m_current = global;
        pressed(global);
        return false;
    }
    if (!m_tracking)
        return false;
    m_current = global;
    if (type == QEvent::MouseMove)
        moved(global);
    else if (type == QEvent::MouseButtonDblClick)
        doubleClicked(global);
    else if (mouse->button() == Qt::LeftButton) {
        released(global);
        m_tracking = false;
    }
    return false;
}

} // namespace ui
