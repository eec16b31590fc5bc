/*
 * Turns the files of a settings package, handed over as a map from name to bytes or file wrapper,
 * into snippet groups, settings and statistics. An index is chosen first, the group files are
 * matched to its listing, the files are parsed side by side, and the groups are then taken up one
 * by one in list order. The UID map filled during that last step lets the statistics find their
 * snippets. Damage to one file is kept local where possible: another index or an older group file
 * stands in, or the group's listing carries the error.
 */
#include "Common/Storage/VLQSSettingsReader.h"

#include "Common/Library/DXUUID.h"
#include "Common/Library/VLQSDictionaryExtensions.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSOutsideData.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Common/Storage/VLQSV4SettingsReader.h"
#include "Platform/Foundation/Concurrency/ConcurrentPerform.h"
#include "Platform/Foundation/Files/FileWrapper.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/Serialization/PropertyListValue.h"
#include "Platform/Foundation/Serialization/ReadBudget.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Text/TextValue.h"
#include "Platform/Foundation/Time/Clock.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <vector>

namespace {

const QString kUIDKey = QStringLiteral("uuidString");
const QString kNameKey = QStringLiteral("name");

// The exact type is checked first, so a value of another type is not put through a conversion. A
// null wrapper and one that is not a regular file, such as a folder, both give nullptr.
std::shared_ptr<platform::FileWrapper> regularFileIn(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<std::shared_ptr<platform::FileWrapper>>())
        return nullptr;
    auto wrapper = value.value<std::shared_ptr<platform::FileWrapper>>();
    return wrapper && wrapper->isRegularFile() ? wrapper : nullptr;
}

// Raw bytes count as a file even when they are empty; whether they can be used is found out later,
// when they are parsed.
bool isFile(const QVariant &value)
{
    return value.typeId() == QMetaType::QByteArray || regularFileIn(value);
}

void logException(const char *format, const std::exception &exception)
{
    // All three texts go into one arg() call, which replaces the markers in a single pass. Chained
    // calls would also replace a "%2" that happens to stand inside the exception's own text.
    platform::SystemLog::write(QString::fromLatin1(format).arg(
        QStringLiteral("std::exception"), QString::fromUtf8(exception.what()), QStringLiteral("(null)")));
}

// Ends in "%<kind>" as a marker, not as an escaped percent sign followed by the character.
bool endsWithMarker(const QString &text, QChar kind)
{
    const QString marker = QStringLiteral("%") + kind;
    if (!text.endsWith(marker))
        return false;
    // With kind '-', "Hi%-" is a marker, "50%%-" is an escaped percent sign followed by a dash,
    // and "50%%%-" is an escaped percent sign followed by a marker.
    return !text.endsWith(QStringLiteral("%%") + kind) || text.endsWith(QStringLiteral("%%%") + kind);
}

quint32 unsigned32(const QVariant &value)
{
    return platform::TextValue::saturated<quint32>(value.toLongLong());
}

} // namespace

// Drops the IDs that are not in `present`, the UIDs of the groups taken up by this read. The order
// of the remaining IDs is kept.
void VLQSSettingsReader::pruneNonExpandingGroups(QVariantMap &settings, const QSet<QString> &present)
{
    const auto it = settings.constFind(kVLQSNonExpandingGroupsKey);
    if (it == settings.constEnd())
        return;
    QVariantList kept;
    bool removed = false;
    for (const QVariant &uid : it->toList()) {
        if (present.contains(uid.toString())) {
            kept.append(uid);
        } else {
            VLQSLog(QStringLiteral("Removing iOS exclusion group ID which no longer seems to exist: %1")
                        .arg(uid.toString()));
            removed = true;
        }
    }
    // The stored value is replaced only when an ID was dropped. A value that is not a list yields
    // no IDs in the loop and so stays as it was.
    if (removed)
        settings.insert(kVLQSNonExpandingGroupsKey, kept);
}

void VLQSSettingsReader::noteReadException(const std::exception &exception, platform::Error &error)
{
    logException("Encountered exception parsing pre-v5 settings file: %1, %2 %3", exception);
    // The first error wins: an exception that follows a recorded error is logged but does not
    // replace it.
    if (error.isNull())
        error = snippetsError(VLQSSCErrorReadException, {.desc = QString::fromUtf8(exception.what())});
}

// Gives the caller either an error or results, not both: on an error the groups, settings and
// statistics gathered so far are withheld.
void VLQSSettingsReader::complete(const Completion &then, const platform::Error &error, const GroupList &groups,
    const std::optional<QVariantMap> &settings, const std::optional<QVariantMap> &statistics)
{
    if (!error.isNull())
        then(std::nullopt, std::nullopt, std::nullopt, error);
    else
        then(groups, settings, statistics, platform::Error());
}

// Sets a mode shared by all snippets, not a property of this read. `reader` only labels the log
// line.
void VLQSSettingsReader::applyIgnoreCaseSetting(const QVariantMap &settings, int reader)
{
    const QVariant value = settings.value(kVLQSIgnoreCaseKey);
    // A missing value means that case is ignored; only a stored value that reads as false turns
    // this off.
    const bool ignoreCase = !value.isValid() || VLQSDictionaryExtensions::boolValue(value);
    VLQSLog(QStringLiteral("%1 ignoreCaseValue: %2")
                .arg(reader)
                .arg(value.isValid() ? value.toString() : QStringLiteral("(null)")));
    VLQSLog(QStringLiteral("set: %1").arg(ignoreCase ? 1 : 0));
    VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(ignoreCase);
}

