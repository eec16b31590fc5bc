#include "qstouch/Classes/Shell/VLQSNavigationController.h"

#include "Platform/Foundation/System/NotificationCenter.h"

VLQSNavigationController::VLQSNavigationController(std::shared_ptr<ui::ViewController> root)
    : DXTopNavigationController(std::move(root))
{ }

std::shared_ptr<ui::ViewController> VLQSNavigationController::pop(bool animated)
{
    // Before the pop, and also when only the root is left: the group list then forgets the screen it would reopen.
    platform::NotificationCenter::defaultCenter().postNotification(VLQSPoppedBackToGroupsNotification);
    return DXTopNavigationController::pop(animated);
}
