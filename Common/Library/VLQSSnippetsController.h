#pragma once

#include "Common/Library/VLQSAbbreviationIndex.h"
#include "Common/Library/VLQSSnippetPredicate.h"
#include "Common/Library/VLQSSortDescriptor.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/System/Error.h"
#include "Platform/Foundation/System/Notification.h"
#include "Platform/Foundation/Time/TimerSource.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class VLQSSnippet;
class VLQSSnippetGroup;

// Change flags of transaction completions and unlocks.
inline constexpr quint32 kSettingsChangeSnippets = 0x1;
inline constexpr quint32 kSettingsChangeSettings = 0x2;
inline constexpr quint32 kSettingsChangeOther4 = 0x4;
inline constexpr quint32 kSettingsChangeOther8 = 0x8;
inline constexpr quint32 kSettingsChangeSync = 0x10;
inline constexpr quint32 kSettingsChangeSilent = 0x20;
inline constexpr quint32 kSettingsChangeMergedSave = 0x100;
inline constexpr quint32 kSettingsChangeSaveNow = 0x200;
inline constexpr quint32 kSettingsChangeAux = 0x400;
inline constexpr quint32 kSettingsChangeStatistics = 0x800;
inline constexpr quint32 kSettingsChangeNothing = 0x1000;
inline constexpr quint32 kSettingsChangeReload = 0x2000;
inline constexpr quint32 kSettingsChangeAll = 0x41f;

// Note keys of the snippets-updated notification.
inline const QString kSnipNoteSortChanged = QStringLiteral("NoteSortChanged");
inline const QString kSnipNoteAddedSnippet = QStringLiteral("NoteAddedSnippet");
inline const QString kSnipNoteDeletedSnippet = QStringLiteral("NoteDeletedSnippet");
inline const QString kSnipNoteEditedSnippet = QStringLiteral("NoteEditedSnippet");
inline const QString kSnipNoteWithinGroup = QStringLiteral("NoteWithinGroup");
inline const QString kSnipNoteAddedGroup = QStringLiteral("NoteAddedGroup");
inline const QString kSnipNoteDeletedGroup = QStringLiteral("NoteDeletedGroup");
inline const QString kSnipNoteEditedGroup = QStringLiteral("NoteEditedGroup");
inline const QString kSnipNoteGroupContents = QStringLiteral("NoteGroupContents");
inline const QString kSnipNoteNoConflictChange = QStringLiteral("NoteNoConflictChange");
inline const QString kSnipNoteReloadModel = QStringLiteral("NoteReloadModel");
inline const QString kSnipNoteSelectSnippet = QStringLiteral("NoteSelectSnippet");
inline const QString kSnipNoteSelectGroup = QStringLiteral("NoteSelectGroup");
inline const QString kSnipNoteSelectMultiple = QStringLiteral("NoteSelectMultiple");
inline const QString kSnipNoteSelectNone = QStringLiteral("NoteSelectNone");
inline const QString kSnipNoteGroupIDs = QStringLiteral("Note_CurGroupIDs");

// Notifications, posted on the main queue with no object.
inline const QString VLQSSnippetsUpdatedNotification = QStringLiteral("VLQSSnippetsUpdatedNotification");
inline const QString VLQSSettingsUpdatedNotification = QStringLiteral("VLQSSettingsUpdatedNotification");
inline const QString VLQSSyncUpdatedNotification = QStringLiteral("VLQSSyncUpdatedNotification");
inline const QString VLQSAuxStuffUpdatedNotification = QStringLiteral("VLQSAuxStuffUpdatedNotification");
// Posted by the settings screens with the changed user default's key as object.
inline const QString VLQSDefaultSettingsChangedNotification = QStringLiteral("VLQSDefaultSettingsChangedNotification");

inline const QString kVLQSSuggestedSnippetsGroupUID = QStringLiteral("0EA8C837-0E5C-4349-B26C-D0787D4E5617");