// Reads the whole package and reports through `then`. The steps depend on each other: the listing
// must be settled before files are parsed, and the groups must be taken up before the statistics,
// which look snippets up by their final UIDs.
void VLQSSettingsReader::processFileWrappers(const QVariantMap &wrappers, const Completion &then)
{
    // A map of one or two entries that has a "v4File" goes to the older format's reader, which
    // receives the completion too; the return keeps this function from completing a second time.
    if ((wrappers.size() == 1 || wrappers.size() == 2) && wrappers.contains(QStringLiteral("v4File"))) {
        VLQSV4SettingsReader().processFileWrappers(wrappers, then);
        return;
    }

    platform::Error error;
    GroupList groups;
    std::optional<QVariantMap> settings;
    std::optional<QVariantMap> statistics;
    try {
        // A damaged index must not cost the groups: another device's index, or a list built from the group files
        // (the un-listed ones are added below), stands in for it.
        platform::Error indexError;
        settings = usableIndex(wrappers, &indexError);
        bool listFromGroupFiles = false;
        if (!settings) {
            // The search ends at the first group file. The isFile test keeps a folder with a
            // matching name from counting as one.
            for (auto it = wrappers.cbegin(); it != wrappers.cend() && !listFromGroupFiles; ++it)
                listFromGroupFiles = it.key().startsWith(kVLQSGroupName) && isFile(it.value());
            if (listFromGroupFiles) {
                platform::SystemLog::write(QStringLiteral("No usable index (%1): listing the groups from their files")
                                               .arg(indexError.description()));
                settings = QVariantMap {{kVLQSGroupsKey, QVariantList()}};
            } else {
                error = indexError;
                // The clean-up below dereferences the settings even after a failure, so they must
                // hold at least an empty map.
                settings = QVariantMap();
            }
        }
        VLQSOutsideData::cleanSettings(*settings);
        // Skipped after an error, so that a failed read leaves the global mode as it was.
        if (error.isNull())
            applyIgnoreCaseSetting(*settings, 5);

        QStringList keys;
        // From here on keys[i] is the file of the group listed at position i. The loops below rely
        // on this pairing, so neither list may be reordered or shortened alone.
        if (error.isNull())
            keys = analyzeGroupWrappersIn(wrappers, *settings, &error);

        if (error.isNull()) {
            QSet<QString> groupUIDs;
            QVariantList repaired;
            SnippetUIDMap snippets;
            QVariantList listing = settings->value(kVLQSGroupsKey).toList();
            // Group files are independent: parse them and build their records side by side, then take them up
            // in list order, which decides the duplicate UIDs.
            std::vector<GroupBuild> builds(size_t(keys.size()));
            // Each call writes only to its own slot of `builds`, which was sized beforehand, so no
            // lock is needed. Anything shared, such as the UID map and the group list, has to wait
            // for the serial loop.
            platform::concurrentPerform(keys.size(), [&](qsizetype i) {
                const QByteArray data = fileContents(wrappers.value(keys.at(i)));
                if (!data.isNull())
                    builds[size_t(i)] = buildGroupRecords(data);
                else
                    builds[size_t(i)].missing = true;
            });
            // Adds one readable group to the results. `cleanFrom` is the number taken from the
            // name of the file that holds the group's present state, or 0 if it must be saved
            // again.
            const auto takeUp
                = [&](const GroupPtr &group, QVariantMap &entry, const QVariantList &repairedDicts, qint64 cleanFrom) {
                      adoptSnippetUIDs(*group, snippets);
                      repaired.append(repairedDicts);
                      groups.append(group);
                      groupUIDs.insert(group->UIDString());
                      // The group file has the last word on the name. The type test also catches
                      // an entry with no name at all, as made for an un-listed file, which would
                      // otherwise compare equal to a group whose name is empty.
                      if (entry.value(kNameKey).toString() != group->name()
                          || entry.value(kNameKey).typeId() != QMetaType::QString)
                          entry.insert(kNameKey, group->name());
                      group->setCleanFromTrans(cleanFrom);
                  };
            qsizetype snippetCount = 0;
            for (const GroupBuild &build : builds)
                snippetCount += build.group ? build.group->snippets().size() : 0;
            // Room for every snippet is made at once, so the map need not grow and rehash while
            // the groups are taken up.
            snippets.reserve(snippetCount);
            for (qsizetype i = 0; i < keys.size(); ++i) {
                const QString &key = keys.at(i);
                QVariantMap entry = listing.value(i).toMap();
                GroupBuild &build = builds[size_t(i)];
                // A slot marked missing had no bytes to parse. Otherwise the file was parsed, and
                // a null group means that it could not be used; only then are older files of the
                // same group searched.
                if (!build.missing) {
                    const GroupPtr &group = build.group;
                    if (group && group->UIDString() != entry.value(kUIDKey).toString()) {
                        // One bad file must not fail the whole read (a failed load resets the settings): leave the
                        // group out and keep its listing, so its file is never taken for a deleted group's.
                        platform::SystemLog::write(
                            QStringLiteral("Unexpected group UID %1 in %2").arg(group->UIDString(), key));
                        entry.insert(QStringLiteral("error"),
                            QVariant::fromValue(snippetsError(VLQSSCErrorReadException,
                                {.desc = QStringLiteral("Unexpected group UID"), .path = key})));
                    } else if (group) {
                        takeUp(group, entry, build.repairedSnippetDicts,
                            VLQSSettingsPackageFormat::transnoFromGroupFileName(key));
                    } else if (GroupPtr older = olderReadableGroup(
                                   wrappers, key, entry.value(kUIDKey).toString(), &build.repairedSnippetDicts)) {
                        // The newer file is recorded as damaged here because the group goes on
                        // without it.
                        noteDamaged(wrappers.value(key), key, build.error);
                        // Dirty: written again from the older file at the next save.
                        takeUp(older, entry, build.repairedSnippetDicts, 0);
                    } else {
                        platform::SystemLog::write(
                            QStringLiteral("Error reading group %1 : %2")
                                .arg(entry.value(kUIDKey).toString(), build.error.description()));
                        if (!build.error.isNull())
                            entry.insert(QStringLiteral("error"), QVariant::fromValue(build.error));
                    }
                } else {
                    platform::SystemLog::write(
                        QStringLiteral("No group wrapper or data for group UID %1 : %2").arg(key, error.description()));
                    entry.insert(QStringLiteral("error"),
                        QVariant::fromValue(snippetsError(
                            VLQSSCErrorReadFailed, {.desc = QStringLiteral("No data for group."), .path = key})));
                }
                // `entry` is a copy, so its new name or error takes effect only when it is put
                // back into the listing.
                listing[i] = entry;
            }
            settings->insert(kVLQSGroupsKey, listing);

            // With no group read, the set of UIDs is empty and pruning would wipe the whole
            // exclusion list.
            if (!groups.isEmpty())
                pruneNonExpandingGroups(*settings, groupUIDs);
            // Without an index and without one readable group nothing of the library was read.
            if (listFromGroupFiles && groups.isEmpty())
                error = indexError;
            else
                statistics = statisticsFromWrappers(wrappers, snippets, &error);
        }
    } catch (const std::exception &exception) {
        noteReadException(exception, error);
    }

    // The older-format branch apart, both success and failure end here, so the completion is
    // called once and outside the try block.
    complete(then, error, groups, settings, statistics);
}

