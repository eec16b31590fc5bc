#include "qstouch/Classes/Shell/VLQSModalSplitViewController.h"

// Placeholder: the top navigation's developer replaces this file.

VLQSModalSplitViewController::VLQSModalSplitViewController() = default;
VLQSModalSplitViewController::~VLQSModalSplitViewController() = default;

void VLQSModalSplitViewController::loadView()
{
    ui::ViewController::loadView();
}

void VLQSModalSplitViewController::viewDidLoad() { }

void VLQSModalSplitViewController::viewWillAppear(bool) { }
