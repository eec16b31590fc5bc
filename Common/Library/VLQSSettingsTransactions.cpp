#include "Common/Library/VLQSSettingsTransactions.h"

#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/Time/Clock.h"

namespace {

const QString kFlagsKey = QStringLiteral("com.quillspinner.SnippetsTransactionFlags");
const QString kExtraInfoKey = QStringLiteral("com.quillspinner.SnippetsTransactionExtraInfo");

constexpr quint32 kCompletionIndexDirtyMask = 0x43e;
constexpr quint32 kNotifyingMask = 0x41f;
constexpr quint32 kUnlockIndexDirtyMask = 0x41e;

// A queue that is no dispatch queue (a plain thread) is marked by its thread.
thread_local char t_threadMark = 0;

} // namespace

VLQSSettingsTransactions::VLQSSettingsTransactions(Steps steps)
    : m_steps(std::move(steps))
{ }

// Queue marks.

void VLQSSettingsTransactions::markQueue(const platform::DispatchQueue &queue, const std::shared_ptr<char> &mark) const
{
    queue.setSpecific(this, mark);
}

const void *VLQSSettingsTransactions::currentQueueMark() const
{
    if (const auto mark = platform::DispatchQueue::getSpecific(this))
        return mark.get();
    if (!platform::DispatchQueue::current().isValid())
        return &t_threadMark;
    return nullptr;
}

const void *VLQSSettingsTransactions::markCurrentQueue(const QString &logMessage)
{
    if (const void *mark = currentQueueMark())
        return mark;
    VLQSLog(logMessage);
    // The marker lives as long as the queue that keeps it.
    const auto marker = std::make_shared<char>('q');
    platform::DispatchQueue::current().setSpecific(this, marker);
    return marker.get();
}

bool VLQSSettingsTransactions::isWithinTransaction() const
{
    const void *holder = m_transactQ.load();
    return holder && holder == currentQueueMark();
}

// The lock.

void VLQSSettingsTransactions::begin()
{
    if (m_readingSettings)
        QS_ASSERTION_FAILURE(QStringLiteral("Starting transaction while reading settings"));
    const void *mark
        = markCurrentQueue(QStringLiteral("Attempting to begin transaction on un-marked queue -- marking"));
    if (m_transactQ.load() == mark) {
        ++m_transactionLevel;
        return;
    }
    m_transactionSem.wait();
    m_transactQ = mark;
    m_transactionLevel = 1;
}

void VLQSSettingsTransactions::lock()
{
    const void *mark = markCurrentQueue(QStringLiteral("Attempting to lock settings on un-marked queue -- marking"));
    m_transactionSem.wait();
    m_transactQ = mark;
}

bool VLQSSettingsTransactions::tryToLock(bool *alreadyHeld)
{
    if (m_transactionSem.tryWait()) {
        m_transactQ = markCurrentQueue(QStringLiteral("Trying lock on settings from un-marked queue -- marking"));
        if (alreadyHeld)
            *alreadyHeld = false;
        return true;
    }
    if (isWithinTransaction()) {
        if (alreadyHeld)
            *alreadyHeld = true;
        return true;
    }
    return false;
}

bool VLQSSettingsTransactions::lockOrWhenFree(std::function<void()> whenFree)
{
    {
        // The same mutex as the release's signal: a lock given back now is either taken here or runs the block.
        std::lock_guard guard(m_whenFreeMutex);
        if (!m_transactionSem.tryWait()) {
            m_whenFree.push_back(std::move(whenFree));
            return false;
        }
    }
    m_transactQ = markCurrentQueue(QStringLiteral("Trying lock on settings from un-marked queue -- marking"));
    return true;
}

void VLQSSettingsTransactions::withLock(const std::function<void()> &block)
{
    bool alreadyHeld = false;
    if (!tryToLock(&alreadyHeld))
        lock();
    block();
    if (!alreadyHeld)
        release();
}

void VLQSSettingsTransactions::release()
{
    m_transactionLevel = 0;
    m_transactQ = nullptr;
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard guard(m_whenFreeMutex);
        m_transactionSem.signal();
        waiting.swap(m_whenFree);
    }
    for (const auto &block : waiting)
        block();
}

// Completions.

void VLQSSettingsTransactions::complete(quint32 flags, std::optional<QVariantMap> note)
{
    m_isDefaultSettings = false;
    const QDateTime last = m_lastTransactionTime.get();
    if (last.isValid()) {
        // Dates hold whole milliseconds, so each completion moves the stamp on by one.
        m_lastTransactionTime.set(last.addMSecs(1));
    } else {
        VLQSLog(QStringLiteral("No transaction time set during load?"));
        m_lastTransactionTime.set(platform::Clock::now());
    }
    if ((flags & kCompletionIndexDirtyMask) || flags == 0)
        m_indexCleanFrom = 0;
    if (flags & kSettingsChangeStatistics)
        m_statisticsClean = 0;
    if (flags & kSettingsChangeSnippets)
        note = m_steps.snippetsNote(note, false);

    const bool outermost = m_transactionLevel <= 1;
    if (outermost) {
        m_savingMergedSettings = m_savingMergedSettings || (flags & kSettingsChangeMergedSave);
        m_steps.save(flags & kSettingsChangeSaveNow);
    } else {
        VLQSLogChatty(QStringLiteral("(skipping settings save in a sub-transaction)"));
    }

    accumulate(flags, note, outermost);
    if (outermost && flags != 0 && flags != kSettingsChangeNothing)
        queueNotifications(flags, note);

    if (outermost) {
        const void *mark = currentQueueMark();
        if (m_transactQ.load() != mark) {
            VLQSLog(QStringLiteral("Maybe have wrong queue at save? %1 %2")
                        .arg(quintptr(m_transactQ.load()), 0, 16)
                        .arg(quintptr(mark), 0, 16));
        }
        release();
    } else {
        --m_transactionLevel;
    }
}

