#include "Common/Library/VLQSDropboxController.h"

#include "Platform/Foundation/Concurrency/Operation.h"
#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <mutex>

namespace {

struct Shared
{
    std::mutex mutex;
    std::shared_ptr<VLQSDropboxController> controller;
};

Shared &shared()
{
    static Shared state;
    return state;
}

} // namespace

struct VLQSDropboxController::Queue
{
    platform::OperationQueue operations;
};

VLQSDropboxControllerDelegate::~VLQSDropboxControllerDelegate() = default;

QUrl VLQSDropboxControllerDelegate::dropboxURL() const
{
    return {};
}

void VLQSDropboxControllerDelegate::downloaded(const QStringList &, const QStringList &) { }

VLQSDropboxController::VLQSDropboxController()
    : m_queue(std::make_unique<Queue>())
{
    m_queue->operations.setName(QStringLiteral("com.quillspinner.dropbox"));
    m_queue->operations.setMaxConcurrentOperationCount(1);
}

VLQSDropboxController::~VLQSDropboxController()
{
    m_queue->operations.waitUntilAllOperationsAreFinished();
}

std::shared_ptr<VLQSDropboxController> VLQSDropboxController::sharedDropboxController()
{
    Shared &state = shared();
    std::lock_guard lock(state.mutex);
    if (!state.controller)
        state.controller = std::make_shared<VLQSDropboxController>();
    return state.controller;
}

void VLQSDropboxController::setShared(std::shared_ptr<VLQSDropboxController> controller)
{
    Shared &state = shared();
    std::lock_guard lock(state.mutex);
    std::swap(state.controller, controller); // the old one goes outside the lock
}

namespace {

struct Activities
{
    std::mutex mutex;
    int suspensions = 0;
    bool stopped = false;
};

Activities &activities()
{
    static Activities state;
    return state;
}

} // namespace

void VLQSDropboxController::suspendDropboxActivities(bool suspend)
{
    {
        // Without a controller there is nothing to hold back.
        Shared &controller = shared();
        std::lock_guard lock(controller.mutex);
        if (!controller.controller)
            return;
    }
    Activities &state = activities();
    std::lock_guard lock(state.mutex);
    if (suspend) {
        ++state.suspensions;
    } else if (state.suspensions > 0) {
        --state.suspensions;
    } else {
        platform::SystemLog::write(QStringLiteral("Un-balanced call to suspendDropboxActivities: NO"));
    }
}

int VLQSDropboxController::suspensionCount()
{
    Activities &state = activities();
    std::lock_guard lock(state.mutex);
    return state.suspensions;
}

void VLQSDropboxController::stopDropboxActivities()
{
    Activities &state = activities();
    std::lock_guard lock(state.mutex);
    state.stopped = true;
}

bool VLQSDropboxController::dropboxActivitiesStopped()
{
    Activities &state = activities();
    std::lock_guard lock(state.mutex);
    return state.stopped;
}

void VLQSDropboxController::resetActivitiesForTesting()
{
    Activities &state = activities();
    std::lock_guard lock(state.mutex);
    state.suspensions = 0;
    state.stopped = false;
}

void VLQSDropboxController::setDelegate(const std::weak_ptr<VLQSDropboxControllerDelegate> &) { }

void VLQSDropboxController::setNeedsMerge(bool) { }

void VLQSDropboxController::downloadSettingsIfNotSuspended() { }

void VLQSDropboxController::uploadPackageSettingsUpdate(
    const std::shared_ptr<platform::Operation> &update, const QStringList &, const QStringList &)
{
    if (update)
        m_queue->operations.addOperation(update);
}

void VLQSDropboxController::abortOperationsWithError(const platform::Error &)
{
    m_queue->operations.cancelAllOperations();
}
