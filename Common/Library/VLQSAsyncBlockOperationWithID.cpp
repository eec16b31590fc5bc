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
    bool finishNow = false;
    {
        std::lock_guard lock(m_stateMutex);
        if (isExecuting() || isFinished()) {
            QS_ASSERTION_FAILURE(QStringLiteral("%1 was started more than once").arg(description()));
            return;
        }
        // Cancelled, or finished by its owner, while it waited in its queue: its work is no longer wanted.
        finishNow = isCancelled() || m_finishRequested;
        if (finishNow)
            m_finished = true;
        else
            m_executing = true;
    }
    if (finishNow) {
        didChangeState(State::Finished);
        return;
    }
    didChangeState(State::Executing);
    if (m_block)
        m_block(std::static_pointer_cast<VLQSAsyncBlockOperationWithID>(shared_from_this()));
}

void VLQSAsyncBlockOperationWithID::markFinished()
{
    bool wasExecuting = false;
    {
        std::lock_guard lock(m_stateMutex);
        wasExecuting = m_executing.exchange(false);
        if (wasExecuting)
            m_finished = true;
        else
            m_finishRequested = true;
    }
    if (!wasExecuting) {
        cancel();
        return;
    }
    didChangeState(State::Executing);
    didChangeState(State::Finished);
}

QString VLQSAsyncBlockOperationWithID::description() const
{
    return QStringLiteral("VLQSAsyncBlockOperationWithID: %1").arg(idString());
}
