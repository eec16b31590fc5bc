#include "Common/Library/VLQSSnippetsController.h"

#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSV4SettingsWriter.h"

#include "Common/Library/VLQSDictionaryExtensions.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Platform/Foundation/Concurrency/ConcurrentPerform.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <exception>
#include <typeinfo>

namespace {

const QString kFlagsKey = QStringLiteral("com.quillspinner.SnippetsTransactionFlags");
const QString kExtraInfoKey = QStringLiteral("com.quillspinner.SnippetsTransactionExtraInfo");
const QString kIgnoreCase = QStringLiteral("IgnoreCase");

constexpr quint32 kCompletionIndexDirtyMask = 0x43e;
constexpr quint32 kNotifyingMask = 0x41f;
constexpr quint32 kUnlockIndexDirtyMask = 0x41e;

constexpr auto kSaveDelay = std::chrono::seconds(2);
constexpr auto kSaveLeeway = std::chrono::milliseconds(50);

// A queue that is no dispatch queue (a plain thread) is marked by its thread.
thread_local char t_threadMark = 0;

// Fills each "%@" of a localized format with the next argument.
QString fillFormat(QString format, const QStringList &arguments)
{
    qsizetype from = 0;
    for (const QString &argument : arguments) {
        const qsizetype at = format.indexOf(QLatin1String("%@"), from);
        if (at < 0)
            break;
        format.replace(at, 2, argument);
        from = at + argument.size();
    }
    return format;
}

QString exceptionText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        return QStringLiteral("%1, %2 {}")
            .arg(QString::fromLatin1(typeid(exception).name()), QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        return QStringLiteral("unknown, unknown {}");
    }
}

// Boolean reading of a settings value: numbers and strings have one.
std::optional<bool> booleanReading(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString:
        // "YES", "true", "1": the same text rules as every stored dictionary.
        return VLQSDictionaryExtensions::boolValue(value);
    default:
        return std::nullopt;
    }
}

QString noteDescription(const std::optional<QVariantMap> &note)
{
    if (!note)
        return QStringLiteral("(null)");
    QStringList pairs;
    for (auto it = note->begin(); it != note->end(); ++it)
        pairs.append(it.key() + QStringLiteral(" = ") + it.value().toString());
    return QStringLiteral("{") + pairs.join(QStringLiteral("; ")) + QStringLiteral("}");
}

} // namespace

// Creation.

std::shared_ptr<VLQSSnippetsController> VLQSSnippetsController::snippetsController()
{
    // Never destroyed: blocks still queued on its queues at exit may use it.
    static const auto *controller
        = new std::shared_ptr<VLQSSnippetsController>(std::make_shared<VLQSSnippetsController>(Private {}));
    return *controller;
}

VLQSSnippetsController::VLQSSnippetsController(Private)
    : m_accessMark(std::make_shared<char>('a'))
    , m_fileMark(std::make_shared<char>('f'))
    , m_mainMark(std::make_shared<char>('m'))
    , m_accessQ(platform::DispatchQueue::concurrent(QStringLiteral("com.quillspinner.accessQ")))
    , m_fileQ(platform::DispatchQueue::serial(QStringLiteral("com.quillspinner.fileQ")))
    , m_snippetGroups(GroupList())
{
    m_accessQ.setSpecific(this, m_accessMark);
    m_fileQ.setSpecific(this, m_fileMark);
    platform::DispatchQueue::main().setSpecific(this, m_mainMark);
    m_defaultsObserver = platform::NotificationCenter::defaultCenter().addObserver(
        VLQSDefaultSettingsChangedNotification, [this](const platform::Notification &note) { setSortOrder(note); });
}

VLQSSnippetsController::~VLQSSnippetsController()
{
    // The store lives as long as the process; the timer service may already be gone here, so the timer is left.
    platform::NotificationCenter::defaultCenter().removeObserver(m_defaultsObserver);
}

// Queue marks.

const void *VLQSSnippetsController::currentQueueMark() const
{
    if (const auto mark = platform::DispatchQueue::getSpecific(this))
        return mark.get();
    if (!platform::DispatchQueue::current().isValid())
        return &t_threadMark;
    return nullptr;
}

const void *VLQSSnippetsController::markCurrentQueue(const QString &logMessage)
{
    if (const void *mark = currentQueueMark())
        return mark;
    VLQSLog(logMessage);
    // The marker lives as long as the queue that keeps it.
    const auto marker = std::make_shared<char>('q');
    platform::DispatchQueue::current().setSpecific(this, marker);
    return marker.get();
}

bool VLQSSnippetsController::isOnAccessQ() const
{
    return currentQueueMark() == m_accessMark.get();
}

bool VLQSSnippetsController::isWithinTransaction() const
{
    const void *holder = m_transactQ.load();
    return holder && holder == currentQueueMark();
}

bool VLQSSnippetsController::settingsAreLocked() const
{
    return m_transactQ.load() != nullptr;
}

template<typename Read> auto VLQSSnippetsController::readModel(Read read) const
{
    // The lock holder reads in place: the access queue may be waiting behind it.
    if (isOnAccessQ() || isWithinTransaction())
        return read();
    decltype(read()) result {};
    m_accessQ.sync([&] { result = read(); });
    return result;
}

// Lifecycle.

void VLQSSnippetsController::clearSettings()
{
    if (m_haveSettingsLoaded) {
        for (const auto &group : snippetGroups())
            group->doneObservingSnippets();
        invalAllSnippetsCache();
    }
    m_prefSettings.reset();
    m_snippetGroups.reset();
    groupsChanged();
    m_statistics.reset();
    m_haveSettingsLoaded = false;
}

