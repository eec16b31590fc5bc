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
    // Stops the current sync method (options by presence, e.g. "retain_Dropbox_link"); `then` gets the error or a
    // null one. Set by the application; unset, nothing is stopped.
    std::function<void(QVariantMap options, std::function<void(platform::Error)> then)> stopSyncing;

    static void setShared(std::shared_ptr<VLQSApplicationServices> services);
    static std::shared_ptr<VLQSApplicationServices> shared();

    // Through the shared instance; without one, the action is noted in the log (when logging is on).
    static void logAction(const QString &name, const QVariantMap &params);
    // Through the shared instance on the main queue; without one, logged.
    static void reportFailure(const QString &reason, const QString &title, const QString &message);
    static void reportTragicError(const platform::Error &error);
    static void showProgress(const QString &text, double minimumSeconds);
    static void hideProgress();
};
