#pragma once

#include "Common/Library/VLQSSortDescriptor.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Semaphore.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class VLQSSnippetGroup;

// Note keys of the snippets-updated notification.
inline const QString kSnipNoteGroupContents = QStringLiteral("NoteGroupContents");

inline const QString VLQSSnippetsUpdatedNotification = QStringLiteral("VLQSSnippetsUpdatedNotification");

// The snippet store: the process-wide owner of the groups and the settings lock that every library change runs
// under. For now only what the snippet and group records ask of it.
class VLQSSnippetsController : public std::enable_shared_from_this<VLQSSnippetsController>
{
public:
    static std::shared_ptr<VLQSSnippetsController> snippetsController();

    VLQSSnippetsController();

    platform::DispatchQueue accessQ() const { return m_accessQ; }

    // Transactions and the settings lock. The lock has one holder queue at a time; the holder may nest
    // transactions, other queues wait in beginSettingsTransaction.
    bool isWithinTransaction() const;
    bool settingsAreLocked() const;
    void beginSettingsTransaction();
    void completeTransactionNoSave();
    // Takes the lock without waiting. True when this queue now holds it; *alreadyInTransaction tells whether it
    // held it before (left untouched when the answer is false).
    bool tryToLockSettings(bool *alreadyInTransaction);
    // Releases a lock taken with tryToLockSettings and posts the snippets-updated notice with the note.
    void unlockSettingsNotifyingSnippetsNoteInfo(const QVariantMap &noteInfo);
    // Follows a change made outside a transaction with an empty transaction on the access queue, so a save
    // comes after it.
    void implicitTransactionSave();
    int implicitSaveRequestCount() const;

    // The groups in order.
    QList<std::shared_ptr<VLQSSnippetGroup>> snippetGroups() const;
    void setSnippetGroups(const QList<std::shared_ptr<VLQSSnippetGroup>> &groups);
    std::shared_ptr<VLQSSnippetGroup> groupByUUID(const QString &uuidString) const;
    void clearWarnings();

    // Settings values (none for an absent key).
    QVariant valueForSetting(const QString &key) const;
    void setValueForSetting(const QVariant &value, const QString &key);

    // The sort order of snippet lists, none when unsorted.
    std::optional<QList<VLQSSortDescriptor>> sortDescriptors() const;
    void setSortDescriptors(const std::optional<QList<VLQSSortDescriptor>> &descriptors);

private:
    // Which queue is asking: its handle, or the thread when it runs on none.
    struct QueueMark
    {
        platform::DispatchQueue queue;
        std::thread::id thread;
        bool operator==(const QueueMark &other) const;
    };
    static QueueMark currentMark();

    platform::DispatchQueue m_accessQ;
    platform::Semaphore m_transactionSem {1};

    mutable std::mutex m_mutex;
    std::optional<QueueMark> m_transactQ;
    int m_transactionLevel = 0;
    int m_implicitSaveRequests = 0;
    QList<std::shared_ptr<VLQSSnippetGroup>> m_snippetGroups;
    QVariantMap m_settings;
    std::optional<QList<VLQSSortDescriptor>> m_sortDescriptors;
};
