// Adding groups from files, downloads and property lists.

#include "Common/Storage/VLQSSnippetsLoader.h"

#include "Common/Library/DXUUID.h"
#include "Common/Library/VLQSOutsideData.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Storage/VLQSSettingsReader.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <exception>
#include <typeinfo>

namespace {

using GroupPtr = VLQSSnippetsController::GroupPtr;
using GroupList = VLQSSnippetsController::GroupList;

// These keys serve the setValueForKey calls below. The second one also names the list read from an
// incoming property list in addGroupFromPlist.
const QString kUuidString = QStringLiteral("uuidString");
const QString kSnippetUUIDs = QStringLiteral("snippetUUIDs");
const QString kUpdateFrequency = QStringLiteral("updateFrequency");
const QString kLastUpdate = QStringLiteral("lastUpdate");

// `format` holds the three places of the exception's name, reason and user information.
void logCaught(const QString &format, const std::exception_ptr &caught)
{
    // Both texts keep this value when what was thrown does not derive from std::exception, since
    // then there is no type name or message to read.
    QString name = QStringLiteral("unknown");
    QString reason = QStringLiteral("unknown");
    try {
        // An exception_ptr gives no access to its content, so it is thrown again here just to be
        // caught by type.
        std::rethrow_exception(caught);
    } catch (const std::exception &exception) {
        name = QString::fromLatin1(typeid(exception).name());
        reason = QString::fromLocal8Bit(exception.what());
    } catch (...) { }
    // All three texts go into one arg call, which fills the places in a single pass. With chained
    // calls, a "%2" inside an exception's message would be taken for a place to fill.
    platform::SystemLog::write(format.arg(name, reason, QStringLiteral("(null)")));
}

// Null matches nothing, not even another null. A caller with no group to replace can thus pass
// null and have every group in the list count as a different one.
bool sameGroup(const GroupPtr &group, const GroupPtr &other)
{
    return group && other && group->isEqual(other.get());
}

QString freshUID(const QSet<QString> &taken)
{
    QString uid;
    do {
        uid = DXUUID::createUUIDString();
    } while (taken.contains(uid));
    return uid;
}

// A group joining the library must not share a UID with another group, nor its snippets with other snippets: the
// package names files by UID, and the next load would keep only one of each. The group being replaced leaves, so
// what it holds does not count.
void giveFreshUIDsOnCollision(const GroupList &groups, const GroupPtr &group, const GroupPtr &replaced)
{
    // Group and snippet UIDs are kept apart: a group whose UID equals some snippet's UID is no
    // collision.
    QSet<QString> groupUIDs;
    QSet<QString> snippetUIDs;
    for (const GroupPtr &other : groups) {
        if (sameGroup(other, replaced))
            continue;
        groupUIDs.insert(other->uuidString());
        for (const auto &snippet : other->snippets())
            snippetUIDs.insert(snippet->uuidString());
    }
    // Only the joining group changes, never one already in the library. An empty UID counts as a
    // collision too.
    if (group->uuidString().isEmpty() || groupUIDs.contains(group->uuidString())) {
        const QString uid = freshUID(groupUIDs);
        platform::SystemLog::write(QStringLiteral("Group UID %1 already in use, added group \"%2\" gets UID %3")
                                       .arg(group->uuidString(), group->name(), uid));
        group->setValueForKey(uid, kUuidString);
    }
    bool renamed = false;
    // Each UID enters the set once its snippet is settled, so repeats inside the joining group are
    // found as well. With snippets A, A and a library holding only B, the first A stays and the
    // second gets a fresh UID.
    for (const auto &snippet : group->snippets()) {
        if (snippet->uuidString().isEmpty() || snippetUIDs.contains(snippet->uuidString())) {
            // The group's indexes go by abbreviation, so the UID can change after the snippet joined it.
            snippet->setValueForKey(freshUID(snippetUIDs), kUuidString);
            renamed = true;
        }
        snippetUIDs.insert(snippet->uuidString());
    }
    // The group's own UID list must name the snippets as they are now called, so it is rebuilt in
    // the order of the snippets. A group that has no such list does not get one here.
    if (renamed && group->snippetUUIDs()) {
        QStringList uids;
        for (const auto &snippet : group->snippets())
            uids.append(snippet->uuidString());
        group->setValueForKey(uids, kSnippetUUIDs);
    }
}

// Subscriptions remember where they came from and when.
void markSubscription(const GroupPtr &group, const QString &source)
{
    // Read-only, because the content belongs to the source. An empty source leaves the one the
    // group already has.
    group->setWritable(false);
    if (!source.isEmpty())
        group->setSource(source);
    group->setValueForKey(platform::Clock::now(), kLastUpdate);
}

// Lets the new group go on as the replaced one: same UID, same update interval. It runs after
// insertAddedGroup, whose collision check may have given the group another UID, and this
// overwrites it.
void takeIdentityOf(const GroupPtr &group, const GroupPtr &replaced)
{
    group->setValueForKey(replaced->uuidString(), kUuidString);
    group->setValueForKey(qint64(replaced->updateFrequency()), kUpdateFrequency);
}

// Puts the new group in the replaced group's place, or at the end when that is not in the list.
void insertAddedGroup(VLQSSnippetsController &store, const GroupPtr &group, const GroupPtr &replace)
{
    // The edits go to a local list, and the library takes them over only with setSnippetGroups at
    // the end. Replacing B in A, B, C gives A, new, C; replacing a group that is not listed gives
    // A, B, C, new.
    GroupList groups = store.snippetGroups();
    giveFreshUIDsOnCollision(groups, group, replace);
    const auto at = replace ? std::find_if(groups.begin(), groups.end(),
                        [&replace](const GroupPtr &other) { return sameGroup(other, replace); })
                            : groups.end();
    if (at == groups.end())
        groups.append(group);
    else
        *at = group;
    // The abbreviation index and the all-snippets cache follow the new list.
    store.setSnippetGroups(groups);
}

} // namespace

