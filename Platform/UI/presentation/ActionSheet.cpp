/*
 * Wraps an alert controller in action sheet style and reports the outcome to a weakly held
 * delegate by button index. The show variants differ in the anchor they build and meet in show().
 * A tap reports the click and then the dismissal, while dismiss() reports the dismissal alone,
 * from its completion. Showing needs a sheet owned by a shared_ptr, as make() gives, because it
 * calls shared_from_this().
 */
#include "Platform/UI/presentation/ActionSheet.h"

#include "Platform/UI/views/BarButtonItem.h"
#include "Platform/UI/views/Toolbar.h"

#include <QCoreApplication>
#include <QThread>

namespace ui {

ActionSheet::ActionSheet(const QString &title, std::weak_ptr<ActionSheetDelegate> delegate,
    const QString &cancelButtonTitle, const QString &destructiveButtonTitle, const QStringList &otherButtonTitles)
    : m_title(title)
    , m_delegate(std::move(delegate))
{
    // The order of adding fixes the indexes: a destructive title, two others and a cancel title
    // get 0, 1 and 2, and 3. A null title adds no button, but an empty, non-null one does.
    if (!destructiveButtonTitle.isNull())
        m_destructive = addButton(destructiveButtonTitle);
    for (const QString &other : otherButtonTitles)
        addButton(other);
    if (!cancelButtonTitle.isNull())
        m_cancel = addButton(cancelButtonTitle);
}

std::shared_ptr<ActionSheet> ActionSheet::make(const QString &title, std::weak_ptr<ActionSheetDelegate> delegate,
    const QString &cancelButtonTitle, const QString &destructiveButtonTitle, const QStringList &otherButtonTitles)
{
    return std::make_shared<ActionSheet>(
        title, std::move(delegate), cancelButtonTitle, destructiveButtonTitle, otherButtonTitles);
}

int ActionSheet::firstOtherButtonIndex() const
{
    for (int i = 0; i < numberOfButtons(); ++i) {
        if (i != m_cancel && i != m_destructive)
            return i;
    }
    return -1;
}

void ActionSheet::showFromBarButtonItem(const BarButtonItem &item, bool animated)
{
    Q_UNUSED(animated);
    // With no view given, the item's rectangle is taken in window coordinates; showFromToolbar
    // passes the toolbar because its rectangle is local.
    show({item.anchorRect(), nullptr, PopoverArrowDirection::Any});
}

void ActionSheet::showFromToolbar(Toolbar &toolbar)
{
    show({toolbar.rect(), &toolbar, PopoverArrowDirection::Any});
}

void ActionSheet::showInView(QWidget *view)
{
    show({view ? view->rect() : QRect(), view, PopoverArrowDirection::Any});
}

void ActionSheet::show(const ViewController::PopoverAnchor &anchor)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    present(shared_from_this(), m_title, QString(), AlertController::Style::ActionSheet, m_destructive, anchor);
}

void ActionSheet::dismiss(int buttonIndex, bool animated)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // Held weakly so that the waiting completion doesn't keep the sheet alive; if the sheet or its
    // delegate has gone by then, nothing is reported.
    const std::weak_ptr<ActionSheet> weak = shared_from_this();
    dismissShown(animated, [weak, buttonIndex] {
        const std::shared_ptr<ActionSheet> self = weak.lock();
        const auto delegate = self ? self->m_delegate.lock() : nullptr;
        if (delegate)
            delegate->didDismiss(*self, buttonIndex);
    });
}

void ActionSheet::buttonClicked(int index)
{
    // Keeps the sheet alive through both calls, since the delegate may drop its last other
    // reference in clickedButton.
    const std::shared_ptr<ActionSheet> self = shared_from_this();
    if (const auto delegate = m_delegate.lock()) {
        delegate->clickedButton(*this, index);
        delegate->didDismiss(*this, index);
    }
}

} // namespace ui
