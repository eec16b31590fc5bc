#pragma once

#include "Platform/Foundation/Concurrency/LockedValue.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// A unit of work for an OperationQueue, made with std::make_shared. A plain
// operation runs `main` in `start` and is finished when it returns; an
// asynchronous one overrides `start`, `isExecuting`, `isFinished` and
// `isAsynchronous` and reports each change of the two states through
// `didChangeState`, which is what the queue and dependent operations observe.
// An operation is ready when every dependency is finished or when it has been
// cancelled; a cancelled operation finishes without doing its work.
class Operation : public std::enable_shared_from_this<Operation>
{
public:
    using Block = std::function<void()>;
    enum class State { Executing, Finished };

    virtual ~Operation();
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    virtual void start();
    virtual bool isExecuting() const { return m_executing.load(); }
    virtual bool isFinished() const { return m_finished.load(); }
    virtual bool isAsynchronous() const { return false; }
    bool isReady() const;
    bool isCancelled() const { return m_cancelled.load(); }
    virtual void cancel();

    void addDependency(const std::shared_ptr<Operation> &operation);
    void removeDependency(const std::shared_ptr<Operation> &operation);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Runs once, on the thread that finishes the operation.
    void setCompletionBlock(Block block);
    Block completionBlock() const;

    QString name() const { return m_name.get(); }
    void setName(const QString &name) { m_name.set(name); }
    virtual QString description() const;

    void waitUntilFinished() const;

protected:
    Operation();
    // The work of a plain operation.
    virtual void main() { }
    void didChangeState(State state);

private:
    friend class OperationQueue;
    // Set by the queue that takes the operation; answers false when it is already
    // queued or has begun.
    bool attachToQueue(std::function<void()> notify);
    bool addDependent(const std::weak_ptr<Operation> &dependent);
    void readinessChanged();

    std::atomic<bool> m_executing {false};
    std::atomic<bool> m_finished {false};
    std::atomic<bool> m_cancelled {false};
    std::atomic<bool> m_started {false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_finishedChanged;
    bool m_finishHandled = false;
    bool m_queued = false;
    std::vector<std::shared_ptr<Operation>> m_dependencies;
    std::vector<std::weak_ptr<Operation>> m_dependents;
    std::function<void()> m_queueNotify;
    Block m_completionBlock;
    LockedValue<QString> m_name;
};

} // namespace platform
