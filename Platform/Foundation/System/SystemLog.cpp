/*
 * Sends lines to Qt's log at info level, where the category's filter rules can silence them.
 */
#include "Platform/Foundation/System/SystemLog.h"

namespace platform {

Q_LOGGING_CATEGORY(lcQuillspinner, "quillspinner")

const QLoggingCategory &SystemLog::category()
{
    return lcQuillspinner();
}

void SystemLog::write(const QString &line)
{
    // Without noquote the string would be printed in quotes and escaped.
    qCInfo(lcQuillspinner).noquote() << line;
}

} // namespace platform
