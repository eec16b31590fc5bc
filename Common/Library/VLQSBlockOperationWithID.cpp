#include "Common/Library/VLQSBlockOperationWithID.h"

std::shared_ptr<VLQSBlockOperationWithID> VLQSBlockOperationWithID::blockOperationWithBlock(Block block)
{
    auto operation = std::make_shared<VLQSBlockOperationWithID>();
    operation->addExecutionBlock(std::move(block));
    return operation;
}

std::shared_ptr<VLQSBlockOperationWithID> VLQSBlockOperationWithID::blockOperationWithBlockAndID(
    Block block, const QString &idString)
{
    std::shared_ptr<VLQSBlockOperationWithID> operation = blockOperationWithBlock(std::move(block));
    operation->setIdString(idString);
    return operation;
}
