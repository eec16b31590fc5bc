#include "Common/Library/VLQSDropboxController.h"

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

VLQSDropboxControllerDelegate::~VLQSDropboxControllerDelegate() = default;

VLQSDropboxController::~VLQSDropboxController() = default;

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

void VLQSDropboxController::setDelegate(const std::weak_ptr<VLQSDropboxControllerDelegate> &) { }

void VLQSDropboxController::setNeedsMerge(bool) { }

void VLQSDropboxController::downloadSettingsIfNotSuspended() { }
