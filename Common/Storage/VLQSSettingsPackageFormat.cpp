/*
 * Turns the settings store into the named blobs of a settings package and handles the file names
 * and transaction numbers that go with them. A name is a base, an identifier and, for group and
 * index files, a transaction number, which the parsing functions take apart again.
 * dataBlobsForSettings() serialises groups, index and statistics; for a partial write it also
 * marks what has changed with a provisional negative number and reports those marks to the caller.
 * Numbers seen per package and group files written are kept in one process-wide record behind a
 * mutex, so that a later save can be given a number above the earlier ones.
 */
#include "Common/Storage/VLQSSettingsPackageFormat.h"

#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsReader.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Foundation/Time/ReferenceDate.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>

namespace {

// Holds the positive number in the partial write information, while the marks on changed items
// carry the same number negated.
const QString kProvisionalKey = QStringLiteral("provisionalTransNo");

// An empty uid with transno 0 means that the name did not parse.
struct NameParts
{
    QString uid;
    qint64 transno = 0;
};

// With base "B", the name "B_0A-1_57.xml" gives uid "0A-1" and transno 57. The pattern is not
// anchored, so a name in which it matches twice is refused as ambiguous. Lowercase hexadecimal
// letters do not match. Digits too large for a qint64 leave the uid in place but give transno 0.
NameParts partsOf(const QString &base, const QString &name)
{
    static QHash<QString, QRegularExpression> patterns;
    static std::mutex lock;
    QRegularExpression pattern;
    {
        // The lock covers just the shared pattern table. Matching then runs on a copy, so threads
        // do not wait for each other's matches.
        std::lock_guard guard(lock);
        auto it = patterns.find(base);
        if (it == patterns.end())
            it = patterns.insert(base,
                QRegularExpression(QRegularExpression::escape(base)
                    + QStringLiteral("_([0123456789ABCDEF\\-]+)_([0123456789]+)(\\.xml)*")));
        pattern = *it;
    }
    NameParts parts;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(name);
    if (!matches.hasNext())
        return parts;
    const QRegularExpressionMatch match = matches.next();
    if (matches.hasNext())
        return parts;
    bool ok = false;
    const qint64 number = match.captured(2).toLongLong(&ok);
    parts.uid = match.captured(1);
    parts.transno = ok ? number : 0;
    return parts;
}

// Serialises the group that holds the UID when called, as a save does: under the settings lock.
VLQSSettingsPackageFormat::GroupBlobBuilder cleanGroupBuilder(VLQSSnippetsController &store, const QString &uid)
{
    // The builder may be called long after it was made, so it holds the store weakly: it does not
    // keep the store alive, and gives empty bytes once the store is gone.
    std::weak_ptr<VLQSSnippetsController> weakStore = store.shared_from_this();
    return [weakStore, uid]() -> QByteArray {
        const auto store = weakStore.lock();
        if (!store)
            return QByteArray();
        // If the attempt fails, the builder waits for the lock. alreadyHeld tells whether the lock
        // was held before the attempt, and in that case the unlock below is skipped, because
        // releasing it would take the lock away from the code that still relies on it.
        bool alreadyHeld = false;
        const bool locked = store->tryToLockSettings(&alreadyHeld);
        if (!locked)
            store->lockSettings();
        QByteArray bytes;
        for (const auto &group : store->snippetGroups()) {
            if (group->UIDString() == uid) {
                platform::Error ignored;
                bytes = platform::PropertyList::writeXml(group->plistWithSnippets(), &ignored);
                break;
            }
        }
        if (!locked || !alreadyHeld)
            store->unlockSettingsNotifying(kSettingsChangeNothing);
        // No group with this UID and a failed serialisation both end as a null array, so a caller
        // has one case to check.
        return bytes.isEmpty() ? QByteArray() : bytes;
    };
}

// Puts the listings of groups the last read could not use back among the new ones, each after the listing that
// came before it, without their errors.
QVariantList withUnreadableListed(QVariantList listing, const QVariantList &previous, const QSet<QString> &unreadable)
{
    const auto uidOf
        = [](const QVariant &entry) { return entry.toMap().value(QStringLiteral("uuidString")).toString(); };
    qsizetype insertAt = 0;
    for (const QVariant &entry : previous) {
        const QString uid = uidOf(entry);
        if (unreadable.contains(uid)) {
            QVariantMap kept = entry.toMap();
            kept.remove(QStringLiteral("error"));
            listing.insert(insertAt++, kept);
            continue;
        }
        for (qsizetype i = 0; i < listing.size(); ++i) {
            if (uidOf(listing.at(i)) == uid) {
                insertAt = i + 1;
                break;
            }
        }
    }
    return listing;
}

QString exceptionDescription(const std::exception &exception)
{
    return QString::fromUtf8(exception.what());
}

} // namespace