// The snippet store: the one object of the process that owns the library (the groups in order, the settings
// dictionary, the statistics), answers the abbreviation look-up, and runs the settings transactions that every
// change goes through.
//
// Threads. The model is guarded by the access queue "com.quillspinner.accessQ": readers run on it side by side,
// changes run as barrier blocks or inside a settings transaction. The settings lock admits one queue at a time and
// is re-entrant on that queue; queues are told apart by marks kept on each queue. Saves and the save timer run on
// the serial file queue "com.quillspinner.fileQ"; notifications are posted on the main queue.
class VLQSSnippetsController : public std::enable_shared_from_this<VLQSSnippetsController>
{
    struct Private
    { };

public:
    using SnippetPtr = std::shared_ptr<VLQSSnippet>;
    using GroupPtr = std::shared_ptr<VLQSSnippetGroup>;
    using SnippetList = QList<SnippetPtr>;
    using GroupList = QList<GroupPtr>;

    // The single store, made on first use.
    static std::shared_ptr<VLQSSnippetsController> snippetsController();

    explicit VLQSSnippetsController(Private);
    ~VLQSSnippetsController();
    VLQSSnippetsController(const VLQSSnippetsController &) = delete;
    VLQSSnippetsController &operator=(const VLQSSnippetsController &) = delete;

    // Queues and semaphores.
    platform::DispatchQueue accessQ() const { return m_accessQ; }
    platform::DispatchQueue fileQ() const { return m_fileQ; }
    platform::Semaphore transactionSem() const { return m_transactionSem; }
    platform::Semaphore fileSem() const { return m_fileSem; }
    bool isOnAccessQ() const;
    // This queue holds the settings lock (a transaction or a plain lock).
    bool isWithinTransaction() const;
    // Some queue holds it.
    bool settingsAreLocked() const;

    // Lifecycle and state.
    void clearSettings();
    bool haveSettingsLoaded() const { return m_haveSettingsLoaded; }
    void setHaveSettingsLoaded(bool loaded) { m_haveSettingsLoaded = loaded; }
    bool readingSettings() const { return m_readingSettings; }
    void setReadingSettings(bool reading) { m_readingSettings = reading; }
    bool isDefaultSettings() const { return m_isDefaultSettings; }
    void setIsDefaultSettings(bool isDefault) { m_isDefaultSettings = isDefault; }
    bool settingsFromPasteboard() const { return false; }
    QDateTime lastTransactionTime() const { return m_lastTransactionTime.get(); }
    void setLastTransactionTime(const QDateTime &time) { m_lastTransactionTime.set(time); }
    // Dirty marks: 0 dirty, negative while a save writes, positive (a transaction number) when clean.
    qint64 indexCleanFrom() const { return m_indexCleanFrom; }
    void setIndexCleanFrom(qint64 value) { m_indexCleanFrom = value; }
    qint64 statisticsClean() const { return m_statisticsClean; }
    void setStatisticsClean(qint64 value) { m_statisticsClean = value; }
    bool saveIsOutstanding() const { return m_saveIsOutstanding; }
    bool savingMergedSettings() const { return m_savingMergedSettings; }
    // 0 expands as soon as an abbreviation is typed, 1 only after a delimiter.
    qint64 expansionMode() const { return m_expansionMode; }

    // The model. Read on the access queue or by the lock holder; changed only inside a transaction or a barrier.
    GroupList snippetGroups() const;
    // A replaced list holding at least this many snippets is let go side by side.
    static constexpr qsizetype kParallelReleaseSnippets = 20000;
    void setSnippetGroups(const GroupList &groups);
    std::optional<QVariantMap> statistics() const;
    void setStatistics(const std::optional<QVariantMap> &statistics);

    // Look-up.
    // The snippets whose abbreviations end `text` (only `text` itself when exact), the longest only, in group
    // order; the first is the one to expand. Empty when nothing matches.
    SnippetList snippetsForAbbreviation(const QString &text, bool exactAbbreviation) const;
    // The same, each group asked in turn, without the library-wide index (the reference for it).
    SnippetList snippetsForAbbreviationByGroups(const QString &text, bool exactAbbreviation) const;
    quint64 longestAbbreviation() const;
    GroupPtr groupByUUID(const QString &uuidString) const;
    SnippetPtr snippetByUUID(const QString &uuidString) const;
    // With a cache: fills an empty one with every snippet by UID first, then answers from it.
    SnippetPtr snippetByUUID(const QString &uuidString, QHash<QString, SnippetPtr> *cache) const;
    // The "uuidString" of the first group dictionary whose "snippetUUIDs" hold the snippet's UID; null for none.
    static QString groupIDFrom(const QVariantList &groups, const QString &snippetID);