// Tries the main index and then the other indexes in their given order, returning the first that
// parses and has a group list. `error` describes what was wrong with the main index and may be set
// even when another index is returned, so callers must test the result, not the error.
std::optional<QVariantMap> VLQSSettingsReader::usableIndex(const QVariantMap &wrappers, platform::Error *error)
{
    const auto settingsIn = [](const QVariant &file, platform::Error *failure) -> std::optional<QVariantMap> {
        platform::Error parseError;
        std::optional<QVariantMap> settings = VLQSDeeplyMutableDictionaryWithData(fileContents(file), &parseError);
        // A parser error is reported as a failed read; having neither a dictionary nor a parser
        // error is reported as having no groups.
        if (!settings) {
            *failure = parseError.isNull()
                ? snippetsError(
                    VLQSSCErrorNoSnippetsOrGroups, {.desc = QStringLiteral("No groups found reading settings.")})
                : snippetsError(VLQSSCErrorReadFailed, {.desc = QStringLiteral("No dictionary from data.")});
            return std::nullopt;
        }
        // An empty list is what a library without groups writes: only a missing one is an error.
        if (settings->value(kVLQSGroupsKey).typeId() != QMetaType::QVariantList) {
            *failure = snippetsError(
                VLQSSCErrorNoSnippetsOrGroups, {.desc = QStringLiteral("No groups found reading settings.")});
            return std::nullopt;
        }
        return settings;
    };
    const QVariant newest = wrappers.value(kVLQSIndexName);
    if (!newest.isValid()) {
        *error = snippetsError(VLQSSCErrorUnknownFormat, {.desc = QStringLiteral("No index file.")});
        // There is no file to record as damaged here, but the settings will still not come from
        // the main index, which the flag notes.
        m_indexReplaced = true;
    } else if (std::optional<QVariantMap> settings = settingsIn(newest, error)) {
        return settings;
    } else {
        noteDamaged(newest, kVLQSIndexName, *error);
        m_indexReplaced = true;
    }
    for (const QVariant &other : wrappers.value(kVLQSOtherIndexesKey).toList()) {
        platform::Error otherError;
        if (std::optional<QVariantMap> settings = settingsIn(other, &otherError))
            return settings;
        // Unusable indexes are recorded only up to the first usable one; those after it are not
        // looked at.
        noteDamaged(other, kVLQSIndexName, otherError);
    }
    return std::nullopt;
}

