#include "qstouch/Classes/Shell/VLQSNavigationController.h"

// Placeholder: the top navigation's developer replaces this file.

VLQSNavigationController::VLQSNavigationController(std::shared_ptr<ui::ViewController> root)
    : DXTopNavigationController(std::move(root))
{ }

std::shared_ptr<ui::ViewController> VLQSNavigationController::pop(bool animated)
{
    return DXTopNavigationController::pop(animated);
}
