/*
 * Reads, writes, moves and deletes the settings item on disk through the platform's file
 * coordinator, and parks requests that arrive while the file is relinquished. readDataThen and
 * writeData either store a request for performDeferredTasks or pass it on to a coordinated step,
 * where overrides of coordinatedReadDataThen and actuallyWriteData supply the format-specific
 * work. Outcomes come back through handlers, and a std::exception on the way becomes an error or a
 * log line. The location, last known dates, transaction numbers and parked requests share m_mutex,
 * which is released before handlers or coordinated access start. moveSettingsTo keeps the
 * location, its bookmark and its secure access in step.
 */
#include "Common/Storage/VLQSSettingsFileManager.h"

#include "Common/Library/VLQSAsyncBlockOperationWithID.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSURLExtensions.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/Foundation/Files/Bookmark.h"
#include "Platform/Foundation/Files/FileCoordinator.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/Files/FileWrapperWriter.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

bool sameFile(const QUrl &url, const QUrl &other)
{
    return VLQSURLExtensions::vlqs_IsEqualToFileURL(url, other);
}

// Two codes stand for absence, one from reading and one from other file operations, and both have
// to be checked. The domain is compared first because the same number in another domain means
// something else.
bool isMissingFileError(const platform::Error &error)
{
    return error.domain() == platform::FileSystem::ErrorDomain
        && (error.code() == platform::FileSystem::ReadNoSuchFileError
            || error.code() == platform::FileSystem::NoSuchFileError);
}

// Cuts at the last dot only, so "a.b.c" gives "a.b". A dot at position 0 is not taken for an
// extension: ".name" comes back whole instead of as an empty key.
QString withoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// Strictly later: equal times give false in both directions, which std::stable_sort needs from its
// comparison and which lets the first index met keep its place on a tie. Nanoseconds count only
// when the seconds are equal, so (5 s, 1 ns) is later than (4 s, 9 ns).
bool laterThan(const timespec &a, const timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

void logCaught(const QString &format, const std::exception &exception)
{
    platform::SystemLog::write(
        format.arg(QStringLiteral("std::exception"), QString::fromUtf8(exception.what()), QStringLiteral("(null)")));
}

platform::Error caughtError(qint32 code, const std::exception &exception, const QString &path)
{
    VLQSSCErrorDetails details {.desc = QString::fromUtf8(exception.what())};
    // Tests for a null string, not an empty one: a default-constructed QString leaves the path
    // detail unset, while an empty but non-null path is still recorded.
    if (!path.isNull())
        details.path = path;
    return snippetsError(code, details);
}

using WriteCall = std::function<platform::Error(VLQSSettingsFileManager::ModDates *dates)>;

// One writer call inside a coordinated write: exceptions and a missing index date become errors.
platform::Error guardedWrite(
    const WriteCall &write, const QString &path, QDateTime *indexDate, VLQSSettingsFileManager::ModDates *dates)
{
    // Stays null if write() throws, because the assignment never happens; the catch below then
    // fills in the exception. An error that was already returned is not overwritten.
    platform::Error error;
    try {
        error = write(dates);
        if (error.isNull()) {
            // A writer that reports success must also have put the index entry into its dates,
            // since that date is what the success handler receives. Without it the write counts as
            // failed, and indexDate keeps the value the caller gave it.
            if (dates->contains(kVLQSIndexName))
                *indexDate = dates->value(kVLQSIndexName);
            else
                error = snippetsError(
                    VLQSSCErrorWriteFailed, {.desc = QStringLiteral("No modification date for index."), .path = path});
        }
    } catch (const std::exception &exception) {
        logCaught(QStringLiteral("Encountered exception writing settings file: %1, %2 %3"), exception);
        if (error.isNull())
            error = caughtError(VLQSSCErrorWriteException, exception, path);
    }
    return error;
}

// Hands a coordinated write's outcome to exactly one of its handlers (either may be absent).
void completeWrite(bool ran, const platform::Error &coordinatorError, const platform::Error &writeError,
    const QDateTime &indexDate, const QString &path, const VLQSSettingsFileManager::WriteSuccess &success,
    const VLQSSettingsFileManager::WriteFailure &failure)
{
    // If the coordinator never ran the accessor, writeError says nothing, so the coordinator's own
    // error takes its place, or a general one when it gave none. Otherwise a write that never took
    // place would look like a success, with a null error.
    platform::Error error = writeError;
    if (!ran) {
        error = coordinatorError.isNull() ? snippetsError(VLQSSCErrorWriteFailed,
                    {.desc = QStringLiteral("Incomplete with no coordinator error."), .path = path})
                                          : coordinatorError;
    }
    // The handlers are the caller's code. A std::exception from one is logged and goes no further,
    // and the other handler is not called to make up for it.
    try {
        if (!error.isNull()) {
            if (failure)
                failure(error);
        } else if (success) {
            success(indexDate);
        }
    } catch (const std::exception &exception) {
        logCaught(QStringLiteral("Encountered exception completing settings file write: %1, %2 %3"), exception);
    }
}

} // namespace

