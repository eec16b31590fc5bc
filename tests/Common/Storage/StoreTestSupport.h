#pragma once

#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsControllerTesting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace qstest {

// Runs the main queue until `done`, for at most ten seconds.
inline bool waitUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}

// The store as a new process finds it: nothing loaded, no manager.
inline void resetStore()
{
    VLQSSnippetsController &s = *VLQSSnippetsController::snippetsController();
    if (const auto manager = s.fileMgr())
        manager->stopPresentingSettings();
    s.accessQ().barrierSync([&] { s.clearSettings(); });
    s.setReadingSettings(false);
    s.setHaveSettingsLoaded(false);
    s.setFileMgr(nullptr);
    s.setLoadError({});
    s.setIsDefaultSettings(false);
    s.setDropboxController(nullptr);
    s.setLastTransactionTime({});
    VLQSSnippetsControllerTesting::setIndexCleanFrom(s, 0);
    VLQSSnippetsControllerTesting::setStatisticsClean(s, 0);
}

} // namespace qstest
