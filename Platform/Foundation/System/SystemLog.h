#pragma once

#include <QLoggingCategory>
#include <QString>

namespace platform {

// The line log every part of the system writes to: Qt's message log under the
// category "quillspinner" (standard error, or the journal when run as a service).
class SystemLog
{
public:
    static const QLoggingCategory &category();
    static void write(const QString &line);
};

} // namespace platform