// The low three bits are random and the rest is the time in seconds: second 100 gives 800 to 807,
// second 101 starts at 808. Numbers drawn in different seconds therefore sort by time, while two
// drawn in the same second may come in either order or be equal. The result must be positive,
// since partial saves negate it to mark unfinished work.
qint64 VLQSSettingsPackageFormat::transactionNumber()
{
    const qint64 number
        = (secondsSinceReferenceDate(platform::Clock::now()) << 3) + qint64(QRandomGenerator::global()->generate() & 7);
    if (number <= 0)
        QS_ASSERTION_FAILURE(QStringLiteral("Fair bit of code relies on this being a positive number. With 64-bit "
                                            "integers, this should work for several millenia"));
    return number;
}

namespace {

// The mutex guards both containers. Numbers are kept per package, but written group files by name
// alone, whichever package they went to.
struct NumbersSeen
{
    QMutex mutex;
    QHash<QString, qint64> largest; // by package path
    QSet<QString> groupFilesWritten;
};

NumbersSeen &numbersSeen()
{
    // Never destroyed: saves on other threads may still run while the process exits.
    static NumbersSeen &seen = *new NumbersSeen;
    return seen;
}

// Group files by name without the extension, as the reader keys them.
QString groupFileKey(const QString &name)
{
    return name.endsWith(QStringLiteral(".xml")) ? name.chopped(4) : name;
}

// Makes different spellings of a path, such as a relative one or one with "..", share a single
// entry. Symbolic links are not resolved, so a link and its target count as two packages.
QString packageKey(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

// Picks the smallest number that is not below the drawn one and lies above all numbers known for
// the package: drawn 800, largest 805 and seen 810 give 811. This guards against a clock set back
// and against two draws in one second. Nothing is recorded here; the number counts as seen once
// noteTransactionNumber() has been called with it.
qint64 VLQSSettingsPackageFormat::transactionNumberForSave(
    qint64 drawn, qint64 largestInPackage, const QString &packagePath)
{
    NumbersSeen &seen = numbersSeen();
    QMutexLocker locker(&seen.mutex);
    return std::max({drawn, largestInPackage + 1, seen.largest.value(packageKey(packagePath)) + 1});
}

void VLQSSettingsPackageFormat::forgetTransactionNumbersForTesting()
{
    NumbersSeen &seen = numbersSeen();
    QMutexLocker locker(&seen.mutex);
    seen.largest.clear();
    seen.groupFilesWritten.clear();
}

void VLQSSettingsPackageFormat::noteTransactionNumber(qint64 number, const QString &packagePath)
{
    NumbersSeen &seen = numbersSeen();
    QMutexLocker locker(&seen.mutex);
    // A package not met before starts at 0 here, and the maximum keeps a late call with a smaller
    // number from lowering the record.
    qint64 &largest = seen.largest[packageKey(packagePath)];
    largest = std::max(largest, number);
}

// Names with another base are skipped and names that do not parse count as 0, so the result is 0
// when no usable number is found.
qint64 VLQSSettingsPackageFormat::largestTransactionNumberIn(const QStringList &fileNames)
{
    qint64 largest = 0;
    for (const QString &name : fileNames) {
        if (name.startsWith(kVLQSGroupName))
            largest = std::max(largest, transnoFromGroupFileName(name));
        else if (name.startsWith(kVLQSIndexName))
            largest = std::max(largest, transnoFromIndexFileName(name));
    }
    return largest;
}

void VLQSSettingsPackageFormat::noteGroupFileWritten(const QString &name)
{
    NumbersSeen &seen = numbersSeen();
    QMutexLocker locker(&seen.mutex);
    seen.groupFilesWritten.insert(groupFileKey(name));
}

bool VLQSSettingsPackageFormat::groupFileWasWritten(const QString &name)
{
    NumbersSeen &seen = numbersSeen();
    QMutexLocker locker(&seen.mutex);
    return seen.groupFilesWritten.contains(groupFileKey(name));
}

// Rounds to the nearest second instead of cutting off, so a date can land on the second after it.
qint64 VLQSSettingsPackageFormat::secondsSinceReferenceDate(const QDateTime &date)
{
    return qint64(std::llround(platform::ReferenceDate::secondsSince(date)));
}

QString VLQSSettingsPackageFormat::fileNameWithBaseAndHost(const QString &base, const QString &host)
{
    return base + QLatin1Char('_') + host;
}

QString VLQSSettingsPackageFormat::uidFromGroupFileName(const QString &name)
{
    return partsOf(kVLQSGroupName, name).uid;
}

qint64 VLQSSettingsPackageFormat::transnoFromGroupFileName(const QString &name)
{
    return partsOf(kVLQSGroupName, name).transno;
}

QString VLQSSettingsPackageFormat::deviceFromIndexFileName(const QString &name)
{
    return partsOf(kVLQSIndexName, name).uid;
}

qint64 VLQSSettingsPackageFormat::transnoFromIndexFileName(const QString &name)
{
    return partsOf(kVLQSIndexName, name).transno;
}

// Unlike group and index names, these are not matched against a pattern: whatever follows the base
// and underscore is the device, whichever characters it has. A name that ends right after the
// underscore yields a null string.
QString VLQSSettingsPackageFormat::deviceFromStatisticsName(const QString &name)
{
    QString rest = name;
    if (rest.endsWith(QStringLiteral(".xml")))
        rest.chop(4);
    for (const QString &base : {kVLQSStatisticsRootName, kVLQSHostSettingsName}) {
        const QString prefix = base + QLatin1Char('_');
        if (rest.startsWith(prefix) && rest.size() > prefix.size())
            return rest.mid(prefix.size());
    }
    return QString();
}

// Compares names and UIDs position by position, so a changed order counts as a difference while
// other keys, such as "error", do not. Two empty lists count as different, as does an entry where
// either value is missing or not a string.
bool VLQSSettingsPackageFormat::groupInfoIsEqualToGroupInfo(const QVariantList &first, const QVariantList &second)
{
    if (first.size() != second.size() || first.isEmpty())
        return false;
    for (qsizetype i = 0; i < first.size(); ++i) {
        const QVariantMap a = first.at(i).toMap();
        const QVariantMap b = second.at(i).toMap();
        for (const auto &key : {QStringLiteral("name"), QStringLiteral("uuidString")}) {
            const QVariant x = a.value(key);
            const QVariant y = b.value(key);
            if (x.typeId() != QMetaType::QString || y.typeId() != QMetaType::QString || x.toString() != y.toString())
                return false;
        }
    }
    return true;
}

// A non-null partialWriteInfo asks for a partial write. A mark above 0 is the transaction an item
// was last written in, and anything else means it must be written. If 803 is drawn, a changed
// group gets -803 both as its mark and in the information, while a group clean from 640 keeps 640
// there. On failure the returned map may be half filled, so the caller must look at the error
// before using it.
QVariantMap VLQSSettingsPackageFormat::dataBlobsForSettings(
    VLQSSnippetsController &store, platform::Error *error, std::optional<QVariantMap> *partialWriteInfo)
{
    QVariantMap blobs;
    platform::Error failure;
    QVariantMap info;
    const bool partial = partialWriteInfo != nullptr;
    qint64 provisional = 0;
    // Marks this call changed, with what they were, so a failed preparation can give them back.
    QList<std::pair<std::shared_ptr<VLQSSnippetGroup>, qint64>> markedGroups;
    const qint64 indexCleanBefore = store.indexCleanFrom();
    const qint64 statisticsCleanBefore = store.statisticsClean();
    // A writer's refusal names the value it cannot write.
    const auto writeFailure = [](const platform::Error &writeError, const QString &path) {
        VLQSSCErrorDetails details {.desc = writeError.description(), .underlying = writeError};
        if (!path.isEmpty())
            details.path = path;
        return snippetsError(VLQSSCErrorSerializationFailed, details);
    };

    try {
        if (partial) {
            const qint64 number = transactionNumber();
            info.insert(kProvisionalKey, number);
            provisional = -number;
        }
        QVariantMap working = store.settings();
        QVariantList groupList;
        const QStringList unreadableList = VLQSSettingsReader::unreadableGroupUIDs(working);
        QSet<QString> unreadable(unreadableList.cbegin(), unreadableList.cend());
        for (const auto &group : store.snippetGroups()) {
            // What remains in the set after the loop are the unreadable groups with no counterpart
            // in memory; just those have their old listing carried over.
            unreadable.remove(group->UIDString());
            // A partial write leaves a clean group unserialised: its file is already written, and rebuilding
            // every group would make saving one change cost as much as the whole library.
            const bool unchanged = partial && group->cleanFromTrans() > 0;
            platform::Error writeError;
            const QByteArray bytes
                = unchanged ? QByteArray() : platform::PropertyList::writeXml(group->plistWithSnippets(), &writeError);
            if (!unchanged && bytes.isEmpty()) {
                // Leaving the group out would let the next write delete its file while it is still in memory.
                platform::SystemLog::write(QStringLiteral("Failed to serialize group: %1").arg(group->UIDString()));
                failure = writeFailure(writeError, group->UIDString());
                break;
            }
            const QString key = fileNameWithBaseAndHost(kVLQSGroupName, group->UIDString());
            // A clean group gets a builder in place of bytes, so its key is still among the blobs
            // and its content can be made later if needed.
            blobs.insert(key, unchanged ? QVariant::fromValue(cleanGroupBuilder(store, group->UIDString())) : bytes);
            groupList.append(QVariantMap {
                {QStringLiteral("name"), group->name()}, {QStringLiteral("uuidString"), group->UIDString()}});
            if (partial) {
                if (group->cleanFromTrans() > 0) {
                    info.insert(key, group->cleanFromTrans());
                } else {
                    markedGroups.append({group, group->cleanFromTrans()});
                    group->setCleanFromTrans(provisional);
                    info.insert(key, provisional);
                }
            }
        }

        if (failure.isNull() && !unreadable.isEmpty()) {
            // Listed, their files outlive the saves until a read can use them.
            groupList = withUnreadableListed(groupList, working.value(kVLQSGroupsKey).toList(), unreadable);
            if (partial) {
                QStringList uids(unreadable.cbegin(), unreadable.cend());
                // A QSet has no fixed order, so sorting makes the list the same for the same
                // groups.
                uids.sort();
                info.insert(kVLQSUnreadableGroupsKey, uids);
            }
        }
        if (failure.isNull()) {
            if (partial) {
                // Adding, removing, renaming or reordering groups changes the index even if
                // nothing else marked it, so its clean mark is dropped here. Unreadable groups
                // must already be back in groupList, or their absence would look like such a
                // change.
                if (store.indexCleanFrom() > 0
                    && !groupInfoIsEqualToGroupInfo(groupList, working.value(kVLQSGroupsKey).toList()))
                    store.setIndexCleanFrom(0);
                if (store.indexCleanFrom() > 0) {
                    info.insert(kVLQSIndexName, store.indexCleanFrom());
                } else {
                    store.setIndexCleanFrom(provisional);
                    info.insert(kVLQSIndexName, provisional);
                }
            }
            working.insert(kVLQSGroupsKey, groupList);
            platform::Error writeError;
            const QByteArray index = platform::PropertyList::writeXml(working, &writeError);
            if (index.isEmpty()) {
                failure = writeFailure(writeError, QString());
            } else {
                blobs.insert(kVLQSIndexName, index);
                const QString thisDevice = VLQSStatsController::deviceUUID();
                const QVariantMap statistics = store.statistics().value_or(QVariantMap());
                for (auto it = statistics.cbegin(); it != statistics.cend(); ++it) {
                    if (it.key() == kVLQSUsageKey)
                        continue;
                    // Statistics of other devices are written in a full save but left out of a
                    // partial one. Without a device UUID no entry counts as this device's own.
                    const bool mine = !thisDevice.isNull() && it.key() == thisDevice;
                    if (partial && !mine)
                        continue;
                    if (it.value().typeId() != QMetaType::QVariantMap)
                        continue;
                    const QByteArray bytes = platform::PropertyList::writeXml(it.value(), &writeError);
                    if (bytes.isEmpty()) {
                        platform::SystemLog::write(
                            QStringLiteral("Error serializing statistics: %1").arg(writeError.description()));
                        // Statistics that cannot be serialised are logged and skipped; unlike a
                        // group or the index, they do not make the save fail.
                        continue;
                    }
                    const QString key
                        = mine ? kVLQSHostStatisticsName : fileNameWithBaseAndHost(kVLQSStatisticsRootName, it.key());
                    blobs.insert(key, bytes);
                    if (partial) {
                        // Changed statistics are marked with a plain -1, not with the provisional
                        // number.
                        if (store.statisticsClean() < 1)
                            store.setStatisticsClean(-1);
                        info.insert(key, store.statisticsClean());
                    }
                }
            }
        }
    } catch (const std::exception &exception) {
        platform::SystemLog::write(
            QStringLiteral("Exception while saving settings: %1, %2 %3")
                .arg(QStringLiteral("std::exception"), exceptionDescription(exception), QStringLiteral("(null)")));
        failure = snippetsError(VLQSSCErrorWriteException, {.desc = exceptionDescription(exception)});
    }

    if (!failure.isNull()) {
        for (const auto &[group, before] : markedGroups) {
            // A group whose mark no longer equals the provisional number has been changed by
            // someone else since, and restoring the old mark would undo that.
            if (group->cleanFromTrans() == provisional)
                group->setCleanFromTrans(before);
        }
        store.setIndexCleanFrom(indexCleanBefore);
        store.setStatisticsClean(statisticsCleanBefore);
    }
    platform::Error::set(error, failure);
    if (partial) {
        // The provisional number alone would describe no item, so the information is handed over
        // when it holds at least one more entry.
        if (failure.isNull() && info.size() > 1)
            *partialWriteInfo = info;
        else
            *partialWriteInfo = std::nullopt;
    }
    return blobs;
}
