#include "Common/Storage/VLQSV4SettingsReader.h"

#include "Common/Library/DXUUID.h"
#include "Common/Library/VLQSDictionaryExtensions.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSOutsideData.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSPeriodCounts.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QSet>

#include <algorithm>
#include <exception>

namespace {

// Keys of other editions and generations of the file that are not settings here.
const QStringList &keysToDrop()
{
    static const QStringList keys {kVLQSV4SnippetsKey, kVLQSV4GroupsKey, QStringLiteral("Snippets"),
        QStringLiteral("Remote Snippets"), kVLQSSnippetsImportedKey, QStringLiteral("QVZJNRUpdateCheckerStatusVersion"),
        QStringLiteral("QVZJNRUpdateCheckerStatusDate"), QStringLiteral("QVZJNRUpdateCheckerStatusColor"),
        QStringLiteral("QVZJNRUpdateCheckerStatus"), QStringLiteral("applastupdated"), QStringLiteral("applaststatus"),
        QStringLiteral("lastSynced")};
    return keys;
}

struct RecordsOfUID
{
    QList<std::shared_ptr<VLQSSnippet>> snippets; // all but the first under a new UID
    qsizetype taken = 0;
};

} // namespace

void VLQSV4SettingsReader::processFileWrappers(const QVariantMap &wrappers, const Completion &then)
{
    platform::Error error;
    GroupList groups;
    std::optional<QVariantMap> settings;
    std::optional<QVariantMap> statistics;
    try {
        const QByteArray data = fileContents(wrappers.value(kVLQSV4BlobName));
        if (data.isNull()) {
            error = snippetsError(VLQSSCErrorReadFailed);
        } else {
            platform::Error parseError;
            settings = VLQSDeeplyMutableDictionaryWithData(data, &parseError);
            if (!settings && !parseError.isNull())
                error = snippetsError(VLQSSCErrorReadFailed);
        }
        if (!settings)
            settings = QVariantMap();
        VLQSOutsideData::cleanSettings(*settings);
        const bool isDefaults = VLQSDictionaryExtensions::boolValue(wrappers.value(QStringLiteral("is_defaults")));

        if (error.isNull() && !settings->contains(kVLQSSnippetsImportedKey) && !isDefaults)
            error = snippetsError(
                VLQSSCErrorUnknownFormat, {.desc = QStringLiteral("Empty settings, or prior to Quillspinner 2.0.")});

        QVariantList groupRecords;
        QVariantList snippetRecords;
        if (error.isNull()) {
            applyIgnoreCaseSetting(*settings, 4);
            const QVariant groupsValue = settings->value(kVLQSV4GroupsKey);
            const QVariant snippetsValue = settings->value(kVLQSV4SnippetsKey);
            groupRecords = groupsValue.toList();
            snippetRecords = snippetsValue.toList();
            // Both lists empty is a library without groups, as the writer makes it; only missing lists fail.
            if ((groupsValue.typeId() != QMetaType::QVariantList || snippetsValue.typeId() != QMetaType::QVariantList)
                && !isDefaults)
                error = snippetsError(
                    VLQSSCErrorNoSnippetsOrGroups, {.desc = QStringLiteral("No groups found reading settings.")});
        }

        if (error.isNull()) {
            SnippetUIDMap snippets;
            // The records of each UID in file order: the n-th listing of a UID takes its n-th record.
            QHash<QString, RecordsOfUID> recordsByUID;
            QVariantMap useCounts;
            QVariantMap lastUsed;
            for (const QVariant &item : std::as_const(snippetRecords)) {
                const QVariantMap record = item.toMap();
                const SnippetPtr snippet = buildSnippetFromPlist(record, nullptr);
                if (!snippet)
                    continue;
                RecordsOfUID &records = recordsByUID[snippet->UIDString()];
                if (!records.snippets.isEmpty() || snippets.contains(snippet->UIDString())) {
                    platform::SystemLog::write(
                        QStringLiteral("Duplicate snippet UID found: %1").arg(snippet->UIDString()));
                    QString uid;
                    do {
                        uid = DXUUID::createUUIDString();
                    } while (snippets.contains(uid) || recordsByUID.contains(uid));
                    snippet->setValueForKey(uid, QStringLiteral("uuidString"));
                }
                records.snippets.append(snippet);
                const QString key = snippet->UIDString();
                snippets.insert(key, snippet);
                const QVariant count = record.value(QStringLiteral("useCount"));
                if (count.isValid() && count.toLongLong() != 0)
                    useCounts.insert(key, count);
                if (record.contains(QStringLiteral("lastUsed")))
                    lastUsed.insert(key, record.value(QStringLiteral("lastUsed")));
            }

            QSet<QString> groupUIDs;
            for (const QVariant &item : std::as_const(groupRecords)) {
                const QVariantMap record = item.toMap();
                const GroupPtr group = VLQSSnippetGroup::fromPlist(record);
                VLQSOutsideData::cleanGroup(*group);
                groups.append(group);
                if (groupUIDs.contains(group->UIDString())) {
                    QS_ASSERTION_FAILURE(QStringLiteral("Duplicate group UID found: %1").arg(group->UIDString()));
                    group->setValueForKey(DXUUID::uuidString(), QStringLiteral("uuidString"));
                }
                groupUIDs.insert(group->UIDString());
                for (const QVariant &uid : record.value(QStringLiteral("snippetUUIDs")).toList()) {
                    const auto records = recordsByUID.find(uid.toString());
                    if (records == recordsByUID.end() || records->taken == records->snippets.size())
                        continue;
                    const SnippetPtr &snippet = records->snippets.at(records->taken++);
                    snippet->setGroup(group);
                    group->addSnippet(snippet);
                }
                group->setCleanFromTrans(1);
            }

            pruneNonExpandingGroups(*settings, groupUIDs);

            // The file keeps per-snippet use in the records: give it back to the snippets too, or the next write
            // of this format would store every count as 0.
            enumerateUseCounts(useCounts, snippets);
            enumerateUseDates(lastUsed, snippets);

            const QString thisDevice = VLQSStatsController::deviceUUID();
            if (settings->contains(kVLQSV4StatisticsKey)) {
                QVariantMap all = settings->take(kVLQSV4StatisticsKey).toMap();
                QVariantMap mine;
                if (all.contains(thisDevice)) {
                    mine = all.value(thisDevice).toMap();
                    if (mine.contains(kVLQSSnippetUseCountKey) || mine.contains(kVLQSSnippetLastUsedKey))
                        QS_ASSERTION_FAILURE(
                            QStringLiteral("Did not expect to find snippet statistics in old statistics info"));
                } else {
                    mine = VLQSStatsController::emptyStatsForThisDevice();
                }
                mine.insert(kVLQSSnippetUseCountKey, useCounts);
                mine.insert(kVLQSSnippetLastUsedKey, lastUsed);
                all.insert(thisDevice, mine);
                convertV4Statistics(all);
                statistics = all;
            } else if (!useCounts.isEmpty() || !lastUsed.isEmpty()) {
                QVariantMap mine = VLQSStatsController::emptyStatsForThisDevice();
                mine.insert(kVLQSSnippetUseCountKey, useCounts);
                mine.insert(kVLQSSnippetLastUsedKey, lastUsed);
                QVariantMap all {{thisDevice, mine}};
                convertV4Statistics(all);
                statistics = all;
            }

            for (const QString &key : keysToDrop())
                settings->remove(key);
        }
    } catch (const std::exception &exception) {
        noteReadException(exception, error);
    }

    complete(then, error, groups, settings, statistics);
}

