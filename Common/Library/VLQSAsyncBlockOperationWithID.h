#pragma once

#include "Common/Library/VLQSIDStringHaving.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/Concurrency/Operation.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// An operation whose work ends when its block says so: `start` hands the block the
// operation itself, and the block (or work it passes to other queues) calls
// `markFinished` on every path. An operation cancelled before it starts finishes
// without calling its block.
class VLQSAsyncBlockOperationWithID : public platform::Operation, public VLQSIDStringHaving
{
public:
    using AsyncBlock = std::function<void(const std::shared_ptr<VLQSAsyncBlockOperationWithID> &operation)>;

    VLQSAsyncBlockOperationWithID(AsyncBlock block, const QString &idString);

    static std::shared_ptr<VLQSAsyncBlockOperationWithID> asyncBlockOperationWithBlockAndID(
        AsyncBlock block, const QString &idString);

    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override { return m_executing.load(); }
    bool isFinished() const override { return m_finished.load(); }

    void start() override;
    // From any thread. An operation that is not executing is cancelled instead.
    void markFinished();

    QString description() const override;

    // Set once, before the operation is queued.
    AsyncBlock block() const { return m_block; }
    void setBlock(AsyncBlock block) { m_block = std::move(block); }

    // Safe from any thread.
    QString idString() const override { return m_idString.get(); }
    void setIdString(const QString &idString) override { m_idString.set(idString); }

private:
    std::atomic<bool> m_finished {false};
    std::atomic<bool> m_executing {false};
    // Orders start() against a markFinished() from another thread: a finish asked for before the start took hold
    // must not be lost, or the operation would run for ever.
    std::mutex m_stateMutex;
    bool m_finishRequested = false;
    platform::LockedValue<QString> m_idString;
    AsyncBlock m_block;
};
