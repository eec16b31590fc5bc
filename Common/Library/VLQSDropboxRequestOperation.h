#pragma once

#include "Platform/Foundation/Concurrency/Operation.h"
#include "Platform/Services/Dropbox/DropboxRestClient.h"

#include <atomic>
#include <memory>
#include <mutex>

// One Dropbox request as a queue item that stays executing until the client answered, so that the queue's order and
// dependencies order the requests. The request is issued on the main queue, where the client answers; the
// operation is the client's delegate from the request until the answer. A request cancelled under way ends the
// operation at once: the client's answer to it never comes.
class VLQSDropboxRequestOperation : public platform::Operation, public platform::DropboxRestClientDelegate
{
public:
    ~VLQSDropboxRequestOperation() override;

    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override { return m_isExecuting.load(); }
    bool isFinished() const override { return m_isFinished.load(); }
    void start() override;
    void cancel() override;

    std::shared_ptr<platform::DropboxRestClient> restClient() const { return m_restClient; }
    void setRestClient(std::shared_ptr<platform::DropboxRestClient> client) { m_restClient = std::move(client); }
    qint32 operation() const { return m_operation; }
    void setOperation(qint32 code) { m_operation = code; }

protected:
    VLQSDropboxRequestOperation() = default;

    // Checked in start(), on the queue's thread: false finishes the operation without a request.
    virtual bool preconditionsHold() = 0;
    // Main thread; the operation is the client's delegate.
    virtual void issueRequest(platform::DropboxRestClient &client) = 0;
    // What cancel() does to a request under way, besides leaving the client.
    virtual void cancelRequest(platform::DropboxRestClient &client) = 0;

    // From an answer, on the main thread: leaves the client, lowers the activity count and runs `report` unless
    // the operation was cancelled, then finishes.
    void answered(const std::function<void()> &report);
    void finish();

private:
    void requestStep();

    std::shared_ptr<platform::DropboxRestClient> m_restClient;
    qint32 m_operation = 0;
    std::atomic<bool> m_isExecuting {false};
    std::atomic<bool> m_isFinished {false};
    std::mutex m_finishMutex;
    // Main thread only.
    bool m_underWay = false;
};
