#include "qstouch/SDK/VLQSDelegateController.h"

#include "Platform/Foundation/Concurrency/LockedValue.h"

namespace {

platform::LockedValue<QList<bool>> &customKeyboardCalls()
{
    static platform::LockedValue<QList<bool>> calls;
    return calls;
}

} // namespace

void VLQSDelegateController::setCustomKeyboardExpansionEnabled(bool enabled)
{
    customKeyboardCalls().update([enabled](QList<bool> &calls) { calls.append(enabled); });
}

QList<bool> VLQSDelegateController::customKeyboardExpansionCalls()
{
    return customKeyboardCalls().get();
}

void VLQSDelegateController::resetCustomKeyboardExpansionCallsForTesting()
{
    customKeyboardCalls().set({});
}
