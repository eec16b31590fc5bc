#include "Common/Storage/VLQSV4SettingsWriter.h"

#include "Common/Library/VLQSAppExclusion.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSPeriodCounts.h"
#include "Common/Storage/VLQSV4SettingsReader.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"

#include <QSet>

#include <algorithm>
#include <exception>

namespace {

// Replaces a list of application dictionaries by their names when they convert.
void convertExceptionList(QVariantMap &settings, const QString &from, const QString &to)
{
    const auto it = settings.constFind(from);
    if (it == settings.constEnd())
        return;
    if (const std::optional<QVariantList> names = VLQSAppExclusion::convertDictListToAppNames(*it)) {
        settings.insert(to, *names);
        settings.remove(from);
    }
}

} // namespace

QVariantMap VLQSV4SettingsWriter::sharedBasicSettings(const QVariantMap &settings)
{
    QVariantMap shared;
    const auto copy = [&](const QString &key) {
        const auto it = settings.constFind(key);
        if (it != settings.constEnd())
            shared.insert(key, *it);
    };
    for (const char *key :
        {"Snippets Imported", "PlaySound", "KeepDelimiter", "ExpandImmediately", "IgnoreCase", "iOSNonExpandingGroups"})
        copy(QString::fromLatin1(key));
    shared.insert(QStringLiteral("SharedDataVersion"), qint64(2));
    shared.insert(QStringLiteral("SharedDataMinVersionToAccess"), qint64(2));
    for (const char *key : {"AutoCaps", "AutoCorrection", "KeyboardClicks"})
        copy(QString::fromLatin1(key));
    return shared;
}

std::optional<QVariantMap> VLQSV4SettingsWriter::v4StatisticsFrom(std::optional<QVariantMap> &statistics)
{
    if (!statistics)
        return std::nullopt;
    QVariantMap result;
    QStringList devicesWithDays;
    for (auto it = statistics->cbegin(); it != statistics->cend(); ++it) {
        if (it.key() == kVLQSUsageKey || it.value().typeId() != QMetaType::QVariantMap)
            continue;
        QVariantMap device = it.value().toMap();
        if (!device.contains(kVLQSDeviceStatsKey))
            continue;
        device.remove(kVLQSSnippetUseCountKey);
        device.remove(kVLQSSnippetLastUsedKey);
        result.insert(it.key(), device);
        if (!device.value(kVLQSDeviceStatsKey).toMap().isEmpty())
            devicesWithDays.append(it.key());
    }
    if (devicesWithDays.isEmpty())
        return std::nullopt;

    if (devicesWithDays.size() > 1) {
        QStringList dayKeys;
        for (const QString &device : std::as_const(devicesWithDays))
            dayKeys += result.value(device).toMap().value(kVLQSDeviceStatsKey).toMap().keys();
        std::sort(dayKeys.begin(), dayKeys.end());
        dayKeys.erase(std::unique(dayKeys.begin(), dayKeys.end()), dayKeys.end());

        VLQSPeriodCounts running;
        for (const QString &day : std::as_const(dayKeys)) {
            for (const QString &device : std::as_const(devicesWithDays)) {
                QVariantMap entry = result.value(device).toMap();
                QVariantMap days = entry.value(kVLQSDeviceStatsKey).toMap();
                if (!days.contains(day))
                    continue;
                QVariantMap record = days.value(day).toMap();
                const VLQSPeriodCounts delta = VLQSPeriodCounts::deltaOf(record);
                if (VLQSPeriodCounts::startSnippets(record) < running.snippets) {
                    VLQSPeriodCounts::rewrite(record, running, delta);
                    days.insert(day, record);
                    entry.insert(kVLQSDeviceStatsKey, days);
                    result.insert(device, entry);
                    // The store's record carries the rebased counts too.
                    QVariantMap stored = statistics->value(device).toMap();
                    QVariantMap storedDays = stored.value(kVLQSDeviceStatsKey).toMap();
                    storedDays.insert(day, record);
                    stored.insert(kVLQSDeviceStatsKey, storedDays);
                    statistics->insert(device, stored);
                }
                running.snippets += delta.snippets;
                running.characters += delta.characters;
            }
        }
    }
    return result;
}

QVariantMap VLQSV4SettingsWriter::v4BlobForSettings(VLQSSnippetsController &store, platform::Error *error, bool shared)
{
    try {
        QSet<QString> excluded;
        QVariantMap dictionary;
        if (shared) {
            for (const QVariant &uid : store.arrayForSetting(kVLQSNonExpandingGroupsKey).value_or(QVariantList()))
                excluded.insert(uid.toString());
            dictionary = sharedBasicSettings(store.settings());
        } else {
            dictionary = store.settings();
        }

        QVariantList groups;
        QVariantList snippets;
        for (const auto &group : store.snippetGroups()) {
            if (excluded.contains(group->UIDString()))
                continue;
            groups.append(group->v4plist());
            for (const auto &snippet : group->snippets())
                snippets.append(shared ? snippet->plistForSharing() : snippet->v4plist());
        }
        dictionary.insert(kVLQSV4GroupsKey, groups);
        dictionary.insert(kVLQSV4SnippetsKey, snippets);
        dictionary.remove(kVLQSGroupsKey);
        convertExceptionList(dictionary, QStringLiteral("expanderExceptionApps"), QStringLiteral("expanderExceptions"));
        convertExceptionList(dictionary, QStringLiteral("autoCapExceptionApps"), QStringLiteral("autoCapExceptions"));

        std::optional<QVariantMap> statistics = store.statistics();
        const std::optional<QVariantMap> v4Statistics = v4StatisticsFrom(statistics);
        if (v4Statistics)
            dictionary.insert(kVLQSV4StatisticsKey, *v4Statistics);
        if (!dictionary.contains(kVLQSSnippetsImportedKey))
            dictionary.insert(kVLQSSnippetsImportedKey, platform::Clock::now());

        platform::Error writeError;
        const QByteArray data = platform::PropertyList::writeXml(dictionary, &writeError);
        if (data.isEmpty()) {
            // The store stays as it was, rebased statistics included.
            platform::SystemLog::write(
                QStringLiteral("Failed to serialize settings: %1").arg(writeError.description()));
            platform::Error::set(error,
                snippetsError(VLQSSCErrorWriteException, {.desc = writeError.description(), .underlying = writeError}));
            return QVariantMap();
        }
        if (statistics != store.statistics())
            store.setStatistics(statistics);
        platform::Error::set(error, platform::Error());
        return QVariantMap {{kVLQSV4BlobName, data}};
    } catch (const std::exception &exception) {
        const QString description = QString::fromUtf8(exception.what());
        platform::SystemLog::write(QStringLiteral("Exception while saving settings: %1, %2 %3")
                                       .arg(QStringLiteral("std::exception"), description, QStringLiteral("(null)")));
        platform::Error::set(error, snippetsError(VLQSSCErrorWriteException, {.desc = description}));
        return QVariantMap();
    }
}
