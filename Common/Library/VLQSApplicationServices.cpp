#include "Common/Library/VLQSApplicationServices.h"

#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <atomic>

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

void VLQSApplicationServices::handleFailReason(
    const QString &reason, const QString &title, const QString &message, const QString &, const QVariant &)
{
    platform::SystemLog::write(QStringLiteral("Failure %1: %2: %3").arg(reason, title, message));
}

void VLQSApplicationServices::tragicError(const platform::Error &error)
{
    platform::SystemLog::write(QStringLiteral("Unrecoverable Error: %1").arg(error.description()));
}

void VLQSApplicationServices::showProgressOverlay(const QString &, double) { }

void VLQSApplicationServices::hideProgressOverlay() { }

void VLQSApplicationServices::stopSyncing(const QVariantMap &, std::function<void(const platform::Error &)> then)
{
    if (then)
        then({});
}

void VLQSApplicationServices::networkActivityChanged(int) { }

namespace {

// Runs on the main queue with the shared instance, or with `fallback` when there is none.
void onMain(std::function<void(VLQSApplicationServices &)> call, std::function<void()> fallback)
{
    platform::DispatchQueue::main().async([call = std::move(call), fallback = std::move(fallback)] {
        if (const auto services = VLQSApplicationServices::shared())
            call(*services);
        else if (fallback)
            fallback();
    });
}

} // namespace

void VLQSApplicationServices::reportFailure(const QString &reason, const QString &title, const QString &message)
{
    onMain([=](VLQSApplicationServices &services) { services.handleFailReason(reason, title, message, {}, {}); },
        [=] { platform::SystemLog::write(QStringLiteral("Failure %1: %2: %3").arg(reason, title, message)); });
}

void VLQSApplicationServices::reportTragicError(const platform::Error &error)
{
    onMain([=](VLQSApplicationServices &services) { services.tragicError(error); },
        [=] { platform::SystemLog::write(QStringLiteral("Unrecoverable Error: %1").arg(error.description())); });
}

void VLQSApplicationServices::showProgress(const QString &text, double minimumSeconds)
{
    onMain([=](VLQSApplicationServices &services) { services.showProgressOverlay(text, minimumSeconds); }, {});
}

void VLQSApplicationServices::hideProgress()
{
    onMain([](VLQSApplicationServices &services) { services.hideProgressOverlay(); }, {});
}

void VLQSApplicationServices::stopSyncingThen(
    const QVariantMap &options, std::function<void(const platform::Error &)> then)
{
    onMain([=](VLQSApplicationServices &services) { services.stopSyncing(options, then); },
        [=] {
            if (then)
                then({});
        });
}

namespace {

std::atomic<int> &activityCount()
{
    static std::atomic<int> count {0};
    return count;
}

void changeActivity(int delta)
{
    platform::DispatchQueue::main().async([delta] {
        // Never below nothing, as the indicator counts.
        if (delta > 0 || activityCount().load() > 0)
            activityCount() += delta;
        if (const auto services = VLQSApplicationServices::shared())
            services->networkActivityChanged(delta);
    });
}

} // namespace

void VLQSApplicationServices::enableNetworkActivity()
{
    changeActivity(1);
}

void VLQSApplicationServices::disableNetworkActivity()
{
    changeActivity(-1);
}

int VLQSApplicationServices::networkActivityCount()
{
    return activityCount().load();
}
