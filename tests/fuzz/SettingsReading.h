#pragma once

// Shared by the settings fuzz targets: a fixed device, clock and home, and a read that must call its completion
// exactly once.
#include "Common/Library/VLQSSnippet.h"
#include "Common/Storage/VLQSSettingsReader.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Time/Clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace qsfuzz {

inline void setUpSettingsReading(int *argc, char ***argv)
{
    // Nothing a read touches may reach the user's own files.
    static QTemporaryDir home;
    qputenv("QUILLSPINNER_HOME", home.path().toUtf8());
    static QCoreApplication application(*argc, *argv);
    platform::Clock::setNowForTesting(QDateTime(QDate(2024, 3, 6), QTime(5, 0), Qt::UTC));
    VLQSStatsController::setDeviceIdentifierSourceForTesting(
        [] { return QStringLiteral("11111111-2222-3333-4444-555555555555"); });
}

inline void readSettings(VLQSSettingsReader &&reader, const QVariantMap &wrappers)
{
    int calls = 0;
    reader.processFileWrappers(wrappers, [&](const auto &, const auto &, const auto &, const auto &) { ++calls; });
    if (calls != 1) {
        std::fprintf(stderr, "finding: the completion ran %d times\n", calls);
        std::abort();
    }
    VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(false);
}

} // namespace qsfuzz
