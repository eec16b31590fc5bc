#include "Platform/Foundation/Time/Clock.h"

#include <mutex>

namespace platform {

namespace {

std::mutex &clockMutex()
{
    static std::mutex mutex;
    return mutex;
}

QDateTime &fixedTime()
{
    static QDateTime fixed;
    return fixed;
}

} // namespace

QDateTime Clock::now()
{
    {
        std::lock_guard lock(clockMutex());
        if (fixedTime().isValid())
            return fixedTime();
    }
    return QDateTime::currentDateTimeUtc();
}

void Clock::setNowForTesting(const QDateTime &fixed)
{
    std::lock_guard lock(clockMutex());
    fixedTime() = fixed.isValid() ? fixed.toUTC() : QDateTime();
}

void Clock::advanceForTesting(qint64 milliseconds)
{
    std::lock_guard lock(clockMutex());
    if (fixedTime().isValid())
        fixedTime() = fixedTime().addMSecs(milliseconds);
}

} // namespace platform
