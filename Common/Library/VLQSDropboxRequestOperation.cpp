/*
 * Runs one client request across two threads. start() checks the preconditions on its caller's
 * thread and sends requestStep() to the main queue, where the request is issued. It ends there
 * through answered() or through the block that cancel() queues: whichever comes first clears
 * m_underWay and the other does nothing, so the activity count drops once for each request.
 */
#include "Common/Library/VLQSDropboxRequestOperation.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"

namespace {

void lowerActivitySoon()
{
    VLQSApplicationServices::disableNetworkActivity();
}

} // namespace

VLQSDropboxRequestOperation::~VLQSDropboxRequestOperation() = default;

void VLQSDropboxRequestOperation::start()
{
    if (isCancelled()) {
        finish();
        return;
    }
    m_isExecuting = true;
    didChangeState(State::Executing);
    if (!preconditionsHold()) {
        finish();
        return;
    }
    const auto self = std::static_pointer_cast<VLQSDropboxRequestOperation>(shared_from_this());
    platform::DispatchQueue::main().async([self] { self->requestStep(); });
}

void VLQSDropboxRequestOperation::requestStep()
{
    // A cancel made after start() looked but before this step ends here; the block cancel() queued
    // finds m_underWay false and returns.
    if (isCancelled() || !m_restClient) {
        finish();
        return;
    }
    m_restClient->setDelegate(this);
    m_underWay = true;
    VLQSApplicationServices::enableNetworkActivity();
    issueRequest(*m_restClient);
}

void VLQSDropboxRequestOperation::answered(const std::function<void()> &report)
{
    // Keeps the operation alive through its report, which may drop the last other reference.
    const auto self = shared_from_this();
    if (!m_underWay)
        return;
    m_underWay = false;
    // Another operation sharing the client may have become its delegate by now, and must stay so.
    if (m_restClient && m_restClient->delegate() == this)
        m_restClient->setDelegate(nullptr);
    lowerActivitySoon();
    if (!isCancelled() && report)
        report();
    finish();
}

void VLQSDropboxRequestOperation::cancel()
{
    platform::Operation::cancel();
    // An operation that has not begun is finished by start(), which sees the mark.
    if (!isExecuting())
        return;
    // The client and the request belong to the main thread.
    const auto self = std::static_pointer_cast<VLQSDropboxRequestOperation>(shared_from_this());
    platform::DispatchQueue::main().async([self] {
        if (!self->m_underWay)
            return;
        self->m_underWay = false;
        if (self->m_restClient && self->m_restClient->delegate() == self.get()) {
            self->cancelRequest(*self->m_restClient);
            self->m_restClient->setDelegate(nullptr);
        }
        lowerActivitySoon();
        self->finish();
    });
}

void VLQSDropboxRequestOperation::finish()
{
    {
        std::lock_guard lock(m_finishMutex);
        if (m_isFinished.load())
            return;
        m_isExecuting = false;
        m_isFinished = true;
    }
    // Announced after the lock is released, so an observer can call back without blocking on
    // m_finishMutex.
    didChangeState(State::Executing);
    didChangeState(State::Finished);
}