VLQSSettingsReader::GroupPtr VLQSSettingsReader::olderReadableGroup(
    const QVariantMap &wrappers, const QString &failedKey, const QString &uid, QVariantList *repairedSnippetDicts)
{
    QList<std::pair<qint64, QString>> older;
    for (auto it = wrappers.cbegin(); it != wrappers.cend(); ++it) {
        if (it.key() != failedKey && it.key().startsWith(kVLQSGroupName) && isFile(it.value())
            && VLQSSettingsPackageFormat::uidFromGroupFileName(it.key()) == uid)
            older.append({VLQSSettingsPackageFormat::transnoFromGroupFileName(it.key()), it.key()});
    }
    // Highest number first: if the file numbered 9 failed and 7 and 4 are left, 7 is tried before
    // 4, so as little as possible is lost.
    std::sort(older.begin(), older.end(), std::greater<>());
    for (const auto &[number, key] : std::as_const(older)) {
        const QByteArray data = fileContents(wrappers.value(key));
        if (data.isNull())
            continue;
        GroupBuild build = buildGroupRecords(data);
        // The name alone is not enough: the UID inside the file must match too, or another group's
        // content would be taken up under this listing.
        if (build.group && build.group->UIDString() == uid) {
            platform::SystemLog::write(QStringLiteral("Group %1 read from its older file %2").arg(uid, key));
            *repairedSnippetDicts = build.repairedSnippetDicts;
            return build.group;
        }
    }
    return nullptr;
}

// Keeps the name, the bytes and the error of an unusable file in the reader's list. The bytes are
// empty if the file could not be read at all.
void VLQSSettingsReader::noteDamaged(const QVariant &file, const QString &fallbackName, const platform::Error &error)
{
    QString name = fallbackName;
    // A wrapper knows its own name, with the preferred one used when it has no filename yet. Raw
    // bytes have only their map key, which gets the extension here unless it is the index name.
    if (const auto wrapper = regularFileIn(file))
        name = wrapper->filename().isEmpty() ? wrapper->preferredFilename() : wrapper->filename();
    else if (name != kVLQSIndexName)
        name += QStringLiteral(".xml");
    m_damagedFiles.append({name, fileContents(file), error});
}

