/*
 * Keeps the settings in a single file and reads, writes, copies, moves, measures and rechecks it.
 * The content travels as one blob under kVLQSV4BlobName, and the file's date as a one-entry map
 * under kVLQSIndexName. Reads and date checks hand lambdas to inherited helpers, while moves and
 * size queries run a FileCoordinator of their own. theFileURL() tells where the file is and the
 * last known dates tell which state of it was taken in, so a read or reload records new dates and
 * a move updates both. Writing changes neither: actuallyWriteData() hands the new dates back
 * through its out parameter.
 */
#include "Common/Storage/VLQSSettingsLegacyManager.h"

#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Platform/Foundation/Files/FileCoordinator.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/SystemLog.h"

namespace {

// Keeps a coordination whose inner step did not run from passing as a success: a null coordinator
// error, returned as it is, would tell the caller that all went well.
platform::Error incompleteCoordination(const platform::Error &coordinatorError)
{
    return coordinatorError.isNull()
        ? snippetsError(VLQSSCErrorWriteFailed, {.desc = QStringLiteral("Incomplete with no coordinator error.")})
        : coordinatorError;
}

} // namespace

VLQSSettingsLegacyManager::VLQSSettingsLegacyManager()
{
    setLegacy(true);
}

QUrl VLQSSettingsLegacyManager::classDefaultSettingsURL()
{
    return settingsFolderURLWith(kVLQSLegacyFileName);
}

// The date becomes the sole entry, in the same shape that classModDatesFromURL() gives for a file
// on disk. A wrapper without a valid date yields nullopt, not a map holding an invalid date.
std::optional<VLQSSettingsFileManager::ModDates> VLQSSettingsLegacyManager::indexModDateDictFromWrapper(
    const platform::FileWrapper &wrapper)
{
    const QDateTime date = wrapper.fileAttributes().modificationDate();
    if (!date.isValid())
        return std::nullopt;
    return ModDates {{kVLQSIndexName, date}};
}

// The reason for a failure is dropped here: a file whose attributes cannot be had gives an invalid
// QDateTime, which classModDatesFromURL() turns into nullopt.
QDateTime VLQSSettingsLegacyManager::modDateFromURL(const QUrl &url)
{
    const auto attributes = platform::FileSystem::current().attributesOfItem(url.toLocalFile(), nullptr);
    return attributes ? attributes->modificationDate() : QDateTime();
}

std::optional<VLQSSettingsFileManager::ModDates> VLQSSettingsLegacyManager::classModDatesFromURL(const QUrl &url)
{
    const QDateTime date = modDateFromURL(url);
    if (!date.isValid())
        return std::nullopt;
    return ModDates {{kVLQSIndexName, date}};
}

// Does no coordination itself, and ignores the manager and the partial write information, since a
// single file has no parts to leave out. When the write fails, or succeeds but no valid date can
// be had, *dates keeps the value it came with.
platform::Error VLQSSettingsLegacyManager::actuallyWriteData(const QVariantMap &blobs, const QUrl &url,
    VLQSSettingsFileManager *, const std::optional<QVariantMap> &, ModDates *dates) const
{
    const QString path = url.toLocalFile();
    const auto blob = blobs.constFind(kVLQSV4BlobName);
    if (blob == blobs.cend()) {
        QS_ASSERTION_FAILURE(QStringLiteral("No point in writing nothing"));
        // An empty file in place of the settings would lose them all.
        return snippetsError(
            VLQSSCErrorWriteFailed, {.desc = QStringLiteral("No point in writing nothing"), .path = path});
    }
    platform::Error error;
    std::optional<ModDates> written;
    try {
        // The blob may be plain bytes or a shared FileWrapper. The second is the form
        // coordinatedReadDataThen() hands out, so data that was just read can be written back as
        // it is.
        QByteArray bytes = blob->toByteArray();
        if (blob->canConvert<std::shared_ptr<platform::FileWrapper>>()) {
            if (const auto wrapper = blob->value<std::shared_ptr<platform::FileWrapper>>())
                bytes = wrapper->regularFileContents().value_or(QByteArray());
        }
        platform::Error examined;
        // Has to be asked before the write, because afterwards the file is there either way. The
        // answer picks where the date comes from: disk for a replaced file, the wrapper just
        // written for a new one.
        const bool existed = getWrapperAt(url, &examined, false) != nullptr;
        // The whole file each time, swapped in whole: a reader sees the old file or the new one.
        const auto file = platform::FileWrapper::regularFile(bytes);
        if (file->writeToPath(path, &error)) {
            written = existed ? classModDatesFromURL(url) : indexModDateDictFromWrapper(*file);
        } else if (error.isNull()) {
            error = snippetsError(VLQSSCErrorWriteFailed,
                {.desc = existed ? QStringLiteral("Data writing failed without error.")
                                 : QStringLiteral("Wrapper write failed without error."),
                    .path = path});
        }
    } catch (const std::exception &exception) {
        logException(QStringLiteral("Encountered exception writing settings wrapper: %1, %2 %3"), exception);
        // An error the write already reported is kept, as it lies closer to the cause than the
        // exception that followed.
        if (error.isNull())
            error = exceptionError(VLQSSCErrorWriteException, exception, path);
    }
    if (error.isNull() && dates && written)
        *dates = *written;
    return error;
}