VLQSSnippetsController::GroupList VLQSSnippetsController::snippetGroups() const
{
    return m_snippetGroups.value_or(GroupList());
}

void VLQSSnippetsController::setSnippetGroups(const GroupList &groups)
{
    std::optional<GroupList> replaced = std::exchange(m_snippetGroups, groups);
    groupsChanged();
    invalAllSnippetsCache();
    if (replaced)
        releaseGroups(std::move(*replaced));
}

void VLQSSnippetsController::releaseGroups(GroupList &&groups)
{
    // Freeing a large library one snippet at a time would hold up the access queue; groups share no snippets, so
    // they can be let go side by side (a group still held elsewhere only loses this reference).
    qsizetype snippets = 0;
    for (const auto &group : std::as_const(groups))
        snippets += group ? group->snippets().size() : 0;
    if (snippets < kParallelReleaseSnippets || groups.size() < 2)
        return;
    std::vector<GroupPtr> owned(std::make_move_iterator(groups.begin()), std::make_move_iterator(groups.end()));
    groups.clear();
    platform::concurrentPerform(qsizetype(owned.size()), [&owned](qsizetype i) { owned[size_t(i)].reset(); });
}

std::optional<QVariantMap> VLQSSnippetsController::statistics() const
{
    return m_statistics;
}

void VLQSSnippetsController::setStatistics(const std::optional<QVariantMap> &statistics)
{
    m_statistics = statistics;
}

// Look-up.

VLQSSnippetsController::SnippetList VLQSSnippetsController::snippetsForAbbreviation(
    const QString &text, bool exactAbbreviation) const
{
    if (text.isEmpty() || !m_snippetGroups)
        return {};
    return m_abbreviationIndex.snippetsForAbbreviation(*m_snippetGroups, text, exactAbbreviation, groupExclusion());
}

VLQSSnippetsController::SnippetList VLQSSnippetsController::snippetsForAbbreviationByGroups(
    const QString &text, bool exactAbbreviation) const
{
    if (text.isEmpty() || !m_snippetGroups)
        return {};
    return VLQSAbbreviationIndex::literalSnippetsForAbbreviation(
        *m_snippetGroups, text, exactAbbreviation, groupExclusion());
}

VLQSAbbreviationIndex::GroupExclusion VLQSSnippetsController::groupExclusion() const
{
    // Not an array: no group is excluded.
    const std::optional<QVariantList> excluded = arrayForSetting(QStringLiteral("iOSNonExpandingGroups"));
    if (!excluded || excluded->isEmpty())
        return {};
    return [uids = *excluded](const VLQSSnippetGroup &group) { return uids.contains(QVariant(group.uuidString())); };
}

void VLQSSnippetsController::groupsChanged()
{
    m_abbreviationIndex.setGroups(m_snippetGroups.value_or(GroupList()));
}

