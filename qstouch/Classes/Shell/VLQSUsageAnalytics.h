#pragma once

#include "Platform/Services/Analytics/AnalyticsClient.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>

// The application's usage events. Every event goes to the analytics client; the user's switch "FlurryEnabled" only
// decides, when the application starts, whether the client is started, so switching it off counts from the next
// launch on.
class VLQSUsageAnalytics
{
public:
    static const QString kFlurryEnabledKey; // "FlurryEnabled"
    // The deployment value holding the analytics application key.
    static const QString kApplicationKeyDeploymentKey; // "AnalyticsApplicationKey"

    // Without a client, one that sends nothing.
    explicit VLQSUsageAnalytics(std::shared_ptr<platform::AnalyticsClient> client = {});

    // The deployment's analytics application key, or empty.
    static QString VLQSFlurryiPhone();

    // At launch: starts the client when "FlurryEnabled" is absent or on and the deployment has a key.
    void configureFlurry();
    bool isStarted() const { return m_started; }

    // Any thread. Hands the event to the client, then notes it in the log when logging is on.
    void logAction(const QString &name, const QVariantMap &parameters = {});

    platform::AnalyticsClient &client() const { return *m_client; }

private:
    std::shared_ptr<platform::AnalyticsClient> m_client;
    std::atomic<bool> m_started = false;
};