VLQSSettingsFileManager::VLQSSettingsFileManager()
    : m_fileCoordinationQueue(std::make_unique<platform::OperationQueue>())
    , m_internalCoordinationQueue(std::make_unique<platform::OperationQueue>())
{
    // One operation at a time: this is the queue handed out by presentedItemOperationQueue, so
    // presenter callbacks delivered on it do not overlap. The internal queue is left at its
    // default limit.
    m_fileCoordinationQueue->setMaxConcurrentOperationCount(1);
}

VLQSSettingsFileManager::~VLQSSettingsFileManager()
{
    // An access left open after the presentation stopped would otherwise outlive every manager that could close it.
    if (!m_outstandingSecureAccessURL.isEmpty()) {
        platform::SecurityScopedAccess::stop(m_outstandingSecureAccessURL.toLocalFile());
        m_outstandingSecureAccessURL.clear();
    }
}

// Returns a copy taken under the lock. Code that already holds m_mutex must not call this accessor
// or its neighbours, as they lock the same mutex; readDataThen and writeData therefore call it
// only after their locked block has ended.
QUrl VLQSSettingsFileManager::theFileURL() const
{
    QMutexLocker locker(&m_mutex);
    return m_theFileURL;
}

void VLQSSettingsFileManager::setTheFileURL(const QUrl &url)
{
    QMutexLocker locker(&m_mutex);
    m_theFileURL = url;
}

std::optional<VLQSSettingsFileManager::ModDates> VLQSSettingsFileManager::lastKnownModDates() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastKnownModDates;
}

void VLQSSettingsFileManager::setLastKnownModDates(const std::optional<ModDates> &dates)
{
    QMutexLocker locker(&m_mutex);
    m_lastKnownModDates = dates;
}

// Worked out from the current location at each call, so a presenter has to be stopped before the
// location changes and started again afterwards, as moveSettingsTo does when it only repoints the
// manager.
QString VLQSSettingsFileManager::presentedItemPath() const
{
    return theFileURL().toLocalFile();
}

platform::OperationQueue *VLQSSettingsFileManager::presentedItemOperationQueue() const
{
    return m_fileCoordinationQueue.get();
}

// There is one slot for a parked read, and the newest request takes it. A replaced completion is
// moved out under the lock but called after unlocking, so it may call back into this manager.
void VLQSSettingsFileManager::readDataThen(const ReadCompletion &completion)
{
    ReadCompletion replaced;
    {
        // Checked under the lock that the replay takes its requests under, so a read parked just as the file comes
        // back is still replayed.
        QMutexLocker locker(&m_mutex);
        if (m_relinquished.load()) {
            if (m_deferredReadingCompletionBlock) {
                VLQSLog(QStringLiteral("Already had a read queued! (Probably losing some desired action)"));
                replaced = std::move(m_deferredReadingCompletionBlock);
            } else {
                VLQSLog(QStringLiteral("Deferring read"));
            }
            m_deferredReadingCompletionBlock = completion;
            locker.unlock();
            // A replaced read must still be answered, or its caller stays "Already reading settings." for good.
            if (replaced)
                replaced(std::nullopt, {},
                    snippetsError(VLQSSCErrorNotInitialized, {.desc = QStringLiteral("Replaced by a newer read.")}));
            return;
        }
    }
    // An empty location means the manager has not been pointed at any settings yet. The completion
    // is then called directly, before this method returns, with no data and an invalid date.
    if (theFileURL().isEmpty()) {
        completion(std::nullopt, {}, snippetsError(VLQSSCErrorNotInitialized, {.desc = QStringLiteral("Reading.")}));
        return;
    }
    coordinatedReadDataThen(completion);
}

