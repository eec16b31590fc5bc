/*
 * Hands the custom keyboard's expansion switch to the shared snippets controller, but only while
 * the app is active. Each requested value first goes into a locked list shared by the whole
 * process, which can be read back and emptied.
 */
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/System/ApplicationState.h"

namespace {

platform::LockedValue<QList<bool>> &customKeyboardCalls()
{
    static platform::LockedValue<QList<bool>> calls;
    return calls;
}

} // namespace

void VLQSDelegateController::setCustomKeyboardExpansionEnabled(bool enabled)
{
    // Kept for the tests, which count the calls.
    customKeyboardCalls().update([enabled](QList<bool> &calls) { calls.append(enabled); });
    platform::ApplicationState::startWatching();
    if (!platform::ApplicationState::isActive()) {
        platform::SystemLog::write(QStringLiteral(
            "[VLQSDelegateController setCustomKeyboardExpansionEnabled:] only functions from an active app"));
        // The value is already in the list by now, so the recorded calls include those that never
        // reached the snippets controller.
        return;
    }
    VLQSSnippetsController::snippetsController()->setCustomKeyboardExpansionEnabled(enabled);
}

QList<bool> VLQSDelegateController::customKeyboardExpansionCalls()
{
    return customKeyboardCalls().get();
}

void VLQSDelegateController::resetCustomKeyboardExpansionCallsForTesting()
{
    customKeyboardCalls().set({});
}