// Settles which file stands for each group and brings the listing into line with that choice. On
// return the i-th file name belongs to the i-th listing in the settings. The lost-group list is
// brought up to date on the way.
QStringList VLQSSettingsReader::analyzeGroupWrappersIn(
    const QVariantMap &wrappers, QVariantMap &settings, platform::Error *error)
{
    QVariantList listing = settings.value(kVLQSGroupsKey).toList();

    // 1. Bad listings: no UID, or a UID listed before.
    QSet<QString> listed;
    // The index moves on only when an entry is kept, because a removal shifts the next entry into
    // the same position.
    for (qsizetype i = 0; i < listing.size();) {
        const QVariantMap entry = listing.at(i).toMap();
        const QVariant uid = entry.value(kUIDKey);
        if (uid.typeId() != QMetaType::QString || listed.contains(uid.toString())) {
            platform::SystemLog::write(
                QStringLiteral("Removing bad group listing: %1").arg(VLQSBoundedDescription(entry)));
            listing.removeAt(i);
            continue;
        }
        listed.insert(uid.toString());
        ++i;
    }

    // 2. Sort the group files.
    QHash<QString, QString> fileOf;
    QStringList duplicates;
    QStringList unlisted;
    QSet<QString> unlistedUIDs;
    QStringList unlistedDuplicates;
    for (auto it = wrappers.cbegin(); it != wrappers.cend(); ++it) {
        if (!isFile(it.value()) || !it.key().startsWith(kVLQSGroupName))
            continue;
        const QString uid = VLQSSettingsPackageFormat::uidFromGroupFileName(it.key());
        if (uid.isEmpty())
            continue;
        // The first file met for a listed UID is only a provisional choice. The map runs in text
        // order, where "10" comes before "9", so step 5 still has to compare the numbers.
        if (listed.contains(uid)) {
            if (!fileOf.contains(uid)) {
                fileOf.insert(uid, it.key());
            } else {
                duplicates.append(it.key());
                // "XXX…" log texts are kept word for word on purpose; they mark no unfinished work.
                VLQSLog(QStringLiteral("XXXBB duplicated group UID: %1").arg(uid));
            }
        } else if (unlistedUIDs.contains(uid)) {
            unlistedDuplicates.append(it.key());
        } else {
            unlistedUIDs.insert(uid);
            unlisted.append(it.key());
        }
    }

    // 3, 4. Listed files in list order, then the un-listed ones.
    QStringList result;
    for (const QVariant &entry : std::as_const(listing)) {
        const QString uid = entry.toMap().value(kUIDKey).toString();
        // A listed group without a file is left out here, which puts the two lists out of step
        // until step 6 removes its listing as well.
        if (fileOf.contains(uid))
            result.append(fileOf.value(uid));
    }
    if (!unlisted.isEmpty()) {
        VLQSLog(QStringLiteral("XXXBB Adding un-listed group files: %1").arg(unlisted.join(QStringLiteral(", "))));
        result.append(unlisted);
        // An un-listed duplicate exists only if a first un-listed file was met, so appending
        // inside this block misses none.
        duplicates.append(unlistedDuplicates);
    }

    // 5. Of several files of one group the latest wins, whatever order the files were met in.
    QStringList handled;
    for (const QString &duplicate : std::as_const(duplicates)) {
        const QString uid = VLQSSettingsPackageFormat::uidFromGroupFileName(duplicate);
        if (handled.contains(uid))
            continue;
        // One pass gathers all the duplicates of a UID, so later duplicates of the same UID have
        // nothing left to settle.
        handled.append(uid);
        QStringList candidates;
        for (const QString &key : std::as_const(duplicates)) {
            if (VLQSSettingsPackageFormat::uidFromGroupFileName(key) == uid)
                candidates.append(key);
        }
        qsizetype position = -1;
        for (qsizetype i = 0; i < result.size(); ++i) {
            if (VLQSSettingsPackageFormat::uidFromGroupFileName(result.at(i)) != uid)
                continue;
            if (position >= 0)
                QS_ASSERTION_FAILURE(
                    QStringLiteral("Did not expect multiple groups with same UID in result group list (%1)").arg(uid));
            else
                position = i;
        }
        if (position < 0) {
            QS_ASSERTION_FAILURE(QStringLiteral("Duplicate UID now no longer in result group list? (%1)").arg(uid));
            continue;
        }
        // The file chosen so far competes as well; without it a duplicate with a lower number
        // could replace it.
        candidates.append(result.at(position));
        QString winner;
        // Starting from 0 with a strict comparison, a file without a positive number cannot win.
        // For 12, 9 and 15, first 12 and then 15 is taken. If all are 0 there is no winner and the
        // present choice stays.
        qint64 best = 0;
        for (const QString &candidate : std::as_const(candidates)) {
            const qint64 number = VLQSSettingsPackageFormat::transnoFromGroupFileName(candidate);
            if (number > best) {
                best = number;
                winner = candidate;
            }
        }
        // The winner takes over the same position, so the order of the groups does not change.
        if (!winner.isNull() && winner != result.at(position))
            result[position] = winner;
    }

    // 6. Listed groups without a file become lost groups; found ones leave the lost list.
    QSet<QString> found;
    for (const QString &key : std::as_const(result))
        found.insert(VLQSSettingsPackageFormat::uidFromGroupFileName(key));
    // An empty optional means that there is no lost list. It is reset when its last entry goes, so
    // that the key is then removed from the settings instead of holding an empty list.
    std::optional<QVariantList> lost;
    if (settings.contains(kVLQSLostGroupsKey))
        lost = settings.value(kVLQSLostGroupsKey).toList();
    const qint64 now = VLQSSettingsPackageFormat::secondsSinceReferenceDate(platform::Clock::now());
    // Captures the list by reference and so sees the changes made in the loop below. Gives -1 both
    // for an unknown UID and when there is no list.
    const auto lostIndexOf = [&lost](const QString &uid) -> qsizetype {
        for (qsizetype i = lost ? lost->size() - 1 : -1; i >= 0; --i) {
            if (lost->at(i).toMap().value(kUIDKey).toString() == uid)
                return i;
        }
        return -1;
    };
    for (qsizetype i = 0; i < listing.size();) {
        QVariantMap entry = listing.at(i).toMap();
        const QString uid = entry.value(kUIDKey).toString();
        if (found.contains(uid)) {
            // The group has a file again, so it must leave the lost list, or it would be both
            // listed and lost.
            if (const qsizetype at = lostIndexOf(uid); at >= 0) {
                lost->removeAt(at);
                if (lost->isEmpty())
                    lost.reset();
                VLQSLog(QStringLiteral("XXXBB found previously lost group %1").arg(uid));
            }
            ++i;
            continue;
        }
        listing.removeAt(i);
        entry.insert(kVLQSLostSecsKey, now);
        // A group already in the lost list keeps its old entry and time, so the expiry counts from
        // the first loss and does not start again at every read.
        if (lostIndexOf(uid) < 0) {
            if (!lost)
                lost = QVariantList();
            lost->append(entry);
        }
    }

    // 7. Entries older than 45 days go; an entry without a time never does.
    if (lost && !lost->isEmpty()) {
        VLQSLog(QStringLiteral("XXXBB lost some groups: %1").arg(VLQSBoundedDescription(*lost)));
        // Running from the end, a removal shifts only entries that were already checked.
        for (qsizetype i = lost->size() - 1; i >= 0; --i) {
            const qint64 secs = lost->at(i).toMap().value(kVLQSLostSecsKey).toLongLong();
            // An entry whose age equals the limit exactly is kept, as is one that was added just
            // above, whose age is 0.
            if (secs != 0 && now - secs > kLostGroupExpirySeconds) {
                lost->removeAt(i);
                if (lost->isEmpty()) {
                    lost.reset();
                    break;
                }
            }
        }
    }
    if (lost)
        settings.insert(kVLQSLostGroupsKey, *lost);
    else
        settings.remove(kVLQSLostGroupsKey);

    // 8. Listings for the un-listed files; their names come from the files.
    for (qsizetype i = listing.size(); i < result.size(); ++i)
        listing.append(QVariantMap {{kUIDKey, VLQSSettingsPackageFormat::uidFromGroupFileName(result.at(i))}});
    settings.insert(kVLQSGroupsKey, listing);

    platform::Error::set(error, platform::Error());
    return result;
}

// State shared by the snippets of one group file: what the file may still cost, and the formatted
// texts decoded so far. Each group build makes its own, so parallel builds do not meet here.
struct VLQSSettingsReader::SnippetBuildContext
{

    // Nodes per snippet record, and formatted data each time it is decoded; a record the file shares by reference
    // costs its nodes at every reference.
    platform::ReadBudget budget;
    // By content: stored texts read back as fresh buffers for every record.
    QHash<QByteArray, std::shared_ptr<const platform::AttributedString>> decoded;

