#pragma once

#include <QString>

// Told how a popover or activity view of VLPopoverAndSheetManager went; each call names the item's identifier. Held
// strongly by the item until it leaves the manager's stack.
class VLPopoverDismissalDelegate
{
public:
    virtual ~VLPopoverDismissalDelegate() = default;
    // The user closed a phone popover with its Dismiss button.
    virtual void popoverWasDismissedByUser(const QString &identifier) = 0;
    // dismissPopoverOrSheet closed the item, and no dismissal completion went to it.
    virtual void popoverWasDismissedViaCode(const QString &identifier) = 0;
};
