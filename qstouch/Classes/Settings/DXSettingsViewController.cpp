#include "qstouch/Classes/Settings/DXSettingsViewController.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/PopoverView.h"

DXSettingsViewController::DXSettingsViewController(const QString &nibName)
{
    Q_UNUSED(nibName);
    setTitle(VLQSLocalizedString(QStringLiteral("Settings")));
    registerAction(QStringLiteral("doneViaKeyCommand"), [this](QObject *) { doneAction(); });
    registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *sender) { escapeViaKeyCommand(sender); });
}

DXSettingsViewController::~DXSettingsViewController() = default;

QStringList DXSettingsViewController::sortOrderNames()
{
    return {QStringLiteral("None"), QStringLiteral("By Abbreviation"), QStringLiteral("By Content"),
        QStringLiteral("By Date Created"), QStringLiteral("By Label")};
}

void DXSettingsViewController::doneAction()
{
    // On tablets the page sits in the settings sheet, which the top navigation closes; on phones it was presented
    // in a navigation controller of its own.
    DXTopNavigationController *top = DXTopNavigationController::forController(this);
    if (top && top->iPadModalNavCtrlr())
        top->dismissIPadModalView(nullptr);
    else if (ui::NavigationController *navigation = navigationController())
        navigation->dismiss(true);
}

void DXSettingsViewController::escapeViaKeyCommand(QObject *sender)
{
    if (VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isNull()) {
        doneAction();
        return;
    }
    if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
        top->escapeViaKeyCommand(sender);
}
