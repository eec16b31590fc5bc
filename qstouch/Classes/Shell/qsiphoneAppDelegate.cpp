#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLQSAnnouncementBanner.h"
#include "qstouch/Classes/Shell/VLQSAnnouncementsCheck.h"

#include "Common/Nearby/VLQSBonjourClient.h"
#include "Common/Nearby/VLQSBonjourServer.h"
#include "Platform/Services/System/XCallbackManager.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/SplitViewController.h"

// Placeholder: the launch developer replaces the bodies in this file.

const QString VLQSAppResigningNotification = QStringLiteral("VLQSAppResigningNotification");
const QString qsiphoneAppDelegate::kSupportAddressDeploymentKey = QStringLiteral("SupportEmail");

qsiphoneAppDelegate::qsiphoneAppDelegate(ui::Window &window,
    std::shared_ptr<DXTopNavigationController> navigationController,
    std::shared_ptr<ui::SplitViewController> splitViewController)
    : m_window(&window)
    , m_navigationController(std::move(navigationController))
    , m_splitViewController(std::move(splitViewController))
    , m_settingsFetchMgr(std::make_unique<platform::XCallbackManager>())
{ }

qsiphoneAppDelegate::~qsiphoneAppDelegate() = default;

std::shared_ptr<qsiphoneAppDelegate> qsiphoneAppDelegate::shared()
{
    return std::dynamic_pointer_cast<qsiphoneAppDelegate>(ui::Application::shared().delegate());
}

bool qsiphoneAppDelegate::didFinishLaunching(const ui::LaunchOptions &)
{
    return true;
}

void qsiphoneAppDelegate::restoreSelectedView() { }

bool qsiphoneAppDelegate::isSecondTimeOpening()
{
    return false;
}

void qsiphoneAppDelegate::showEmailTipsAlert(const std::shared_ptr<ui::ViewController> &) { }

ui::Color qsiphoneAppDelegate::quillSpinnerTintColor()
{
    return ui::Color::fromRgba(57 / 255.0, 136 / 255.0, 200 / 255.0, 1.0);
}

void qsiphoneAppDelegate::firstLaunchChoices() { }

void qsiphoneAppDelegate::willEnterForeground() { }

void qsiphoneAppDelegate::didBecomeActive() { }

void qsiphoneAppDelegate::willResignActive() { }

void qsiphoneAppDelegate::didEnterBackground() { }

void qsiphoneAppDelegate::endThisBackgroundTask(platform::BackgroundTasks::Identifier *) { }

void qsiphoneAppDelegate::startBonjourServer() { }

void qsiphoneAppDelegate::stopBonjourServer() { }

void qsiphoneAppDelegate::stopBonjourBG() { }

void qsiphoneAppDelegate::settingChanged(const platform::Notification &) { }

bool qsiphoneAppDelegate::openURL(const QUrl &, const QString &, const QVariant &)
{
    return false;
}

void qsiphoneAppDelegate::dropboxAuthorizationFailed(const QString &) { }

void qsiphoneAppDelegate::logActionWithParameters(const QString &name, const QVariantMap &params)
{
    m_analytics.logAction(name, params);
}

void qsiphoneAppDelegate::updateDefaultFont()
{
    m_fonts.updateDefaultFont();
}

void qsiphoneAppDelegate::showProgressOverlay(const QString &, double) { }

void qsiphoneAppDelegate::hideProgressOverlay() { }

void qsiphoneAppDelegate::registerKeyboardNotification() { }
