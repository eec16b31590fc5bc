#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQActivityIndicator.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/ProcessState.h"
#include "Platform/UI/kernel/Application.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<qint64> transfers {0};

void updateIndicator()
{
    platform::DispatchQueue::main().async(
        [] { ui::Application::shared().setNetworkActivityIndicatorVisible(transfers.load() > 0); });
}

// A count left by a screen that went mid-load is process state: tests start each case from none.
void addResetPoint()
{
    static std::once_flag added;
    std::call_once(added, [] {
        platform::ProcessState::addResetPoint([] {
            transfers = 0;
            ui::Application::shared().setNetworkActivityIndicatorVisible(false);
        });
    });
}

} // namespace

void WQActivityIndicator::enable()
{
    addResetPoint();
    ++transfers;
    updateIndicator();
}

void WQActivityIndicator::disable()
{
    qint64 now = --transfers;
    // Back to 0 from below, unless an enable meanwhile raised it again.
    while (now < 0 && !transfers.compare_exchange_weak(now, 0)) { }
    updateIndicator();
}

qint64 WQActivityIndicator::count()
{
    return transfers.load();
}
