#pragma once

#include "Platform/Foundation/Concurrency/Operation.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKFileObject.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class VFKService;

// One transfer of the kit: the download of a file into the host or the upload of a document. It runs on one of its
// queue's threads for the whole transfer and reports through its blocks, on that thread.
class VFKServiceOperation : public platform::Operation
{
public:
    using CompletionBlock = std::function<void(bool success, std::shared_ptr<VFKFileObject> file)>;
    using ProgressBlock = std::function<void(std::shared_ptr<VFKFileObject> file, double progress)>;

    VFKServiceOperation() = default;
    void initWithFile(std::shared_ptr<VFKFileObject> file, CompletionBlock completion, ProgressBlock progress);

    bool isConcurrent() const { return true; }
    bool done() const { return m_done.load(); }
    void setDone(bool done);

    const std::shared_ptr<VFKFileObject> &fileObject() const { return m_fileObject; }
    void setFileObject(std::shared_ptr<VFKFileObject> file) { m_fileObject = std::move(file); }
    const CompletionBlock &serviceCompletionBlock() const { return m_completion; }
    void setServiceCompletionBlock(CompletionBlock block) { m_completion = std::move(block); }
    const ProgressBlock &progressBlock() const { return m_progress; }
    void setProgressBlock(ProgressBlock block) { m_progress = std::move(block); }
    std::shared_ptr<VFKService> service() const { return m_service.lock(); }
    void setService(std::weak_ptr<VFKService> service) { m_service = std::move(service); }

    // How long a transfer may go without ending before it counts as failed; it would hold a queue thread otherwise.
    static std::chrono::milliseconds transferWaitLimit();
    static void setTransferWaitLimitForTesting(std::chrono::milliseconds limit);

protected:
    // Starts the transfer, then turns this thread's event loop until `reportCompletion` ends it or the wait limit
    // passes (reported as a failure).
    void runTransfer(const std::function<void()> &startTransfer);
    // Calls the completion block once, whatever calls it later, and ends the wait.
    void reportCompletion(bool success);
    void reportProgress(double progress);
    // Writes an imported file: `fetch` fills a new file beside the file object's import location, which then
    // replaces what was there. A name that could leave the import folder, or a failed fetch, writes nothing.
    bool writeImportedFile(const std::function<bool(const QString &path)> &fetch);

private:
    std::shared_ptr<VFKFileObject> m_fileObject;
    CompletionBlock m_completion;
    ProgressBlock m_progress;
    std::weak_ptr<VFKService> m_service;
    std::atomic<bool> m_done {false};
    std::atomic<bool> m_reported {false};
    std::mutex m_loopMutex;
    class QEventLoop *m_loop = nullptr;
};

// An operation that lists a folder instead of transferring a file.
class VFKServiceMetadataOperation : public VFKServiceOperation
{
public:
    using MetadataCompletionBlock = std::function<void(const QVariant &result)>;
    const MetadataCompletionBlock &metadataCompletionBlock() const { return m_metadataCompletion; }
    void setMetadataCompletionBlock(MetadataCompletionBlock block) { m_metadataCompletion = std::move(block); }

private:
    MetadataCompletionBlock m_metadataCompletion;
};
