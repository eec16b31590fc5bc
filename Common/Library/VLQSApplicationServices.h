#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

// What the library asks of the running application (the analytics report of an action). The application sets its
// instance at start; tests set a recorder.
class VLQSApplicationServices
{
public:
    virtual ~VLQSApplicationServices();

    virtual void logActionWithParameters(const QString &name, const QVariantMap &params) = 0;

    static void setShared(std::shared_ptr<VLQSApplicationServices> services);
    static std::shared_ptr<VLQSApplicationServices> shared();

    // Through the shared instance; without one, the action is noted in the log (when logging is on).
    static void logAction(const QString &name, const QVariantMap &params);
};
