#include "qstouch/Classes/Compose/ComposeViewController.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/System/UserDefaults.h"

namespace {

const QString kStartLocationKey = QStringLiteral("startLocation");

std::weak_ptr<ComposeViewController> &visibleCompose()
{
    static std::weak_ptr<ComposeViewController> visible;
    return visible;
}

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

std::shared_ptr<ComposeViewController> ComposeViewController::visibleComposeViewController()
{
    return visibleCompose().lock();
}

const std::shared_ptr<VLQSDelegateController> &ComposeViewController::quillSpinner()
{
    if (!m_quillSpinner) {
        m_quillSpinner = std::make_shared<VLQSDelegateController>();
        m_quillSpinner->setFillCompletionScheme(QStringLiteral("qstouch-xc"));
    }
    return m_quillSpinner;
}

void ComposeViewController::fillinCompleted(const QString &callbackURL)
{
    quillSpinner()->handleFillCompletionURL(QUrl(callbackURL));
    m_fillinJustFinished = true;
    Q_EMIT fillinDidComplete(callbackURL);
}

void ComposeViewController::viewDidDisappear(bool animated)
{
    ui::ViewController::viewDidDisappear(animated);
    if (visibleCompose().lock().get() == this)
        visibleCompose().reset();
}

void ComposeViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    visibleCompose() = std::static_pointer_cast<ComposeViewController>(shared_from_this());
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("ComposeView"), kStartLocationKey);
}

void ComposeViewController::switchToGroups()
{
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("GroupView"), kStartLocationKey);
    if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
        top->showSnippets(nullptr);
}
