#include "qstouch/Classes/Shell/DXTopNavigationController.h"

#include "qstouch/Classes/Shell/DXIntroductionViewer.h"
#include "qstouch/Classes/Shell/VLQSModalSplitViewController.h"

#include "Platform/UI/BarButtonItem.h"

// Placeholder: the top navigation's developer replaces this file.

const QString VLQSPoppedBackToGroupsNotification = QStringLiteral("VLQSPoppedBackToGroupsNotification");

DXTopNavigationController::DXTopNavigationController(
    std::shared_ptr<ui::ViewController> root, std::shared_ptr<ui::SplitViewController> splitViewController)
    : ui::NavigationController(splitViewController ? std::shared_ptr<ui::ViewController>(splitViewController) : root)
    , m_splitViewController(std::move(splitViewController))
{ }

DXTopNavigationController::~DXTopNavigationController() = default;

QList<ui::KeyCommand> DXTopNavigationController::keyCommands() const
{
    return ui::NavigationController::keyCommands();
}

void DXTopNavigationController::willShow(ui::NavigationController &, ui::ViewController &, bool) { }

void DXTopNavigationController::didShow(ui::NavigationController &, ui::ViewController &, bool) { }

void DXTopNavigationController::viewDidLoad() { }

void DXTopNavigationController::didReceiveMemoryWarning() { }

void DXTopNavigationController::showSnippets(QObject *) { }

void DXTopNavigationController::showNotes(QObject *) { }