void VLQSV4SettingsReader::convertV4Statistics(QVariantMap &statistics)
{
    VLQSPeriodCounts mine;
    VLQSPeriodCounts others;
    const QString thisDevice = VLQSStatsController::deviceUUID();
    for (auto it = statistics.begin(); it != statistics.end(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantMap)
            continue;
        QVariantMap device = it.value().toMap();
        if (!device.contains(kVLQSDeviceStatsKey))
            continue;
        QVariantMap days = device.value(kVLQSDeviceStatsKey).toMap();
        VLQSPeriodCounts total;
        // QVariantMap keeps its keys in ascending order.
        for (auto day = days.begin(); day != days.end(); ++day) {
            QVariantMap record = day.value().toMap();
            const VLQSPeriodCounts delta = VLQSPeriodCounts::deltaOf(record);
            VLQSPeriodCounts::rewrite(record, total, delta);
            total.snippets += delta.snippets;
            total.characters += delta.characters;
            day.value() = record;
        }
        device.insert(kVLQSDeviceStatsKey, days);
        it.value() = device;
        if (it.key() == thisDevice) {
            mine = total;
        } else {
            others.snippets += total.snippets;
            others.characters += total.characters;
        }
    }
    statistics.insert(kVLQSUsageKey,
        QVariantMap {{QStringLiteral("MySnippetCount"), mine.snippets},
            {QStringLiteral("MyCharsSaved"), mine.characters},
            {QStringLiteral("OtherHostSnippetCount"), others.snippets},
            {QStringLiteral("OtherHostCharsSaved"), others.characters}});
}