    // Spends for the snippet, and gives it the decode of formatted data that an earlier record shared.
    bool prepare(const QVariantMap &plist, VLQSSnippet &snippet)
    {
        // The charge is one node for the record plus one for each key, so a record with 6 keys
        // costs 7. A false result means that the budget has run out, not that the snippet is bad.
        if (!budget.spendNodes(1 + plist.size()))
            return false;
        if (!VLQSSnippet::OSAllowsFormatting() || !snippet.isFormattedSnippet())
            return true;
        const std::optional<QByteArray> data = snippet.formattedSnippetReplacementData();
        if (!data || data->isEmpty())
            return true;
        const auto it = decoded.constFind(*data);
        // Equal data is decoded and charged once; later snippets with the same bytes take over the
        // finished text.
        if (it != decoded.constEnd()) {
            snippet.adoptDecodedFormattedString(*it);
            return true;
        }
        // The bytes must be paid for before the next step decodes them, so that data too large for
        // the budget is refused without being decoded.
        if (!budget.spendBytes(data->size()))
            return false;
        decoded.insert(*data, snippet.formattedSnippetReplacement());
        return true;
    }
};

// Builds one group from its file without reference to the other files, which is what lets calls
// run side by side. Snippet UIDs that clash with those of other groups are left for
// adoptSnippetUIDs.
VLQSSettingsReader::GroupBuild VLQSSettingsReader::buildGroupRecords(const QByteArray &data)
{
    GroupBuild build;
    // Each group file gets a budget of its own.
    SnippetBuildContext context;
    try {
        const QVariant value = platform::PropertyList::read(data, &build.error);
        if (!value.isValid())
            return build;
        const QVariantMap plist = value.toMap();
        const GroupPtr group = VLQSSnippetGroup::fromPlist(plist);
        VLQSOutsideData::cleanGroup(*group);
        for (const QVariant &item : plist.value(QStringLiteral("snippetPlists")).toList()) {
            const QVariantMap snippetPlist = item.toMap();
            bool repaired = false;
            const SnippetPtr snippet = buildSnippet(snippetPlist, &repaired, &context);
            // This test must come before the one for null: a snippet refused by the budget is null
            // too and would otherwise just be skipped, leaving a group with part of its snippets.
            if (context.budget.isExhausted()) {
                platform::SystemLog::write(QStringLiteral("Refusing group %1: %2")
                                               .arg(group->UIDString(), context.budget.error().description()));
                // The reset also drops the repaired records collected so far; the budget's error
                // is then set on the fresh result.
                build = GroupBuild();
                build.error = context.budget.error();
                return build;
            }
            // A record that could not be built costs only itself; the rest of the group is still
            // read.
            if (!snippet)
                continue;
            snippet->setGroup(group);
            group->addSnippet(snippet);
            // The record is kept as it was read, not in its repaired form.
            if (repaired)
                build.repairedSnippetDicts.append(snippetPlist);
        }
        build.group = group;
    } catch (const std::exception &exception) {
        logException("Encountered exception building group from plist: %1, %2 %3", exception);
        // A group that was only partly filled when the exception came must not be returned.
        build = GroupBuild();
    }
    return build;
}

// Enters the group's snippets in the map of all snippets and gives a new UID to one whose UID is
// already taken. The first to arrive keeps its UID, so groups must be adopted one at a time and in
// list order.
void VLQSSettingsReader::adoptSnippetUIDs(const VLQSSnippetGroup &group, SnippetUIDMap &masterSnippetUIDs)
{
    for (const SnippetPtr &snippet : group.snippets()) {
        // Looking up an unknown UID creates an empty slot, so one search serves both the test and
        // the insertion. The reference must not be used after the insert below, which may move the
        // map's contents.
        SnippetPtr &slot = masterSnippetUIDs[snippet->UIDString()];
        if (!slot) {
            slot = snippet;
            continue;
        }
        platform::SystemLog::write(QStringLiteral("Duplicate snippet UID found: %1").arg(snippet->UIDString()));
        QString uid;
        do {
            uid = DXUUID::createUUIDString();
        } while (masterSnippetUIDs.contains(uid));
        // The group's indexes go by abbreviation, so the UID can change after the snippet joined it.
        snippet->setValueForKey(uid, QStringLiteral("uuidString"));
        masterSnippetUIDs.insert(uid, snippet);
    }
}

// Builds a single group outside a full read. Without a UID map, clashes with other groups are not
// resolved; without a list, the repaired records are not reported.
VLQSSettingsReader::GroupPtr VLQSSettingsReader::buildGroupFromData(const QByteArray &data, platform::Error *error,
    SnippetUIDMap *masterSnippetUIDs, QVariantList *repairedSnippetDicts)
{
    GroupBuild build = buildGroupRecords(data);
    platform::Error::set(error, build.error);
    if (build.group && masterSnippetUIDs)
        adoptSnippetUIDs(*build.group, *masterSnippetUIDs);
    if (build.group && repairedSnippetDicts)
        repairedSnippetDicts->append(build.repairedSnippetDicts);
    return build.group;
}

VLQSSettingsReader::SnippetPtr VLQSSettingsReader::buildSnippetFromPlist(const QVariantMap &plist, bool *repaired)
{
    // Without a context there is no budget to spend from, and no decoded text is shared between
    // calls.
    return buildSnippet(plist, repaired, nullptr);
}

