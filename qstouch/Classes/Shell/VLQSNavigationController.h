#pragma once

#include "qstouch/Classes/Shell/DXTopNavigationController.h"

// A navigation controller that can hold the group list: every pop first tells the group list the user went back
// (VLQSPoppedBackToGroupsNotification), also when only the root is left. Observers get it, as every notification,
// on a later main-queue turn: before the popped screen has finished disappearing. Pops to the root or to a screen
// and replaced stacks post nothing.
class VLQSNavigationController : public DXTopNavigationController
{
    Q_OBJECT

public:
    explicit VLQSNavigationController(std::shared_ptr<ui::ViewController> root = {});

    std::shared_ptr<ui::ViewController> pop(bool animated) override;
};