    // The all-snippets cache; safe from any queue.
    SnippetList allSnippets() const;
    void invalAllSnippetsCache();
    void addToAllSnippets(const SnippetPtr &snippet);
    void removeFromAllSnippets(const QString &uuidString);

    // Removal and creation, inside a transaction of the caller.
    bool removeGroupWithUUID(const QString &uuidString);
    // The UID of the group it was removed from; null when none.
    QString removeSnippetWithUUID(const QString &uuidString);
    GroupPtr createAndAddNewGroup();
    // Runs its own transaction; the new snippet's UID, null when it could not be made.
    QString createSuggestedSnippetFor(const QString &text);
    qint32 defaultAbbreviationMode() const;
    QString makeUniqueGroupName(const QString &base, qint32 number, const GroupPtr &ignoringGroup) const;

    // Search filter.
    static std::optional<VLQSSnippetPredicate> predicateForFilter(const QString &filter);
    void setFilter(const QString &filter);
    QString filter() const { return m_currentFilter.get(); }
    std::optional<VLQSSnippetPredicate> searchPredicate() const { return m_searchPredicate.get(); }

    // Transactions and the settings lock.
    void beginSettingsTransaction();
    void completeTransactionSaveAndNotify(quint32 flags, const std::optional<QVariantMap> &noteInfo = std::nullopt);
    void completeSnippetTransactionSaveWithNote(const QVariantMap &noteInfo);
    // Ends one level without saving or notifying; the outermost releases the lock.
    void completeTransactionNoSave();
    // Follows a change made outside a transaction with an empty silent transaction, so a save comes after it.
    void implicitTransactionSave();
    int implicitSaveRequestCount() const { return m_implicitSaveRequests; }
    // Each queues one barrier block on the access queue and returns at once.
    void singleValueTransaction(const QVariant &value, const QString &key, quint32 flags);
    void singleValueNoNotifyTransaction(const QVariant &value, const QString &key);
    void singleValueTransientTransaction(const QVariant &value, const QString &key);
    void singleValueNoSave(const QVariant &value, const QString &key);
    // Takes the lock without a transaction; never on a queue that holds it already.
    void lockSettings();
    void unlockSettingsNotifying(quint32 flags, const std::optional<QVariantMap> &noteInfo = std::nullopt);
    void unlockSettingsNotifyingSnippetsNoteInfo(const QVariantMap &noteInfo);
    // Takes the lock without waiting. True when this queue now holds it; *alreadyHeld tells whether it held it
    // before (left untouched when the answer is false).
    bool tryToLockSettings(bool *alreadyHeld);
    // Posts the notifications for the flags; runs on the main queue.
    void sendNotifications(quint32 flags, const std::optional<QVariantMap> &noteInfo);
    // Applies a note to the caches and dirty marks and answers it completed.
    QVariantMap actionsForSnippetsNote(const std::optional<QVariantMap> &noteInfo, bool sortingOnly, bool reloading);

    // Settings values.
    QVariantMap settings() const;
    void setSettings(const std::optional<QVariantMap> &settings);
    QVariant valueForSetting(const QString &key) const;
    bool boolForSetting(const QString &key) const;
    bool boolForDefaultYesSetting(const QString &key) const;
    qint32 integerForSetting(const QString &key) const;
    QString stringForSetting(const QString &key) const;
    std::optional<QVariantList> arrayForSetting(const QString &key) const;
    // An invalid value removes the key.
    void setValueForSetting(const QVariant &value, const QString &key);
    void setBoolForSetting(bool value, const QString &key);
    static bool settingHasProperty(const QString &key);
    void updatePropertiesWithSettings();
    void handleIgnoreCaseChange();
    void clearWarnings();

    // The library as settings files; the work is in Common/Storage. The caller holds the settings lock.
    QVariantMap dataBlobsForSettings(platform::Error *error, std::optional<QVariantMap> *partialWriteInfo);
    static bool groupInfoIsEqualToGroupInfo(const QVariantList &first, const QVariantList &second);
    QVariantMap v4BlobForSettings(platform::Error *error, bool shared);
    static std::optional<QVariantMap> v4StatisticsFrom(std::optional<QVariantMap> &statistics);
    QVariantMap sharedBasicSettings() const;

    // Sort order of snippet lists.
    void setSortOrder(const platform::Notification &notification);
    void updateSortOrder();
    static std::optional<VLQSSortDescriptor> sortDescForKey(const QString &key, bool ascending);
    void setSortDescriptors(const std::optional<QList<VLQSSortDescriptor>> &descriptors);
    std::optional<QList<VLQSSortDescriptor>> sortDescriptors();

