#pragma once

#include <QString>
#include <QVariantMap>

namespace platform {

// The usage-analytics service's client. The application hands it every event; whether anything leaves the machine
// is the client's business, and it reports nothing back.
class AnalyticsClient
{
public:
    virtual ~AnalyticsClient();

    // Starts reporting under the application's key.
    virtual void startSession(const QString &applicationKey) = 0;
    // Called on the caller's thread, any thread.
    virtual void logEvent(const QString &name, const QVariantMap &parameters) = 0;
};

} // namespace platform
