#pragma once

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class VLQSSnippet;

// Hours that typing the saved characters would have taken: characters / (words per minute * 300), 60 words per
// minute when 0 is given.
float VLCalculateHoursSaved(quint64 charactersSaved, qint32 wordsPerMinute);

// Usage statistics of this device. The statistics dictionary of the store holds one entry per device identifier:
// {"DeviceName", "DeviceStats" (day key -> day record), "SnippetUseCount", "SnippetLastUsed"}, and "Usage" with the
// other devices' totals ("OtherHostSnippetCount", "OtherHostCharsSaved") while the settings are loaded.
// Day records hold "startSnippetCount", "startCharactersSaved", "endSnippetCount", "endCharactersSaved".
class VLQSStatsController
{
public:
    using SnippetList = QList<std::shared_ptr<VLQSSnippet>>;
    // The store's snippets in library order, read on the store's access queue.
    using SnippetReader = std::function<SnippetList()>;

    static std::shared_ptr<VLQSStatsController> statsController();

    // The device identifier (upper-case UUID), kept for the process once known; null while the platform has none.
    static QString deviceUUID();
    // The device's name, or "(Unknown)".
    static QString deviceName();
    static QVariantMap emptyStatsForThisDevice();
    // Today's day key, "yyyy-MM-dd" in the current time zone and calendar.
    static QString dateForToday();

    // Records today's counters in the statistics. The counts given include the other devices' totals of "Usage",
    // which are taken off (never below 0). False, with nothing changed, when the device has no identifier.
    bool updateStatistics(QVariantMap &statistics, quint64 snippetCount, quint64 charactersSaved,
        quint64 snippetCountAtLaunch, quint64 charactersSavedAtLaunch);

    // Chart records sorted by day, at least 5 days ending today: {"Date", "CPTScatterPlotFieldX" (seconds from noon
    // of the first day), "SnippetCount", "CharactersSaved", "MinutesSaved"}. A null device charts every device.
    QVariantList plotDataForDevice(const QString &device, const std::optional<QVariantMap> &statistics, qint32 wpm);

    // Snippets used more than once in the last 30 days, in library order: {"count", "string", "date"}. The device
    // is not looked at; none when there are no statistics. Must not be called from a change on the access queue.
    QVariantList countDataForDevice(
        const QString &device, const std::optional<QVariantMap> &statistics, const SnippetReader &allSnippets);

    // Escaped for a double-quoted script or data literal.
    QString addBackslashes(const QString &string) const;

    // Where the identifier comes from (an empty function puts back the platform's); forgets the kept one.
    static void setDeviceIdentifierSourceForTesting(std::function<QString()> source);
};