// Follows the same parking scheme as readDataThen, with four members forming one request: blobs,
// partial write info and both handlers. They are set together under one lock so that
// performDeferredTasks cannot pick up the blobs of one save with the handlers of another.
void VLQSSettingsFileManager::writeData(const QVariantMap &blobs, const std::optional<QVariantMap> &partialWriteInfo,
    const WriteSuccess &success, const WriteFailure &failure)
{
    WriteFailure replaced;
    {
        QMutexLocker locker(&m_mutex);
        if (m_relinquished.load()) {
            // The blobs alone mark the slot as taken, because the partial write info and either
            // handler may legitimately be absent.
            if (m_deferredWriteDataBlobs) {
                VLQSLog(QStringLiteral("Already had a write queued! (Probably losing some desired action)"));
                replaced = std::move(m_deferredWriteFailureBlock);
            } else {
                VLQSLog(QStringLiteral("Deferring write"));
            }
            m_deferredWriteDataBlobs = blobs;
            m_deferredWriteTransNos = partialWriteInfo;
            m_deferredWriteSuccessBlock = success;
            m_deferredWriteFailureBlock = failure;
            locker.unlock();
            // A replaced save must still be answered: it holds the store's file semaphore until it is.
            if (replaced)
                replaced(
                    snippetsError(VLQSSCErrorNotInitialized, {.desc = QStringLiteral("Replaced by a newer write.")}));
            return;
        }
    }
    if (theFileURL().isEmpty()) {
        if (failure)
            failure(snippetsError(VLQSSCErrorNotInitialized, {.desc = QStringLiteral("Writing.")}));
        return;
    }
    coordinateWritingData(blobs, partialWriteInfo, success, failure);
}

void VLQSSettingsFileManager::coordinateWritingData(const QVariantMap &blobs,
    const std::optional<QVariantMap> &partialWriteInfo, const WriteSuccess &success, const WriteFailure &failure)
{
    // The manager presents the file, so it is not told of its own write.
    platform::FileCoordinator coordinator(this);
    const QString path = theFileURL().toLocalFile();
    // Records that the accessor was entered and came to its end, not that the write worked: a
    // failed write also sets it and reports through error. completeWrite needs the two apart to
    // choose between the coordinator's error and the writer's.
    bool ran = false;
    platform::Error coordinatorError;
    platform::Error error;
    QDateTime indexDate;
    coordinator.coordinateWriting(
        path, platform::FileCoordinator::WritingForMerging, &coordinatorError, [&](const QString &writePath) {
            // A copy, because the count added below is meant for this one write and must not show
            // up in the caller's map.
            std::optional<QVariantMap> info = partialWriteInfo;
            // Above zero while performDeferredTasks is replaying a parked write. The count reaches
            // the writer only through the partial write info, so a write without that info carries
            // no sign of having been deferred.
            const quint64 deferred = m_deferredWriting.load();
            if (deferred > 0 && info)
                info->insert(QStringLiteral("deferredWriting"), QVariant::fromValue(deferred));
            // Reload checks queued behind this guard wait until the write is over.
            const auto writeGuard = VLQSAsyncBlockOperationWithID::asyncBlockOperationWithBlockAndID(
                [](const std::shared_ptr<VLQSAsyncBlockOperationWithID> &) {}, QStringLiteral("writeProtect"));
            m_internalCoordinationQueue->addOperation(writeGuard);
            const QUrl written = QUrl::fromLocalFile(writePath);
            ModDates dates;
            // The dates go into a local map first. Only a complete success publishes them as the
            // last known ones, so a failed write leaves the earlier dates standing for later
            // comparisons.
            error = guardedWrite(
                [&](ModDates *out) {
                    platform::Error writeError = actuallyWriteData(blobs, written, this, info, out);
                    const QUrl was = theFileURL();
                    // The coordinator may pass a path other than the one asked for, for example
                    // when the item was moved in the meantime. The manager follows it only after a
                    // successful write, and does so before recordBookmarkedIdentity, so that the
                    // identity is recorded with the new location already set.
                    if (writeError.isNull() && !sameFile(written, was)) {
                        VLQSLog(QStringLiteral("Settings file now resides at: %1 (was %2)")
                                    .arg(writePath, was.toLocalFile()));
                        setTheFileURL(written);
                    }
                    if (writeError.isNull())
                        recordBookmarkedIdentity();
                    return writeError;
                },
                writePath, &indexDate, &dates);
            if (error.isNull())
                setLastKnownModDates(dates);
            ran = true;
            // The guard holds up the operations behind it until this call. guardedWrite turns a
            // std::exception from the writer into an error, so a writer that throws one still gets
            // here and releases the queue.
            writeGuard->markFinished();
        });
    // The handlers run once the coordinator lets go, so one that starts another access does not wait on this one.
    completeWrite(ran, coordinatorError, error, indexDate, path, success, failure);
}

// A number that was never noted, or has since been dropped, is returned unchanged, so a caller
// cannot tell "used as proposed" from "no longer remembered".
qint64 VLQSSettingsFileManager::transactionNumberUsedFor(qint64 provisional) const
{
    QMutexLocker locker(&m_mutex);
    return m_usedTransactionNumbers.value(provisional, provisional);
}

