#pragma once

#include "Platform/Foundation/Concurrency/Operation.h"

#include <memory>
#include <vector>

namespace platform {

// An operation whose work is one or more blocks, run side by side; it finishes
// when all of them have returned.
class BlockOperation : public Operation
{
public:
    BlockOperation() = default;

    static std::shared_ptr<BlockOperation> blockOperationWithBlock(Block block);

    // Only before the operation starts.
    void addExecutionBlock(Block block);
    std::vector<Block> executionBlocks() const;

protected:
    void main() override;

private:
    mutable std::mutex m_blocksMutex;
    std::vector<Block> m_blocks;
};

} // namespace platform
