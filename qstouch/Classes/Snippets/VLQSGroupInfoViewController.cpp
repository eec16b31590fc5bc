#include "qstouch/Classes/Snippets/VLQSGroupInfoViewController.h"

#include "Platform/UI/NavigationController.h"

VLQSGroupInfoViewController::VLQSGroupInfoViewController()
{
    registerAction(QStringLiteral("doneAction"), [this](QObject *sender) { doneAction(sender); });
    registerAction(QStringLiteral("doneViaKeyCommand"), [this](QObject *sender) { doneViaKeyCommand(sender); });
    registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *sender) { escapeViaKeyCommand(sender); });
}

void VLQSGroupInfoViewController::doneAction(QObject *)
{
    // Presented inside its own navigation controller (tablets), or pushed on the group list's (phones).
    if (presentingViewController())
        dismiss(true);
    else if (ui::NavigationController *navigation = navigationController())
        navigation->pop(true);
}
