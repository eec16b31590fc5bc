#pragma once

#include "Platform/Foundation/Concurrency/Operation.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace platform {

// Runs operations on pool threads: those that are ready, in the order they were
// added, at most `maxConcurrentOperationCount` at a time (1 makes a serial queue).
// An operation leaves the queue when it finishes. The queue's state lives on while
// it holds operations, so destroying the object does not stop queued work.
class OperationQueue
{
public:
    static constexpr int DefaultMaxConcurrentOperationCount = -1; // no limit of its own

    OperationQueue();
    ~OperationQueue();
    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    void addOperation(const std::shared_ptr<Operation> &operation);
    void addOperations(const std::vector<std::shared_ptr<Operation>> &operations, bool waitUntilFinished);
    void addOperationWithBlock(std::function<void()> block);

    std::vector<std::shared_ptr<Operation>> operations() const;
    int operationCount() const;

    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    // A suspended queue starts nothing; operations already running go on.
    bool isSuspended() const;
    void setSuspended(bool suspended);

    QString name() const;
    void setName(const QString &name);

    void cancelAllOperations();
    // Waits until the queue holds no operation. Called from one of the queue's own
    // operations it would wait for itself: that is reported and it returns at once.
    void waitUntilAllOperationsAreFinished();

private:
    struct Core;
    std::shared_ptr<Core> d;
};

} // namespace platform
