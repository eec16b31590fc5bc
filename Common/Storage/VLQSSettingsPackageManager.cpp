/*
 * Reads, saves and checks a settings package, a folder of XML files whose index and group names
 * carry the number of the save that wrote them. A save compares the given blobs with the files in
 * the folder, collects what to add and remove, and touches the disk only when both lists are
 * complete without error. Reads hand the folder to salientDataFrom and remember the modification
 * dates, which the reload check compares with what it finds later. Reads and saves also record the
 * largest number seen for the package path, so the next save is named above it. The caller of a
 * save must hold the write lock.
 */
#include "Common/Storage/VLQSSettingsPackageManager.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Files/FileCoordinator.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <exception>

namespace {

using platform::FileWrapper;
using WrapperPtr = std::shared_ptr<FileWrapper>;

const QString kXmlExtension = QStringLiteral(".xml");
const QString kProvisionalKey = QStringLiteral("provisionalTransNo");
const QString kDeferredKey = QStringLiteral("deferredWriting");

// Guards testOptions, which setWriteOptionsForTesting replaces and every write copies through
// writeOptions.
QMutex testOptionsLock;
FileWrapper::WriteOptions testOptions;

// The two flags are set after the test options are copied, so whatever a test installs, the
// calling write still decides about unknown entries and replacement.
FileWrapper::WriteOptions writeOptions(bool keepUnknownEntries, bool replaceExisting = true)
{
    QMutexLocker locker(&testOptionsLock);
    FileWrapper::WriteOptions options = testOptions;
    options.keepUnknownEntries = keepUnknownEntries;
    options.replaceExisting = replaceExisting;
    return options;
}

QStringList fileNamesIn(const FileWrapper &folder)
{
    // Something that is not a folder yields an empty list, for which the largest transaction
    // number is 0.
    QStringList names;
    if (folder.isFolder()) {
        for (const WrapperPtr &child : folder.fileWrappers()) {
            if (child)
                names.append(child->filename());
        }
    }
    return names;
}

// What this process has seen of a package's numbers, so that its next save is named above them.
void noteNumbersIn(const FileWrapper &package, const QUrl &url)
{
    VLQSSettingsPackageFormat::noteTransactionNumber(
        VLQSSettingsPackageFormat::largestTransactionNumberIn(fileNamesIn(package)), url.toLocalFile());
}

WrapperPtr wrapperIn(const QVariant &value)
{
    // The type must match exactly; a missing blob is an invalid QVariant and gives null here, as
    // bytes and builders do.
    return value.metaType() == QMetaType::fromType<WrapperPtr>() ? value.value<WrapperPtr>() : nullptr;
}

// The file to write for a blob: a wrapper as given, or the bytes (a clean group's built now) under `name`; null
// when the blob gives no bytes.
WrapperPtr wrapperForBlob(const QVariant &blob, const QString &name)
{
    // A given wrapper is used under the name it already has; `name` applies only to files made
    // from bytes.
    if (WrapperPtr given = wrapperIn(blob))
        return given;
    QByteArray bytes;
    if (blob.metaType() == QMetaType::fromType<VLQSSettingsPackageFormat::GroupBlobBuilder>()) {
        // An empty function is skipped and leaves the bytes null, which add() reports as an error.
        // Building here, and not when the blobs are prepared, means a clean group is serialised
        // only if its file turns out to be missing.
        if (const auto build = blob.value<VLQSSettingsPackageFormat::GroupBlobBuilder>())
            bytes = build();
    } else if (blob.typeId() == QMetaType::QByteArray) {
        bytes = blob.toByteArray();
    }
    // Tests for null and not for empty: a blob of zero length is still written, as an empty file.
    if (bytes.isNull())
        return nullptr;
    WrapperPtr file = FileWrapper::regularFile(bytes);
    file->setPreferredFilename(name);
    return file;
}

// "Removing: a, b, \nAdding: c, " with more than six names of a kind given as a count.
QString actionsSummary(const QList<WrapperPtr> &removed, const QList<WrapperPtr> &added)
{
    const auto names = [](const QList<WrapperPtr> &wrappers) {
        if (wrappers.size() > 6)
            return QStringLiteral("%1 wrappers").arg(wrappers.size());
        QString text;
        for (const WrapperPtr &wrapper : wrappers)
            text += wrapper->filename() + QStringLiteral(", ");
        return text;
    };
    return QStringLiteral("Removing: ") + names(removed) + QStringLiteral("\nAdding: ") + names(added);
}

QVariantList variantList(const QList<WrapperPtr> &wrappers)
{
    QVariantList list;
    for (const WrapperPtr &wrapper : wrappers)
        list.append(QVariant::fromValue(wrapper));
    return list;
}

// Thrown to leave the nested steps of a save when the followed link leads to another link. It does
// not derive from std::exception, so it needs its own catch clause to get its own error code.
struct LinkToLinkError
{ };

// Guarantees an error that is not null. The save takes a null error as success, so a write that
// returned false without giving a reason would otherwise pass for a finished one.
platform::Error writeFailure(const platform::Error &error, const QString &path)
{
    if (!error.isNull())
        return error;
    return snippetsError(
        VLQSSCErrorWriteFailed, {.desc = QStringLiteral("Wrapper write failed without error."), .path = path});
}

} // namespace