// A nested level's flags and note wait for the outermost completion, which posts them with its own.
void VLQSSettingsTransactions::accumulate(quint32 &flags, std::optional<QVariantMap> &note, bool outermost)
{
    if (m_transFlagAccumulator) {
        const QVariant stored = m_transFlagAccumulator->value(kFlagsKey);
        if (outermost && stored.isValid()) {
            const quint32 nested = stored.toUInt();
            if (nested & kNotifyingMask) {
                if ((flags & kNotifyingMask) || note)
                    note.reset();
                else if (m_transFlagAccumulator->contains(kExtraInfoKey))
                    note = m_transFlagAccumulator->value(kExtraInfoKey).toMap();
                else
                    note.reset();
            }
            m_transFlagAccumulator.reset();
            flags |= nested;
        } else if (!outermost && flags != 0) {
            if (stored.isValid())
                m_transFlagAccumulator->insert(kFlagsKey, stored.toUInt() | flags);
            else {
                m_transFlagAccumulator->insert(kFlagsKey, flags);
                if (note)
                    m_transFlagAccumulator->insert(kExtraInfoKey, *note);
            }
        }
    } else if (!outermost && flags != 0) {
        m_transFlagAccumulator = QVariantMap {{kFlagsKey, flags}};
        if (note)
            m_transFlagAccumulator->insert(kExtraInfoKey, *note);
    }
}

void VLQSSettingsTransactions::completeNoSave()
{
    if (!isWithinTransaction()) {
        // Releasing here would let two queues hold the lock at once.
        QS_ASSERTION_FAILURE(QStringLiteral("wrong transaction queue"));
        return;
    }
    if (--m_transactionLevel <= 0)
        release();
}

void VLQSSettingsTransactions::unlock(quint32 flags, std::optional<QVariantMap> note)
{
    if (!isWithinTransaction()) {
        // Releasing here would let two queues hold the lock at once.
        QS_ASSERTION_FAILURE(QStringLiteral("wrong locking queue"));
        return;
    }
    if (flags == 0 || flags == kSettingsChangeSilent) {
        m_indexCleanFrom = 0;
    } else if (flags != kSettingsChangeNothing) {
        const bool reload = flags & kSettingsChangeReload;
        if ((flags & kUnlockIndexDirtyMask) && !reload)
            m_indexCleanFrom = 0;
        if ((flags & kSettingsChangeStatistics) && !reload)
            m_statisticsClean = 0;
        if (flags & kSettingsChangeSnippets)
            note = m_steps.snippetsNote(note, reload);
        queueNotifications(flags, note);
    }
    release();
}

// Notifications.

void VLQSSettingsTransactions::queueNotifications(quint32 flags, const std::optional<QVariantMap> &noteInfo)
{
    platform::DispatchQueue::main().async([flags, noteInfo] { sendNotifications(flags, noteInfo); });
}

void VLQSSettingsTransactions::sendNotifications(quint32 flags, const std::optional<QVariantMap> &noteInfo)
{
    auto &center = platform::NotificationCenter::defaultCenter();
    if (flags & kSettingsChangeSnippets)
        center.postNotification(VLQSSnippetsUpdatedNotification, QVariant(), noteInfo.value_or(QVariantMap()));
    if (flags & kSettingsChangeSettings)
        center.postNotification(VLQSSettingsUpdatedNotification);
    if (flags & kSettingsChangeSync)
        center.postNotification(VLQSSyncUpdatedNotification);
    if (flags & kSettingsChangeAux)
        center.postNotification(VLQSAuxStuffUpdatedNotification);
    if (!VLQSLogEnabled())
        return;
    QString summary;
    if (flags & kSettingsChangeSnippets) {
        static const QList<std::pair<QString, QString>> kinds {{kSnipNoteSortChanged, "(sort)"},
            {kSnipNoteAddedSnippet, "(added)"}, {kSnipNoteDeletedSnippet, "(deleted)"},
            {kSnipNoteEditedSnippet, "(edited)"}, {kSnipNoteAddedGroup, "(grp added)"},
            {kSnipNoteDeletedGroup, "(grp deleted)"}, {kSnipNoteEditedGroup, "(grp edited)"},
            {kSnipNoteReloadModel, "(reload)"}};
        QString kind;
        for (const auto &[key, text] : kinds) {
            if (noteInfo && noteInfo->contains(key)) {
                kind = text;
                break;
            }
        }
        summary += QStringLiteral("Snippets %1").arg(kind);
    }
    if (flags & kSettingsChangeSettings)
        summary += QStringLiteral("Settings ");
    if (flags & kSettingsChangeSync)
        summary += QStringLiteral("Sync ");
    if (flags & kSettingsChangeAux)
        summary += QStringLiteral("Aux ");
    if (flags & kSettingsChangeStatistics)
        summary += QStringLiteral("Statistics ");
    if (summary.isEmpty() && (flags & kSettingsChangeSilent))
        summary = QStringLiteral("(None)");
    VLQSLog(QStringLiteral("  settings changed notifying: %1").arg(summary));
}
