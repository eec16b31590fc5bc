/*
 * Carries the index-based alert calls over to the button and presentation machinery of
 * AlertButtons. The constructor turns the titles into buttons, show() hands the alert to
 * present(), and clicks come back through buttonClicked(). The alert must be owned by a shared_ptr
 * before show() or dismiss(), since both call shared_from_this().
 */
#include "Platform/UI/presentation/AlertView.h"

#include <QCoreApplication>
#include <QThread>

namespace ui {

AlertView::AlertView(const QString &title, const QString &message, std::weak_ptr<AlertViewDelegate> delegate,
    const QString &cancelButtonTitle, const QStringList &otherButtonTitles)
    : m_title(title)
    , m_message(message)
    , m_delegate(std::move(delegate))
{
    // Tests for null, not empty: a cancel title of "" still adds a button. Adding it before the
    // others keeps the cancel button first.
    if (!cancelButtonTitle.isNull())
        m_cancel = addButton(cancelButtonTitle);
    for (const QString &other : otherButtonTitles)
        addButton(other);
}

std::shared_ptr<AlertView> AlertView::make(const QString &title, const QString &message,
    std::weak_ptr<AlertViewDelegate> delegate, const QString &cancelButtonTitle, const QStringList &otherButtonTitles)
{
    return std::make_shared<AlertView>(title, message, std::move(delegate), cancelButtonTitle, otherButtonTitles);
}

int AlertView::firstOtherButtonIndex() const
{
    // With a cancel button at 0 and one other, i = 0 is skipped and 1 is returned.
    for (int i = 0; i < numberOfButtons(); ++i) {
        if (i != m_cancel)
            return i;
    }
    return -1;
}

void AlertView::show()
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    present(shared_from_this(), m_title, m_message, AlertController::Style::Alert, -1, {});
}

void AlertView::dismiss(int buttonIndex, bool animated)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!isVisible())
        return;
    if (const auto delegate = m_delegate.lock())
        delegate->willDismiss(*this, buttonIndex);
    // Held weakly, so a pending dismissal does not keep the alert alive; if it is gone by then,
    // didDismiss is not sent.
    const std::weak_ptr<AlertView> weak = shared_from_this();
    dismissShown(animated, [weak, buttonIndex] {
        const std::shared_ptr<AlertView> self = weak.lock();
        const auto delegate = self ? self->m_delegate.lock() : nullptr;
        if (delegate)
            delegate->didDismiss(*self, buttonIndex);
    });
}

void AlertView::buttonClicked(int index)
{
    // Keeps the alert alive through all three calls, even if the delegate drops its last reference
    // in one.
    const std::shared_ptr<AlertView> self = shared_from_this();
    const auto delegate = m_delegate.lock();
    if (!delegate)
        return;
    delegate->clickedButton(*this, index);
    delegate->willDismiss(*this, index);
    delegate->didDismiss(*this, index);
}

} // namespace ui
