#pragma once

#include <QString>

// Keys of the settings dictionary and of the statistics, shared by the store and the settings files.

// Name of the one entry of single-file settings in blob and wrapper dictionaries.
inline const QString kVLQSV4BlobName = QStringLiteral("v4File");

// The settings dictionary.
inline const QString kVLQSGroupsKey = QStringLiteral("groupsQS5");
inline const QString kVLQSLostGroupsKey = QStringLiteral("lostGroups");
inline const QString kVLQSLostSecsKey = QStringLiteral("lostSecs");
inline const QString kVLQSNonExpandingGroupsKey = QStringLiteral("iOSNonExpandingGroups");
inline const QString kVLQSIgnoreCaseKey = QStringLiteral("IgnoreCase");
inline const QString kVLQSExpandImmediatelyKey = QStringLiteral("ExpandImmediately");
inline const QString kVLQSPrimarySortKey = QStringLiteral("primarySortKey");
inline const QString kVLQSPrimaryAscendingKey = QStringLiteral("primaryAscending");
inline const QString kVLQSSecondarySortKey = QStringLiteral("secondarySortKey");
inline const QString kVLQSSecondaryAscendingKey = QStringLiteral("secondaryAscending");
inline const QString kVLQSSnippetsImportedKey = QStringLiteral("Snippets Imported");

// The single settings file of the older format.
inline const QString kVLQSV4GroupsKey = QStringLiteral("groupsQS2");
inline const QString kVLQSV4SnippetsKey = QStringLiteral("snippetsQS2");
inline const QString kVLQSV4StatisticsKey = QStringLiteral("Statistics");

// The statistics: one dictionary per device, and the totals under "Usage".
inline const QString kVLQSUsageKey = QStringLiteral("Usage");
inline const QString kVLQSDeviceStatsKey = QStringLiteral("DeviceStats");
inline const QString kVLQSSnippetUseCountKey = QStringLiteral("SnippetUseCount");
inline const QString kVLQSSnippetLastUsedKey = QStringLiteral("SnippetLastUsed");
