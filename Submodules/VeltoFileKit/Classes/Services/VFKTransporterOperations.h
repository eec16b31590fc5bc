#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

#include <atomic>
#include <memory>

// A transfer with the storage device: the library call runs on a thread of its own, writing the progress, while
// the operation's thread reports it every 0.2 s on platform::Clock.
class VFKTransporterOperation : public VFKServiceOperation
{
public:
    bool abort() const { return m_state->abort.load(); }
    // Percent, 0 to 100, as the library wrote it.
    double progress() const { return m_state->progress.load(); }

protected:
    struct State
    {
        std::atomic<bool> abort {false};
        std::atomic<double> progress {0};
        std::atomic<bool> finished {false};
        std::atomic<bool> succeeded {false};
    };
    using Transfer = std::function<bool(const std::atomic<bool> &abort, std::atomic<double> &progress)>;

    // Runs `transfer` and reports its progress until it ends, then its result. One that outlives the wait limit
    // is asked to abort and counts as failed.
    void runDeviceTransfer(Transfer transfer);

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class VFKTransporterImportOperation : public VFKTransporterOperation
{
public:
    void main() override;
};

class VFKTransporterExportOperation : public VFKTransporterOperation
{
public:
    void main() override;
};
