#pragma once

// Helpers of the tests that drive the store through its loads, saves and restores.

#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsControllerTesting.h"
#include "Common/Storage/VLQSSettingsFileManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace qstest {

inline VLQSSnippetsController &store()
{
    return *VLQSSnippetsController::snippetsController();
}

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

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

inline QStringList names(const VLQSSnippetsController::GroupList &groups)
{
    QStringList result;
    for (const auto &group : groups)
        result.append(group->name());
    return result;
}

// Lets a load in flight end: a launch decides on the access queue, the file is read elsewhere, and what was read is
// installed on the access queue again (the reading flag drops before the installed file is presented).
inline void settleStore()
{
    VLQSSnippetsController &s = store();
    s.waitForQueuedWork();
    waitUntil([&s] { return !s.readingSettings(); });
    s.waitForQueuedWork();
}

// The store as a new process finds it: nothing loaded, no manager, no save pending (the store's own reset point,
// which also runs between test cases).
inline void resetStore()
{
    VLQSSnippetsControllerTesting::reset(store());
}

// What the store tests name without qualification.
namespace store_tests {
using platform::Error;
using GroupList = VLQSSnippetsController::GroupList;
using qstest::names;
using qstest::readFile;
using qstest::store;
using qstest::waitUntil;
using qstest::writeFile;

// This device's statistics identifier in the tests.
inline const QString kDevice = QStringLiteral("11111111-2222-3333-4444-555555555555");
// "Signatures" of the starter library.
inline const QString kSignaturesUID = QStringLiteral("6B1E0F4A-3C2D-4E5F-8A9B-0C1D2E3F4A02");
inline const QStringList kStarterGroups
    = {QStringLiteral("Dates and Times"), QStringLiteral("Signatures"), QStringLiteral("Typing Helpers")};
} // namespace store_tests

} // namespace qstest