// Builds a snippet, cleans it and makes its derived fields agree with its text: the plain text,
// the two delimiter flags and the cursor route. Returns nullptr after an exception or when the
// budget refuses the record.
VLQSSettingsReader::SnippetPtr VLQSSettingsReader::buildSnippet(
    const QVariantMap &plist, bool *repaired, SnippetBuildContext *context)
{
    try {
        const SnippetPtr snippet = VLQSSnippet::fromPlist(plist);
        if (context && !context->prepare(plist, *snippet))
            return nullptr;
        VLQSOutsideData::cleanSnippet(*snippet);
        // Both flags come from the cleaned text below, whatever the clean-up set on the way.
        snippet->setValueForKey(false, QStringLiteral("shouldAbandonDelimiter"));
        snippet->setValueForKey(false, QStringLiteral("shouldRetainDelimiter"));

        const std::optional<QString> text = snippet->plainSnippetReplacementSimplifying(0);
        std::optional<QString> plain = snippet->plainText();
        bool didRepair = false;

        if (!plain && text && !text->isEmpty()) {
            platform::SystemLog::write(QStringLiteral("Found snippet with richText but no plainText: %1 -> %2")
                                           .arg(snippet->abbreviation(), *text));
            const auto formatted = snippet->formattedSnippetReplacement();
            // If there is no formatted text either, the plain text is set to null, and the record
            // still counts as repaired.
            plain = formatted ? std::optional(formatted->string()) : std::nullopt;
            snippet->setValueForKey(plain ? QVariant(*plain) : QVariant(), QStringLiteral("plainText"));
            didRepair = true;
        }

        bool abandon = false;
        bool retain = false;
        // At most one flag is set, since a text has only one ending: "Hi%-" sets the abandon flag
        // and "Hi%+" the retain flag.
        if (plain && endsWithMarker(*plain, QLatin1Char('-'))) {
            snippet->setValueForKey(true, QStringLiteral("shouldAbandonDelimiter"));
            abandon = true;
        } else if (plain && endsWithMarker(*plain, QLatin1Char('+'))) {
            snippet->setValueForKey(true, QStringLiteral("shouldRetainDelimiter"));
            retain = true;
        }

        // Where the two versions differ, the formatted one wins. This is skipped after the repair
        // above, which already took the plain text from it.
        if (!didRepair && plain && text && VLQSSnippet::OSAllowsFormatting() && snippet->isFormattedSnippet()) {
            const auto formatted = snippet->formattedSnippetReplacement();
            if (formatted && formatted->string() != *plain) {
                platform::SystemLog::write(QStringLiteral("Repairing plain text of formatted snippet '%1' because of "
                                                          "mis-match between plain and formatted versions of the text")
                                               .arg(snippet->abbreviation()));
                VLQSLog(QStringLiteral("plain: %1").arg(*plain));
                VLQSLog(QStringLiteral("formatted: %1").arg(formatted->string()));
                plain = formatted->string();
                snippet->setValueForKey(*plain, QStringLiteral("plainText"));
                didRepair = true;
            }
        }

        // A text that contains "%|" keeps the cursor value it was read with. For other texts the
        // route is worked out anew, and a stored one is cleared if none is found.
        if (!text || !text->contains(QStringLiteral("%|"))) {
            const std::optional<QStringList> route
                = text ? VLQSSnippet::cursorRouteFromSnippetText(*text) : std::nullopt;
            snippet->setValueForKey(route ? QVariant(*route) : QVariant(), QStringLiteral("cursor"));
            if (route && !route->isEmpty()) {
                // The markers go back in text order, so the text reads back unchanged.
                const QString rebuilt = VLQSSnippet::textWithRouteMarkers(*text, *route, abandon, retain);
                if (rebuilt != plain)
                    snippet->setValueForKey(rebuilt, QStringLiteral("plainText"));
            }
        }

        // The flag is only ever raised here, so the caller must set it to false beforehand.
        if (didRepair && repaired)
            *repaired = true;
        return snippet;
    } catch (const std::exception &exception) {
        logException("Encountered exception building snippet from plist: %1, %2 %3", exception);
        return nullptr;
    }
}

// Gathers the statistics files into one map keyed by device and applies them to the snippets.
// Unreadable files are logged and left out, so the error is always cleared; nullopt means that no
// device had usable statistics.
std::optional<QVariantMap> VLQSSettingsReader::statisticsFromWrappers(
    const QVariantMap &wrappers, const SnippetUIDMap &snippets, platform::Error *error)
{
    QVariantMap statistics;
    const QString thisDevice = VLQSStatsController::deviceUUID();
    for (auto it = wrappers.cbegin(); it != wrappers.cend(); ++it) {
        if (!isFile(it.value()))
            continue;
        platform::Error parseError;
        // This device's own file is named without a device ID, so its content is stored under the
        // ID from the statistics controller, and is left out if that ID is null.
        if (it.key() == kVLQSHostStatisticsName) {
            const auto dictionary = VLQSDeeplyMutableDictionaryWithData(fileContents(it.value()), &parseError);
            if (dictionary && !thisDevice.isNull())
                statistics.insert(thisDevice, *dictionary);
        } else if (it.key().contains(kVLQSStatisticsRootName)) {
            const QString device = VLQSSettingsPackageFormat::deviceFromStatisticsName(it.key());
            if (device.isNull())
                continue;
            const QVariant value = platform::PropertyList::read(fileContents(it.value()), &parseError);
            if (value.isValid())
                statistics.insert(device, value);
        } else {
            continue;
        }
        // One unreadable device's statistics must not fail the read.
        if (!parseError.isNull())
            platform::SystemLog::write(
                QStringLiteral("Skipping unreadable statistics file %1: %2").arg(it.key(), parseError.description()));
    }
    platform::Error::set(error, platform::Error());
    if (statistics.isEmpty())
        return std::nullopt;
    // Must come after the loop has gathered every device, because the totals are split between
    // this device and the rest.
    applyStatistics(statistics, snippets);
    return statistics;
}

