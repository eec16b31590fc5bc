/*
 * Holds the snippet library and its settings for the whole process and guards them with a
 * concurrent access queue, where reads run side by side and changes run as barriers. A change
 * opens a settings transaction, writes to the model and completes with flags and an optional note.
 * From that note actionsForSnippetsNote decides which groups are dirty, refreshes the all-snippets
 * cache and builds the note for observers; the save step then runs through the save scheduler.
 * Look-ups, sort order and conflict checks read the same model, so they must run on the access
 * queue or inside a transaction, or go through read.
 */
#include "Common/Library/VLQSSnippetsController.h"

#include "Common/Library/VLQSDictionaryExtensions.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsControllerTesting.h"
#include "Common/Library/VLQSSnippetsImporting.h"
#include "Common/Library/VLQSSnippetsLoading.h"
#include "Common/Library/VLQSSnippetsRelocating.h"
#include "Common/Library/VLQSSnippetsSaving.h"
#include "Platform/Foundation/Concurrency/ConcurrentPerform.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/ProcessState.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Text/TextValue.h"
#include "Platform/Foundation/Time/Clock.h"

#include <algorithm>
#include <exception>
#include <typeinfo>

namespace {

// Fills each "%@" of a localized format with the next argument.
QString fillFormat(QString format, const QStringList &arguments)
{
    // The search resumes behind the text just inserted, so a "%@" inside an argument is never
    // taken for a placeholder: "%@ and %@" with "a%@" and "b" gives "a%@ and b". Surplus arguments
    // are ignored and surplus placeholders stay as they are.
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
    // An exception_ptr can only be inspected by throwing it again. The pointer must not be null,
    // which holds for the callers here since they pass current_exception() from inside a catch
    // block.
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
    // The result has three states, so that callers choose what a missing or unreadable value
    // means: boolForSetting takes it as false, boolForDefaultYesSetting as true. integerForSetting
    // uses it only to ask whether the value is a number.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        // Any number other than zero is true, so -1 and 0.5 are as well.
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
    // Used for log texts only. QVariantMap iterates in key order, so the same note gives the same
    // text each time.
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
    static const auto *controller = [] {
        // A function-local static is initialised once even when several threads arrive together.
        // The model gets its owner after make_shared has returned, because no shared_ptr to the
        // store exists while the constructor is still running.
        const auto *shared
            = new std::shared_ptr<VLQSSnippetsController>(std::make_shared<VLQSSnippetsController>(Private {}));
        (*shared)->m_model.setOwner(*shared);
        // The reset point captures a copy of the pointer instead of calling snippetsController(),
        // which would enter this static's initialisation again if the block ran before it had
        // finished.
        platform::ProcessState::addResetPoint([store = *shared] { VLQSSnippetsControllerTesting::reset(*store); });
        return shared;
    }();
    return *controller;
}

// The callbacks handed to the transactions, the scheduler and the model capture this and use one
// another's members, so none of them may run before construction is complete. Completing a
// transaction calls back into actionsForSnippetsNote and then into the save scheduler, which in
// turn calls saveSettings.
VLQSSnippetsController::VLQSSnippetsController(Private)
    : m_accessMark(std::make_shared<char>('a'))
    , m_fileMark(std::make_shared<char>('f'))
    , m_mainMark(std::make_shared<char>('m'))
    , m_accessQ(platform::DispatchQueue::concurrent(QStringLiteral("com.quillspinner.accessQ")))
    , m_transactions({[this](const std::optional<QVariantMap> &note, bool reloading) {
                          return actionsForSnippetsNote(note, false, reloading);
                      },
          [this](bool saveNow) { m_saveScheduler.queueSaveStep(saveNow); }})
    , m_saveScheduler([this] { saveSettings(); })
    , m_model([this] { return isOnAccessQ() || isWithinTransaction(); })
    , m_importer(VLQSMakeSnippetsImporter(this))
    , m_saver(VLQSMakeSnippetsSaver(*this))
    , m_loader(VLQSMakeSnippetsLoader(*this))
    , m_relocator(VLQSMakeSnippetsRelocator(*this))
{
    // A queue is recognised by the address of its mark, not by the character in it, so each mark
    // has its own allocation and must live as long as the queue is used.
    m_transactions.markQueue(m_accessQ, m_accessMark);
    m_transactions.markQueue(m_saveScheduler.fileQ(), m_fileMark);
    m_transactions.markQueue(platform::DispatchQueue::main(), m_mainMark);
    // The observer captures this, so the token is kept for the destructor, which removes the
    // observer with it.
    m_defaultsObserver = platform::NotificationCenter::defaultCenter().addObserver(
        VLQSDefaultSettingsChangedNotification, [this](const platform::Notification &note) { setSortOrder(note); });
}

VLQSSnippetsController::~VLQSSnippetsController()
{
    // The store lives as long as the process; the timer service may already be gone here, so the timer is left.
    platform::NotificationCenter::defaultCenter().removeObserver(m_defaultsObserver);
}

bool VLQSSnippetsController::isOnAccessQ() const
{
    return m_transactions.currentQueueMark() == m_accessMark.get();
}

void VLQSSnippetsController::change(quint32 flags, std::function<void()> block, const QString &name)
{
    // The barrier lets earlier reads finish and holds later ones back, so the block never changes
    // the model beside a reader on this queue. The call returns at once; the block and its
    // captured values outlive the caller's frame.
    m_accessQ.barrierAsync([this, flags, block = std::move(block), name] {
        beginSettingsTransaction();
        // Stays false when either the block or the completion throws. The check after the catch
        // also asks isWithinTransaction, since a completion that failed late may already have
        // ended the transaction, and ending it twice would break the pairing with begin. Values
        // the block wrote before it threw are not rolled back here.
        bool completed = false;
        try {
            if (block)
                block();
            completeTransactionSaveAndNotify(flags);
            completed = true;
        } catch (...) {
            VLQSLog(QStringLiteral("Encountered %1 exception: %2").arg(name, exceptionText(std::current_exception())));
        }
        // A failed change is abandoned: the lock is never left held.
        if (!completed && isWithinTransaction())
            completeTransactionNoSave();
    });
}

void VLQSSnippetsController::readAsync(std::function<void()> block) const
{
    // Runs beside other reads on the concurrent queue, so the block must not change the model; a
    // block that does belongs in exclusiveAsync or change.
    m_accessQ.async(std::move(block));
}

void VLQSSnippetsController::exclusiveAsync(std::function<void()> block)
{
    // Gives exclusive access without a transaction: nothing is saved, no note is sent and no group
    // is marked dirty by this call.
    m_accessQ.barrierAsync(std::move(block));
}

void VLQSSnippetsController::waitForQueuedWork() const
{
    // An empty barrier can run only once the blocks queued before it have ended, so its return
    // means that earlier work is done. Work queued later is not waited for.
    m_accessQ.barrierSync([] {});
}

// Lifecycle.

void VLQSSnippetsController::setReadingSettings(bool reading)
{
    // The reading flag changes inside the same update that takes the waiters out.
    // whenSettingsLoadEnds tests the flag inside such an update too, so a waiter cannot see the
    // load still running and then be added to a list that has already been emptied.
    QList<std::function<void()>> ended;
    m_loadEndWaiters.update([&](QList<std::function<void()>> &waiters) {
        m_transactions.setReadingSettings(reading);
        if (!reading)
            ended.swap(waiters);
    });
    // The waiters run after the update has returned, so one of them may call whenSettingsLoadEnds
    // again without meeting its own lock.
    for (const auto &then : std::as_const(ended))
        then();
}

bool VLQSSnippetsController::whenSettingsLoadEnds(std::function<void()> ended)
{
    // False means that no load was running and the block was dropped without being called, so the
    // caller should go on by itself. True means the block runs once, when the load ends.
    bool kept = false;
    m_loadEndWaiters.update([&](QList<std::function<void()>> &waiters) {
        if (!readingSettings())
            return;
        waiters.append(std::move(ended));
        kept = true;
    });
    return kept;
}

void VLQSSnippetsController::clearSettings()
{
    // Groups stop observing before the model lets go of them, so someone who still holds one can
    // change it without the change reaching this library's handling.
    if (m_haveSettingsLoaded) {
        for (const auto &group : m_model.groups().value_or(GroupList()))
            group->doneObservingSnippets();
    }
    // Absent settings stand for "not loaded", which differs from an empty map: settings() and
    // valueForSetting() assert on the former only.
    m_model.mutableSettings().reset();
    m_model.replaceGroups(std::nullopt);
    m_model.setStatistics(std::nullopt);
    m_haveSettingsLoaded = false;
}

VLQSSnippetsController::GroupList VLQSSnippetsController::snippetGroups() const
{
    // Hands out the list by value. An absent library reads as an empty one, so callers cannot tell
    // "not loaded" from "no groups" here.
    return read([this] { return m_model.groups().value_or(GroupList()); });
}

void VLQSSnippetsController::setSnippetGroups(const GroupList &groups)
{
    // The model hands back the list it held, so that the old groups are destroyed here, after the
    // new ones are in place, and a large library can take the parallel path.
    std::optional<GroupList> replaced = m_model.replaceGroups(groups);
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
    // For a small library the cost of spreading the work outweighs the gain, and a single group
    // cannot be split because a group is the unit of work. The groups then go in the ordinary way
    // when the caller's list is destroyed.
    if (snippets < kParallelReleaseSnippets || groups.size() < 2)
        return;
    // Moving the pointers into a vector gives each iteration an element of its own, so no two
    // threads touch the same shared_ptr. If the list is shared, the non-const begin() detaches it
    // first, and the resets then only drop extra references.
    std::vector<GroupPtr> owned(std::make_move_iterator(groups.begin()), std::make_move_iterator(groups.end()));
    groups.clear();
    platform::concurrentPerform(qsizetype(owned.size()), [&owned](qsizetype i) { owned[size_t(i)].reset(); });
}

std::optional<QVariantMap> VLQSSnippetsController::statistics() const
{
    return read([this] { return m_model.statistics(); });
}

void VLQSSnippetsController::setStatistics(const std::optional<QVariantMap> &statistics)
{
    m_model.setStatistics(statistics);
}

// Look-up.

VLQSSnippetsController::SnippetList VLQSSnippetsController::snippetsForAbbreviation(
    const QString &text, bool exactAbbreviation) const
{
    // Goes to the model directly instead of through read, so the caller must already be on the
    // access queue or within a transaction. Empty text returns early and never reaches the index.
    const std::optional<GroupList> &groups = m_model.groups();
    if (text.isEmpty() || !groups)
        return {};
    return m_model.abbreviationIndex().snippetsForAbbreviation(*groups, text, exactAbbreviation, groupExclusion());
}

VLQSSnippetsController::SnippetList VLQSSnippetsController::snippetsForAbbreviationByGroups(
    const QString &text, bool exactAbbreviation) const
{
    const std::optional<GroupList> &groups = m_model.groups();
    if (text.isEmpty() || !groups)
        return {};
    // Asks the groups one after the other instead of the library-wide index, with the same
    // exclusions as snippetsForAbbreviation, so the two can be compared.
    return VLQSAbbreviationIndex::literalSnippetsForAbbreviation(*groups, text, exactAbbreviation, groupExclusion());
}

VLQSAbbreviationIndex::GroupExclusion VLQSSnippetsController::groupExclusion() const
{
    // Not an array: no group is excluded.
    const std::optional<QVariantList> excluded = arrayForSetting(kVLQSNonExpandingGroupsKey);
    if (!excluded || excluded->isEmpty())
        return {};
    // The function keeps its own copy of the UID list, so it stays valid if the setting changes
    // later. An empty function, as returned above, stands for "exclude nothing" and spares a test
    // per group.
    return [uids = *excluded](const VLQSSnippetGroup &group) { return uids.contains(QVariant(group.uuidString())); };
}

quint64 VLQSSnippetsController::longestAbbreviation() const
{
    return read([this] {
        // Lengths count UTF-16 units, as QString::size does, so a character outside the basic
        // plane counts as two. A library without snippets gives 0.
        quint64 longest = 0;
        for (const auto &group : m_model.groups().value_or(GroupList())) {
            for (const auto &snippet : group->snippets())
                longest = std::max<quint64>(longest, snippet->abbreviation().size());
        }
        return longest;
    });
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::groupByUUID(const QString &uuidString) const
{
    // The entry for callers on any queue. Code already on the access queue or in a transaction
    // uses groupWithUUID, which reads the model directly.
    return read([this, &uuidString] { return groupWithUUID(uuidString); });
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::groupWithUUID(const QString &uuidString) const
{
    for (const auto &group : m_model.groups().value_or(GroupList())) {
        if (group && group->uuidString() == uuidString)
            return group;
    }
    return nullptr;
}

VLQSSnippetsController::SnippetPtr VLQSSnippetsController::snippetByUUID(const QString &uuidString) const
{
    // By the index of the current list when it knows the UID once and the snippet still has it; otherwise (a UID
    // changed since, an unknown or a repeated one) the scan below decides, as it always did.
    const SnippetList all = allSnippets();
    {
        std::lock_guard lock(m_uidIndexLock);
        // The index is tied to one list by its data pointer and size. m_uidIndexList holds a
        // reference to that list, so its buffer cannot be freed and reused at the same address,
        // and a writer to the model's copy must detach and gets a new pointer. Either way a
        // changed list is noticed and the index rebuilt.
        if (all.constData() != m_uidIndexList.constData() || all.size() != m_uidIndexList.size()) {
            m_uidIndexList = all;
            m_uidIndex.clear();
            m_uidIndex.reserve(all.size());
            for (const auto &snippet : all) {
                const QString uid = snippet->uuidString();
                // A repeated UID is entered as null, and a third occurrence leaves it null. The
                // look-up then finds nothing usable and falls through to the scan, which reports
                // the repetition.
                m_uidIndex.insert(uid, m_uidIndex.contains(uid) ? nullptr : snippet);
            }
        }
        if (const SnippetPtr indexed = m_uidIndex.value(uuidString); indexed && indexed->uuidString() == uuidString)
            return indexed;
    }
    // Runs outside the index lock. The scan does not stop at the first match, because it must
    // count them: with two snippets of the same UID it returns the first and raises the assertion.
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
    // The caller owns the cache and it is filled once, so UIDs changed afterwards are not seen and
    // it suits a single pass over many look-ups. For a repeated UID the last snippet wins, unlike
    // the scan, which gives the first.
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
    // Works on groups in property-list form, not on live objects. The first group whose UID list
    // names the snippet wins; a null string means none does.
    for (const QVariant &group : groups) {
        const QVariantMap dictionary = group.toMap();
        if (dictionary.value(QStringLiteral("snippetUUIDs")).toList().contains(QVariant(snippetID)))
            return dictionary.value(QStringLiteral("uuidString")).toString();
    }
    return QString();
}

// The all-snippets cache.

VLQSSnippetsController::SnippetList VLQSSnippetsController::allSnippets() const
{
    return read([this] { return m_model.allSnippets(); });
}

void VLQSSnippetsController::invalAllSnippetsCache()
{
    read([this] {
        m_model.invalAllSnippetsCache();
        return true;
    });
}

void VLQSSnippetsController::addToAllSnippets(const SnippetPtr &snippet)
{
    read([this, &snippet] {
        m_model.addToAllSnippets(snippet);
        return true;
    });
}

void VLQSSnippetsController::removeFromAllSnippets(const QString &uuidString)
{
    read([this, &uuidString] {
        m_model.removeFromAllSnippets(
            [&uuidString](const SnippetPtr &snippet) { return snippet->uuidString() == uuidString; });
        return true;
    });
}

// Removal and creation.

bool VLQSSnippetsController::removeGroupWithUUID(const QString &uuidString)
{
    if (!isWithinTransaction())
        QS_ASSERTION_FAILURE(QStringLiteral("Must be within transaction to removeGroupWithUUID"));
    // The local pointer keeps the group alive after the model has dropped it, so its snippet count
    // can still be read below. This relies on removeGroup answering false for an unknown UID,
    // whose group is null.
    const GroupPtr group = groupWithUUID(uuidString);
    if (!m_model.removeGroup(group))
        return false;
    // An empty group adds nothing to the all-snippets cache, so the cache can stay.
    if (group->snippetCount() > 0)
        m_model.invalAllSnippetsCache();
    return true;
}

QString VLQSSnippetsController::removeSnippetWithUUID(const QString &uuidString)
{
    // A null string is returned when the snippet is unknown or belongs to no group, and nothing is
    // changed then. Otherwise the group's UID comes back, ready for the kSnipNoteWithinGroup entry
    // of the deletion note, which lets the transaction mark just that group dirty.
    const SnippetPtr snippet = snippetByUUID(uuidString);
    const GroupPtr group = snippet ? snippet->group() : nullptr;
    if (!group)
        return QString();
    group->deleteSnippet(snippet);
    m_model.removeFromAllSnippets([&snippet](const SnippetPtr &other) { return other->isEqual(snippet.get()); });
    return group->uuidString();
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::createAndAddNewGroup()
{
    if (!isWithinTransaction())
        QS_ASSERTION_FAILURE(QStringLiteral("Must be within transaction to createAndAddNewGroup"));
    // The group goes into the model at once, but is announced and marked only when the caller
    // completes the transaction with a kSnipNoteAddedGroup note.
    const GroupPtr group = VLQSSnippetGroup::create();
    m_model.appendGroup(group);
    return group;
}

QString VLQSSnippetsController::createSuggestedSnippetFor(const QString &text)
{
    // Opens its own transaction, unlike the two methods above. Exceptions are caught so that one
    // of the two completions below is reached in either case; otherwise the settings lock would
    // stay held.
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
            m_model.appendGroup(group);
        }
        const SnippetPtr snippet = VLQSSnippet::create();
        // Text, mode and date are set while the snippet has no group, so the group is not called
        // back for them. The group pointer must be set by hand, since addSnippet only indexes and
        // appends.
        snippet->setPlainSnippetReplacement(text);
        snippet->setSnippetAbbreviationMode(defaultAbbreviationMode());
        snippet->setSuggestedDate(platform::Clock::now());
        snippet->setGroup(group);
        group->addSnippet(snippet);
        uid = snippet->UIDString();
        // A new group is announced as a whole, which rebuilds the all-snippets cache and marks the
        // index. With an existing group the snippet note is enough: it appends one snippet to the
        // cache and marks only that group dirty.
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
    const QVariant ignoreCase = valueForSetting(kVLQSIgnoreCaseKey);
    if (!ignoreCase.isValid())
        return 1;
    // A value that is present but has no boolean reading, such as a list, gives mode 0 and not the
    // 1 of a missing value.
    return booleanReading(ignoreCase).value_or(false) ? 1 : 0;
}

QString VLQSSnippetsController::makeUniqueGroupName(
    const QString &base, qint32 number, const GroupPtr &ignoringGroup) const
{
    const GroupList groups = snippetGroups();
    for (;; ++number) {
        // Numbers up to 0 stand for the bare name. With "Group" and "Group1" taken, a start at 0
        // tries both and returns "Group2". The loop ends because the library holds finitely many
        // names. Passing the group being renamed as ignoringGroup lets it keep its own name.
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
    // Three clauses of one term each: the text may be in the abbreviation, the plain text or the
    // label.
    const auto oneTerm = [](const QString &term) {
        return VLQSSnippetPredicate(
            {{{Field::Abbreviation, term}}, {{Field::PlainText, term}}, {{Field::Label, term}}});
    };
    // A leading quote asks for the words as one phrase. "red car" in quotes searches for red car,
    // and an unclosed opening quote is simply dropped.
    if (isQuote(filter.front()) && filter.size() > 1) {
        QString phrase = filter.mid(1);
        if (filter.size() > 2) {
            qsizetype last = -1;
            // Finds the last quote behind the opening one; it counts as the closing quote only at
            // the very end. So "red"x searches for red"x, and a phrase opened with a double quote
            // may be closed by a single one.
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
    // A lone quote and a filter of nothing but spaces are searched for literally, because they
    // leave no word to look for.
    const QString trimmed = filter.trimmed();
    if (trimmed.isEmpty())
        return oneTerm(filter);
    QStringList words;
    qsizetype start = 0;
    // Splits at each single space character, so two spaces in a row yield an empty word between
    // them. The last word has no space behind it and is added after the loop.
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        if (trimmed.at(i).isSpace()) {
            words.append(trimmed.mid(start, i - start));
            start = i + 1;
        }
    }
    words.append(trimmed.mid(start));
    if (words.size() == 1)
        return oneTerm(trimmed);
    // With several words the abbreviation must contain the whole trimmed text, while plain text or
    // label must contain each word in whatever order. The words may not be spread over the two
    // fields: for red car, a snippet with red in its label and car in its text does not match.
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
    m_transactions.begin();
}

void VLQSSnippetsController::completeTransactionSaveAndNotify(quint32 flags, const std::optional<QVariantMap> &noteInfo)
{
    m_transactions.complete(flags, noteInfo);
}

void VLQSSnippetsController::completeSnippetTransactionSaveWithNote(const QVariantMap &noteInfo)
{
    completeTransactionSaveAndNotify(kSettingsChangeSnippets, noteInfo);
}

void VLQSSnippetsController::completeTransactionNoSave()
{
    m_transactions.completeNoSave();
}

void VLQSSnippetsController::implicitTransactionSave()
{
    ++m_implicitSaveRequests;
    // A transaction with an empty block, which change allows. The values were already written by
    // the caller, so completing it only has to get them saved, without a notice.
    change(kSettingsChangeSilent, {}, QStringLiteral("implicitTransactionSave"));
}

void VLQSSnippetsController::singleValueTransaction(const QVariant &value, const QString &key, quint32 flags)
{
    change(
        flags, [this, value, key] { setValueForSetting(value, key); }, QStringLiteral("singleValueTransaction"));
}

void VLQSSnippetsController::singleValueNoNotifyTransaction(const QVariant &value, const QString &key)
{
    change(
        kSettingsChangeSilent, [this, value, key] { setValueForSetting(value, key); },
        QStringLiteral("singleValueNoNotifyTransaction"));
}

void VLQSSnippetsController::singleValueTransientTransaction(const QVariant &value, const QString &key)
{
    change(
        0, [this, value, key] { setValueForSetting(value, key); }, QStringLiteral("singleValueTransientTransaction"));
}

void VLQSSnippetsController::singleValueNoSave(const QVariant &value, const QString &key)
{
    // Uses storeSettingValue, because setValueForSetting would assert outside a transaction and
    // request the save that is to be avoided here. The re-index can run right away, as the barrier
    // already keeps look-ups out.
    m_accessQ.barrierAsync([this, value, key] {
        try {
            storeSettingValue(value, key);
            if (key == kVLQSIgnoreCaseKey)
                handleIgnoreCaseChange();
        } catch (...) {
            VLQSLog(QStringLiteral("Encountered singleValueNoSave exception: %1")
                        .arg(exceptionText(std::current_exception())));
        }
    });
}

void VLQSSnippetsController::lockSettings()
{
    m_transactions.lock();
}

void VLQSSnippetsController::unlockSettingsNotifying(quint32 flags, const std::optional<QVariantMap> &noteInfo)
{
    m_transactions.unlock(flags, noteInfo);
}

void VLQSSnippetsController::unlockSettingsNotifyingSnippetsNoteInfo(const QVariantMap &noteInfo)
{
    unlockSettingsNotifying(kSettingsChangeSnippets, noteInfo);
}

bool VLQSSnippetsController::tryToLockSettings(bool *alreadyHeld)
{
    return m_transactions.tryToLock(alreadyHeld);
}

bool VLQSSnippetsController::lockSettingsOrWhenFree(std::function<void()> whenFree)
{
    return m_transactions.lockOrWhenFree(std::move(whenFree));
}

void VLQSSnippetsController::sendNotifications(quint32 flags, const std::optional<QVariantMap> &noteInfo)
{
    VLQSSettingsTransactions::sendNotifications(flags, noteInfo);
}

// The save.

void VLQSSnippetsController::saveSettings()
{
    saveToOptionalFilePath(
        {}, nullptr,
        [this](const QDateTime &modificationDate) {
            // The merged flag is passed on before it is cleared. Both outcomes clear it, so a
            // failed save does not make the next ordinary one look merged; after a failure no
            // notification is sent.
            notifyDropboxNewSettings(modificationDate, savingMergedSettings());
            m_transactions.setSavingMergedSettings(false);
        },
        [this](const platform::Error &) { m_transactions.setSavingMergedSettings(false); });
}

void VLQSSnippetsController::markAllGroupsDirty()
{
    // Zero marks a group dirty. setCleanFromTrans leaves the file transaction untouched for 0, so
    // a reload can still tell which file the unsaved edits started from.
    for (const auto &group : m_model.groups().value_or(GroupList()))
        group->setCleanFromTrans(0);
}

QVariantMap VLQSSnippetsController::actionsForSnippetsNote(
    const std::optional<QVariantMap> &noteInfo, bool sortingOnly, bool reloading)
{
    // Becomes true once the note names something that could be resolved. Together with groupUID it
    // selects what is marked below: one group, nothing or the whole library. The first matching
    // key decides, so a note describes one change.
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
            // A note that names its group is believed only if that group exists and holds the
            // snippet. Otherwise the UID is cleared, and the code below treats the note as
            // unresolved and marks the whole library dirty.
            groupUID = note.value(kSnipNoteWithinGroup).toString();
            if (!groupUID.isEmpty()) {
                group = groupWithUUID(groupUID);
                const SnippetPtr snippet = group ? hasIt(group) : nullptr;
                if (snippet) {
                    m_model.addToAllSnippets(snippet);
                    subject = true;
                } else {
                    groupUID.clear();
                }
            } else {
                // Without a named group the groups are searched in order, and the first one that
                // holds the snippet becomes the group to mark.
                for (const auto &candidate : m_model.groups().value_or(GroupList())) {
                    if (const SnippetPtr snippet = hasIt(candidate)) {
                        group = candidate;
                        groupUID = candidate->uuidString();
                        m_model.addToAllSnippets(snippet);
                        subject = true;
                        break;
                    }
                }
            }
        } else if (note.contains(kSnipNoteDeletedSnippet)) {
            const QString uid = note.value(kSnipNoteDeletedSnippet).toString();
            groupUID = note.value(kSnipNoteWithinGroup).toString();
            if (!groupUID.isEmpty()) {
                group = groupWithUUID(groupUID);
                if (group) {
                    // The snippet has already left its group, so it is matched in the cache by UID
                    // alone. When the note names no group, subject is set but groupUID stays
                    // empty, which leads to the branch that marks all groups dirty.
                    m_model.removeFromAllSnippets(
                        [&uid](const SnippetPtr &snippet) { return snippet->uuidString() == uid; });
                    subject = true;
                } else {
                    groupUID.clear();
                }
            } else {
                subject = true;
            }
        } else if (note.contains(kSnipNoteAddedGroup)) {
            groupUID = note.value(kSnipNoteAddedGroup).toString();
            group = groupWithUUID(groupUID);
            if (group) {
                subject = true;
                if (group->snippetCount() > 0)
                    m_model.invalAllSnippetsCache();
                // The list of groups has changed, so the index is marked with 0, in the same way
                // as a dirty group. Changes to snippets alone do not come here.
                m_transactions.setIndexCleanFrom(0);
            }
        } else if (note.contains(kSnipNoteDeletedGroup)) {
            // The group is no longer in the model, so group stays null and no remaining group is
            // marked dirty; only the cache and the index are affected.
            groupUID = note.value(kSnipNoteDeletedGroup).toString();
            subject = true;
            m_model.invalAllSnippetsCache();
            m_transactions.setIndexCleanFrom(0);
        } else if (note.contains(kSnipNoteGroupContents)) {
            groupUID = note.value(kSnipNoteGroupContents).toString();
            group = groupWithUUID(groupUID);
            if (group) {
                subject = true;
                m_model.invalAllSnippetsCache();
            }
        } else if (note.contains(kSnipNoteEditedGroup)) {
            groupUID = note.value(kSnipNoteEditedGroup).toString();
            group = groupWithUUID(groupUID);
            if (group) {
                subject = true;
                m_transactions.setIndexCleanFrom(0);
            }
        }
    }

    if (!sortingOnly) {
        // Three outcomes: a resolved group is marked alone; a UID without a group, as after a
        // group deletion, marks nothing; the rest drops the cache and marks all groups. While
        // reloading no group is marked, since the content has just come from the files and a mark
        // would cause it to be written again.
        if (subject && !groupUID.isEmpty()) {
            if (group && !reloading) {
                group->setCleanFromTrans(0);
                // "XXX…" log texts are kept word for word on purpose; they mark no unfinished work.
                VLQSLog(QStringLiteral("XXXBB group %1 is dirty").arg(group->name()));
            } else if (!reloading) {
                VLQSLog(QStringLiteral("XXXBB nothing is dirty: %1").arg(noteDescription(noteInfo)));
            }
        } else {
            m_model.invalAllSnippetsCache();
            if (!reloading) {
                VLQSLog(QStringLiteral("XXXBB all groups dirty: %1").arg(noteDescription(noteInfo)));
                markAllGroupsDirty();
            }
        }
        // A cached warning depends on the abbreviations of other snippets, so a change to one can
        // make another's out of date, and all are cleared. Sorting cannot affect conflicts, and a
        // kSnipNoteNoConflictChange note says the same of its change.
        if (!noteInfo || (!noteInfo->contains(kSnipNoteSortChanged) && !noteInfo->contains(kSnipNoteNoConflictChange)))
            clearWarnings();
        if (noteInfo && noteInfo->contains(kSnipNoteSortChanged))
            m_transactions.setIndexCleanFrom(0);
    }

    // Lists the UIDs in library order. Without a note, observers are told to reload the whole
    // model.
    QStringList groupIDs;
    for (const auto &each : m_model.groups().value_or(GroupList()))
        groupIDs.append(each->uuidString());
    if (!noteInfo)
        return QVariantMap {{kSnipNoteReloadModel, QStringLiteral("")}, {kSnipNoteGroupIDs, groupIDs}};
    QVariantMap note = *noteInfo;
    // Group IDs supplied by the caller are kept. The group of an edited snippet is added only if
    // the note lacks it, so that observers need not look it up.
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
    return read([this] {
        if (!m_model.settings())
            QS_ASSERTION_FAILURE(QStringLiteral("Accessing settings before we have loaded them"));
        return m_model.settings().value_or(QVariantMap());
    });
}

void VLQSSnippetsController::setSettings(const std::optional<QVariantMap> &settings)
{
    m_model.mutableSettings() = settings;
}

QVariant VLQSSnippetsController::valueForSetting(const QString &key) const
{
    return read([this, &key] {
        const std::optional<QVariantMap> &settings = m_model.settings();
        if (!settings) {
            QS_ASSERTION_FAILURE(QStringLiteral("Accessing settings value before we have loaded them"));
            return QVariant();
        }
        return settings->value(key);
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
    // Strings are handled first because booleanReading accepts them too. Below, only the existence
    // of a reading matters, not its value: a stored 0 reads as false but still counts as a number.
    // Other types give 0.
    if (value.typeId() == QMetaType::QString)
        return platform::TextValue::saturated<qint32>(platform::TextValue::leadingInteger(value.toString()));
    if (booleanReading(value))
        return platform::TextValue::saturated<qint32>(value.toLongLong());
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
    // Lists and string lists are different types to QVariant, so both are tested. A single string
    // is not turned into a list of one.
    if (value.typeId() == QMetaType::QVariantList)
        return value.toList();
    if (value.typeId() == QMetaType::QStringList)
        return value.toList();
    return std::nullopt;
}

// Writes one value (an invalid one removes the key) and refreshes the properties derived from it.
void VLQSSnippetsController::storeSettingValue(const QVariant &value, const QString &key)
{
    // Before the settings are loaded there is no map to write to, and the value is dropped without
    // a message.
    if (std::optional<QVariantMap> &settings = m_model.mutableSettings()) {
        if (value.isValid())
            settings->insert(key, value);
        else
            settings->remove(key);
    }
    if (settingHasProperty(key))
        updatePropertiesWithSettings();
}

void VLQSSnippetsController::setValueForSetting(const QVariant &value, const QString &key)
{
    // The hook gets the key before the value is written, so it can still read the old value.
    if (const auto hook = m_settingWriteHook.get())
        hook(key);
    storeSettingValue(value, key);
    // The value is already stored at this point. Outside a transaction nothing else would save it,
    // so a silent transaction is queued to do so.
    if (!isWithinTransaction()) {
        QS_ASSERTION_FAILURE(QStringLiteral("setValue: outside transaction -- saving settings"));
        implicitTransactionSave();
    }
    // Re-indexed after the current block, never beside a look-up.
    if (key == kVLQSIgnoreCaseKey)
        m_accessQ.barrierAsync([this] { handleIgnoreCaseChange(); });
}

void VLQSSnippetsController::setBoolForSetting(bool value, const QString &key)
{
    if (std::optional<QVariantMap> &settings = m_model.mutableSettings())
        settings->insert(key, value);
    if (settingHasProperty(key))
        updatePropertiesWithSettings();
    if (!isWithinTransaction()) {
        QS_ASSERTION_FAILURE(QStringLiteral("setBool: outside transaction -- saving settings"));
        implicitTransactionSave();
    }
}

bool VLQSSnippetsController::settingHasProperty(const QString &key)
{
    return key == kVLQSExpandImmediatelyKey;
}

void VLQSSnippetsController::updatePropertiesWithSettings()
{
    const std::optional<QVariantMap> &settings = m_model.settings();
    const QVariant expandImmediately = settings ? settings->value(kVLQSExpandImmediatelyKey) : QVariant();
    // The missing-value test is part of the condition: a missing or true value gives 0, immediate
    // expansion, and a false or unreadable one gives 1. The conflict checks take 0 to mean that
    // prefixes clash.
    m_expansionMode = !expandImmediately.isValid() || booleanReading(expandImmediately).value_or(false) ? 0 : 1;
}

void VLQSSnippetsController::handleIgnoreCaseChange()
{
    // Missing "IgnoreCase" means off here, unlike new snippets' mode (1) and the settings switch (on).
    VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(boolForSetting(kVLQSIgnoreCaseKey));
    // The groups rebuild after the global flag is set, so that their new indexes are made under
    // the new rule. This changes what look-ups read and therefore needs exclusive access.
    for (const auto &group : m_model.groups().value_or(GroupList()))
        group->redoCaches();
}

void VLQSSnippetsController::clearWarnings()
{
    // Only empties the caches; each warning is worked out again when qsSnippetAbbreviationError
    // next asks for it.
    for (const auto &snippet : allSnippets())
        snippet->clearWarning();
}

// Sort order.

void VLQSSnippetsController::setSortOrder(const platform::Notification &notification)
{
    // The observer hears of other defaults as well, so the notification's object picks out the one
    // that matters. The barrier supplies the exclusive access that setSortDescriptors asserts.
    if (notification.object == QVariant(QStringLiteral("SortSnippets")))
        m_accessQ.barrierAsync([this] { updateSortOrder(); });
}

void VLQSSnippetsController::updateSortOrder()
{
    const QVariant stored = platform::UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("SortSnippets"));
    // A missing, empty or non-text default falls back to sorting by abbreviation. A name that
    // sortDescForKey does not know gives no descriptor, which clears the sort order instead.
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
    // These names are a second spelling of the field keys above and resolve through one recursive
    // call, so both spellings share the same comparison and direction.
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
    // Turns the descriptor's direction back into the one that was asked for. For lastUsed,
    // ascending true makes a descriptor with false, and true is stored. Reading it back through
    // sortDescForKey gives false again; storing the descriptor's own direction would flip the
    // order at each load.
    const auto userDirection = [](const VLQSSortDescriptor &descriptor) {
        const bool counting
            = descriptor.key() == QLatin1String("lastUsed") || descriptor.key() == QLatin1String("useCount");
        return counting ? !descriptor.ascending() : descriptor.ascending();
    };
    // A save may be reading the dictionary: written under the settings lock, without a dirty mark or a save; the
    // sort keys ride along with the next save.
    m_transactions.withLock([&] {
        std::optional<QVariantMap> &settings = m_model.mutableSettings();
        if (!settings)
            return;
        // Keys of a position without a descriptor are removed, so an old secondary sort cannot
        // come back when sortDescriptors reads the settings. Only the first two descriptors are
        // recorded.
        const auto record = [&](qsizetype index, const QString &keyName, const QString &ascendingName) {
            if (descriptors && descriptors->size() > index) {
                settings->insert(keyName, descriptors->at(index).key());
                settings->insert(ascendingName, userDirection(descriptors->at(index)));
            } else {
                settings->remove(keyName);
                settings->remove(ascendingName);
            }
        };
        record(0, kVLQSPrimarySortKey, kVLQSPrimaryAscendingKey);
        record(1, kVLQSSecondarySortKey, kVLQSSecondaryAscendingKey);
    });
}

std::optional<QList<VLQSSortDescriptor>> VLQSSnippetsController::sortDescriptors()
{
    if (auto current = m_currentSortDescriptors.get())
        return current;
    // Reads the map through the model rather than settings(), which asserts before the first load;
    // asking for the sort order that early simply gives none.
    const QVariantMap stored = read([this] { return m_model.settings().value_or(QVariantMap()); });
    const QVariant primaryKey = stored.value(kVLQSPrimarySortKey);
    if (!primaryKey.isValid())
        return std::nullopt;
    const auto primary
        = sortDescForKey(primaryKey.toString(), booleanReading(stored.value(kVLQSPrimaryAscendingKey)).value_or(false));
    if (!primary)
        return std::nullopt;
    QList<VLQSSortDescriptor> installed {*primary};
    // A secondary sort is optional: if its key is unknown it is left out and the primary one still
    // applies. The result is then kept, so the settings are not consulted again.
    const QVariant secondaryKey = stored.value(kVLQSSecondarySortKey);
    if (secondaryKey.isValid()) {
        if (const auto secondary = sortDescForKey(
                secondaryKey.toString(), booleanReading(stored.value(kVLQSSecondaryAscendingKey)).value_or(false)))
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
    // Only the snippets the index names can collide; the scan's tests then run over them in the same order.
    const auto [all, generation] = read([this] {
        return std::pair<SnippetList, quint64>(m_model.allSnippets(), m_model.abbreviationIndex().generation());
    });
    const SnippetList candidates = m_conflictIndex.candidatesFor(all, generation, abbreviation, m_expansionMode == 0);
    return snippetErrorForAbbreviationAmong(candidates, abbreviation, mode, existingSnippet, proposedContent, info);
}

QString VLQSSnippetsController::literalQSSnippetErrorForAbbreviation(const QString &abbreviation, qint32 mode,
    const SnippetPtr &existingSnippet, const std::optional<QString> &proposedContent,
    std::optional<QVariantMap> *info) const
{
    // Runs the same tests over the whole library instead of the indexed candidates, so its answer
    // can be held against that of the indexed check.
    return snippetErrorForAbbreviationAmong(allSnippets(), abbreviation, mode, existingSnippet, proposedContent, info);
}

QString VLQSSnippetsController::snippetErrorForAbbreviationAmong(const SnippetList &snippets,
    const QString &abbreviation, qint32 mode, const SnippetPtr &existingSnippet,
    const std::optional<QString> &proposedContent, std::optional<QVariantMap> *info) const
{
    const QString lowered = VLQSSnippetGroup::lowercaseAbbreviation(abbreviation);
    const bool immediate = m_expansionMode == 0;
    QString message;
    std::optional<QVariantMap> found;
    // Creates the result on the first finding only, so that an empty optional keeps meaning "no
    // conflict". It must run before append or a message is stored, because both dereference the
    // optional.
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
        // Only the first interference words the message, while each one is listed under
        // "conflicts".
        if (message.isNull()) {
            message = fillFormat(VLQSLocalizedString(QStringLiteral(
                                     "Error: The abbreviations \"%@\" and \"%@\" interfere with each other!")),
                {abbreviation, other->abbreviation()});
            found->insert(QStringLiteral("message"), message);
        }
        append(QStringLiteral("conflicts"), other->UIDString());
    };
    // The text to compare for duplicates: the proposed one, or else the existing snippet's own.
    // With neither, an equal abbreviation always counts as a conflict.
    std::optional<QString> content = proposedContent;
    if (!content && existingSnippet)
        content = existingSnippet->plainSnippetReplacementSimplifying(0);

    for (const SnippetPtr &other : snippets) {
        // A snippet does not conflict with itself. Empty abbreviations are skipped next, because
        // an empty text is a prefix of any other and would clash with all of them.
        if (existingSnippet && other->isEqual(existingSnippet.get()))
            continue;
        const QString otherAbbreviation = other->abbreviation();
        if (otherAbbreviation.isEmpty() || abbreviation.isEmpty())
            continue;
        if (otherAbbreviation == abbreviation) {
            // The "already in use" error replaces an earlier interference message. The milder
            // "already exist" warning is used only if nothing was found before, so a second
            // duplicate turns the message back into the error.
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
        // With immediate expansion the shorter abbreviation fires before the longer one can be
        // finished: once "dd" expands, "ddate" can never be typed.
        if (immediate && (otherAbbreviation.startsWith(abbreviation) || abbreviation.startsWith(otherAbbreviation))) {
            interfere(other);
            continue;
        }
        // One side that ignores case is enough for a clash: "Sig" and "sig" collide if either mode
        // is above 0, but can coexist if both are 0. Prefixes again matter only with immediate
        // expansion.
        if (mode > 0 || other->abbreviationMode() > 0) {
            const QString otherLowered = VLQSSnippetGroup::lowercaseAbbreviation(otherAbbreviation);
            if (otherLowered == lowered
                || (immediate && (otherLowered.startsWith(lowered) || lowered.startsWith(otherLowered))))
                interfere(other);
        }
    }
    // A null message and an absent info both mean that nothing was found. The pointer may be null
    // when only the message is wanted.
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
    // Returned without being cached, as it costs no search.
    if (snippet->abbreviation().isEmpty())
        return VLQSSnippet::emptyAbbreviationWarning();
    std::optional<QVariantMap> info;
    // The message is ignored here because info carries it too. No content is proposed, so the
    // snippet's own text decides between duplicate and conflict.
    createQSSnippetErrorForAbbreviation(
        snippet->abbreviation(), snippet->abbreviationMode(), snippet, std::nullopt, &info);
    // The absence of a conflict is cached as well, so the search is not repeated at each call. The
    // entry holds until clearWarnings drops it after a change that may affect conflicts.
    snippet->setWarning(info ? *info : VLQSSnippet::computedNoWarning());
    return info;
}
