/*
 * Switches the custom keyboard's snippet expansion on and off by posting one of two named system
 * notifications. Asking for expansion to be off also registers two observers: one posts the
 * disable name when the app enters the foreground, the other posts the enable name when it resigns
 * active. Asking for it to be on removes them again. The two observer tokens and a flag saying
 * they are registered carry the state between calls.
 */
#include "Common/Library/VLQSSnippetsController.h"

#include "Platform/Foundation/System/ApplicationStateNotifications.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Services/System/ApplicationState.h"
#include "Platform/Services/System/SystemNotify.h"

const QString VLQSSnippetsController::kKeyboardEnableExpansion
    = QStringLiteral("com.veltoworks.qstouch.keyboard.enableExpansion");
const QString VLQSSnippetsController::kKeyboardDisableExpansion
    = QStringLiteral("com.veltoworks.qstouch.keyboard.disableExpansion");

// The state travels in the notification's name alone; no payload goes with it.
void VLQSSnippetsController::enableCustomKeyboard(bool enabled)
{
    platform::SystemNotify::post(enabled ? kKeyboardEnableExpansion : kKeyboardDisableExpansion);
}

void VLQSSnippetsController::sdkAppResignedActiveEnableKeyboard(const platform::Notification &notification)
{
    Q_UNUSED(notification);
    enableCustomKeyboard(true);
}

void VLQSSnippetsController::sdkAppBecomingActiveDisableKeyboard(const platform::Notification &notification)
{
    Q_UNUSED(notification);
    enableCustomKeyboard(false);
}

void VLQSSnippetsController::setCustomKeyboardExpansionEnabled(bool enabled)
{
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    // The flag keeps a repeated disable from registering a second pair and overwriting the tokens
    // needed to remove the first. Two disables in a row leave one pair of observers but post
    // twice.
    if (!enabled && !m_hasSDKCustomKeyboardObservers) {
        // A host on a plain Qt application has the notifications only once they are watched for.
        platform::ApplicationState::startWatching();
        // The center keeps the closures, so they hold the store weakly: a strong pointer would
        // keep it alive for as long as it is observed. Once the store is gone, lock() gives null
        // and the notification is ignored.
        const std::weak_ptr<VLQSSnippetsController> weak = weak_from_this();
        m_keyboardForegroundObserver = center.addObserver(
            platform::ApplicationStateNotifications::WillEnterForeground, [weak](const platform::Notification &n) {
                if (const auto self = weak.lock())
                    self->sdkAppBecomingActiveDisableKeyboard(n);
            });
        m_keyboardResignObserver = center.addObserver(
            platform::ApplicationStateNotifications::WillResignActive, [weak](const platform::Notification &n) {
                if (const auto self = weak.lock())
                    self->sdkAppResignedActiveEnableKeyboard(n);
            });
        m_hasSDKCustomKeyboardObservers = true;
    } else if (enabled && m_hasSDKCustomKeyboardObservers) {
        // The exchange zeroes the member and passes the old token on, so no stale token stays
        // behind after removal.
        center.removeObserver(std::exchange(m_keyboardForegroundObserver, 0));
        center.removeObserver(std::exchange(m_keyboardResignObserver, 0));
        m_hasSDKCustomKeyboardObservers = false;
    }
    // Posted even when the observers did not change, so the call takes effect at once instead of
    // at the next change of application state.
    enableCustomKeyboard(enabled);
}
