/*
 * Keeps a per-device, per-day record of snippet use inside a statistics map the caller owns, and
 * turns such a map into records for charts. An update finds this device's entry by its identifier,
 * takes the other devices' share off the running totals and stores start and end values under
 * today's date. Plotting reads those values back: a day's figure is its end minus its start, added
 * up over devices. The per-snippet counts come from the snippets themselves instead. The only
 * state shared between calls is the device identifier, cached behind a mutex.
 */
#include "Common/Storage/VLQSStatsController.h"

#include "Common/Library/VLQSDictionaryExtensions.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSnippet.h"
#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/Time/Calendar.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Foundation/Time/DateFormatter.h"

#include <mutex>

namespace {

const QString kDeviceName = QStringLiteral("DeviceName");
const QString kOtherHostSnippetCount = QStringLiteral("OtherHostSnippetCount");
const QString kOtherHostCharsSaved = QStringLiteral("OtherHostCharsSaved");
const QString kStartSnippetCount = QStringLiteral("startSnippetCount");
const QString kStartCharactersSaved = QStringLiteral("startCharactersSaved");
const QString kEndSnippetCount = QStringLiteral("endSnippetCount");
const QString kEndCharactersSaved = QStringLiteral("endCharactersSaved");
const QString kSnippetCount = QStringLiteral("SnippetCount");
const QString kCharactersSaved = QStringLiteral("CharactersSaved");
const QString kMinutesSaved = QStringLiteral("MinutesSaved");

const QString kDayKeyFormat = QStringLiteral("yyyy-MM-dd");
constexpr qint64 kRecentlyUsedMilliseconds = 2592000LL * 1000; // 30 days

// The mutex guards both the cached identifier and the source, so replacing the source and
// forgetting the old answer happen in one step.
struct DeviceIdentifierState
{
    std::mutex mutex;
    QString identifier; // VLQSStatsControllerDeviceUUID; null until known
    std::function<QString()> source;
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe.
DeviceIdentifierState &deviceIdentifierState()
{
    static DeviceIdentifierState state;
    return state;
}

// Stored counts are unsigned; a negative number in a file reads as 0 rather than wrapping.
quint64 unsignedValue(const QVariant &value)
{
    // Unsigned values are read directly, so a count above the signed 64-bit maximum survives;
    // other values go through a signed integer first, where a negative can be caught.
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::UInt)
        return value.toULongLong();
    return quint64(std::max<qint64>(0, VLQSDictionaryExtensions::integerValue(value)));
}

quint64 unsignedForKey(const QVariantMap &dictionary, const QString &key)
{
    return unsignedValue(dictionary.value(key));
}

// Unsigned subtraction would wrap below zero: 5 less 8 gives 0 here, not a huge count.
quint64 lessClampedAtZero(quint64 value, quint64 subtracted)
{
    return value > subtracted ? value - subtracted : 0;
}

bool isDictionary(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap;
}

// The zero defaults matter: the plot creates a day on first access and adds to it straight away.
struct DayFigures
{
    quint64 snippetCount = 0;
    quint64 charactersSaved = 0;
    float minutesSaved = 0.0f;
};

} // namespace

// A speed of 0 falls back to 60 words per minute, which also avoids dividing by zero. At 60 the
// divisor is 18000, so 9000 characters come to 0.5 hours.
float VLCalculateHoursSaved(quint64 charactersSaved, qint32 wordsPerMinute)
{
    const qint32 wpm = wordsPerMinute == 0 ? 60 : wordsPerMinute;
    // Formed in 32 bits like the figures of the other editions; it only wraps for absurd speeds.
    const qint32 charactersPerHour = qint32(quint32(wpm) * 300u);
    return float(charactersSaved) / float(charactersPerHour);
}

std::shared_ptr<VLQSStatsController> VLQSStatsController::statsController()
{
    static const std::shared_ptr<VLQSStatsController> instance = std::make_shared<VLQSStatsController>();
    return instance;
}

// Only a non-empty answer is cached, so while the platform has no identifier each call asks again.
// The source runs with the mutex held and must not call back into this method, or it would
// deadlock.
QString VLQSStatsController::deviceUUID()
{
    DeviceIdentifierState &state = deviceIdentifierState();
    std::lock_guard lock(state.mutex);
    if (state.identifier.isEmpty()) {
        const QString identifier = state.source ? state.source() : platform::Device::vendorIdentifier();
        if (!identifier.isEmpty())
            state.identifier = identifier;
    }
    return state.identifier;
}

// Clearing the cached identifier makes the next deviceUUID() ask the new source; an empty function
// goes back to the platform's identifier.
void VLQSStatsController::setDeviceIdentifierSourceForTesting(std::function<QString()> source)
{
    DeviceIdentifierState &state = deviceIdentifierState();
    std::lock_guard lock(state.mutex);
    state.source = std::move(source);
    state.identifier = QString();
}

