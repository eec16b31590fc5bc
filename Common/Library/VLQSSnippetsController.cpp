#include "Common/Library/VLQSSnippetsController.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Platform/Foundation/Assertion.h"
#include "Platform/Foundation/NotificationCenter.h"

std::shared_ptr<VLQSSnippetsController> VLQSSnippetsController::snippetsController()
{
    static const std::shared_ptr<VLQSSnippetsController> controller = std::make_shared<VLQSSnippetsController>();
    return controller;
}

VLQSSnippetsController::VLQSSnippetsController()
    : m_accessQ(platform::DispatchQueue::concurrent(QStringLiteral("com.quillspinner.accessQ")))
{ }

bool VLQSSnippetsController::QueueMark::operator==(const QueueMark &other) const
{
    if (queue.isValid() || other.queue.isValid())
        return queue == other.queue;
    return thread == other.thread;
}

VLQSSnippetsController::QueueMark VLQSSnippetsController::currentMark()
{
    return QueueMark {platform::DispatchQueue::current(), std::this_thread::get_id()};
}

bool VLQSSnippetsController::isWithinTransaction() const
{
    std::lock_guard lock(m_mutex);
    return m_transactQ && *m_transactQ == currentMark();
}

bool VLQSSnippetsController::settingsAreLocked() const
{
    std::lock_guard lock(m_mutex);
    return m_transactQ.has_value();
}

void VLQSSnippetsController::beginSettingsTransaction()
{
    const QueueMark mark = currentMark();
    {
        std::lock_guard lock(m_mutex);
        if (m_transactQ && *m_transactQ == mark) {
            ++m_transactionLevel;
            return;
        }
    }
    m_transactionSem.wait();
    std::lock_guard lock(m_mutex);
    m_transactQ = mark;
    m_transactionLevel = 1;
}

void VLQSSnippetsController::completeTransactionNoSave()
{
    std::unique_lock lock(m_mutex);
    if (!m_transactQ || !(*m_transactQ == currentMark())) {
        lock.unlock();
        QS_ASSERTION_FAILURE(QStringLiteral("wrong transaction queue"));
        lock.lock();
    }
    if (--m_transactionLevel <= 0) {
        m_transactionLevel = 0;
        m_transactQ.reset();
        m_transactionSem.signal();
    }
}

bool VLQSSnippetsController::tryToLockSettings(bool *alreadyInTransaction)
{
    const QueueMark mark = currentMark();
    if (m_transactionSem.tryWait()) {
        std::lock_guard lock(m_mutex);
        m_transactQ = mark;
        if (alreadyInTransaction)
            *alreadyInTransaction = false;
        return true;
    }
    std::lock_guard lock(m_mutex);
    if (m_transactQ && *m_transactQ == mark) {
        if (alreadyInTransaction)
            *alreadyInTransaction = true;
        return true;
    }
    return false;
}

void VLQSSnippetsController::unlockSettingsNotifyingSnippetsNoteInfo(const QVariantMap &noteInfo)
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_transactQ || !(*m_transactQ == currentMark())) {
            lock.unlock();
            QS_ASSERTION_FAILURE(QStringLiteral("wrong transaction queue"));
            return;
        }
        m_transactionLevel = 0;
        m_transactQ.reset();
        m_transactionSem.signal();
    }
    platform::NotificationCenter::defaultCenter().postNotification(VLQSSnippetsUpdatedNotification, {}, noteInfo);
}

void VLQSSnippetsController::implicitTransactionSave()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_implicitSaveRequests;
    }
    // The save itself comes with the store's transactions; the empty transaction keeps the order of changes.
    m_accessQ.barrierAsync([weakSelf = weak_from_this()] {
        if (const auto self = weakSelf.lock()) {
            self->beginSettingsTransaction();
            self->completeTransactionNoSave();
        }
    });
}

int VLQSSnippetsController::implicitSaveRequestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_implicitSaveRequests;
}

QList<std::shared_ptr<VLQSSnippetGroup>> VLQSSnippetsController::snippetGroups() const
{
    std::lock_guard lock(m_mutex);
    return m_snippetGroups;
}

void VLQSSnippetsController::setSnippetGroups(const QList<std::shared_ptr<VLQSSnippetGroup>> &groups)
{
    std::lock_guard lock(m_mutex);
    m_snippetGroups = groups;
}

std::shared_ptr<VLQSSnippetGroup> VLQSSnippetsController::groupByUUID(const QString &uuidString) const
{
    for (const auto &group : snippetGroups()) {
        if (group && group->uuidString() == uuidString)
            return group;
    }
    return nullptr;
}

void VLQSSnippetsController::clearWarnings()
{
    for (const auto &group : snippetGroups()) {
        for (const auto &snippet : group->snippets())
            snippet->clearWarning();
    }
}

QVariant VLQSSnippetsController::valueForSetting(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings.value(key);
}

void VLQSSnippetsController::setValueForSetting(const QVariant &value, const QString &key)
{
    std::lock_guard lock(m_mutex);
    if (value.isValid())
        m_settings.insert(key, value);
    else
        m_settings.remove(key);
}

std::optional<QList<VLQSSortDescriptor>> VLQSSnippetsController::sortDescriptors() const
{
    std::lock_guard lock(m_mutex);
    return m_sortDescriptors;
}

void VLQSSnippetsController::setSortDescriptors(const std::optional<QList<VLQSSortDescriptor>> &descriptors)
{
    std::lock_guard lock(m_mutex);
    m_sortDescriptors = descriptors;
}
