/*
 * Forwards text view events to the true delegate, which is held weakly, and falls back to
 * permissive answers when it is gone or does not take part. Along the way it decides whether an
 * event came from the user, in which case open popovers are closed. That decision rests on flags
 * kept by the inspectable text view, two of which are also cleared here.
 */
#include "qstouch/Classes/Snippets/VLQSPassThruTVDelegate.h"

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/UI/presentation/PopoverView.h"

#include <QPointer>

#include <chrono>

// The answer does not depend on the true delegate, so popovers are closed even when it ignores the
// event or there is none.
bool VLQSPassThruTVDelegate::implements(Call call) const
{
    // Exactly the seven calls; the view asks no other.
    switch (call) {
    case Call::ShouldBeginEditing:
    case Call::DidBeginEditing:
    case Call::ShouldEndEditing:
    case Call::DidEndEditing:
    case Call::ShouldChangeText:
    case Call::DidChange:
    case Call::DidChangeSelection:
        return true;
    }
    return false;
}

// Null stands both for a delegate that is gone and for one that does not implement the call, so
// callers need a single test. The shared pointer keeps the delegate alive during the call.
std::shared_ptr<ui::TextViewDelegate> VLQSPassThruTVDelegate::answering(Call call) const
{
    const auto delegate = m_trueDelegate.lock();
    return delegate && delegate->implements(call) ? delegate : nullptr;
}

void VLQSPassThruTVDelegate::dismissAllLater()
{
    // After the call: the delegate may still be working on the view.
    platform::DispatchQueue::main().async([] { VLPopoverAndSheetManager::dismissPopoverOrSheet(false); });
}

bool VLQSPassThruTVDelegate::shouldBeginEditing(ui::TextView &view)
{
    const auto delegate = answering(Call::ShouldBeginEditing);
    return delegate ? delegate->shouldBeginEditing(view) : true;
}

void VLQSPassThruTVDelegate::didBeginEditing(ui::TextView &view)
{
    if (const auto delegate = answering(Call::DidBeginEditing))
        delegate->didBeginEditing(view);
}

bool VLQSPassThruTVDelegate::shouldEndEditing(ui::TextView &view)
{
    const auto delegate = answering(Call::ShouldEndEditing);
    return delegate ? delegate->shouldEndEditing(view) : true;
}

void VLQSPassThruTVDelegate::didEndEditing(ui::TextView &view)
{
    auto *inspectable = qobject_cast<VLQSInspectableTextView *>(&view);
    if (inspectable && inspectable->resigningToDisplayPopover()) {
        // The view let the keyboard go for its own popover: not an end of editing for the owner.
        const QPointer<VLQSInspectableTextView> guard(inspectable);
        // The flag stays set for 300 ms, so a second end of editing within that time is held back
        // too. The view may be destroyed meanwhile, hence the guarded pointer.
        platform::DispatchQueue::main().after(std::chrono::milliseconds(300), [guard] {
            if (guard)
                guard->setResigningToDisplayPopover(false);
        });
        return;
    }
    if (const auto delegate = answering(Call::DidEndEditing))
        delegate->didEndEditing(view);
}

bool VLQSPassThruTVDelegate::shouldChangeText(ui::TextView &view, const platform::Range &range, const QString &text)
{
    const auto delegate = answering(Call::ShouldChangeText);
    // The owner is asked first, because a refused change must not close anything.
    const bool change = delegate ? delegate->shouldChangeText(view, range, text) : true;
    if (change)
        dismissAllLater();
    return change;
}

void VLQSPassThruTVDelegate::didChange(ui::TextView &view)
{
    if (const auto delegate = answering(Call::DidChange))
        delegate->didChange(view);
    auto *inspectable = qobject_cast<VLQSInspectableTextView *>(&view);
    // The flag covers a single change and is used up here, after the delegate has run; the next
    // change closes the popovers again.
    if (inspectable && inspectable->justMadeFormatChange())
        inspectable->setJustMadeFormatChange(false);
    else
        dismissAllLater();
}

void VLQSPassThruTVDelegate::didChangeSelection(ui::TextView &view)
{
    const auto *inspectable = qobject_cast<VLQSInspectableTextView *>(&view);
    // A view of another type has no such flag, so its selection changes count as the user's.
    if (!inspectable || !inspectable->changingSelection())
        dismissAllLater();
    if (const auto delegate = answering(Call::DidChangeSelection))
        delegate->didChangeSelection(view);
}
