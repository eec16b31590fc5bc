#include "Platform/Foundation/Files/FileCoordinator.h"

// Placeholder until coordination between processes lands: runs each accessor at once.

namespace platform {

struct FileCoordinator::Private
{
    FilePresenter *presenter = nullptr;
};

FileCoordinator::FileCoordinator(FilePresenter *presenter)
    : d(std::make_unique<Private>())
{
    d->presenter = presenter;
}

FileCoordinator::~FileCoordinator() = default;

bool FileCoordinator::coordinateReading(const QString &path, unsigned, Error *, const Accessor &accessor)
{
    accessor(path);
    return true;
}

bool FileCoordinator::coordinateWriting(const QString &path, unsigned, Error *, const Accessor &accessor)
{
    accessor(path);
    return true;
}

bool FileCoordinator::coordinateReadingAndWriting(
    const QString &readPath, unsigned, const QString &writePath, unsigned, Error *, const ReadWriteAccessor &accessor)
{
    accessor(readPath, writePath);
    return true;
}

void FileCoordinator::itemDidMove(const QString &, const QString &) { }

void FileCoordinator::addFilePresenter(const std::shared_ptr<FilePresenter> &) { }

void FileCoordinator::removeFilePresenter(FilePresenter *) { }

void FileCoordinator::setWaitLimitForTesting(int) { }

} // namespace platform
