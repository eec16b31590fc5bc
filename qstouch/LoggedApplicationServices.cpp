/*
 * Turns service calls into log lines: actions go through VLQSLog only while that log is enabled,
 * the progress overlay's showing and hiding always to the system log.
 */
#include "qstouch/LoggedApplicationServices.h"

#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/System/SystemLog.h"

void LoggedApplicationServices::logActionWithParameters(const QString &name, const QVariantMap &params)
{
    // Checked first, so parameters are not described for nothing.
    if (VLQSLogEnabled())
        VLQSLog(QStringLiteral("Noted action %1%2")
                    .arg(name, params.isEmpty() ? QString() : VLQSBoundedDescription(params)));
}

void LoggedApplicationServices::showProgressOverlay(const QString &text, double minimumSeconds)
{
    platform::SystemLog::write(QStringLiteral("Progress shown: %1 (at least %2 s)").arg(text).arg(minimumSeconds));
}

void LoggedApplicationServices::hideProgressOverlay()
{
    platform::SystemLog::write(QStringLiteral("Progress hidden"));
}