void VLQSSettingsFileManager::noteTransactionNumberUsed(qint64 provisional, qint64 used)
{
    QMutexLocker locker(&m_mutex);
    // Asked for right after the write; a few are kept for writes whose handlers run late.
    while (m_usedTransactionNumbers.size() >= 16)
        m_usedTransactionNumbers.erase(m_usedTransactionNumbers.begin());
    m_usedTransactionNumbers.insert(provisional, used);
}

// Replays what was parked, the write before the read, so that the read sees the saved state. The
// relinquished flag must be cleared before this is called, otherwise writeData and readDataThen
// would simply park the same requests again.
void VLQSSettingsFileManager::performDeferredTasks()
{
    std::optional<QVariantMap> blobs;
    std::optional<QVariantMap> partialWriteInfo;
    WriteSuccess success;
    WriteFailure failure;
    {
        QMutexLocker locker(&m_mutex);
        // The whole request is taken out under one lock and run after it is released, since
        // writeData locks m_mutex itself. Emptying the slot also keeps a second call from
        // replaying the same save.
        blobs = std::exchange(m_deferredWriteDataBlobs, std::nullopt);
        partialWriteInfo = std::exchange(m_deferredWriteTransNos, std::nullopt);
        success = std::exchange(m_deferredWriteSuccessBlock, nullptr);
        failure = std::exchange(m_deferredWriteFailureBlock, nullptr);
    }
    if (blobs) {
        VLQSLog(QStringLiteral("Performing deferred write"));
        // Raised before the write so that coordinateWritingData can pass the count to the writer.
        // The catch around the write makes sure that a std::exception does not skip the matching
        // decrement below.
        raiseDeferredWriting();
        try {
            writeData(*blobs, partialWriteInfo, success, failure);
        } catch (const std::exception &exception) {
            logException(QStringLiteral("Encountered exception deferred writing: %1, %2 %3"), exception);
        }
        lowerDeferredWriting();
    }

    ReadCompletion read;
    {
        // Looked at only now, after the write, so a read parked while the write was running is
        // picked up in this same pass.
        QMutexLocker locker(&m_mutex);
        read = std::exchange(m_deferredReadingCompletionBlock, nullptr);
    }
    if (read) {
        VLQSLog(QStringLiteral("Performing deferred read"));
        readDataThen(read);
    }
}