QString VLQSStatsController::deviceName()
{
    const QString name = platform::Device::name();
    return name.isEmpty() ? QStringLiteral("(Unknown)") : name;
}

QVariantMap VLQSStatsController::emptyStatsForThisDevice()
{
    return QVariantMap {
        {kVLQSDeviceStatsKey, QVariantMap()},
        {kVLQSSnippetUseCountKey, QVariantMap()},
        {kVLQSSnippetLastUsedKey, QVariantMap()},
        {kDeviceName, deviceName()},
    };
}

// Year, month and day with leading zeros make the keys sort by date as plain strings, which the
// plot relies on to find its first day.
QString VLQSStatsController::dateForToday()
{
    return platform::DateFormatter(kDayKeyFormat).format(platform::Clock::now());
}

// Changes the caller's map in place and takes no lock on it; without an identifier it returns
// false and leaves the map untouched. Example: totals of 120 now and 100 at launch, 30 of them
// from other hosts, store a start of 70 and an end of 90. A later update that day with 125 moves
// only the end, to 95.
bool VLQSStatsController::updateStatistics(QVariantMap &statistics, quint64 snippetCount, quint64 charactersSaved,
    quint64 snippetCountAtLaunch, quint64 charactersSavedAtLaunch)
{
    const QString device = deviceUUID();
    if (device.isEmpty()) {
        VLQSLog(QStringLiteral("No device identifier: statistics not recorded"));
        return false;
    }

    QVariantMap deviceStats;
    const QVariant existing = statistics.value(device);
    // An existing entry keeps its days and other keys; only the device name is refreshed, so a
    // renamed device shows its new name after the next update.
    if (isDictionary(existing)) {
        deviceStats = existing.toMap();
        const QString name = deviceName();
        if (!deviceStats.contains(kDeviceName) || deviceStats.value(kDeviceName).toString() != name)
            deviceStats.insert(kDeviceName, name);
    } else {
        deviceStats = emptyStatsForThisDevice();
    }
    QVariantMap days = deviceStats.value(kVLQSDeviceStatsKey).toMap();

    // The totals given include the other devices' expansions; more of those than the totals (statistics merged
    // from elsewhere) would wrap an unsigned count, so the device's own part stops at 0.
    const QVariant usageValue = statistics.value(kVLQSUsageKey);
    // The same amount comes off the launch and current values, so the day's difference is
    // unchanged unless one of them stops at 0.
    if (isDictionary(usageValue)) {
        const QVariantMap usage = usageValue.toMap();
        const quint64 otherCount = unsignedForKey(usage, kOtherHostSnippetCount);
        const quint64 otherChars = unsignedForKey(usage, kOtherHostCharsSaved);
        snippetCount = lessClampedAtZero(snippetCount, otherCount);
        snippetCountAtLaunch = lessClampedAtZero(snippetCountAtLaunch, otherCount);
        charactersSaved = lessClampedAtZero(charactersSaved, otherChars);
        charactersSavedAtLaunch = lessClampedAtZero(charactersSavedAtLaunch, otherChars);
    }

    // The date is read once, so the lookup and the insert use the same key even if midnight passes
    // in between.
    const QString today = dateForToday();
    QVariantMap record;
    if (isDictionary(days.value(today))) {
        record = days.value(today).toMap();
    } else {
        // The start values are written once a day, by its first update.
        record.insert(kStartSnippetCount, snippetCountAtLaunch);
        record.insert(kStartCharactersSaved, charactersSavedAtLaunch);
    }
    record.insert(kEndSnippetCount, snippetCount);
    record.insert(kEndCharactersSaved, charactersSaved);
    // The nested maps are copies, so each must be put back into its parent, innermost first;
    // leaving one out would lose the update.
    days.insert(today, record);
    deviceStats.insert(kVLQSDeviceStatsKey, days);
    statistics.insert(device, deviceStats);
    return true;
}