    // Conflict checks. The message for the user, null when nothing collides; *info receives the information
    // dictionary (none when nothing collides).
    QString createQSSnippetErrorForAbbreviation(const QString &abbreviation, qint32 mode,
        const SnippetPtr &existingSnippet, const std::optional<QString> &proposedContent,
        std::optional<QVariantMap> *info) const;
    // The snippet's cached check result: the information dictionary, the empty-abbreviation marker, or none.
    std::optional<QVariantMap> qsSnippetAbbreviationError(const SnippetPtr &snippet) const;

    // For tests: how many saves ran, and a hook called on the file queue at each.
    int saveCount() const { return m_saveCount; }
    void setSaveObserverForTesting(std::function<void()> observer);
    // For tests: called with the key at each setValueForSetting, before it stores.
    void setSettingWriteHookForTesting(std::function<void(const QString &)> hook);

private:
    void storeSettingValue(const QVariant &value, const QString &key);
    // The mark of the current queue; null for a queue not marked yet.
    const void *currentQueueMark() const;
    const void *markCurrentQueue(const QString &logMessage);
    template<typename Read> auto readModel(Read read) const;
    void releaseSettingsLock();
    void queueSaveStep(bool saveNow);
    // The save; for now only counted.
    void saveSettings();
    void queueNotifications(quint32 flags, const std::optional<QVariantMap> &noteInfo);
    void runSingleValueTransaction(
        const QVariant &value, const QString &key, quint32 flags, const QString &exceptionName);
    void markAllGroupsDirty();
    // After every change of the group list: the library-wide index follows it.
    void groupsChanged();
    // Lets go of a replaced group list, side by side when it is large.
    static void releaseGroups(GroupList &&groups);
    VLQSAbbreviationIndex::GroupExclusion groupExclusion() const;
    SnippetList snippetsOfAllGroups() const;

    std::shared_ptr<char> m_accessMark;
    std::shared_ptr<char> m_fileMark;
    std::shared_ptr<char> m_mainMark;

    platform::LockedValue<QString> m_currentFilter;
    std::atomic<int> m_transactionLevel {0};
    std::atomic<const void *> m_transactQ {nullptr};
    platform::DispatchQueue m_accessQ;
    platform::Semaphore m_transactionSem {1};
    platform::DispatchQueue m_fileQ;
    platform::Semaphore m_fileSem {1};
    platform::LockedValue<QDateTime> m_lastTransactionTime;
    std::optional<QVariantMap> m_transFlagAccumulator; // lock holder only
    std::atomic<bool> m_isDefaultSettings {false};
    std::atomic<bool> m_haveSettingsLoaded {false};
    std::atomic<bool> m_readingSettings {false};
    std::atomic<bool> m_saveIsOutstanding {false};
    std::atomic<bool> m_savingMergedSettings {false};
    std::atomic<qint64> m_expansionMode {0};
    std::atomic<qint64> m_indexCleanFrom {0};
    std::atomic<qint64> m_statisticsClean {0};

    std::optional<GroupList> m_snippetGroups;
    // Which groups hold each abbreviation key, so a keystroke asks only those. Guarded like the groups: read by
    // look-ups on the access queue, changed only in barriers and transactions, together with the group list.
    VLQSAbbreviationIndex m_abbreviationIndex;
    std::optional<QVariantMap> m_prefSettings;
    std::optional<QVariantMap> m_statistics;

    platform::LockedValue<std::optional<VLQSSnippetPredicate>> m_searchPredicate;
    mutable std::mutex m_allSnippetsCacheLock;
    mutable std::optional<SnippetList> m_allSnippetsCache;
    platform::LockedValue<std::optional<QList<VLQSSortDescriptor>>> m_currentSortDescriptors;

    // File queue only.
    platform::TimerSource m_fileSaveTimerSrc;
    quint64 m_saveTimerGeneration = 0;

    std::atomic<int> m_implicitSaveRequests {0};
    std::atomic<int> m_saveCount {0};
    platform::LockedValue<std::function<void()>> m_saveObserver;
    platform::LockedValue<std::function<void(const QString &)>> m_settingWriteHook;
    quint64 m_defaultsObserver = 0;
};
