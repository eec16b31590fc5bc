#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <QMetaType>

#include <functional>
#include <optional>

class VLQSSnippetsController;

// Base names of the entries of a settings package.
inline const QString kVLQSIndexName = QStringLiteral("index");
inline const QString kVLQSGroupName = QStringLiteral("group");
inline const QString kVLQSStatisticsRootName = QStringLiteral("statistics");
inline const QString kVLQSHostSettingsName = QStringLiteral("perHost");
// Blob key of this device's statistics file.
inline const QString kVLQSHostStatisticsName = QStringLiteral("hoststatistics");
// Wrapper key of the indexes that lost to the newest one (newest first), for a read whose newest index is damaged.
inline const QString kVLQSOtherIndexesKey = QStringLiteral("otherIndexes");
// Wrapper key of the group files (keys) whose dates changed under the same name since the last read or write: no
// save rewrites a file in place, so such a file may have been damaged.
inline const QString kVLQSChangedInPlaceKey = QStringLiteral("changedInPlace");
// Partial-write key: UIDs of groups that the last read could not use (still listed, files to keep).
inline const QString kVLQSUnreadableGroupsKey = QStringLiteral("unreadableGroups");

// The settings package: a folder of XML property lists, one index per device, one file per group and one
// statistics file per device. Index and group names carry the transaction number of the save that wrote them.
//
// Blob dictionaries map a blob key ("index", "group_<UID>", "hoststatistics", "statistics_<device>") to the bytes
// of a file. Partial-write information holds "provisionalTransNo" and, per blob key, the file's transaction number
// when it is current (positive) or the negated provisional number when it is to be written.
class VLQSSettingsPackageFormat
{
public:
    // A new transaction number: seconds since 2001 shifted left by 3, plus 0 to 7; always positive.
    static qint64 transactionNumber();
    // The number of a save drawn under the package's write lock: the largest of `drawn`, 1 + `largestInPackage`
    // (the largest number any file name in the package carries) and 1 + the largest number this process read or
    // wrote in the package at `packagePath`. Larger is later, also within one second.
    static qint64 transactionNumberForSave(qint64 drawn, qint64 largestInPackage, const QString &packagePath);
    // Numbers read or written in the file names of the package at `packagePath`.
    static void noteTransactionNumber(qint64 number, const QString &packagePath);
    // As a fresh process: no number read or written, no group file written.
    static void forgetTransactionNumbersForTesting();
    // The largest number the index and group file names carry; 0 for none.
    static qint64 largestTransactionNumberIn(const QStringList &fileNames);
    // Group files this process wrote, by name (extension or not): a file of another name than the one a group came
    // from is another process's save.
    static void noteGroupFileWritten(const QString &name);
    static bool groupFileWasWritten(const QString &name);
    // Whole seconds since 2001-01-01 00:00:00 UTC, rounded.
    static qint64 secondsSinceReferenceDate(const QDateTime &date);
    // "%@_%@" of the two.
    static QString fileNameWithBaseAndHost(const QString &base, const QString &host);

    // Taking names apart. Index and group names ("<base>_<ID>_<number>.xml", the extension optional): the ID, or
    // null, and the transaction number, or 0, unless the name gives exactly one match.
    static QString uidFromGroupFileName(const QString &name);
    static qint64 transnoFromGroupFileName(const QString &name);
    static QString deviceFromIndexFileName(const QString &name);
    static qint64 transnoFromIndexFileName(const QString &name);
    // The device of a "statistics_<device>" or "perHost_<device>" key (extension dropped); null when neither.
    static QString deviceFromStatisticsName(const QString &name);

    // Equal only when both lists hold the same non-zero number of entries with equal "name" and "uuidString".
    static bool groupInfoIsEqualToGroupInfo(const QVariantList &first, const QVariantList &second);

    // The store's library as the blobs of a package; the caller holds the settings. With `partialWriteInfo` only
    // what changed is marked for writing, the dirty marks turn negative, and only this device's statistics are
    // prepared; without it every part is prepared and no mark changes. A group that cannot be serialised fails the
    // whole preparation (code 2) with every mark left as it was, so no save drops a group still in memory.
    // In a partial write the blob of a group that is already clean is a GroupBlobBuilder in place of bytes (its key
    // is still there, so the group's file is kept); a writer that finds that file missing calls it.
    // Groups the last read could not use (listed with "error" in the settings' "groupsQS5") stay listed in place
    // in the index, without the error, and a partial write names them under kVLQSUnreadableGroupsKey.
    static QVariantMap dataBlobsForSettings(
        VLQSSnippetsController &store, platform::Error *error, std::optional<QVariantMap> *partialWriteInfo);

    // Serialises a clean group as it is when called, taking the settings lock unless the calling queue holds it;
    // null when the group is gone or cannot be serialised.
    using GroupBlobBuilder = std::function<QByteArray()>;
};

Q_DECLARE_METATYPE(VLQSSettingsPackageFormat::GroupBlobBuilder)
