/*
 * Accepts both analytics calls and drops their arguments, keeping no state.
 */
#include "Platform/Services/Analytics/SilentAnalyticsClient.h"

namespace platform {

void SilentAnalyticsClient::startSession(const QString &) { }

void SilentAnalyticsClient::logEvent(const QString &, const QVariantMap &) { }

} // namespace platform