// Works in three ways: with a current location and `copy`, the item is copied and the manager
// follows it; with a location but no `copy`, only the manager is repointed; with no location, it
// is set for the first time. An empty destination means the default place, which needs no bookmark
// and no secure access.
platform::Error VLQSSettingsFileManager::moveSettingsTo(const QUrl &destination, bool copy)
{
    const QUrl target = destination.isEmpty() ? defaultSettingsURL() : destination;
    platform::Error result;
    bool ran = false;
    const QUrl current = theFileURL();
    const auto stopOutstandingAccess = [this] {
        platform::SecurityScopedAccess::stop(m_outstandingSecureAccessURL.toLocalFile());
        m_outstandingSecureAccessURL.clear();
    };

    if (!current.isEmpty() && copy) {
        // Passed as presenter only while it is really presenting, so that the coordinator does not
        // notify this manager about its own copy.
        platform::FileCoordinator coordinator(presentingSettings() ? this : nullptr);
        platform::Error coordinatorError;
        coordinator.coordinateReadingAndWriting(current.toLocalFile(), 0, target.toLocalFile(),
            platform::FileCoordinator::WritingForReplacing, &coordinatorError,
            [&](const QString &readPath, const QString &writePath) {
                ran = true;
                // Copies rather than moves, so the old settings stay where they were. On failure
                // result holds the reason and the location is left alone.
                if (!transferItemReplacing(readPath, writePath, false, &result))
                    return;
                const QUrl written = QUrl::fromLocalFile(writePath);
                const bool isDefault = sameFile(written, defaultSettingsURL());
                if (isDefault) {
                    result = removeBookmark();
                    if (result.isNull()) {
                        setNeedsSecureAccess(false);
                        setAccessingSecurely(false);
                    }
                } else {
                    result = makeBookmarkTo(written);
                }
                // The location changes only once the bookmark is settled. If that step fails, the
                // manager goes on using its former file.
                if (!result.isNull())
                    return;
                // The access still open is given up when it belongs to somewhere else, or when the
                // target is the default place, which does without one. An access to the very file
                // now being adopted is kept.
                if (!m_outstandingSecureAccessURL.isEmpty()
                    && (isDefault || !sameFile(written, m_outstandingSecureAccessURL)))
                    stopOutstandingAccess();
                setTheFileURL(written);
            });
        if (!ran) {
            result = coordinatorError.isNull() ? snippetsError(
                         VLQSSCErrorWriteFailed, {.desc = QStringLiteral("Incomplete with no coordinator error.")})
                                               : coordinatorError;
        }
    } else if (!current.isEmpty()) {
        // The settings stay where they are; only the manager's idea of its location changes.
        ran = true;
        result = destination.isEmpty() ? removeBookmark() : makeBookmarkTo(target);
        if (result.isNull()) {
            // Presenting goes with the location: the old one's presenter must not hear of the new one's changes.
            const bool wasPresenting = presentingSettings();
            stopPresentingSettings();
            if (!m_outstandingSecureAccessURL.isEmpty()
                && (destination.isEmpty() || !sameFile(m_outstandingSecureAccessURL, destination)))
                platform::SecurityScopedAccess::stop(m_outstandingSecureAccessURL.toLocalFile());
            m_outstandingSecureAccessURL.clear();
            // Must come before presenting starts again, because presentedItemPath is derived from
            // this value.
            setTheFileURL(target);
            setNeedsSecureAccess(!destination.isEmpty());
            setAccessingSecurely(!destination.isEmpty());
            if (wasPresenting)
                beginPresentingSettings();
        }
    } else {
        // An access already open on the destination is kept, since the manager is about to work
        // with that file.
        if (!m_outstandingSecureAccessURL.isEmpty()
            && (destination.isEmpty() || !sameFile(m_outstandingSecureAccessURL, destination)))
            stopOutstandingAccess();
        if (!destination.isEmpty()) {
            result = makeBookmarkTo(destination);
            if (result.isNull()) {
                setTheFileURL(destination);
                setNeedsSecureAccess(true);
                setAccessingSecurely(true);
            }
        } else {
            result = removeBookmark();
            if (result.isNull())
                setTheFileURL(defaultSettingsURL());
            setNeedsSecureAccess(false);
            setAccessingSecurely(false);
        }
        // Returns here and so bypasses the retry below. That retry calls this method with an empty
        // location, which leads straight to this branch, so the recursion is at most one level
        // deep.
        return result;
    }

    // The current settings do not exist yet: only point the manager at the destination.
    if (ran && isMissingFileError(result)) {
        const QUrl remembered = theFileURL();
        setTheFileURL({});
        // When the second attempt works, the missing source no longer counts as an error. When it
        // fails, the remembered location is put back and the first error is the one returned.
        if (moveSettingsTo(destination, copy).isNull())
            result = {};
        else
            setTheFileURL(remembered);
    }
    return result;
}

void VLQSSettingsFileManager::coordinatedReadDataThen(const ReadCompletion &)
{
    QS_ASSERTION_FAILURE(QStringLiteral("sub-classes must override to handle specifics of reading"));
}

platform::Error VLQSSettingsFileManager::actuallyWriteData(
    const QVariantMap &, const QUrl &, VLQSSettingsFileManager *, const std::optional<QVariantMap> &, ModDates *) const
{
    QS_ASSERTION_FAILURE(QStringLiteral("sub-classes must override to handle specifics of writing"));
    // Returns an error as well as asserting, so that a caller which gets past the assertion does
    // not mistake the call for a completed write.
    return snippetsError(VLQSSCErrorNotInitialized);
}

qint64 VLQSSettingsFileManager::settingsSize()
{
    return 0;
}

std::optional<VLQSSettingsFileManager::ModDates> VLQSSettingsFileManager::modDatesFromURL(const QUrl &)
{
    return std::nullopt;
}

QUrl VLQSSettingsFileManager::defaultSettingsURL() const
{
    return classDefaultSettingsURL();
}

// Writes the blobs somewhere without adopting that place: the location, last known dates and
// bookmark of this manager stay as they are. The writer gets a null manager and no partial write
// info, so an override of actuallyWriteData must cope with both.
void VLQSSettingsFileManager::oneTimeWriteTo(
    const QUrl &url, const QVariantMap &blobs, const WriteSuccess &success, const WriteFailure &failure) const
{
    platform::FileCoordinator coordinator(nullptr);
    const QString path = url.toLocalFile();
    bool ran = false;
    platform::Error coordinatorError;
    platform::Error error;
    QDateTime indexDate;
    coordinator.coordinateWriting(path, 0, &coordinatorError, [&](const QString &writePath) {
        ModDates dates;
        error = guardedWrite(
            [&](ModDates *out) {
                return actuallyWriteData(blobs, QUrl::fromLocalFile(writePath), nullptr, std::nullopt, out);
            },
            writePath, &indexDate, &dates);
        ran = true;
    });
    completeWrite(ran, coordinatorError, error, indexDate, path, success, failure);
}

