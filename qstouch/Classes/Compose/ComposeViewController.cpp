#include "qstouch/Classes/Compose/ComposeViewController.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/System/UserDefaults.h"

namespace {

const QString kStartLocationKey = QStringLiteral("startLocation");

} // namespace

ComposeViewController::ComposeViewController(const QString &nibName)
    : m_nibName(nibName)
{
    setTitle(VLQSLocalizedString(QStringLiteral("Compose")));
    // The other shared key commands go on to the top navigation until this screen acts on them.
    registerAction(QStringLiteral("toggleViaKeyCommand"), [this](QObject *sender) {
        if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
            top->showSnippets(sender);
    });
}

ComposeViewController::~ComposeViewController() = default;

void ComposeViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("ComposeView"), kStartLocationKey);
}

void ComposeViewController::switchToGroups()
{
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("GroupView"), kStartLocationKey);
    if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
        top->showSnippets(nullptr);
}