// Both steps capture locals by reference, so they must have run by the time this method returns. A
// non-empty URL from the first coordinateReading() is the target of a link, which is then read
// with the same steps. Errors made here name the path of the settings file itself, even when the
// trouble lies at the link's target.
void VLQSSettingsLegacyManager::coordinatedReadDataThen(const ReadCompletion &completion)
{
    FilePresenter *presenter = presentingSettings() ? this : nullptr;
    const QString path = theFileURL().toLocalFile();
    const auto readStep = [&](const std::shared_ptr<platform::FileWrapper> &wrapper) {
        readThenComplete(
            wrapper, path,
            [&](platform::Error *error) -> std::optional<QVariantMap> {
                if (wrapper->isFolder()) {
                    *error = snippetsError(
                        VLQSSCErrorUnknownFormat, {.desc = QStringLiteral("Not a regular file."), .path = path});
                    return std::nullopt;
                }
                // Taken from the wrapper that was read, not from another look at the disk, so the
                // recorded date belongs to the content handed on.
                setLastKnownModDates(indexModDateDictFromWrapper(*wrapper));
                return QVariantMap {{kVLQSV4BlobName, QVariant::fromValue(wrapper)}};
            },
            completion);
    };
    const auto orComplete = [&](const platform::Error &error) { completion(std::nullopt, {}, error); };
    const QUrl link = coordinateReading(theFileURL(), presenter, readStep, orComplete);
    // One link is followed; a link to a link is refused.
    if (!link.isEmpty() && !coordinateReading(link, presenter, readStep, orComplete).isEmpty())
        completion(std::nullopt, {}, snippetsError(VLQSSCErrorLinkToLink, {.path = path}));
}

std::optional<VLQSSettingsFileManager::ModDates> VLQSSettingsLegacyManager::modDatesFromURL(const QUrl &url)
{
    return classModDatesFromURL(url);
}

platform::Error VLQSSettingsLegacyManager::removeBookmark()
{
    setTheBookmarkWrapperURL({});
    return {};
}

// Creates nothing and reports success, so a caller carries on as if the bookmark had been made.
platform::Error VLQSSettingsLegacyManager::makeBookmarkTo(const QUrl &)
{
    return {};
}