// Runs readStep inside the coordinated access, but reports errors only after the coordinator has
// let go. The result is empty unless the item is a symbolic link; in that case readStep is not
// called and the link's destination is returned for the caller to judge.
QUrl VLQSSettingsFileManager::coordinateReading(const QUrl &url, FilePresenter *presenter, const ReadStep &readStep,
    const std::function<void(const platform::Error &error)> &orCompleteWithError)
{
    platform::FileCoordinator coordinator(presenter);
    bool ran = false;
    QUrl destination;
    platform::Error coordinatorError;
    platform::Error error;
    coordinator.coordinateReading(url.toLocalFile(), 0, &coordinatorError, [&](const QString &readPath) {
        try {
            platform::Error readError;
            const auto wrapper = getWrapperAt(QUrl::fromLocalFile(readPath), &readError, false);
            if (wrapper && wrapper->isSymbolicLink() && !wrapper->symbolicLinkDestination().isEmpty()) {
                // Not followed here: the caller decides whether a link is acceptable.
                destination = linkDestinationURL(readPath, wrapper->symbolicLinkDestination());
            } else if (!wrapper) {
                error = snippetsError(VLQSSCErrorNoSnippetsOrGroups,
                    {.desc = QStringLiteral("No file found."), .path = readPath, .underlying = readError});
            } else if (wrapper->isFolder() || wrapper->isRegularFile()) {
                readStep(wrapper);
            }
        } catch (const std::exception &exception) {
            logException(QStringLiteral("Encountered exception reading settings file: %1, %2 %3"), exception);
            // An exception from readStep ends up here and later reaches orCompleteWithError. A
            // readStep that has already answered its caller must therefore not let one escape, or
            // the caller would be answered twice.
            if (error.isNull())
                error = exceptionError(VLQSSCErrorReadException, exception, readPath);
        }
        ran = true;
    });
    // The accessor did not run, so there is nothing from the read itself to report, and the
    // coordinator's error or a general one is used instead.
    if (!ran) {
        error = coordinatorError.isNull() ? snippetsError(VLQSSCErrorReadFailed,
                    {.desc = QStringLiteral("Incomplete with no coordinator error."), .path = url.toLocalFile()})
                                          : coordinatorError;
    }
    if (!error.isNull()) {
        try {
            orCompleteWithError(error);
        } catch (const std::exception &exception) {
            logException(QStringLiteral("Encountered exception completing file read: %1, %2 %3"), exception);
        }
    }
    return destination;
}

// Leaves the interpretation to the kind of item: a folder is sorted into named entries by
// salientDataFrom, while a regular file becomes a single entry holding its wrapper. The completion
// runs inside the coordinated access when something was read, and after it for errors and links.
void VLQSSettingsFileManager::coordinatedReadDataFrom(
    const QUrl &url, FilePresenter *presenter, const ReadCompletion &then)
{
    const QUrl link = coordinateReading(
        url, presenter,
        [&](const std::shared_ptr<platform::FileWrapper> &wrapper) {
            // readThenComplete catches std::exception from both the read and the completion. That
            // keeps them away from the catch in coordinateReading, which would call `then` a
            // second time.
            readThenComplete(
                wrapper, url.toLocalFile(),
                [&](platform::Error *error) -> std::optional<QVariantMap> {
                    if (wrapper->isFolder())
                        return salientDataFrom(*wrapper, error);
                    if (wrapper->isRegularFile())
                        return QVariantMap {{kVLQSV4BlobName, QVariant::fromValue(wrapper)}};
                    *error = snippetsError(VLQSSCErrorUnknownFormat, {.desc = QStringLiteral("Not a package.")});
                    return std::nullopt;
                },
                then);
        },
        [&](const platform::Error &error) { then(std::nullopt, {}, error); });
    // Links are not followed here.
    if (!link.isEmpty())
        then(std::nullopt, {},
            snippetsError(VLQSSCErrorUnknownFormat,
                {.desc = QStringLiteral("Not a file or a package."), .path = url.toLocalFile()}));
}

