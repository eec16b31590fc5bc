/*
 * Anchors the interface's virtual destructor, so deleting through AnalyticsClient reaches the
 * implementation's.
 */
#include "Platform/Services/Analytics/AnalyticsClient.h"

namespace platform {

AnalyticsClient::~AnalyticsClient() = default;

} // namespace platform
