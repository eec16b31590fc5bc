#pragma once

#include "Common/Library/VLQSIDStringHaving.h"
#include "Platform/Foundation/Concurrency/BlockOperation.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"

#include <memory>

// A block operation that carries an identifier string.
class VLQSBlockOperationWithID : public platform::BlockOperation, public VLQSIDStringHaving
{
public:
    VLQSBlockOperationWithID() = default;

    static std::shared_ptr<VLQSBlockOperationWithID> blockOperationWithBlock(Block block);
    static std::shared_ptr<VLQSBlockOperationWithID> blockOperationWithBlockAndID(Block block, const QString &idString);

    // Safe from any thread.
    QString idString() const override { return m_idString.get(); }
    void setIdString(const QString &idString) override { m_idString.set(idString); }

private:
    platform::LockedValue<QString> m_idString;
};