// Returns null when the file yields no group. An exception thrown after parsing is logged and the
// parsed group is still returned, so a result that is not null tells only that the file could be
// read.
VLQSSnippetsLoading::GroupPtr VLQSSnippetsLoader::addGroupFromDownload(
    const QUrl &source, const QString &path, const GroupPtr &replace)
{
    if (!m_store.isWithinTransaction())
        QS_ASSERTION_FAILURE(QStringLiteral("Must be within transaction to addGroupFromDownload:"));
    GroupPtr group;
    try {
        // The last argument is the one addGroupFromFile fills with localCopy; false here, as a
        // download is a subscription.
        group = m_store.appendSnippetsFromFile(path, m_store.defaultAbbreviationMode(), false);
        if (group) {
            // This only logs; takeIdentityOf below sets the UID.
            if (replace && group->uuidString() != replace->uuidString()) {
                platform::SystemLog::write(
                    QStringLiteral("Forcing imported group \"%1\" UID to match group it replaces, UID: %2")
                        .arg(group->name(), replace->uuidString()));
            }
            // The order matters when the file carries the UID of a third group: insertion first
            // gives the group a fresh UID, then takeIdentityOf replaces that with the UID of the
            // group it stands in for.
            insertAddedGroup(m_store, group, replace);
            markSubscription(group, source.toString(QUrl::FullyEncoded));
            if (replace)
                takeIdentityOf(group, replace);
        }
    } catch (...) {
        logCaught(QStringLiteral("addGroupFromDownload encountered exception: %1, %2 %3"), std::current_exception());
    }
    if (!group) {
        platform::SystemLog::write(QStringLiteral("Failed to parse group downloaded from: %1 as: %2")
                                       .arg(source.toString(QUrl::FullyEncoded), QFileInfo(path).fileName()));
    }
    return group;
}

