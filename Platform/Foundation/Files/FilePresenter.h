#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QString>

#include <functional>

namespace platform {

class OperationQueue;

// An object that keeps an item (file or folder) open for a long time and wants to hear when anybody else, in this
// process or another, reads, writes, moves or deletes it. Register it with FileCoordinator::addFilePresenter.
// Every callback runs on presentedItemOperationQueue(); the defaults do what an uninterested presenter would.
class FilePresenter
{
public:
    using Completion = std::function<void(const Error &error)>;
    // Called by the presenter when it may have the item back; the coordinator then continues.
    using Reacquirer = std::function<void()>;

    virtual ~FilePresenter();

    virtual QString presentedItemPath() const = 0;
    virtual OperationQueue *presentedItemOperationQueue() const = 0;

    // Another coordinator wants the item: stop using it, call `handOver` with a block to run once the other is done.
    virtual void relinquishPresentedItemToReader(const std::function<void(Reacquirer reacquirer)> &handOver);
    virtual void relinquishPresentedItemToWriter(const std::function<void(Reacquirer reacquirer)> &handOver);
    // Save unsaved changes before somebody else reads or writes.
    virtual void savePresentedItemChanges(const Completion &completion);
    virtual void accommodatePresentedItemDeletion(const Completion &completion);
    virtual void presentedItemDidMoveTo(const QString &newPath);
    virtual void presentedItemDidChange();
    // Folders only: what happened to one of their entries.
    virtual void accommodatePresentedSubitemDeletion(const QString &path, const Completion &completion);
    virtual void presentedSubitemDidAppear(const QString &path);
    virtual void presentedSubitemDidMove(const QString &oldPath, const QString &newPath);
    virtual void presentedSubitemDidChange(const QString &path);
};

} // namespace platform