// A null device means all devices, summed by day; an empty but non-null string is looked up as a
// key. Missing statistics still give a plot, made of today and filler days.
QVariantList VLQSStatsController::plotDataForDevice(
    const QString &device, const std::optional<QVariantMap> &statistics, qint32 wpm)
{
    QMap<QString, DayFigures> plot;
    if (statistics) {
        const QStringList devices = device.isNull() ? statistics->keys() : QStringList {device};
        for (const QString &each : devices) {
            const QVariant deviceStats = statistics->value(each);
            // Walking all keys also meets entries that are not devices, such as the usage
            // dictionary; whatever lacks a map of days is passed over.
            if (!isDictionary(deviceStats) || !isDictionary(deviceStats.toMap().value(kVLQSDeviceStatsKey)))
                continue;
            const QVariantMap days = deviceStats.toMap().value(kVLQSDeviceStatsKey).toMap();
            for (auto day = days.cbegin(); day != days.cend(); ++day) {
                const QVariantMap record = day.value().toMap();
                // A day that starts at 70 and ends at 90 counts 20. An end below its start counts
                // 0, and a record that is not a dictionary reads as zeros.
                const quint64 count = lessClampedAtZero(
                    unsignedForKey(record, kEndSnippetCount), unsignedForKey(record, kStartSnippetCount));
                const quint64 chars = lessClampedAtZero(
                    unsignedForKey(record, kEndCharactersSaved), unsignedForKey(record, kStartCharactersSaved));
                DayFigures &figures = plot[day.key()];
                figures.snippetCount += count;
                figures.charactersSaved += chars;
                figures.minutesSaved += VLCalculateHoursSaved(chars, wpm) * 60.0f;
            }
        }
    }

    // Today always shows the expansion in progress.
    DayFigures &today = plot[dateForToday()];
    // This extra one exists only in the returned plot, not in the stored statistics. The access
    // above also creates today if it is absent, so the plot is never empty when its first key is
    // taken below.
    today.snippetCount += 1;
    today.charactersSaved += 1;
    today.minutesSaved += VLCalculateHoursSaved(1, wpm) * 60.0f;

    // At least 5 days. Steps are calendar days, so a 23-hour day is not skipped.
    const platform::DateFormatter dayFormatter(kDayKeyFormat);
    const platform::Calendar calendar;
    // Walks back from today and fills gaps until there are five days. With records for today and
    // three days ago, it adds yesterday, two days ago and four days ago.
    for (QDateTime date = platform::Clock::now(); plot.size() < 5 && date.isValid();
         date = calendar.dateByAdding(platform::Calendar::Unit::Day, -1, date)) {
        const QString day = dayFormatter.format(date);
        if (!plot.contains(day))
            plot.insert(day, DayFigures());
    }

    const platform::DateFormatter noonFormatter(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const auto noonOf
        = [&noonFormatter](const QString &day) { return noonFormatter.date(day + QStringLiteral(" 12:00:00")); };
    // Horizontal positions are seconds from noon of the earliest day, so the first point sits at 0
    // and the next day at 86400 if no clock change falls between.
    const QDateTime reference = noonOf(plot.firstKey());
    QVariantList records;
    for (auto day = plot.cbegin(); day != plot.cend(); ++day) {
        const QDateTime noon = noonOf(day.key());
        // A day key that does not read as a date (another calendar's) sits at the first day.
        const double x = reference.isValid() && noon.isValid() ? reference.msecsTo(noon) / 1000.0 : 0.0;
        records.append(QVariantMap {
            {QStringLiteral("Date"), day.key()},
            {QStringLiteral("CPTScatterPlotFieldX"), x},
            {kSnippetCount, day->snippetCount},
            {kCharactersSaved, day->charactersSaved},
            {kMinutesSaved, day->minutesSaved},
        });
    }
    return records;
}

// The statistics only decide whether there is a result at all; the figures come from the snippets,
// in the order the reader returns them.
QVariantList VLQSStatsController::countDataForDevice(
    const QString & /*device*/, const std::optional<QVariantMap> &statistics, const SnippetReader &allSnippets)
{
    QVariantList records;
    if (!statistics || !allSnippets)
        return records;
    const QDateTime now = platform::Clock::now();
    for (const std::shared_ptr<VLQSSnippet> &snippet : allSnippets()) {
        const QDateTime lastUsed = snippet->lastUsed();
        // A snippet needs at least two uses and a last use no more than 30 days ago; a date in the
        // future passes, as its distance is negative.
        if (snippet->useCount() <= 1 || !lastUsed.isValid() || lastUsed.msecsTo(now) > kRecentlyUsedMilliseconds)
            continue;
        QString string = snippet->abbreviation();
        // Without an abbreviation the snippet is labelled by its plain replacement text, and left
        // out if it has none.
        if (string.isEmpty()) {
            const std::optional<QString> plain = snippet->plainSnippetReplacementSimplifying(2);
            if (!plain)
                continue;
            string = *plain;
        }
        records.append(QVariantMap {
            {QStringLiteral("count"), snippet->useCount()},
            {QStringLiteral("string"), string},
            {QStringLiteral("date"), lastUsed},
        });
    }
    return records;
}

// Escapes in a single pass, so the backslashes it adds are not escaped again: a"b becomes a\"b.
// Characters without a case below, tabs included, pass unchanged.
QString VLQSStatsController::addBackslashes(const QString &string) const
{
    QString result;
    // The extra eighth is only a guess at the room for escapes; the string still grows if more is
    // needed.
    result.reserve(string.size() + string.size() / 8);
    for (const QChar character : string) {
        switch (character.unicode()) {
        case u'\\':
            result += QLatin1String("\\\\");
            break;
        case u'"':
            result += QLatin1String("\\\"");
            break;
        case u'\'':
            result += QLatin1String("\\'");
            break;
        case u'\n':
            result += QLatin1String("\\n");
            break;
        case u'\r':
            result += QLatin1String("\\r");
            break;
        case u'\f':
            result += QLatin1String("\\f");
            break;
        default:
            result += character;
        }
    }
    return result;
}