// With localCopy false the group becomes a subscription whose source is the file's own URL; with
// true it gets neither source nor update time here. A failed parse gives null.
VLQSSnippetsLoading::GroupPtr VLQSSnippetsLoader::addGroupFromFile(
    const QString &path, bool localCopy, const GroupPtr &replace, const QString &name)
{
    if (!m_store.isWithinTransaction())
        QS_ASSERTION_FAILURE(QStringLiteral("Must be within transaction to addGroupFromFile:"));
    GroupPtr group;
    try {
        group = m_store.appendSnippetsFromFile(path, m_store.defaultAbbreviationMode(), localCopy);
        if (group) {
            insertAddedGroup(m_store, group, replace);
            if (replace)
                takeIdentityOf(group, replace);
            if (!localCopy)
                markSubscription(group, QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
            // Null means that the caller has no name to impose. An empty string that is not null
            // does replace the name read from the file.
            if (!name.isNull())
                group->setName(name);
        }
    } catch (...) {
        logCaught(QStringLiteral("addGroupFromFile encountered exception: %1, %2 %3"), std::current_exception());
    }
    return group;
}

// Always adds and never replaces, so every group in the library counts in the collision check.
// Source and update time are recorded for local copies too, unlike in addGroupFromFile.
VLQSSnippetsLoading::GroupPtr VLQSSnippetsLoader::addGroupFromDownloadData(
    const QByteArray &data, const QUrl &url, const QString &name, bool localCopy)
{
    if (!m_store.isWithinTransaction())
        QS_ASSERTION_FAILURE(QStringLiteral("Must be within transaction to addGroupFromDownload:"));
    GroupPtr group;
    try {
        group = m_store.appendSnippetsFromDictionaryData(data, m_store.defaultAbbreviationMode(), localCopy, name);
        if (group) {
            insertAddedGroup(m_store, group, nullptr);
            // The dictionary reader has already made a subscription read-only.
            const QString source = url.toString(QUrl::FullyEncoded);
            if (!source.isEmpty())
                group->setSource(source);
            group->setValueForKey(platform::Clock::now(), kLastUpdate);
        }
    } catch (...) {
        logCaught(
            QStringLiteral("addGroupFromDownloadData encountered exception: %1, %2 %3"), std::current_exception());
    }
    if (!group) {
        platform::SystemLog::write(QStringLiteral("Failed to parse group downloaded from: %1 as: %2")
                                       .arg(url.toString(QUrl::FullyEncoded), name));
    }
    return group;
}

// Returns the UID under which the group joined the library, or an empty string when an exception
// stopped the work.
QString VLQSSnippetsLoader::addGroupFromPlist(const QVariantMap &plist)
{
    if (!m_store.isWithinTransaction())
        QS_ASSERTION_FAILURE(QStringLiteral("Must be within transaction to addGroupFromPlist:"));
    try {
        const GroupPtr group = VLQSSnippetGroup::fromPlist(plist);
        group->setWritable(true);
        // The records are indexed first and then fetched in the order of the UID list, so that
        // list and not the order of the records decides how the snippets are arranged. Of two
        // records with the same UID, the later one is kept.
        QHash<QString, SnippetPtr> byUID;
        for (const QVariant &record : plist.value(QStringLiteral("snippetPlists")).toList()) {
            if (const SnippetPtr snippet = VLQSSettingsReader::buildSnippetFromPlist(record.toMap(), nullptr))
                byUID.insert(snippet->uuidString(), snippet);
        }
        // Records the list does not name are dropped.
        for (const QString &uid : plist.value(kSnippetUUIDs).toStringList()) {
            // take: a UID listed twice must not put one snippet in the group twice.
            const SnippetPtr snippet = byUID.take(uid);
            // Null for a UID without a usable record, and for the second mention of a UID already
            // taken.
            if (!snippet)
                continue;
            snippet->setGroup(group);
            group->addSnippet(snippet);
        }
        // Fetch answers, downloads and nearby devices hand these lists in.
        VLQSOutsideData::cleanGroupAndSnippets(group);
        // Comes after the cleaning, so the library only receives the group in its cleaned form.
        insertAddedGroup(m_store, group, nullptr);
        // Read after the insertion, which may have changed the UID; the one in the property list
        // could belong to another group.
        return group->uuidString();
    } catch (...) {
        logCaught(QStringLiteral("addGroupFromPlist encountered exception: %1, %2 %3"), std::current_exception());
    }
    return {};
}
