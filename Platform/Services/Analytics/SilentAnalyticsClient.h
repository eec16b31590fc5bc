#pragma once

#include "Platform/Services/Analytics/AnalyticsClient.h"

namespace platform {

// The client the application uses: it sends nothing anywhere, so no usage data leaves the machine.
class SilentAnalyticsClient : public AnalyticsClient
{
public:
    void startSession(const QString &applicationKey) override;
    void logEvent(const QString &name, const QVariantMap &parameters) override;
};

} // namespace platform
