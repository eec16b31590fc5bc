#include "Common/Library/VLQSAsyncBlockOperationWithID.h"

#include "Platform/Foundation/System/Assertion.h"

VLQSAsyncBlockOperationWithID::VLQSAsyncBlockOperationWithID(AsyncBlock block, const QString &idString)
{
    setBlock(std::move(block));
    setIdString(idString);
}

std::shared_ptr<VLQSAsyncBlockOperationWithID> VLQSAsyncBlockOperationWithID::asyncBlockOperationWithBlockAndID(
    AsyncBlock block, const QString &idString)
{
    return std::make_shared<VLQSAsyncBlockOperationWithID>(std::move(block), idString);
}

void VLQSAsyncBlockOperationWithID::start()
{
    if (isExecuting() || isFinished()) {
        QS_ASSERTION_FAILURE(QStringLiteral("%1 was started more than once").arg(description()));
        return;
    }
    // Cancelled while it waited in its queue: its work is no longer wanted.
    if (isCancelled()) {
        m_finished = true;
        didChangeState(State::Finished);
        return;
    }
    m_executing = true;
    didChangeState(State::Executing);
    if (m_block)
        m_block(std::static_pointer_cast<VLQSAsyncBlockOperationWithID>(shared_from_this()));
}

void VLQSAsyncBlockOperationWithID::markFinished()
{
    bool executing = true;
    if (!m_executing.compare_exchange_strong(executing, false)) {
        cancel();
        return;
    }
    didChangeState(State::Executing);
    m_finished = true;
    didChangeState(State::Finished);
}

QString VLQSAsyncBlockOperationWithID::description() const
{
    return QStringLiteral("VLQSAsyncBlockOperationWithID: %1").arg(idString());
}
