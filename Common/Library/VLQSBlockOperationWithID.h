#pragma once

#include "Common/Library/VLQSIDStringHaving.h"
#include "Platform/Foundation/BlockOperation.h"

#include <memory>
#include <mutex>

// A block operation that carries an identifier string.
class VLQSBlockOperationWithID : public platform::BlockOperation, public VLQSIDStringHaving
{
public:
    VLQSBlockOperationWithID() = default;

    static std::shared_ptr<VLQSBlockOperationWithID> blockOperationWithBlock(Block block);
    static std::shared_ptr<VLQSBlockOperationWithID> blockOperationWithBlockAndID(Block block, const QString &idString);

    // Safe from any thread.
    QString idString() const override;
    void setIdString(const QString &idString) override;

private:
    mutable std::mutex m_idMutex;
    QString m_idString;
};
