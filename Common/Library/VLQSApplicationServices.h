#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

// What the library asks of the running application: the analytics report of an action, the failure report, the
// unrecoverable-error stop and the "Updating Sync" overlay. The application sets its instance at start; tests set a
// recorder. Without an instance each is written to the system log.
class VLQSApplicationServices
{
public:
    virtual ~VLQSApplicationServices();

    virtual void logActionWithParameters(const QString &name, const QVariantMap &params) = 0;
    // Called on the main queue.
    virtual void handleFailReason(const QString &reason, const QString &title, const QString &message,
        const QString &noteText, const QVariant &moreInfo);
    virtual void tragicError(const platform::Error &error);
    // A text-only progress overlay over the key window, shown at least `minimumSeconds` once shown.
    virtual void showProgressOverlay(const QString &text, double minimumSeconds);
    virtual void hideProgressOverlay();
    // Stops syncing the settings ("retain_Dropbox_link" keeps the account linked) and calls `then` once done, with
    // the error stopping met or a null one. The application's sync screen does it; without it nothing is stopped.
    virtual void stopSyncing(const QVariantMap &options, std::function<void(const platform::Error &)> then);
    // One network request began (+1) or ended (-1); the application shows its activity indicator. Main queue.
    virtual void networkActivityChanged(int delta);

    static void setShared(std::shared_ptr<VLQSApplicationServices> services);
    static std::shared_ptr<VLQSApplicationServices> shared();

    // Through the shared instance; without one, the action is noted in the log (when logging is on).
    static void logAction(const QString &name, const QVariantMap &params);
    // Through the shared instance on the main queue; without one, logged.
    static void reportFailure(const QString &reason, const QString &title, const QString &message);
    static void reportTragicError(const platform::Error &error);
    static void showProgress(const QString &text, double minimumSeconds);
    static void hideProgress();
    // Through the shared instance on the main queue; without one `then` gets a null error.
    static void stopSyncingThen(const QVariantMap &options, std::function<void(const platform::Error &)> then);
    // The count of network requests under way, changed on the main queue and passed on to the shared instance.
    static void enableNetworkActivity();
    static void disableNetworkActivity();
    static int networkActivityCount();
};
