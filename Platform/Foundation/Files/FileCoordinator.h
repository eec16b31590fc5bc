#pragma once

#include "Platform/Foundation/Files/FilePresenter.h"
#include "Platform/Foundation/System/Error.h"

#include <QString>

#include <functional>
#include <memory>

namespace platform {

// Orders access to one item among threads and processes: readers share, writers exclude. Between processes it
// meets the others at a lock file beside the item (".<name>.lock"; under the runtime folder below only where none
// can be made there), so that processes with different runtime folders exclude each other too. It announces its
// intent under $XDG_RUNTIME_DIR/quillspinner/ (else $QUILLSPINNER_HOME/.coordination), keyed by the item's
// canonical path, so that other processes' presenters
// relinquish (after saving) before the accessor runs and get the item back afterwards (FileCoordinatorPlace); they
// hear of the change itself from their watch. The accessor runs synchronously on the
// calling thread; a coordinator's own presenter is not told of its own access. A coordinator that cannot get the
// item within the wait limit fails with an error and does not run the accessor. While a coordinator waits for
// presenters it holds no lock, since their save before the handover coordinates a write of its own.
class FileCoordinator
{
public:
    enum ReadingOption : unsigned {
        ReadingWithoutChanges = 1, // do not ask presenters to save first
        ReadingResolvesSymbolicLink = 2,
        ReadingImmediatelyAvailableMetadataOnly = 4,
    };
    enum WritingOption : unsigned {
        WritingForDeleting = 1,
        WritingForMoving = 2,
        WritingForMerging = 4,
        WritingForReplacing = 8,
    };
    inline static const QString ErrorDomain = QStringLiteral("FileCoordinationErrorDomain");
    enum ErrorCode : qint64 { TimedOutError = 1, LockFailedError = 2 };

    using Accessor = std::function<void(const QString &path)>;
    using ReadWriteAccessor = std::function<void(const QString &readPath, const QString &writePath)>;

    // `presenter` (may be null) is the caller's own presenter, which is not told of this coordinator's access.
    explicit FileCoordinator(FilePresenter *presenter = nullptr);
    ~FileCoordinator();
    FileCoordinator(const FileCoordinator &) = delete;
    FileCoordinator &operator=(const FileCoordinator &) = delete;

    // True when the accessor ran; otherwise *error says why.
    bool coordinateReading(const QString &path, unsigned options, Error *error, const Accessor &accessor);
    bool coordinateWriting(const QString &path, unsigned options, Error *error, const Accessor &accessor);
    bool coordinateReadingAndWriting(const QString &readPath, unsigned readOptions, const QString &writePath,
        unsigned writeOptions, Error *error, const ReadWriteAccessor &accessor);
    // Inside a write accessor: the item moved; presenters of the old path follow it.
    void itemDidMove(const QString &oldPath, const QString &newPath);

    // Presenters are held weakly: one that goes away is dropped.
    static void addFilePresenter(const std::shared_ptr<FilePresenter> &presenter);
    static void removeFilePresenter(FilePresenter *presenter);

    // How long a coordinator waits for the lock and for other processes' presenters (default 10 s).
    static void setWaitLimitForTesting(int milliseconds);
    // How long a presented item may be gone before it counts as deleted (default 1 s); back by then, it changed.
    static void setSettlingTimeForTesting(int milliseconds);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
