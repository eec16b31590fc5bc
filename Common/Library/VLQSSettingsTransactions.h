#pragma once

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"

#include <QDateTime>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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

// The settings lock and the transactions that hold it: nesting, the flags and notes of nested levels, the dirty
// marks a completion sets, and the notifications it posts.
//
// The lock admits one queue at a time and is re-entrant on that queue; queues are told apart by marks kept on each
// queue (a plain thread is marked by itself). Notifications are posted on the main queue.
class VLQSSettingsTransactions
{
public:
    struct Steps
    {
        // Applies a snippets note to the model and answers it completed.
        std::function<QVariantMap(const std::optional<QVariantMap> &note, bool reloading)> snippetsNote;
        // Queues the save after an outermost completion.
        std::function<void(bool saveNow)> save;
    };

    explicit VLQSSettingsTransactions(Steps steps);
    VLQSSettingsTransactions(const VLQSSettingsTransactions &) = delete;
    VLQSSettingsTransactions &operator=(const VLQSSettingsTransactions &) = delete;

    // Queue marks.
    void markQueue(const platform::DispatchQueue &queue, const std::shared_ptr<char> &mark) const;
    // The mark of the current queue; null for a queue not marked yet.
    const void *currentQueueMark() const;

    // This queue holds the lock (a transaction or a plain lock).
    bool isWithinTransaction() const;
    // Some queue holds it.
    bool settingsAreLocked() const { return m_transactQ.load() != nullptr; }
    platform::Semaphore transactionSem() const { return m_transactionSem; }

    void begin();
    void complete(quint32 flags, std::optional<QVariantMap> note);
    void completeNoSave();
    void lock();
    void unlock(quint32 flags, std::optional<QVariantMap> note);
    bool tryToLock(bool *alreadyHeld);
    // Takes the lock when it is free, whoever asks; else `whenFree` runs once, on the thread that gives it back.
    bool lockOrWhenFree(std::function<void()> whenFree);
    // Runs the block holding the lock, taking it when this queue does not hold it, and leaves it as found.
    void withLock(const std::function<void()> &block);

    static void sendNotifications(quint32 flags, const std::optional<QVariantMap> &noteInfo);

    // State the completions keep.
    bool readingSettings() const { return m_readingSettings; }
    void setReadingSettings(bool reading) { m_readingSettings = reading; }
    bool isDefaultSettings() const { return m_isDefaultSettings; }
    void setIsDefaultSettings(bool isDefault) { m_isDefaultSettings = isDefault; }
    QDateTime lastTransactionTime() const { return m_lastTransactionTime.get(); }
    void setLastTransactionTime(const QDateTime &time) { m_lastTransactionTime.set(time); }
    bool savingMergedSettings() const { return m_savingMergedSettings; }
    void setSavingMergedSettings(bool saving) { m_savingMergedSettings = saving; }
    // Dirty marks: 0 dirty, negative while a save writes, positive (a transaction number) when clean.
    qint64 indexCleanFrom() const { return m_indexCleanFrom; }
    void setIndexCleanFrom(qint64 value) { m_indexCleanFrom = value; }
    qint64 statisticsClean() const { return m_statisticsClean; }
    void setStatisticsClean(qint64 value) { m_statisticsClean = value; }

private:
    const void *markCurrentQueue(const QString &logMessage);
    // The one way the lock is let go.
    void release();
    void accumulate(quint32 &flags, std::optional<QVariantMap> &note, bool outermost);
    void queueNotifications(quint32 flags, const std::optional<QVariantMap> &noteInfo);

    Steps m_steps;
    std::atomic<int> m_transactionLevel {0};
    std::atomic<const void *> m_transactQ {nullptr};
    platform::Semaphore m_transactionSem {1};
    std::mutex m_whenFreeMutex;
    std::vector<std::function<void()>> m_whenFree; // under m_whenFreeMutex
    std::optional<QVariantMap> m_transFlagAccumulator; // lock holder only
    platform::LockedValue<QDateTime> m_lastTransactionTime;
    std::atomic<bool> m_readingSettings {false};
    std::atomic<bool> m_isDefaultSettings {false};
    std::atomic<bool> m_savingMergedSettings {false};
    std::atomic<qint64> m_indexCleanFrom {0};
    std::atomic<qint64> m_statisticsClean {0};
};
