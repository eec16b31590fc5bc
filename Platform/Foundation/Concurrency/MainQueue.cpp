/*
 * Spins a local event loop on the application thread and lets a 1 ms timer end it once the
 * condition holds or the time is up.
 */
#include "Platform/Foundation/Concurrency/MainQueue.h"

#include "Platform/Foundation/System/Assertion.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace platform {

bool MainQueue::runUntil(const std::function<bool()> &condition, int milliseconds)
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        QS_ASSERTION_FAILURE(QStringLiteral("the main queue can be run only on the application thread"));
        return condition();
    }
    // A condition that already holds returns before any event is processed.
    if (condition())
        return true;
    const QDeadlineTimer deadline(milliseconds);
    QEventLoop loop;
    // Looks at the condition between events; the poll keeps the loop from sleeping
    // past the deadline.
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || deadline.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    // The loop may have ended on the deadline, so the condition is asked once more; it must bear
    // repeated calls.
    return condition();
}

} // namespace platform