// Adds the devices' use counts and dates to the snippets and stores the totals under the usage
// key. Counts are added to what a snippet already has, so a second call with the same snippets
// would count them twice.
void VLQSSettingsReader::applyStatistics(QVariantMap &statistics, const SnippetUIDMap &snippets)
{
    quint64 mySnippets = 0;
    quint64 myCharacters = 0;
    quint64 otherSnippets = 0;
    quint64 otherCharacters = 0;
    const QString thisDevice = VLQSStatsController::deviceUUID();
    for (auto it = statistics.cbegin(); it != statistics.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap device = it.value().toMap();
        if (device.contains(kVLQSSnippetUseCountKey))
            enumerateUseCounts(device.value(kVLQSSnippetUseCountKey).toMap(), snippets);
        if (device.contains(kVLQSSnippetLastUsedKey))
            enumerateUseDates(device.value(kVLQSSnippetLastUsedKey).toMap(), snippets);
        const QVariantMap days = device.value(kVLQSDeviceStatsKey).toMap();
        if (days.isEmpty())
            continue;
        // The map is sorted by key, so the last entry is the one with the greatest key in text
        // order. Only that entry is read; the earlier ones are not added up.
        const QVariantMap latest = days.last().toMap();
        const quint32 count = unsigned32(latest.value(QStringLiteral("endSnippetCount")));
        const quint32 characters = unsigned32(latest.value(QStringLiteral("endCharactersSaved")));
        // With a null device ID, every device counts as another host.
        if (!thisDevice.isNull() && it.key() == thisDevice) {
            mySnippets = count;
            myCharacters = characters;
        } else {
            // The sums are 64 bits wide, so several 32-bit counts fit: two at the maximum of
            // 4,294,967,295 make 8,589,934,590.
            otherSnippets += count;
            otherCharacters += characters;
        }
    }
    // Inserted after the loop, so that the new entry is not visited as if it were a device and the
    // map does not change during the iteration.
    statistics.insert(kVLQSUsageKey,
        QVariantMap {{QStringLiteral("MySnippetCount"), mySnippets}, {QStringLiteral("MyCharsSaved"), myCharacters},
            {QStringLiteral("OtherHostSnippetCount"), otherSnippets},
            {QStringLiteral("OtherHostCharsSaved"), otherCharacters}});
}

// Called once for each device that has counts, so they add up: 3 on one device and 4 on another
// raise a snippet's count by 7. UIDs that match no snippet read are passed over.
void VLQSSettingsReader::enumerateUseCounts(const QVariantMap &useCounts, const SnippetUIDMap &snippets)
{
    for (auto it = useCounts.cbegin(); it != useCounts.cend(); ++it) {
        const SnippetPtr snippet = snippets.value(it.key());
        if (!snippet || !platform::PropertyListValue::isNumber(it.value()))
            continue;
        const qint32 count = platform::TextValue::saturated<qint32>(it.value().toLongLong());
        // Zero and negative counts are ignored, which also makes the cast to an unsigned type
        // lossless.
        if (count > 0)
            snippet->setUseCount(snippet->useCount() + quint32(count));
    }
}

void VLQSSettingsReader::enumerateUseDates(const QVariantMap &useDates, const SnippetUIDMap &snippets)
{
    for (auto it = useDates.cbegin(); it != useDates.cend(); ++it) {
        const SnippetPtr snippet = snippets.value(it.key());
        if (!snippet || it.value().typeId() != QMetaType::QDateTime)
            continue;
        const QDateTime date = it.value().toDateTime();
        // The latest date among all devices wins, whatever order they come in; a snippet without a
        // valid date takes the first one offered.
        if (!snippet->lastUsed().isValid() || snippet->lastUsed() < date)
            snippet->setValueForKey(date, QStringLiteral("lastUsed"));
    }
}

// A null result means that there is no file or that it could not be read. An empty file may give
// an empty result that is not null, so callers that need to tell the two apart test isNull, not
// isEmpty.
QByteArray VLQSSettingsReader::fileContents(const QVariant &value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    // Read here, on the caller's thread: a wrapper reads its file lazily and once.
    if (const auto wrapper = regularFileIn(value))
        return wrapper->regularFileContents().value_or(QByteArray());
    return QByteArray();
}

// Relies on the "error" entries that processFileWrappers leaves in the listings, so it must be
// given settings in which those entries are still present.
QStringList VLQSSettingsReader::unreadableGroupUIDs(const QVariantMap &settings)
{
    QStringList uids;
    for (const QVariant &entry : settings.value(kVLQSGroupsKey).toList()) {
        const QVariantMap listing = entry.toMap();
        if (listing.contains(QStringLiteral("error")))
            uids.append(listing.value(kUIDKey).toString());
    }
    return uids;
}
