#include "Common/Library/VLQSApplicationServices.h"

#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"

namespace {

platform::LockedValue<std::shared_ptr<VLQSApplicationServices>> &sharedServices()
{
    static platform::LockedValue<std::shared_ptr<VLQSApplicationServices>> services;
    return services;
}

} // namespace

VLQSApplicationServices::~VLQSApplicationServices() = default;

void VLQSApplicationServices::setShared(std::shared_ptr<VLQSApplicationServices> services)
{
    sharedServices().set(std::move(services));
}

std::shared_ptr<VLQSApplicationServices> VLQSApplicationServices::shared()
{
    return sharedServices().get();
}

void VLQSApplicationServices::logAction(const QString &name, const QVariantMap &params)
{
    if (const auto services = shared()) {
        services->logActionWithParameters(name, params);
        return;
    }
    if (VLQSLogEnabled())
        VLQSLog(QStringLiteral("Noted action %1%2").arg(name, VLQSBoundedDescription(params)));
}
