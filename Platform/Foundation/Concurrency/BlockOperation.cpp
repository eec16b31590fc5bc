/*
 * Gathers blocks under a mutex and runs them as one operation. The first block runs on the
 * operation's own thread, the rest on a concurrent queue, and a semaphore holds the operation open
 * until those have signalled.
 */
#include "Platform/Foundation/Concurrency/BlockOperation.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/System/Assertion.h"

namespace platform {

std::shared_ptr<BlockOperation> BlockOperation::blockOperationWithBlock(Block block)
{
    auto operation = std::make_shared<BlockOperation>();
    operation->addExecutionBlock(std::move(block));
    return operation;
}

void BlockOperation::addExecutionBlock(Block block)
{
    if (isExecuting() || isFinished()) {
        QS_ASSERTION_FAILURE(QStringLiteral("execution block added to %1 after it began").arg(description()));
        return;
    }
    std::lock_guard lock(m_blocksMutex);
    m_blocks.push_back(std::move(block));
}

std::vector<Operation::Block> BlockOperation::executionBlocks() const
{
    std::lock_guard lock(m_blocksMutex);
    return m_blocks;
}

void BlockOperation::main()
{
    // The closures below refer to elements of this copy, so it must outlive them; the waits at the
    // end see to that.
    const std::vector<Block> blocks = executionBlocks();
    if (blocks.empty())
        return;
    // The first block runs here, the others beside it on pool threads.
    const DispatchQueue others = DispatchQueue::concurrent(QStringLiteral("com.quillspinner.block-operation"));
    const Semaphore done(0);
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        others.async([&block = blocks[i], done] {
            if (block)
                block();
            done.signal();
        });
    }
    if (blocks.front())
        blocks.front()();
    // One wait for each block handed out: three blocks mean two waits. An empty block signals too,
    // which keeps the count right.
    for (std::size_t i = 1; i < blocks.size(); ++i)
        done.wait();
}

} // namespace platform