// An empty destination stands for the default place. A copy coordinates source and target in one
// call, while a move nests the write to the target inside the write that deletes the source. When
// a file is transferred, theFileURL() changes after the transfer has succeeded, and to the path
// the coordinator passed in, not the one asked for.
platform::Error VLQSSettingsLegacyManager::moveSettingsTo(const QUrl &destination, bool copy)
{
    const QUrl target = destination.isEmpty() ? defaultSettingsURL() : destination;
    const QUrl current = theFileURL();
    // Without a current file there is nothing to transfer, so the manager just adopts the new
    // place. The retry near the end of this method relies on this branch.
    if (current.isEmpty()) {
        setTheFileURL(target);
        return {};
    }

    platform::FileCoordinator coordinator(presentingSettings() ? this : nullptr);
    platform::Error coordinatorError;
    platform::Error result;
    // Set in the innermost step, so it stays false when a coordination fails, including the inner
    // one of a move.
    bool ran = false;
    if (copy) {
        coordinator.coordinateReadingAndWriting(current.toLocalFile(), 0, target.toLocalFile(),
            platform::FileCoordinator::WritingForReplacing, &coordinatorError,
            [&](const QString &readPath, const QString &writePath) {
                ran = true;
                try {
                    if (transferItemReplacing(readPath, writePath, false, &result))
                        setTheFileURL(QUrl::fromLocalFile(writePath));
                } catch (const std::exception &exception) {
                    logException(QStringLiteral("Encountered exception copying settings file: %1, %2 %3"), exception);
                    if (result.isNull())
                        result = exceptionError(VLQSSCErrorWriteException, exception, writePath);
                }
            });
    } else {
        coordinator.coordinateWriting(current.toLocalFile(), platform::FileCoordinator::WritingForDeleting,
            &coordinatorError, [&](const QString &fromPath) {
                coordinator.coordinateWriting(target.toLocalFile(), platform::FileCoordinator::WritingForReplacing,
                    &coordinatorError, [&](const QString &toPath) {
                        ran = true;
                        try {
                            platform::Error moveError;
                            if (transferItemReplacing(fromPath, toPath, true, &moveError)) {
                                // The URL is switched first, then the coordinator is told of the
                                // move, and the dates are read from the new path because the old
                                // one no longer holds the file.
                                const QUrl moved = QUrl::fromLocalFile(toPath);
                                setTheFileURL(moved);
                                coordinator.itemDidMove(fromPath, toPath);
                                setLastKnownModDates(classModDatesFromURL(moved));
                            } else {
                                result = snippetsError(VLQSSCErrorWriteFailed,
                                    {.desc = QStringLiteral("Failed to move settings"), .underlying = moveError});
                            }
                        } catch (const std::exception &exception) {
                            logException(
                                QStringLiteral("Encountered exception moving settings file: %1, %2 %3"), exception);
                            if (result.isNull())
                                result = exceptionError(VLQSSCErrorWriteException, exception, QString());
                        }
                    });
            });
    }
    if (!ran)
        return incompleteCoordination(coordinatorError);

    // Only a copy leaves "no such file" unwrapped: with nothing to copy, the manager just points at the destination.
    if (result.domain() == platform::FileSystem::ErrorDomain
        && result.code() == platform::FileSystem::ReadNoSuchFileError) {
        // The empty URL sends the nested call into the early branch above, which keeps the
        // recursion one level deep. Should that call fail, the old URL is put back and the first
        // error is returned.
        setTheFileURL({});
        if (moveSettingsTo(destination, copy).isNull())
            return {};
        setTheFileURL(current);
    }
    return result;
}

// Gives 0 when there is no URL, when coordination fails and when the file's values cannot be read,
// so 0 does not prove an empty file. Of these, just the failed coordination is logged.
qint64 VLQSSettingsLegacyManager::settingsSize()
{
    const QUrl url = theFileURL();
    if (url.isEmpty())
        return 0;
    platform::FileCoordinator coordinator(presentingSettings() ? this : nullptr);
    platform::Error coordinatorError;
    qint64 size = 0;
    const bool ran = coordinator.coordinateReading(url.toLocalFile(), platform::FileCoordinator::ReadingWithoutChanges,
        &coordinatorError, [&](const QString &path) {
            if (const auto values = platform::FileSystem::current().resourceValues(path, nullptr))
                size = values->totalFileSize;
        });
    if (!ran)
        platform::SystemLog::write(QStringLiteral("Error fetching file sizes: %1").arg(coordinatorError.description()));
    return size;
}

QUrl VLQSSettingsLegacyManager::defaultSettingsURL() const
{
    return classDefaultSettingsURL();
}

platform::Error VLQSSettingsLegacyManager::checkSettingsDatesAndReload(const CheckOperation &operation)
{
    return coordinatedReloadCheck(operation, false,
        [&](const QUrl &, const std::shared_ptr<platform::FileWrapper> &file, const std::optional<ModDates> &found,
            platform::Error *error) {
            if (!file->isRegularFile()) {
                *error = snippetsError(VLQSSCErrorReadFailed, {.desc = QStringLiteral("Not a regular file.")});
                return false;
            }
            // The dates are recorded before the store is reloaded. With no dates found, the reload
            // still goes ahead and is given an invalid date.
            setLastKnownModDates(found);
            const QDateTime date = found ? found->value(kVLQSIndexName) : QDateTime();
            reloadStoreFrom({{kVLQSV4BlobName, QVariant::fromValue(file)}}, date, operation, false);
            return true;
        });
}
