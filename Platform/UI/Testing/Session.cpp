#include "Platform/UI/Testing/Session.h"

#include "Platform/Foundation/Time/Clock.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QWidget>

#include <cmath>

namespace ui::testing {

Session::Session()
{
    platform::Clock::setNowForTesting(QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    pumpMainQueue();
}

Session::~Session()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        window->close();
    pumpMainQueue();
    platform::Clock::setNowForTesting(QDateTime());
}

void pumpMainQueue()
{
    // Blocks may post more blocks; a bounded number of rounds keeps a busy loop from hanging the test.
    for (int round = 0; round < 50; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents))
            break;
    }
}

void advanceClock(double seconds)
{
    // Small steps, so what falls due fires in order with the queue pumped between.
    const qint64 total = qint64(std::llround(seconds * 1000.0));
    const qint64 step = 10;
    for (qint64 done = 0; done < total; done += step) {
        platform::Clock::advanceForTesting(std::min(step, total - done));
        pumpMainQueue();
    }
    pumpMainQueue();
}

} // namespace ui::testing
