#pragma once

#include <QString>

#include <exception>
#include <typeinfo>

// A caught failure for a log line as "name, reason {details}", the form the screens' messages expect.
inline QString VLQSFailureDescription(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &exception) {
        return QStringLiteral("%1, %2 {}")
            .arg(QString::fromLatin1(typeid(exception).name()), QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        return QStringLiteral("unknown, unknown {}");
    }
}