quint64 VLQSSnippetsController::longestAbbreviation() const
{
    quint64 longest = 0;
    for (const auto &group : snippetGroups()) {
        for (const auto &snippet : group->snippets())
            longest = std::max<quint64>(longest, snippet->abbreviation().size());
    }
    return longest;
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::groupByUUID(const QString &uuidString) const
{
    for (const auto &group : snippetGroups()) {
        if (group && group->uuidString() == uuidString)
            return group;
    }
    return nullptr;
}

VLQSSnippetsController::SnippetPtr VLQSSnippetsController::snippetByUUID(const QString &uuidString) const
{
    SnippetPtr found;
    int matches = 0;
    for (const auto &snippet : allSnippets()) {
        if (snippet->uuidString() == uuidString && ++matches == 1)
            found = snippet;
    }
    if (matches > 1)
        QS_ASSERTION_FAILURE(QStringLiteral("More than one snippet with unique id!"));
    return found;
}

VLQSSnippetsController::SnippetPtr VLQSSnippetsController::snippetByUUID(
    const QString &uuidString, QHash<QString, SnippetPtr> *cache) const
{
    if (!cache)
        return snippetByUUID(uuidString);
    if (cache->isEmpty()) {
        for (const auto &group : snippetGroups()) {
            for (const auto &snippet : group->snippets())
                cache->insert(snippet->uuidString(), snippet);
        }
    }
    return cache->value(uuidString);
}

QString VLQSSnippetsController::groupIDFrom(const QVariantList &groups, const QString &snippetID)
{
    for (const QVariant &group : groups) {
        const QVariantMap dictionary = group.toMap();
        if (dictionary.value(QStringLiteral("snippetUUIDs")).toList().contains(QVariant(snippetID)))
            return dictionary.value(QStringLiteral("uuidString")).toString();
    }
    return QString();
}

// The all-snippets cache.

VLQSSnippetsController::SnippetList VLQSSnippetsController::snippetsOfAllGroups() const
{
    SnippetList all;
    const GroupList groups = snippetGroups();
    for (qsizetype i = 0; i < groups.size(); ++i)
        all.append(groups.at(i)->snippets());
    return all;
}

VLQSSnippetsController::SnippetList VLQSSnippetsController::allSnippets() const
{
    std::lock_guard lock(m_allSnippetsCacheLock);
    if (!m_allSnippetsCache)
        m_allSnippetsCache = snippetsOfAllGroups();
    return *m_allSnippetsCache;
}

void VLQSSnippetsController::invalAllSnippetsCache()
{
    std::lock_guard lock(m_allSnippetsCacheLock);
    m_allSnippetsCache.reset();
}

void VLQSSnippetsController::addToAllSnippets(const SnippetPtr &snippet)
{
    std::lock_guard lock(m_allSnippetsCacheLock);
    if (m_allSnippetsCache)
        m_allSnippetsCache->append(snippet);
}

void VLQSSnippetsController::removeFromAllSnippets(const QString &uuidString)
{
    std::lock_guard lock(m_allSnippetsCacheLock);
    if (!m_allSnippetsCache)
        return;
    const auto it = std::find_if(m_allSnippetsCache->begin(), m_allSnippetsCache->end(),
        [&uuidString](const SnippetPtr &snippet) { return snippet->uuidString() == uuidString; });
    if (it != m_allSnippetsCache->end())
        m_allSnippetsCache->erase(it);
}

// Removal and creation.

bool VLQSSnippetsController::removeGroupWithUUID(const QString &uuidString)
{
    if (!isWithinTransaction())
        QS_ASSERTION_FAILURE(QStringLiteral("Must be within transaction to removeGroupWithUUID"));
    const GroupPtr group = groupByUUID(uuidString);
    if (!group || !m_snippetGroups)
        return false;
    m_snippetGroups->removeOne(group);
    groupsChanged();
    if (group->snippetCount() > 0)
        invalAllSnippetsCache();
    return true;
}

QString VLQSSnippetsController::removeSnippetWithUUID(const QString &uuidString)
{
    const SnippetPtr snippet = snippetByUUID(uuidString);
    const GroupPtr group = snippet ? snippet->group() : nullptr;
    if (!group)
        return QString();
    group->deleteSnippet(snippet);
    {
        std::lock_guard lock(m_allSnippetsCacheLock);
        if (m_allSnippetsCache) {
            const auto it = std::find_if(m_allSnippetsCache->begin(), m_allSnippetsCache->end(),
                [&snippet](const SnippetPtr &other) { return other->isEqual(snippet.get()); });
            if (it != m_allSnippetsCache->end())
                m_allSnippetsCache->erase(it);
        }
    }
    return group->uuidString();
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::createAndAddNewGroup()
{
    if (!isWithinTransaction())
        QS_ASSERTION_FAILURE(QStringLiteral("Must be within transaction to createAndAddNewGroup"));
    const GroupPtr group = VLQSSnippetGroup::create();
    if (!m_snippetGroups)
        m_snippetGroups = GroupList();
    m_snippetGroups->append(group);
    groupsChanged();
    return group;
}

QString VLQSSnippetsController::createSuggestedSnippetFor(const QString &text)
{
    beginSettingsTransaction();
    QString uid;
    std::optional<QVariantMap> note;
    try {
        GroupPtr group = groupByUUID(kVLQSSuggestedSnippetsGroupUID);
        const bool newGroup = !group;
        if (newGroup) {
            group = VLQSSnippetGroup::create();
            group->setValueForKey(VLQSLocalizedString(QStringLiteral("Suggested Snippets")), QStringLiteral("name"));
            group->setValueForKey(kVLQSSuggestedSnippetsGroupUID, QStringLiteral("uuidString"));
            if (!m_snippetGroups)
                m_snippetGroups = GroupList();
            m_snippetGroups->append(group);
            groupsChanged();
        }
        const SnippetPtr snippet = VLQSSnippet::create();
        snippet->setPlainSnippetReplacement(text);
        snippet->setSnippetAbbreviationMode(defaultAbbreviationMode());
        snippet->setSuggestedDate(platform::Clock::now());
        snippet->setGroup(group);
        group->addSnippet(snippet);
        uid = snippet->UIDString();
        if (newGroup)
            note = QVariantMap {{kSnipNoteAddedGroup, kVLQSSuggestedSnippetsGroupUID}};
        else
            note = QVariantMap {{kSnipNoteAddedSnippet, uid}, {kSnipNoteWithinGroup, kVLQSSuggestedSnippetsGroupUID}};
    } catch (...) {
        VLQSLog(QStringLiteral("Encountered exception adding suggested snippet: %1")
                    .arg(exceptionText(std::current_exception())));
    }
    if (note)
        completeSnippetTransactionSaveWithNote(*note);
    else
        completeTransactionNoSave();
    return uid;
}

qint32 VLQSSnippetsController::defaultAbbreviationMode() const
{
    // Missing "IgnoreCase" means mode 1 here, unlike the global flag (off) and the settings switch (on).
    const QVariant ignoreCase = valueForSetting(kIgnoreCase);
    if (!ignoreCase.isValid())
        return 1;
    return booleanReading(ignoreCase).value_or(false) ? 1 : 0;
}

QString VLQSSnippetsController::makeUniqueGroupName(
    const QString &base, qint32 number, const GroupPtr &ignoringGroup) const
{
    const GroupList groups = snippetGroups();
    for (;; ++number) {
        const QString candidate = number <= 0 ? base : base + QString::number(number);
        const bool taken = std::any_of(groups.begin(), groups.end(),
            [&](const GroupPtr &group) { return group != ignoringGroup && group->name() == candidate; });
        if (!taken)
            return candidate;
    }
}

// Search filter.

std::optional<VLQSSnippetPredicate> VLQSSnippetsController::predicateForFilter(const QString &filter)
{
    using Field = VLQSSnippetPredicate::Field;
    if (filter.isEmpty())
        return std::nullopt;
    const auto isQuote = [](QChar c) { return c == u'"' || c == u'\''; };
    const auto oneTerm = [](const QString &term) {
        return VLQSSnippetPredicate(
            {{{Field::Abbreviation, term}}, {{Field::PlainText, term}}, {{Field::Label, term}}});
    };
    if (isQuote(filter.front()) && filter.size() > 1) {
        QString phrase = filter.mid(1);
        if (filter.size() > 2) {
            qsizetype last = -1;
            for (qsizetype i = filter.size() - 1; i >= 1; --i) {
                if (isQuote(filter.at(i))) {
                    last = i;
                    break;
                }
            }
            if (last == filter.size() - 1)
                phrase = filter.mid(1, filter.size() - 2);
        }
        return oneTerm(phrase);
    }
    if (filter.size() == 1 && isQuote(filter.front()))
        return oneTerm(filter);
    const QString trimmed = filter.trimmed();
    if (trimmed.isEmpty())
        return oneTerm(filter);
    QStringList words;
    qsizetype start = 0;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        if (trimmed.at(i).isSpace()) {
            words.append(trimmed.mid(start, i - start));
            start = i + 1;
        }
    }
    words.append(trimmed.mid(start));
    if (words.size() == 1)
        return oneTerm(trimmed);
    VLQSSnippetPredicate::Clause plainText;
    VLQSSnippetPredicate::Clause label;
    for (const QString &word : words) {
        plainText.append({Field::PlainText, word});
        label.append({Field::Label, word});
    }
    return VLQSSnippetPredicate({{{Field::Abbreviation, trimmed}}, plainText, label});
}

void VLQSSnippetsController::setFilter(const QString &filter)
{
    m_currentFilter.set(filter);
    m_searchPredicate.set(predicateForFilter(filter));
}

// Transactions.

void VLQSSnippetsController::beginSettingsTransaction()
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

void VLQSSnippetsController::completeTransactionSaveAndNotify(quint32 flags, const std::optional<QVariantMap> &noteIn)
{
    std::optional<QVariantMap> note = noteIn;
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
        note = actionsForSnippetsNote(note, false, false);

    const bool outermost = m_transactionLevel <= 1;
    if (outermost) {
        m_savingMergedSettings = m_savingMergedSettings || (flags & kSettingsChangeMergedSave);
        queueSaveStep(flags & kSettingsChangeSaveNow);
    } else {
        VLQSLogChatty(QStringLiteral("(skipping settings save in a sub-transaction)"));
    }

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

    if (outermost && flags != 0 && flags != kSettingsChangeNothing)
        queueNotifications(flags, note);

    if (outermost) {
        const void *mark = currentQueueMark();
        if (m_transactQ.load() != mark) {
            VLQSLog(QStringLiteral("Maybe have wrong queue at save? %1 %2")
                        .arg(quintptr(m_transactQ.load()), 0, 16)
                        .arg(quintptr(mark), 0, 16));
        }
        releaseSettingsLock();
    } else {
        --m_transactionLevel;
    }
}

void VLQSSnippetsController::completeSnippetTransactionSaveWithNote(const QVariantMap &noteInfo)
{
    completeTransactionSaveAndNotify(kSettingsChangeSnippets, noteInfo);
}

void VLQSSnippetsController::completeTransactionNoSave()
{
    if (!isWithinTransaction()) {
        // Releasing here would let two queues hold the lock at once.
        QS_ASSERTION_FAILURE(QStringLiteral("wrong transaction queue"));
        return;
    }
    if (--m_transactionLevel <= 0)
        releaseSettingsLock();
}

void VLQSSnippetsController::releaseSettingsLock()
{
    m_transactionLevel = 0;
    m_transactQ = nullptr;
    m_transactionSem.signal();
}

void VLQSSnippetsController::implicitTransactionSave()
{
    ++m_implicitSaveRequests;
    m_accessQ.barrierAsync([this] {
        beginSettingsTransaction();
        completeTransactionSaveAndNotify(kSettingsChangeSilent);
    });
}

void VLQSSnippetsController::runSingleValueTransaction(
    const QVariant &value, const QString &key, quint32 flags, const QString &exceptionName)
{
    m_accessQ.barrierAsync([this, value, key, flags, exceptionName] {
        beginSettingsTransaction();
        bool completed = false;
        try {
            setValueForSetting(value, key);
            completeTransactionSaveAndNotify(flags);
            completed = true;
        } catch (...) {
            VLQSLog(QStringLiteral("Encountered %1 exception: %2")
                        .arg(exceptionName, exceptionText(std::current_exception())));
        }
        // A failed change is abandoned: the lock is never left held.
        if (!completed && isWithinTransaction())
            completeTransactionNoSave();
    });
}

void VLQSSnippetsController::singleValueTransaction(const QVariant &value, const QString &key, quint32 flags)
{
    runSingleValueTransaction(value, key, flags, QStringLiteral("singleValueTransaction"));
}

void VLQSSnippetsController::singleValueNoNotifyTransaction(const QVariant &value, const QString &key)
{
    runSingleValueTransaction(value, key, kSettingsChangeSilent, QStringLiteral("singleValueNoNotifyTransaction"));
}

void VLQSSnippetsController::singleValueTransientTransaction(const QVariant &value, const QString &key)
{
    runSingleValueTransaction(value, key, 0, QStringLiteral("singleValueTransientTransaction"));
}

void VLQSSnippetsController::singleValueNoSave(const QVariant &value, const QString &key)
{
    m_accessQ.barrierAsync([this, value, key] {
        try {
            storeSettingValue(value, key);
            if (key == kIgnoreCase)
                handleIgnoreCaseChange();
        } catch (...) {
            VLQSLog(QStringLiteral("Encountered singleValueNoSave exception: %1")
                        .arg(exceptionText(std::current_exception())));
        }
    });
}

void VLQSSnippetsController::lockSettings()
{
    const void *mark = markCurrentQueue(QStringLiteral("Attempting to lock settings on un-marked queue -- marking"));
    m_transactionSem.wait();
    m_transactQ = mark;
}

void VLQSSnippetsController::unlockSettingsNotifying(quint32 flags, const std::optional<QVariantMap> &noteInfo)
{
    if (!isWithinTransaction()) {
        // Releasing here would let two queues hold the lock at once.
        QS_ASSERTION_FAILURE(QStringLiteral("wrong locking queue"));
        return;
    }
    std::optional<QVariantMap> note = noteInfo;
    if (flags == 0 || flags == kSettingsChangeSilent) {
        m_indexCleanFrom = 0;
    } else if (flags != kSettingsChangeNothing) {
        const bool reload = flags & kSettingsChangeReload;
        if ((flags & kUnlockIndexDirtyMask) && !reload)
            m_indexCleanFrom = 0;
        if ((flags & kSettingsChangeStatistics) && !reload)
            m_statisticsClean = 0;
        if (flags & kSettingsChangeSnippets)
            note = actionsForSnippetsNote(note, false, reload);
        queueNotifications(flags, note);
    }
    m_transactQ = nullptr;
    m_transactionSem.signal();
}

void VLQSSnippetsController::unlockSettingsNotifyingSnippetsNoteInfo(const QVariantMap &noteInfo)
{
    unlockSettingsNotifying(kSettingsChangeSnippets, noteInfo);
}

bool VLQSSnippetsController::tryToLockSettings(bool *alreadyHeld)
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

// The save.

void VLQSSnippetsController::queueSaveStep(bool saveNow)
{
    m_fileQ.async([this, saveNow] {
        if (m_fileSaveTimerSrc) {
            m_fileSaveTimerSrc.cancel();
            m_fileSaveTimerSrc = {};
            m_saveIsOutstanding = false;
        }
        if (saveNow) {
            saveSettings();
            return;
        }
        // The handlers know their timer by its number: a handle inside its own handler would keep it alive.
        const quint64 generation = ++m_saveTimerGeneration;
        const auto timer = platform::TimerSource::create(m_fileQ);
        m_fileSaveTimerSrc = timer;
        m_saveIsOutstanding = true;
        timer.schedule(kSaveDelay, kSaveLeeway);
        timer.setEventHandler([this, generation] {
            if (m_fileSaveTimerSrc && m_saveTimerGeneration == generation)
                m_fileSaveTimerSrc.cancel();
            saveSettings();
        });
        timer.setCancelHandler([this, generation] {
            if (m_fileSaveTimerSrc && m_saveTimerGeneration == generation) {
                m_fileSaveTimerSrc = {};
                m_saveIsOutstanding = false;
            }
        });
        timer.start();
    });
}

void VLQSSnippetsController::saveSettings()
{
    // Writing the settings files comes with the settings storage; what the handlers do is kept here.
    ++m_saveCount;
    if (const auto observer = m_saveObserver.get())
        observer();
}

void VLQSSnippetsController::setSaveObserverForTesting(std::function<void()> observer)
{
    m_saveObserver.set(std::move(observer));
}

void VLQSSnippetsController::setSettingWriteHookForTesting(std::function<void(const QString &)> hook)
{
    m_settingWriteHook.set(std::move(hook));
}

// Notifications.

void VLQSSnippetsController::queueNotifications(quint32 flags, const std::optional<QVariantMap> &noteInfo)
{
    platform::DispatchQueue::main().async([this, flags, noteInfo] { sendNotifications(flags, noteInfo); });
}

void VLQSSnippetsController::sendNotifications(quint32 flags, const std::optional<QVariantMap> &noteInfo)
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

void VLQSSnippetsController::markAllGroupsDirty()
{
    for (const auto &group : snippetGroups())
        group->setCleanFromTrans(0);
}

QVariantMap VLQSSnippetsController::actionsForSnippetsNote(
    const std::optional<QVariantMap> &noteInfo, bool sortingOnly, bool reloading)
{
    bool subject = false;
    QString groupUID;
    GroupPtr group;
    if (noteInfo) {
        const QVariantMap &note = *noteInfo;
        if (note.contains(kSnipNoteEditedSnippet)) {
            const SnippetPtr snippet = snippetByUUID(note.value(kSnipNoteEditedSnippet).toString());
            group = snippet ? snippet->group() : nullptr;
            if (group) {
                subject = true;
                groupUID = group->uuidString();
            }
        } else if (note.contains(kSnipNoteAddedSnippet)) {
            const QString uid = note.value(kSnipNoteAddedSnippet).toString();
            const auto hasIt = [&uid](const GroupPtr &candidate) -> SnippetPtr {
                for (const auto &snippet : candidate->snippets()) {
                    if (snippet->uuidString() == uid)
                        return snippet;
                }
                return nullptr;
            };
            groupUID = note.value(kSnipNoteWithinGroup).toString();
            if (!groupUID.isEmpty()) {
                group = groupByUUID(groupUID);
                const SnippetPtr snippet = group ? hasIt(group) : nullptr;
                if (snippet) {
                    addToAllSnippets(snippet);
                    subject = true;
                } else {
                    groupUID.clear();
                }
            } else {
                for (const auto &candidate : snippetGroups()) {
                    if (const SnippetPtr snippet = hasIt(candidate)) {
                        group = candidate;
                        groupUID = candidate->uuidString();
                        addToAllSnippets(snippet);
                        subject = true;
                        break;
                    }
                }
            }
        } else if (note.contains(kSnipNoteDeletedSnippet)) {
            const QString uid = note.value(kSnipNoteDeletedSnippet).toString();
            groupUID = note.value(kSnipNoteWithinGroup).toString();
            if (!groupUID.isEmpty()) {
                group = groupByUUID(groupUID);
                if (group) {
                    removeFromAllSnippets(uid);
                    subject = true;
                } else {
                    groupUID.clear();
                }
            } else {
                subject = true;
            }
        } else if (note.contains(kSnipNoteAddedGroup)) {
            groupUID = note.value(kSnipNoteAddedGroup).toString();
            group = groupByUUID(groupUID);
            if (group) {
                subject = true;
                if (group->snippetCount() > 0)
                    invalAllSnippetsCache();
                m_indexCleanFrom = 0;
            }
        } else if (note.contains(kSnipNoteDeletedGroup)) {
            groupUID = note.value(kSnipNoteDeletedGroup).toString();
            subject = true;
            invalAllSnippetsCache();
            m_indexCleanFrom = 0;
        } else if (note.contains(kSnipNoteGroupContents)) {
            groupUID = note.value(kSnipNoteGroupContents).toString();
            group = groupByUUID(groupUID);
            if (group) {
                subject = true;
                invalAllSnippetsCache();
            }
        } else if (note.contains(kSnipNoteEditedGroup)) {
            groupUID = note.value(kSnipNoteEditedGroup).toString();
            group = groupByUUID(groupUID);
            if (group) {
                subject = true;
                m_indexCleanFrom = 0;
            }
        }
    }

    if (!sortingOnly) {
        if (subject && !groupUID.isEmpty()) {
            if (group && !reloading) {
                group->setCleanFromTrans(0);
                VLQSLog(QStringLiteral("XXXBB group %1 is dirty").arg(group->name()));
            } else if (!reloading) {
                VLQSLog(QStringLiteral("XXXBB nothing is dirty: %1").arg(noteDescription(noteInfo)));
            }
        } else {
            invalAllSnippetsCache();
            if (!reloading) {
                VLQSLog(QStringLiteral("XXXBB all groups dirty: %1").arg(noteDescription(noteInfo)));
                markAllGroupsDirty();
            }
        }
        if (!noteInfo || (!noteInfo->contains(kSnipNoteSortChanged) && !noteInfo->contains(kSnipNoteNoConflictChange)))
            clearWarnings();
        if (noteInfo && noteInfo->contains(kSnipNoteSortChanged))
            m_indexCleanFrom = 0;
    }

    QStringList groupIDs;
    for (const auto &each : snippetGroups())
        groupIDs.append(each->uuidString());
    if (!noteInfo)
        return QVariantMap {{kSnipNoteReloadModel, QStringLiteral("")}, {kSnipNoteGroupIDs, groupIDs}};
    QVariantMap note = *noteInfo;
    if (!note.contains(kSnipNoteGroupIDs)) {
        note.insert(kSnipNoteGroupIDs, groupIDs);
        if (subject && !groupUID.isEmpty() && note.contains(kSnipNoteEditedSnippet)
            && !note.contains(kSnipNoteWithinGroup) && group)
            note.insert(kSnipNoteWithinGroup, groupUID);
    }
    return note;
}

// Settings values.

QVariantMap VLQSSnippetsController::settings() const
{
    return readModel([this] {
        if (!m_prefSettings)
            QS_ASSERTION_FAILURE(QStringLiteral("Accessing settings before we have loaded them"));
        return m_prefSettings.value_or(QVariantMap());
    });
}

void VLQSSnippetsController::setSettings(const std::optional<QVariantMap> &settings)
{
    m_prefSettings = settings;
}

QVariant VLQSSnippetsController::valueForSetting(const QString &key) const
{
    return readModel([this, &key] {
        if (!m_prefSettings) {
            QS_ASSERTION_FAILURE(QStringLiteral("Accessing settings value before we have loaded them"));
            return QVariant();
        }
        return m_prefSettings->value(key);
    });
}

bool VLQSSnippetsController::boolForSetting(const QString &key) const
{
    return booleanReading(valueForSetting(key)).value_or(false);
}

bool VLQSSnippetsController::boolForDefaultYesSetting(const QString &key) const
{
    return booleanReading(valueForSetting(key)).value_or(true);
}

qint32 VLQSSnippetsController::integerForSetting(const QString &key) const
{
    const QVariant value = valueForSetting(key);
    if (value.typeId() == QMetaType::QString) {
        static const QRegularExpression leadingNumber(QStringLiteral("^\\s*[+-]?[0-9]+"));
        const auto match = leadingNumber.match(value.toString());
        return match.hasMatch() ? qint32(match.captured().trimmed().toLongLong()) : 0;
    }
    if (booleanReading(value))
        return qint32(value.toLongLong());
    return 0;
}

QString VLQSSnippetsController::stringForSetting(const QString &key) const
{
    const QVariant value = valueForSetting(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

std::optional<QVariantList> VLQSSnippetsController::arrayForSetting(const QString &key) const
{
    const QVariant value = valueForSetting(key);
    if (value.typeId() == QMetaType::QVariantList)
        return value.toList();
    if (value.typeId() == QMetaType::QStringList)
        return value.toList();
    return std::nullopt;
}

// Writes one value (an invalid one removes the key) and refreshes the properties derived from it.
void VLQSSnippetsController::storeSettingValue(const QVariant &value, const QString &key)
{
    if (m_prefSettings) {
        if (value.isValid())
            m_prefSettings->insert(key, value);
        else
            m_prefSettings->remove(key);
    }
    if (settingHasProperty(key))
        updatePropertiesWithSettings();
}

void VLQSSnippetsController::setValueForSetting(const QVariant &value, const QString &key)
{
    if (const auto hook = m_settingWriteHook.get())
        hook(key);
    storeSettingValue(value, key);
    if (!isWithinTransaction()) {
        QS_ASSERTION_FAILURE(QStringLiteral("setValue: outside transaction -- saving settings"));
        implicitTransactionSave();
    }
    // Re-indexed after the current block, never beside a look-up.
    if (key == kIgnoreCase)
        m_accessQ.barrierAsync([this] { handleIgnoreCaseChange(); });
}

void VLQSSnippetsController::setBoolForSetting(bool value, const QString &key)
{
    if (m_prefSettings)
        m_prefSettings->insert(key, value);
    if (settingHasProperty(key))
        updatePropertiesWithSettings();
    if (!isWithinTransaction()) {
        QS_ASSERTION_FAILURE(QStringLiteral("setBool: outside transaction -- saving settings"));
        implicitTransactionSave();
    }
}

bool VLQSSnippetsController::settingHasProperty(const QString &key)
{
    return key == QLatin1String("ExpandImmediately");
}

void VLQSSnippetsController::updatePropertiesWithSettings()
{
    const QVariant expandImmediately
        = m_prefSettings ? m_prefSettings->value(QStringLiteral("ExpandImmediately")) : QVariant();
    m_expansionMode = !expandImmediately.isValid() || booleanReading(expandImmediately).value_or(false) ? 0 : 1;
}

void VLQSSnippetsController::handleIgnoreCaseChange()
{
    // Missing "IgnoreCase" means off here, unlike new snippets' mode (1) and the settings switch (on).
    VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(boolForSetting(kIgnoreCase));
    for (const auto &group : snippetGroups())
        group->redoCaches();
}

void VLQSSnippetsController::clearWarnings()
{
    for (const auto &snippet : allSnippets())
        snippet->clearWarning();
}

// Sort order.

void VLQSSnippetsController::setSortOrder(const platform::Notification &notification)
{
    if (notification.object == QVariant(QStringLiteral("SortSnippets")))
        m_accessQ.barrierAsync([this] { updateSortOrder(); });
}

void VLQSSnippetsController::updateSortOrder()
{
    const QVariant stored = platform::UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("SortSnippets"));
    const QString name = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
    const auto descriptor = sortDescForKey(name.isEmpty() ? QStringLiteral("abbreviation") : name, true);
    setSortDescriptors(descriptor ? std::optional(QList<VLQSSortDescriptor> {*descriptor}) : std::nullopt);
    // Not a transaction: nothing is saved or marked dirty.
    platform::DispatchQueue::main().async([] {
        platform::NotificationCenter::defaultCenter().postNotification(
            VLQSSnippetsUpdatedNotification, QVariant(), {{kSnipNoteSortChanged, QStringLiteral("")}});
    });
}

std::optional<VLQSSortDescriptor> VLQSSnippetsController::sortDescForKey(const QString &key, bool ascending)
{
    using Comparison = VLQSSortDescriptor::Comparison;
    if (key == QLatin1String("plainSnippetReplacementWithSimplifications") || key == QLatin1String("abbreviation")
        || key == QLatin1String("labelForSort"))
        return VLQSSortDescriptor(key, ascending, Comparison::LocalizedCaseInsensitive);
    if (key == QLatin1String("creationDate") || key == QLatin1String("modificationDate"))
        return VLQSSortDescriptor(key, ascending);
    // Counting keys run the other way, so "ascending" shows the most recent or most used first.
    if (key == QLatin1String("lastUsed") || key == QLatin1String("useCount"))
        return VLQSSortDescriptor(key, !ascending);
    if (key == QLatin1String("By Content"))
        return sortDescForKey(QStringLiteral("plainSnippetReplacementWithSimplifications"), ascending);
    if (key == QLatin1String("By Abbreviation"))
        return sortDescForKey(QStringLiteral("abbreviation"), ascending);
    if (key == QLatin1String("By Label"))
        return sortDescForKey(QStringLiteral("labelForSort"), ascending);
    if (key == QLatin1String("By Date Created"))
        return sortDescForKey(QStringLiteral("creationDate"), ascending);
    return std::nullopt;
}

void VLQSSnippetsController::setSortDescriptors(const std::optional<QList<VLQSSortDescriptor>> &descriptors)
{
    if (!isOnAccessQ() && !isWithinTransaction())
        QS_ASSERTION_FAILURE(QStringLiteral("Should be on accessQ or transactQ to set sort descriptors"));
    m_currentSortDescriptors.set(descriptors);
    const auto userDirection = [](const VLQSSortDescriptor &descriptor) {
        const bool counting
            = descriptor.key() == QLatin1String("lastUsed") || descriptor.key() == QLatin1String("useCount");
        return counting ? !descriptor.ascending() : descriptor.ascending();
    };
    // A save may be reading the dictionary: write under the settings lock, which this queue may hold already.
    bool alreadyHeld = false;
    const bool tookLock = tryToLockSettings(&alreadyHeld);
    if (!tookLock)
        lockSettings();
    if (m_prefSettings) {
        const auto record = [&](qsizetype index, const QString &keyName, const QString &ascendingName) {
            if (descriptors && descriptors->size() > index) {
                m_prefSettings->insert(keyName, descriptors->at(index).key());
                m_prefSettings->insert(ascendingName, userDirection(descriptors->at(index)));
            } else {
                m_prefSettings->remove(keyName);
                m_prefSettings->remove(ascendingName);
            }
        };
        record(0, QStringLiteral("primarySortKey"), QStringLiteral("primaryAscending"));
        record(1, QStringLiteral("secondarySortKey"), QStringLiteral("secondaryAscending"));
    }
    // Released without a dirty mark or a save: the sort keys ride along with the next save.
    if (!tookLock || !alreadyHeld) {
        m_transactQ = nullptr;
        m_transactionSem.signal();
    }
}

std::optional<QList<VLQSSortDescriptor>> VLQSSnippetsController::sortDescriptors()
{
    if (auto current = m_currentSortDescriptors.get())
        return current;
    const QVariantMap stored = readModel([this] { return m_prefSettings.value_or(QVariantMap()); });
    const QVariant primaryKey = stored.value(QStringLiteral("primarySortKey"));
    if (!primaryKey.isValid())
        return std::nullopt;
    const auto primary = sortDescForKey(
        primaryKey.toString(), booleanReading(stored.value(QStringLiteral("primaryAscending"))).value_or(false));
    if (!primary)
        return std::nullopt;
    QList<VLQSSortDescriptor> installed {*primary};
    const QVariant secondaryKey = stored.value(QStringLiteral("secondarySortKey"));
    if (secondaryKey.isValid()) {
        if (const auto secondary = sortDescForKey(secondaryKey.toString(),
                booleanReading(stored.value(QStringLiteral("secondaryAscending"))).value_or(false)))
            installed.append(*secondary);
    }
    m_currentSortDescriptors.set(installed);
    return installed;
}

// Conflict checks.

QString VLQSSnippetsController::createQSSnippetErrorForAbbreviation(const QString &abbreviation, qint32 mode,
    const SnippetPtr &existingSnippet, const std::optional<QString> &proposedContent,
    std::optional<QVariantMap> *info) const
{
    const QString lowered = VLQSSnippetGroup::lowercaseAbbreviation(abbreviation);
    const bool immediate = m_expansionMode == 0;
    const SnippetList snippets = readModel([this] { return allSnippets(); });
    QString message;
    std::optional<QVariantMap> found;
    const auto makeInfo = [&] {
        if (found)
            return;
        found = QVariantMap {{QStringLiteral("abbreviation"), abbreviation}};
        if (existingSnippet)
            found->insert(QStringLiteral("uid"), existingSnippet->UIDString());
        if (proposedContent)
            found->insert(QStringLiteral("baseContent"), *proposedContent);
    };
    const auto append = [&found](const QString &listKey, const QString &uid) {
        QVariantList list = found->value(listKey).toList();
        list.append(uid);
        found->insert(listKey, list);
    };
    const auto interfere = [&](const SnippetPtr &other) {
        makeInfo();
        if (message.isNull()) {
            message = fillFormat(VLQSLocalizedString(QStringLiteral(
                                     "Error: The abbreviations \"%@\" and \"%@\" interfere with each other!")),
                {abbreviation, other->abbreviation()});
            found->insert(QStringLiteral("message"), message);
        }
        append(QStringLiteral("conflicts"), other->UIDString());
    };
    std::optional<QString> content = proposedContent;
    if (!content && existingSnippet)
        content = existingSnippet->plainSnippetReplacementSimplifying(0);

    for (const SnippetPtr &other : snippets) {
        if (existingSnippet && other->isEqual(existingSnippet.get()))
            continue;
        const QString otherAbbreviation = other->abbreviation();
        if (otherAbbreviation.isEmpty() || abbreviation.isEmpty())
            continue;
        if (otherAbbreviation == abbreviation) {
            const bool hadNoMessage = message.isNull();
            message
                = fillFormat(VLQSLocalizedString(QStringLiteral("Error: The abbreviation \"%@\" is already in use!")),
                    {abbreviation});
            makeInfo();
            if (content && *content == other->plainSnippetReplacementSimplifying(0)) {
                append(QStringLiteral("duplicates"), other->UIDString());
                if (hadNoMessage) {
                    message = fillFormat(
                        VLQSLocalizedString(QStringLiteral("Warning: The snippet \"%@\" seems to already exist.")),
                        {abbreviation});
                }
            } else {
                append(QStringLiteral("conflicts"), other->UIDString());
            }
            found->insert(QStringLiteral("message"), message);
            continue;
        }
        if (immediate && (otherAbbreviation.startsWith(abbreviation) || abbreviation.startsWith(otherAbbreviation))) {
            interfere(other);
            continue;
        }
        if (mode > 0 || other->abbreviationMode() > 0) {
            const QString otherLowered = VLQSSnippetGroup::lowercaseAbbreviation(otherAbbreviation);
            if (otherLowered == lowered
                || (immediate && (otherLowered.startsWith(lowered) || lowered.startsWith(otherLowered))))
                interfere(other);
        }
    }
    if (info)
        *info = found;
    return message;
}

std::optional<QVariantMap> VLQSSnippetsController::qsSnippetAbbreviationError(const SnippetPtr &snippet) const
{
    if (const auto cached = snippet->warning()) {
        // The no-warning marker is the empty dictionary.
        if (cached->isEmpty())
            return std::nullopt;
        return cached;
    }
    if (snippet->abbreviation().isEmpty())
        return VLQSSnippet::emptyAbbreviationWarning();
    std::optional<QVariantMap> info;
    createQSSnippetErrorForAbbreviation(
        snippet->abbreviation(), snippet->abbreviationMode(), snippet, std::nullopt, &info);
    snippet->setWarning(info ? *info : VLQSSnippet::computedNoWarning());
    return info;
}

// Settings files.

QVariantMap VLQSSnippetsController::dataBlobsForSettings(
    platform::Error *error, std::optional<QVariantMap> *partialWriteInfo)
{
    return VLQSSettingsPackageFormat::dataBlobsForSettings(*this, error, partialWriteInfo);
}

bool VLQSSnippetsController::groupInfoIsEqualToGroupInfo(const QVariantList &first, const QVariantList &second)
{
    return VLQSSettingsPackageFormat::groupInfoIsEqualToGroupInfo(first, second);
}

QVariantMap VLQSSnippetsController::v4BlobForSettings(platform::Error *error, bool shared)
{
    return VLQSV4SettingsWriter::v4BlobForSettings(*this, error, shared);
}

std::optional<QVariantMap> VLQSSnippetsController::v4StatisticsFrom(std::optional<QVariantMap> &statistics)
{
    return VLQSV4SettingsWriter::v4StatisticsFrom(statistics);
}

QVariantMap VLQSSnippetsController::sharedBasicSettings() const
{
    return VLQSV4SettingsWriter::sharedBasicSettings(settings());
}