// Reading and completing have separate try blocks, so that a failed read still leads to the
// completion, while a completion that throws is only logged and not called again. Data and error
// can arrive together: salientDataFrom returns the entries it found even when it reports a missing
// index, so completions have to check the error.
void VLQSSettingsFileManager::readThenComplete(const std::shared_ptr<platform::FileWrapper> &wrapper,
    const QString &path, const std::function<std::optional<QVariantMap>(platform::Error *error)> &read,
    const ReadCompletion &completion)
{
    std::optional<QVariantMap> data;
    QDateTime date;
    platform::Error error;
    try {
        data = read(&error);
        if (data) {
            date = wrapper->fileAttributes().modificationDate();
            // A missing date is an error in its own right, but it does not displace one the reader
            // has already set, which says more about the cause.
            if (!date.isValid() && error.isNull())
                error = snippetsError(
                    VLQSSCErrorReadFailed, {.desc = QStringLiteral("Cannot fetch modification date."), .path = path});
        }
    } catch (const std::exception &exception) {
        logException(QStringLiteral("Encountered exception reading settings file: %1, %2 %3"), exception);
        if (error.isNull())
            error = exceptionError(VLQSSCErrorReadException, exception, path);
    }
    try {
        completion(data, date, error);
    } catch (const std::exception &exception) {
        logException(QStringLiteral("Encountered exception completing settings file read: %1, %2 %3"), exception);
    }
}

std::shared_ptr<platform::FileWrapper> VLQSSettingsFileManager::getWrapperAt(
    const QUrl &url, platform::Error *error, bool immediate)
{
    platform::Error readError;
    auto wrapper = platform::FileWrapper::fromPath(url.toLocalFile(), immediate, &readError);
    if (!wrapper) {
        // Callers take a null wrapper as failure and pass the error on, so a failure that came
        // without a reason is given one here.
        if (readError.isNull())
            readError = snippetsError(
                VLQSSCErrorReadFailed, {.desc = QStringLiteral("Wrapper nil."), .path = url.toLocalFile()});
        platform::Error::set(error, readError);
    }
    return wrapper;
}

// Sorts the package's files into the keys the reader expects, going by name. This device's
// settings and statistics get fixed keys without the host part, other group and statistics files
// keep their name without extension, and names matching no branch are left out.
QVariantMap VLQSSettingsFileManager::salientDataFrom(const platform::FileWrapper &package, platform::Error *error)
{
    const QString device = VLQSSettingsPackageManager::deviceID();
    const QString hostSettings = VLQSSettingsPackageFormat::fileNameWithBaseAndHost(kVLQSHostSettingsName, device);
    const QString hostStatistics = VLQSSettingsPackageFormat::fileNameWithBaseAndHost(kVLQSStatisticsRootName, device);
    QVariantMap entries;
    std::shared_ptr<platform::FileWrapper> index;
    // Every index but the newest, newest first: a reader whose newest index is damaged takes the next.
    QList<std::shared_ptr<platform::FileWrapper>> otherIndexes;
    bool groupFiles = false;
    for (auto it = package.fileWrappers().cbegin(); it != package.fileWrappers().cend(); ++it) {
        const std::shared_ptr<platform::FileWrapper> &entry = it.value();
        if (!entry)
            continue;
        // A wrapper may lack a name of its own; the key under which the package lists it is used
        // then.
        const QString name = entry->filename().isEmpty() ? it.key() : entry->filename();
        const QVariant value = QVariant::fromValue(entry);
        // Compared in full and before the prefix tests, so only the settings file named for this
        // device is taken here.
        if (name == hostSettings) {
            entries.insert(kVLQSHostSettingsName, value);
        } else if (name.startsWith(kVLQSGroupName)) {
            entries.insert(withoutExtension(name), value);
            groupFiles = true;
        } else if (name.startsWith(kVLQSStatisticsRootName)) {
            const QString key = withoutExtension(name);
            entries.insert(key == hostStatistics ? kVLQSHostStatisticsName : key, value);
        } else if (name.startsWith(kVLQSIndexName)) {
            // The newest index of all devices wins; on equal dates the first one met stays.
            if (!index
                || laterThan(entry->fileAttributes().modificationTime(), index->fileAttributes().modificationTime())) {
                // The index beaten by a newer one is kept as a fallback. With times 10, 30, 20 met
                // in that order, 30 wins, the others are collected as 10, 20, and the sort below
                // turns them into 20, 10.
                if (index)
                    otherIndexes.append(index);
                index = entry;
            } else {
                otherIndexes.append(entry);
            }
        }
    }
    if (index)
        entries.insert(kVLQSIndexName, QVariant::fromValue(index));
    else if (!groupFiles)
        // Without an index the group files still make a library; without either there is none.
        platform::Error::set(
            error, snippetsError(VLQSSCErrorUnknownFormat, {.desc = QStringLiteral("No index file.")}));
    // The key is added only when there is something under it, so a package with a single index has
    // no such entry. The sort is stable, so indexes with equal times stay in the order they were
    // collected.
    if (!otherIndexes.isEmpty()) {
        std::stable_sort(otherIndexes.begin(), otherIndexes.end(), [](const auto &a, const auto &b) {
            return laterThan(a->fileAttributes().modificationTime(), b->fileAttributes().modificationTime());
        });
        QVariantList others;
        for (const auto &other : std::as_const(otherIndexes))
            others.append(QVariant::fromValue(other));
        entries.insert(kVLQSOtherIndexesKey, others);
    }
    return entries;
}

