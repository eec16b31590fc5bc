/*
 * Supplies defaults for the optional callbacks, so that a subclass overrides just those it cares
 * about. Callbacks that take a handler answer it at once, because somebody may be waiting for the
 * answer; plain notices do nothing.
 */
#include "Platform/Foundation/Files/FilePresenter.h"

namespace platform {

FilePresenter::~FilePresenter() = default;

void FilePresenter::relinquishPresentedItemToReader(const std::function<void(Reacquirer reacquirer)> &handOver)
{
    // The reacquirer is an empty block, not a null function, so it can be called.
    handOver([] {});
}

void FilePresenter::relinquishPresentedItemToWriter(const std::function<void(Reacquirer reacquirer)> &handOver)
{
    handOver([] {});
}

void FilePresenter::savePresentedItemChanges(const Completion &completion)
{
    completion(Error());
}

void FilePresenter::accommodatePresentedItemDeletion(const Completion &completion)
{
    completion(Error());
}

void FilePresenter::presentedItemDidMoveTo(const QString &) { }

void FilePresenter::presentedItemDidChange() { }

void FilePresenter::accommodatePresentedSubitemDeletion(const QString &, const Completion &completion)
{
    completion(Error());
}

void FilePresenter::presentedSubitemDidAppear(const QString &) { }

void FilePresenter::presentedSubitemDidMove(const QString &, const QString &) { }

void FilePresenter::presentedSubitemDidChange(const QString &) { }

} // namespace platform