VLQSSettingsPackageManager::VLQSSettingsPackageManager() = default;

void VLQSSettingsPackageManager::setWriteOptionsForTesting(const platform::FileWrapper::WriteOptions &options)
{
    QMutexLocker locker(&testOptionsLock);
    testOptions = options;
}

QString VLQSSettingsPackageManager::deviceID()
{
    return VLQSStatsController::deviceUUID();
}

// Gives what follows the prefix, so "statistics_E" gives "E", and null for any other name. An
// extension is not dropped: "statistics_E.xml" gives "E.xml".
QString VLQSSettingsPackageManager::hostNameByStrippingHostFrom(const QString &name)
{
    for (const QString &base : {kVLQSStatisticsRootName, kVLQSHostSettingsName}) {
        const QString prefix = base + QLatin1Char('_');
        if (name.startsWith(prefix))
            return name.mid(prefix.size());
    }
    return QString();
}

// Accepts names that start with "index", "group" or "statistics", end in ".xml" (lower case only)
// and have nothing between the two that charsNotInUIDs rejects. For "group_U_8.xml" the part
// checked is "_U_8"; for "index.xml" it is empty and passes. Names starting with "perHost" are
// refused, so those files never enter the modification dates.
bool VLQSSettingsPackageManager::fileNameIsExpected(const QString &name, bool *isIndex)
{
    if (isIndex)
        *isIndex = false;
    QString prefix;
    for (const QString &base : {kVLQSIndexName, kVLQSGroupName, kVLQSStatisticsRootName}) {
        if (name.startsWith(base)) {
            prefix = base;
            break;
        }
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (prefix.isNull() || dot < 0 || QStringView(name).mid(dot + 1) != QLatin1String("xml"))
        return false;
    for (const QChar character : QStringView(name).mid(prefix.size(), dot - prefix.size())) {
        if (charsNotInUIDs(character))
            return false;
    }
    if (isIndex)
        *isIndex = prefix == kVLQSIndexName;
    return true;
}

namespace {

// Enters an expected entry's date, and its index date as "index" when it is the newest.
void noteDate(VLQSSettingsFileManager::ModDates &dates, const QString &name, const QDateTime &date)
{
    // Besides one entry per file name, the map holds a summary under the bare key "index". With
    // one index dated 10:00 and another dated 10:05, that key ends up as 10:05 whatever the order
    // of the calls. It cannot clash with a file, since an expected name has an extension.
    bool isIndex = false;
    if (!VLQSSettingsPackageManager::fileNameIsExpected(name, &isIndex))
        return;
    dates.insert(name, date);
    if (isIndex && (!dates.contains(kVLQSIndexName) || dates.value(kVLQSIndexName) < date))
        dates.insert(kVLQSIndexName, date);
}

} // namespace

VLQSSettingsFileManager::ModDates VLQSSettingsPackageManager::modDatesFromSubItemsOfURL(const QUrl &folder)
{
    ModDates dates;
    const QString path = folder.toLocalFile();
    platform::FileSystem &fileSystem = platform::FileSystem::current();
    platform::Error error;
    // A folder that cannot be listed gives an empty map, the same result as a folder with no
    // expected entries; the error goes no further.
    const std::optional<QStringList> names = fileSystem.contentsOfDirectory(path, false, &error);
    if (!names)
        return dates;
    // A name or date that cannot be read ends the walk; what was found so far still counts.
    for (const QString &entry : *names) {
        const std::optional<platform::ResourceValues> values
            = fileSystem.resourceValues(QDir(path).filePath(entry), &error);
        if (!values || values->name.isEmpty() || !values->modificationDate.isValid())
            break;
        noteDate(dates, values->name, values->modificationDate);
    }
    return dates;
}

VLQSSettingsFileManager::ModDates VLQSSettingsPackageManager::modDatesFromWrapper(
    const platform::FileWrapper &folder, const QStringList &, platform::Error *error)
{
    // Deferred deletions are still in the package, so every child is listed.
    ModDates dates;
    for (const WrapperPtr &child : folder.fileWrappers()) {
        if (!child)
            continue;
        // Unlike the walk over the folder on disk, a child without a valid date does not end this
        // loop. The error is reported and the dates of the other children are still returned, so a
        // caller that needs the full set must look at the error.
        const QDateTime date = child->fileAttributes().modificationDate();
        if (!date.isValid()) {
            platform::Error::set(error,
                snippetsError(VLQSSCErrorReadFailed, {.desc = QStringLiteral("Cannot fetch modification date.")}));
            continue;
        }
        noteDate(dates, child->filename(), date);
    }
    return dates;
}

// Saves the blobs in three stages: look at what is in place and fix the save's number, work out
// the files to add and remove, then write once. Without `partialWriteInfo` every blob counts as
// changed. `dates` and `actions` may be null and are filled only when the returned error is null.
platform::Error VLQSSettingsPackageManager::actuallyWriteDataReturningActions(const QVariantMap &blobs, const QUrl &url,
    VLQSSettingsFileManager *manager, const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates,
    QVariantMap *actions)
{
    platform::Error error;
    ModDates newDates;
    QVariantMap newActions;
    QString path = url.toLocalFile();
    try {
        const QVariantMap info = partialWriteInfo.value_or(QVariantMap());
        // Drawn once the package is examined, under the write lock the caller holds.
        qint64 transno = 0;
        // When set, replaced group files and the indexes of other devices stay in the package and
        // are merely logged as deferred. This device's old index and statistics files are removed
        // at once in either case.
        const bool deferring = info.value(kDeferredKey).toLongLong() > 0;
        const QSet<QString> unreadable = [&] {
            const QStringList uids = info.value(kVLQSUnreadableGroupsKey).toStringList();
            return QSet<QString>(uids.cbegin(), uids.cend());
        }();
        const QString device = deviceID();
        const QString statisticsStem
            = VLQSSettingsPackageFormat::fileNameWithBaseAndHost(kVLQSStatisticsRootName, device);
        const QString hostStem = VLQSSettingsPackageFormat::fileNameWithBaseAndHost(kVLQSHostSettingsName, device);
        const QString ownIndexPrefix = VLQSSettingsPackageFormat::fileNameWithBaseAndHost(kVLQSIndexName, device);
        // Maps a blob key to its file name. With device D and number 4001, "index" gives
        // "index_D_4001.xml", "group_U" gives "group_U_4001.xml" and "statistics_E" gives
        // "statistics_E.xml". An unknown key gives null and is left out of the save. `transno` is
        // captured by reference, so index and group names must not be asked for before the number
        // is final.
        const auto fileNameOf = [&](const QString &key) -> QString {
            if (key == kVLQSIndexName)
                return QStringLiteral("%1_%2_%3").arg(kVLQSIndexName, device).arg(transno) + kXmlExtension;
            if (key == kVLQSHostSettingsName)
                return hostStem + kXmlExtension;
            if (key == kVLQSHostStatisticsName)
                return statisticsStem + kXmlExtension;
            if (key.startsWith(kVLQSGroupName))
                return QStringLiteral("%1_%2.xml").arg(key).arg(transno);
            if (key.startsWith(kVLQSStatisticsRootName))
                return key + kXmlExtension;
            return QString();
        };
        // Positive means the file with that number is current. Zero (no entry, as in a full write)
        // and negative both mean the blob must be written, which is why the tests below are for
        // less than 1.
        const auto partOf = [&](const QString &key) { return info.value(key).toLongLong(); };

        QList<WrapperPtr> added;
        // Makes the file of a blob and puts it on the added list; false when the blob gives no bytes.
        const auto add = [&](const QString &key) {
            const QString name = fileNameOf(key);
            if (name.isNull())
                return true;
            const WrapperPtr file = wrapperForBlob(blobs.value(key), name);
            if (!file) {
                error = snippetsError(
                    VLQSSCErrorWriteFailed, {.desc = QStringLiteral("No data for file."), .path = name});
                return false;
            }
            added.append(file);
            // Registered while the list is still being built, before writeToPath runs, so the file
            // cannot be met on disk before its name is known as this process's own.
            if (key.startsWith(kVLQSGroupName))
                VLQSSettingsPackageFormat::noteGroupFileWritten(name);
            return true;
        };

        platform::Error examination;
        WrapperPtr package = getWrapperAt(url, &examination, false);
        // A link in place of the package (moved into a synced folder and linked back) is followed once, as the
        // reader follows it.
        if (package && package->isSymbolicLink()) {
            // From here on `path` is the real folder: the write goes there and the link stays as
            // it is. The transaction numbers are recorded under the same path, matching what a
            // read through the link records.
            const QUrl destination = linkDestinationURL(path, package->symbolicLinkDestination());
            package = getWrapperAt(destination, &examination, false);
            if (package && package->isSymbolicLink())
                throw LinkToLinkError();
            path = destination.toLocalFile();
        }
        // The provisional number may be too low by now, because another process can have saved
        // since it was drawn. With 4000 drawn, 4010 the largest in the package and 4005 the
        // largest this process has seen, the save uses 4011.
        const qint64 drawn = info.contains(kProvisionalKey) ? info.value(kProvisionalKey).toLongLong()
                                                            : VLQSSettingsPackageFormat::transactionNumber();
        transno = VLQSSettingsPackageFormat::transactionNumberForSave(
            drawn, package ? VLQSSettingsPackageFormat::largestTransactionNumberIn(fileNamesIn(*package)) : 0, path);
        // The partial-write information marks changed parts with the provisional number, while the
        // files are named with `transno`, so the manager is given both.
        if (manager && info.contains(kProvisionalKey))
            manager->noteTransactionNumberUsed(drawn, transno);
        // Only a "no such file" error counts as an empty place. Any other failure to examine the
        // package is returned below without writing, so a package that exists but cannot be opened
        // is not taken for a missing one.
        const bool missing = examination.domain() == platform::FileSystem::ErrorDomain
            && (examination.code() == platform::FileSystem::ReadNoSuchFileError
                || examination.code() == platform::FileSystem::NoSuchFileError);
        if (!package && (examination.isNull() || missing)) {
            // Built beside the place and renamed in, so a failure or crash never leaves half a package there.
            const WrapperPtr folder = FileWrapper::folder();
            // The partial marks are not consulted here: with no package there is no file to keep,
            // so clean groups are written too, through their builders.
            for (auto it = blobs.cbegin(); it != blobs.cend() && error.isNull(); ++it)
                add(it.key());
            if (error.isNull()) {
                for (const WrapperPtr &file : std::as_const(added))
                    folder->addFileWrapper(file);
                // What appeared meanwhile (a package a crashed write had set aside, put back) is never replaced.
                platform::Error failure;
                if (!folder->writeToPath(path, &failure, writeOptions(false, false)))
                    error = writeFailure(failure, path);
            }
            if (error.isNull()) {
                VLQSSettingsPackageFormat::noteTransactionNumber(transno, path);
                newDates = modDatesFromWrapper(*folder, {}, nullptr);
                newActions
                    = {{QStringLiteral("new_package"), true}, {QStringLiteral("added_wrappers"), variantList(added)}};
            }
        } else if (!package) {
            error = examination;
        } else {
            QList<WrapperPtr> removed;
            QStringList deferred;
            // Blob keys that pass 2 must not add, either because a file already in the package
            // serves them or because pass 1 has put a new file on the added list.
            QSet<QString> handled;
            const auto retire = [&](const WrapperPtr &child) {
                if (deferring)
                    deferred.append(child->filename());
                else
                    removed.append(child);
            };

            // Pass 1: what the package holds.
            for (const WrapperPtr &child : package->fileWrappers()) {
                // After an error the remaining children are passed over; the package on disk is
                // unchanged, since writing needs a null error.
                if (!child || !error.isNull())
                    continue;
                const QString name = child->filename();
                // Matches the name without an extension. Such an entry goes at once, even when
                // deferring, and its data returns under the ".xml" name only if a blob for it was
                // passed.
                if (name == hostStem) {
                    removed.append(child);
                    handled.insert(kVLQSHostSettingsName);
                    if (blobs.contains(kVLQSHostSettingsName))
                        add(kVLQSHostSettingsName);
                } else if (name.startsWith(kVLQSGroupName)) {
                    const QString uid = VLQSSettingsPackageFormat::uidFromGroupFileName(name);
                    // A name that starts like a group file but yields no UID belongs to no known
                    // group, so it is left in place.
                    if (uid.isNull())
                        continue;
                    const QString key = VLQSSettingsPackageFormat::fileNameWithBaseAndHost(kVLQSGroupName, uid);
                    if (!blobs.contains(key)) {
                        // A group the last read could not use still exists: its files wait until they can be read.
                        if (!unreadable.contains(uid))
                            retire(child);
                        continue;
                    }
                    const qint64 clean = partOf(key);
                    if (clean > 0) {
                        // With a clean number of 4000, "group_U_3992.xml" is retired, while
                        // "group_U_4000.xml" or a later "group_U_4008.xml" stays and serves the
                        // group. If only the older file is there, the key stays unhandled and pass
                        // 2 writes the group afresh from its builder.
                        if (VLQSSettingsPackageFormat::transnoFromGroupFileName(name) < clean) {
                            retire(child);
                        } else {
                            handled.insert(key);
                        }
                    } else if (handled.contains(key)) {
                        // A changed group can have several files in the package. The first one met
                        // triggers the single new file; the others are only retired, otherwise the
                        // same name would be added twice.
                        retire(child);
                    } else {
                        handled.insert(key);
                        add(key);
                        retire(child);
                    }
                } else if (name.startsWith(kVLQSStatisticsRootName)) {
                    if (name == statisticsStem + kXmlExtension && blobs.contains(kVLQSHostStatisticsName)) {
                        // The statistics name carries no number, so the new file has the same name
                        // as the old one. The old one is therefore removed outright and never
                        // deferred.
                        if (partOf(kVLQSHostStatisticsName) < 1) {
                            removed.append(child);
                            add(kVLQSHostStatisticsName);
                        }
                        handled.insert(kVLQSHostStatisticsName);
                    } else {
                        // Marks the key as served by the file already present: "statistics_E.xml"
                        // becomes "statistics_E", and a blob for device E is not written over it.
                        handled.insert(name.endsWith(kXmlExtension) ? name.chopped(kXmlExtension.size()) : name);
                    }
                } else if (name.startsWith(kVLQSIndexName)) {
                    // A new index replaces all the old ones, so each index file goes on one of the
                    // two lists, but only the first one met adds the new file. When the index is
                    // current, all of them stay.
                    if (partOf(kVLQSIndexName) < 1) {
                        if (deferring && !name.startsWith(ownIndexPrefix + QLatin1Char('_')))
                            deferred.append(name);
                        else
                            removed.append(child);
                        if (blobs.contains(kVLQSIndexName) && !handled.contains(kVLQSIndexName))
                            add(kVLQSIndexName);
                    }
                    handled.insert(kVLQSIndexName);
                }
            }

            // Pass 2: what the package lacks.
            for (auto it = blobs.cbegin(); it != blobs.cend() && error.isNull(); ++it) {
                // Reached by new groups, by clean groups whose current file has vanished, and by
                // any other part that has no file yet. Keys without a file name are passed over.
                if (handled.contains(it.key()) || fileNameOf(it.key()).isNull())
                    continue;
                handled.insert(it.key());
                add(it.key());
            }

            if (error.isNull() && !handled.contains(kVLQSIndexName))
                error = snippetsError(VLQSSCErrorWriteFailed, {.desc = QStringLiteral("No index file.")});

            if (error.isNull()) {
                // Removal comes first because a statistics file and its replacement share one
                // name; the old entry must be gone before the new one is added.
                for (const WrapperPtr &child : std::as_const(removed))
                    package->removeFileWrapper(child);
                for (const WrapperPtr &file : std::as_const(added))
                    package->addFileWrapper(file);
                if (VLQSLogEnabled())
                    // "XXX…" log texts are kept word for word on purpose; they mark no unfinished work.
                    VLQSLog(
                        QStringLiteral("XXXBB: writing actions: %1\n in %2").arg(actionsSummary(removed, added), path));
                // Entries that reach the package while it is written are not this write's to drop.
                platform::Error failure;
                if (!package->writeToPath(path, &failure, writeOptions(true)))
                    error = writeFailure(failure, path);
            }
            if (error.isNull()) {
                VLQSSettingsPackageFormat::noteTransactionNumber(transno, path);
                if (!deferred.isEmpty())
                    VLQSLog(
                        QStringLiteral("XXXBB: deferring deletion of: %1").arg(deferred.join(QStringLiteral(", "))));
                platform::Error datesError;
                newDates = modDatesFromWrapper(*package, deferred, &datesError);
                // The package is already on disk at this point. A date that cannot be read still
                // makes the call return an error, and then neither `dates` nor `actions` is
                // filled.
                error = datesError;
                newActions = {{QStringLiteral("added_wrappers"), variantList(added)},
                    {QStringLiteral("deleted_wrappers"), variantList(removed)}};
            }
        }
    } catch (const LinkToLinkError &) {
        error = snippetsError(VLQSSCErrorLinkToLink, {.path = url.toLocalFile()});
    } catch (const std::exception &exception) {
        logException("Encountered exception writing settings wrapper: %1, %2 %3", exception);
        error = snippetsError(VLQSSCErrorWriteException, {.desc = QString::fromUtf8(exception.what())});
    }

    if (error.isNull()) {
        if (dates)
            *dates = newDates;
        if (actions)
            *actions = newActions;
    }
    return error;
}

platform::Error VLQSSettingsPackageManager::actuallyWriteData(const QVariantMap &blobs, const QUrl &url,
    VLQSSettingsFileManager *manager, const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates) const
{
    return actuallyWriteDataReturningActions(blobs, url, manager, partialWriteInfo, dates, nullptr);
}

// The result always holds a value: a folder that cannot be listed gives an empty map, not nullopt.
std::optional<VLQSSettingsFileManager::ModDates> VLQSSettingsPackageManager::modDatesFromURL(const QUrl &url)
{
    return modDatesFromSubItemsOfURL(url);
}

bool VLQSSettingsPackageManager::recordModDatesFrom(const platform::FileWrapper &package, platform::Error *error)
{
    platform::Error datesError;
    const ModDates dates = modDatesFromWrapper(package, {}, &datesError);
    if (!datesError.isNull()) {
        // Forgets the old dates too, so that a later check does not compare the package with dates
        // from before this read; without known dates the search for files changed in place is
        // skipped.
        setLastKnownModDates(std::nullopt);
        platform::Error::set(error, datesError);
        return false;
    }
    setLastKnownModDates(dates);
    return true;
}

void VLQSSettingsPackageManager::coordinatedReadDataThen(const ReadCompletion &completion)
{
    const QUrl url = theFileURL();
    FilePresenter *presenter = presentingSettings() ? this : nullptr;
    const auto fail = [&completion](const platform::Error &error) { completion(std::nullopt, QDateTime(), error); };
    // The step captures this by reference and uses it to record transaction numbers. It must be
    // moved to the link's destination before the second reading, so that the numbers are kept
    // under the path a save writes to.
    QUrl reading = url;
    const ReadStep step = [&](const WrapperPtr &package) {
        std::optional<QVariantMap> data;
        QDateTime date;
        platform::Error error;
        try {
            if (package->isFolder()) {
                // Comes before the data is parsed, so that even a package whose contents cannot be
                // read raises the number of the next save above its files.
                noteNumbersIn(*package, reading);
                data = salientDataFrom(*package, &error);
                // Dates are remembered only for data that was read without error. If recording
                // them fails, the completion receives both the data and an error, so it must check
                // the error even when data is present.
                if (error.isNull())
                    recordModDatesFrom(*package, &error);
            } else if (package->isRegularFile()) {
                error = snippetsError(VLQSSCErrorUnknownFormat, {.desc = QStringLiteral("Not a package.")});
            }
            if (data) {
                // This is the date of the package folder itself, whereas the reload check passes
                // on the date of the newest index.
                date = package->fileAttributes().modificationDate();
                if (!date.isValid() && error.isNull())
                    error = snippetsError(
                        VLQSSCErrorReadFailed, {.desc = QStringLiteral("Cannot fetch modification date.")});
            }
        } catch (const std::exception &exception) {
            logException("Encountered exception reading settings file: %1, %2 %3", exception);
            error = snippetsError(VLQSSCErrorReadException, {.desc = QString::fromUtf8(exception.what())});
        }
        // Kept apart from the block above so that an exception thrown by the completion is only
        // logged. Inside that block it would be taken for a read failure and the completion would
        // be called a second time.
        try {
            completion(data, date, error);
        } catch (const std::exception &exception) {
            logException("Encountered exception completing settings file read: %1, %2 %3", exception);
        }
    };
    const QUrl destination = coordinateReading(url, presenter, step, fail);
    if (destination.isEmpty())
        return;
    // A link is followed once; a link to a link is refused.
    reading = destination;
    if (!coordinateReading(destination, presenter, step, fail).isEmpty())
        fail(snippetsError(VLQSSCErrorLinkToLink, {.path = url.toLocalFile()}));
}

qint64 VLQSSettingsPackageManager::settingsSize()
{
    const QUrl url = theFileURL();
    if (url.isEmpty())
        return 0;
    qint64 size = 0;
    platform::FileCoordinator coordinator(presentingSettings() ? this : nullptr);
    platform::Error error;
    // Adds up the sizes of the package's direct entries during one coordinated reading. The first
    // entry whose values cannot be read ends the sum, so the result can be a partial total; it is
    // 0 when there is no URL or the reading could not run.
    const bool ran = coordinator.coordinateReading(
        url.toLocalFile(), platform::FileCoordinator::ReadingWithoutChanges, &error, [&size](const QString &path) {
            platform::FileSystem &fileSystem = platform::FileSystem::current();
            platform::Error readError;
            const std::optional<QStringList> names = fileSystem.contentsOfDirectory(path, false, &readError);
            for (const QString &name : names.value_or(QStringList())) {
                const auto values = fileSystem.resourceValues(QDir(path).filePath(name), &readError);
                if (!values)
                    break;
                size += values->totalFileSize;
            }
        });
    if (!ran)
        platform::SystemLog::write(QStringLiteral("Error fetching file sizes: %1").arg(error.description()));
    return size;
}

platform::Error VLQSSettingsPackageManager::checkSettingsDatesAndReload(const CheckOperation &operation)
{
    // Each device's index file still counts; only the newest-index summary is left out.
    return coordinatedReloadCheck(operation, true,
        [&](const QUrl &url, const WrapperPtr &package, const std::optional<ModDates> &found, platform::Error *error) {
            if (!package->isFolder()) {
                *error = snippetsError(
                    VLQSSCErrorReadFailed, {.desc = QStringLiteral("Not a package."), .path = url.toLocalFile()});
                return false;
            }
            noteNumbersIn(*package, url);
            QVariantMap wrappers = salientDataFrom(*package, error);
            if (!error->isNull())
                return false;
            // Must run before setLastKnownModDates replaces the dates it compares with. If
            // "group_U_4000.xml" was dated 10:00 and is now 10:05, "group_U_4000" goes on the
            // list. A name not known before, such as "group_U_4008.xml", is an ordinary save and
            // does not count.
            if (const std::optional<ModDates> known = lastKnownModDates(); known && found) {
                QStringList changedInPlace;
                for (auto it = found->cbegin(); it != found->cend(); ++it) {
                    const auto before = known->constFind(it.key());
                    if (it.key().startsWith(kVLQSGroupName) && before != known->cend()
                        && modDatesDifferFrom(ModDates {{it.key(), it.value()}}, ModDates {{it.key(), *before}}, false))
                        changedInPlace.append(QFileInfo(it.key()).completeBaseName());
                }
                if (!changedInPlace.isEmpty())
                    wrappers.insert(kVLQSChangedInPlaceKey, changedInPlace);
            }
            setLastKnownModDates(found);
            // The newest index date is handed to the reload as the date of the settings, so a
            // package without one is refused.
            if (!found || !found->contains(kVLQSIndexName)) {
                *error = snippetsError(VLQSSCErrorReadFailed,
                    {.desc = QStringLiteral("No modification date for index."), .path = url.toLocalFile()});
                return false;
            }
            reloadStoreFrom(wrappers, found->value(kVLQSIndexName), operation, true);
            return true;
        });
}