// Empty when the container folder cannot be had, because settingsFolderURLWith then returns an
// empty URL.
QUrl VLQSSettingsFileManager::classDefaultSettingsURL()
{
    return settingsFolderURLWith(kVLQSPackageName);
}

// Accepts either a folder or a path to a ".quillspinner" item inside it: "/a/b" and
// "/a/b/Old.quillspinner" both lead to the package name within "/a/b". The path is cleaned first
// because a trailing slash would make the file name empty and hide the suffix.
QUrl VLQSSettingsFileManager::settingsURLToMatchOldSymlinkedLocation(const QString &path)
{
    QString folder = QDir::cleanPath(path);
    if (QFileInfo(folder).fileName().endsWith(QStringLiteral(".%1").arg(QStringLiteral("quillspinner"))))
        folder = QFileInfo(folder).path();
    return QUrl::fromLocalFile(QDir(folder).filePath(kVLQSPackageName));
}

platform::Error VLQSSettingsFileManager::deleteSettingsAt(const QUrl &url)
{
    platform::Error error;
    // Renamed aside in one step and then removed: a crash part-way must not leave half a package that the next start
    // takes for the settings.
    if (platform::FileWrapperWriter::removeItem(url.toLocalFile(), &error))
        return {};
    // Settings that are already gone count as deleted, so repeating the call is harmless. A
    // failure that carries no error still has to be reported, as a null error would read as
    // success.
    if (error.domain() == platform::FileSystem::ErrorDomain && error.code() == platform::FileSystem::NoSuchFileError)
        return {};
    if (error.isNull())
        return snippetsError(VLQSSCErrorDeleteFailed, {.path = url.toLocalFile()});
    return error;
}

QUrl VLQSSettingsFileManager::settingsFolderURLWith(const QString &name)
{
    platform::Error error;
    const QUrl folder = containerURL(&error);
    if (folder.isEmpty() || !error.isNull())
        return {};
    return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(name));
}

// Tries the plain transfer first and removes the target only if that fails because something is
// already there. Other failures, such as a missing source, therefore leave the existing target
// untouched.
bool VLQSSettingsFileManager::transferItemReplacing(
    const QString &from, const QString &to, bool move, platform::Error *error)
{
    platform::FileSystem &fileSystem = platform::FileSystem::current();
    platform::Error failure;
    const auto transfer
        = [&] { return move ? fileSystem.moveItem(from, to, &failure) : fileSystem.copyItem(from, to, &failure); };
    bool done = transfer();
    if (!done && failure.domain() == platform::FileSystem::ErrorDomain
        && failure.code() == platform::FileSystem::WriteFileExistsError) {
        // Cleared so that an error reported later comes from the removal or the second attempt,
        // not from the collision just dealt with. If the removal fails, the second transfer is
        // skipped.
        failure = {};
        done = fileSystem.removeItem(to, &failure) && transfer();
    }
    if (!done)
        platform::Error::set(error, failure);
    return done;
}

// A relative destination counts from the folder holding the link, not from the working directory:
// "/a/b/link" pointing to "../c/x" gives "/a/c/x". The path is worked out as text only, so further
// links along it are not resolved.
QUrl VLQSSettingsFileManager::linkDestinationURL(const QString &linkPath, const QString &destination)
{
    if (QDir::isAbsolutePath(destination))
        return QUrl::fromLocalFile(QDir::cleanPath(destination));
    return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(linkPath).dir().filePath(destination)));
}

void VLQSSettingsFileManager::lowerDeferredWriting()
{
    quint64 value = m_deferredWriting.load();
    // On failure compare_exchange_weak reloads value, so each round tests the current count again.
    // At zero the loop ends without storing anything, which keeps the unsigned counter from
    // wrapping round to a huge number.
    while (value > 0 && !m_deferredWriting.compare_exchange_weak(value, value - 1)) { }
}

void VLQSSettingsFileManager::logException(const QString &format, const std::exception &exception)
{
    logCaught(format, exception);
}

platform::Error VLQSSettingsFileManager::exceptionError(
    qint32 code, const std::exception &exception, const QString &path)
{
    return caughtError(code, exception, path);
}
