#include "qstouch/Classes/Compose/DXSavedScrapsController.h"

#include "qstouch/Classes/Compose/ComposeViewController.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"

#include "Common/Library/VLQSSharedFunctions.h"

DXSavedScrapsController::DXSavedScrapsController(const QString &nibName)
    : m_nibName(nibName)
{
    setTitle(VLQSLocalizedString(QStringLiteral("Notes")));
    // The other shared key commands go on to the top navigation until this screen acts on them.
    registerAction(QStringLiteral("toggleViaKeyCommand"), [this](QObject *sender) {
        if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
            top->showSnippets(sender);
    });
}

DXSavedScrapsController::~DXSavedScrapsController() = default;
