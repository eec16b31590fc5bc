/*
 * Keeps a locked list of reset functions and runs them newest first; they stay registered, so each
 * later reset runs them again.
 */
#include "Platform/Foundation/System/ProcessState.h"

#include <QList>
#include <QMutex>

namespace platform {

namespace {
QMutex s_mutex;
QList<std::function<void()>> s_resetPoints;
} // namespace

void ProcessState::addResetPoint(std::function<void()> reset)
{
    QMutexLocker lock(&s_mutex);
    s_resetPoints.append(std::move(reset));
}

void ProcessState::resetForTesting()
{
    QList<std::function<void()>> points;
    {
        QMutexLocker lock(&s_mutex);
        // Copied so the functions run without the lock: one that calls addResetPoint would
        // otherwise deadlock.
        points = s_resetPoints;
    }
    for (auto it = points.crbegin(); it != points.crend(); ++it)
        (*it)();
}

} // namespace platform
