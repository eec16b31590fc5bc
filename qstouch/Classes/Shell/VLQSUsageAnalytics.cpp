/*
 * Starts the analytics client at most once per object and hands each logged event to it, whether
 * or not it was started.
 */
#include "qstouch/Classes/Shell/VLQSUsageAnalytics.h"

#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/System/Deployment.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Analytics/SilentAnalyticsClient.h"

const QString VLQSUsageAnalytics::kFlurryEnabledKey = QStringLiteral("FlurryEnabled");
const QString VLQSUsageAnalytics::kApplicationKeyDeploymentKey = QStringLiteral("AnalyticsApplicationKey");

VLQSUsageAnalytics::VLQSUsageAnalytics(std::shared_ptr<platform::AnalyticsClient> client)
    : m_client(client ? std::move(client) : std::make_shared<platform::SilentAnalyticsClient>())
{ }

QString VLQSUsageAnalytics::VLQSFlurryiPhone()
{
    return platform::Deployment::value(kApplicationKeyDeploymentKey).toString().trimmed();
}

void VLQSUsageAnalytics::configureFlurry()
{
    const platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    // An absent switch counts as on, so presence is tested first and only a stored "off" ends the
    // call.
    if (defaults.objectForKey(kFlurryEnabledKey).isValid() && !defaults.boolForKey(kFlurryEnabledKey))
        return;
    // Read before the started flag is touched: a call that finds no key leaves the flag off, so a
    // later call can still start the client.
    const QString key = VLQSFlurryiPhone();
    // Without a key the deployment has no analytics service.
    if (key.isEmpty() || m_started.exchange(true))
        return;
    m_client->startSession(key);
}

void VLQSUsageAnalytics::logAction(const QString &name, const QVariantMap &parameters)
{
    m_client->logEvent(name, parameters);
    // The parameters are described only when logging is on.
    if (VLQSLogEnabled())
        VLQSLog(QStringLiteral("Noted action %1%2")
                    .arg(name, parameters.isEmpty() ? QString() : VLQSBoundedDescription(parameters)));
}
