/*
 * Runs the touch application's life cycle: launch, activation, background, URLs from other
 * applications and failure reports. didFinishLaunching connects the services and, on a tablet,
 * asks the guard for the settings. didBecomeActive and didEnterBackground then start and stop the
 * nearby server, Dropbox activity and file monitoring, steered by flags that tell a return from
 * the background from a brief loss of focus, and the user's own visit from a request by another
 * application. openURL sets some of those flags and keeps the current request's source and
 * parameters in members while its manager handles it. Delayed blocks that use the delegate hold it
 * weakly and do nothing once it is gone.
 */
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/VLQSAnnouncementBanner.h"
#include "qstouch/Classes/Shell/VLQSAnnouncementsCheck.h"
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSUserDefaults.h"
#include "Common/Nearby/VLQSBonjourClient.h"
#include "Common/Nearby/VLQSBonjourServer.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Deployment.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Analytics/SilentAnalyticsClient.h"
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/Services/System/LocalNotifications.h"
#include "Platform/Services/System/SystemNotify.h"
#include "Platform/Services/System/XCallbackManager.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/ContentSize.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/BarButtonItem.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/SegmentedControl.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxService.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUIntroViewController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRULaunchController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQActivityIndicator.h"

#include <chrono>

const QString VLQSAppResigningNotification = QStringLiteral("VLQSAppResigningNotification");
const QString qsiphoneAppDelegate::kSupportAddressDeploymentKey = QStringLiteral("SupportEmail");
const QString qsiphoneAppDelegate::kNotificationUserInfoKey = QStringLiteral("userInfo");
const QString qsiphoneAppDelegate::kNotificationBadgeNumberKey = QStringLiteral("badgeNumber");
const QString qsiphoneAppDelegate::kXCallbackScheme = QStringLiteral("qstouch-xc");
const QString qsiphoneAppDelegate::kSettingsFetchScheme = QStringLiteral("qstouch-settings");

namespace {

const QString kStartLocationKey = QStringLiteral("startLocation");
const QString kGroupsVsNotesKey = QStringLiteral("iPadGroupsVsNotes");
const QString kIntroFirstLaunchKey = QStringLiteral("introFirstLaunch");
const QString kTimeOpeningKey = QStringLiteral("TimeOpening");
const QString kBonjourSendEnabledKey = VLQSUserDefaults::key(VLQSUserDefault::BonjourSendEnabled);
const QString kKeyboardWillAppear = QStringLiteral("com.veltoworks.qstouch.keyboard.viewWillAppear");

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// Delays on the main queue follow the fixed clock of tests.
void afterSeconds(double seconds, std::function<void()> block)
{
    // The queue counts in whole nanoseconds: 0.5 seconds becomes 500,000,000, and anything finer
    // is cut off.
    platform::DispatchQueue::main().after(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)), std::move(block));
}

// A URL from another program, for a log line: its query and fragment may carry the user's text.
QString describeForLog(const QUrl &url)
{
    // Scheme, host and path remain, which is enough to tell the action; a user name or password in
    // the URL is dropped too.
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace

qsiphoneAppDelegate::qsiphoneAppDelegate(ui::Window &window,
    std::shared_ptr<DXTopNavigationController> navigationController,
    std::shared_ptr<ui::SplitViewController> splitViewController,
    std::shared_ptr<platform::AnalyticsClient> analyticsClient)
    : m_window(&window)
    , m_navigationController(std::move(navigationController))
    , m_splitViewController(std::move(splitViewController))
    , m_analytics(std::move(analyticsClient))
    , m_fonts(QVariant::fromValue(static_cast<void *>(this)))
    , m_settingsFetchMgr(std::make_unique<platform::XCallbackManager>())
{ }

qsiphoneAppDelegate::~qsiphoneAppDelegate()
{
    // The notification center outlives the delegate, so the handlers must be taken out by their
    // tokens.
    for (const platform::NotificationCenter::Token token : std::as_const(m_observers))
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (m_keyboardNotifyToken)
        platform::SystemNotify::cancel(*m_keyboardNotifyToken);
}

// Null when the application has no delegate or one of another class, so callers have to test the
// result.
std::shared_ptr<qsiphoneAppDelegate> qsiphoneAppDelegate::shared()
{
    return std::dynamic_pointer_cast<qsiphoneAppDelegate>(ui::Application::shared().delegate());
}

// Builds the map that launchFromNotification takes apart again; both must use the same two keys.
QVariantMap qsiphoneAppDelegate::notificationAsMap(const QVariantMap &userInfo, int badgeNumber)
{
    return {{kNotificationUserInfoKey, userInfo}, {kNotificationBadgeNumberKey, badgeNumber}};
}

// The delegate must already be owned by a shared pointer: the handlers and delayed blocks set up
// here take weak references from it, and without an owner they would all find nothing.
bool qsiphoneAppDelegate::didFinishLaunching(const ui::LaunchOptions &options)
{
    // The library's reports reach the delegate from now on.
    if (const std::shared_ptr<qsiphoneAppDelegate> self = weak_from_this().lock())
        VLQSApplicationServices::setShared(std::shared_ptr<VLQSApplicationServices>(self, self.get()));
    // The announcements feed is the deployment's; without one nothing is fetched.
    m_announcements = std::make_unique<VLQSAnnouncementsCheck>();
    // The invalid identifier means that no task is open; the background methods compare with it
    // before they begin or end one.
    m_bgSettingsWriteTask = platform::BackgroundTasks::invalidIdentifier;
    m_bgStopBonjourTask = platform::BackgroundTasks::invalidIdentifier;
    m_analytics.configureFlurry();

    bool launchedByURL = false;
    if (!options.url.isEmpty()) {
        platform::SystemLog::write(QStringLiteral("launch with URL: %1").arg(describeForLog(options.url)));
        const QString scheme = options.url.scheme();
        // A URL of any other scheme leaves this false, and the launch then goes on like an
        // ordinary one.
        launchedByURL
            = scheme == QLatin1String("qstouch") || scheme == kXCallbackScheme || scheme == kSettingsFetchScheme;
    } else if (!options.localNotification.isEmpty()) {
        launchFromNotification(options.localNotification);
    }
    // A launch counts as entering the foreground, so the first activation also does the work tied
    // to that.
    m_enteringForeground = true;

    // Read before a launch by URL overwrites it below: the reinstall question depends on whether
    // the key was absent before this launch.
    const QVariant startLocation = defaults().objectForKey(kStartLocationKey);
    if (launchedByURL) {
        defaults().setObject(QStringLiteral("GroupView"), kStartLocationKey);
        if (DeviceIsPad())
            defaults().setBool(true, kGroupsVsNotesKey);
    } else {
        logActionWithParameters(
            QStringLiteral("SettingsAtLaunch"), {{QStringLiteral("Sync"), VLQSSyncViewController::syncValue()}});
    }

    const QString dropboxKey = platform::Deployment::value(QStringLiteral("DropboxAppKey")).toString();
    const QString dropboxSecret = platform::Deployment::value(QStringLiteral("DropboxAppSecret")).toString();
    // Both values are needed. Otherwise this method sets no shared session, which is why openURL
    // tests for a null one.
    if (!dropboxKey.isEmpty() && !dropboxSecret.isEmpty()) {
        auto session = std::make_shared<platform::DropboxSession>(dropboxKey, dropboxSecret, QStringLiteral("dropbox"));
        session->setAuthorizationFailureHandler([weak = weak_from_this()](const QString &userId) {
            if (const auto self = weak.lock())
                self->dropboxAuthorizationFailed(userId);
        });
        platform::DropboxSession::setSharedSession(std::move(session));
        VLQSLogChatty(QStringLiteral("Dropbox version: %1").arg(platform::DropboxSession::version()));
    }

    platform::XCallbackManager::shared().setCallbackURLScheme(kXCallbackScheme);
    m_settingsFetchMgr->setCallbackURLScheme(kSettingsFetchScheme);
    // Both managers report to this one delegate; the URL's scheme decides which of them handles a
    // request.
    const std::weak_ptr<platform::XCallbackManagerDelegate> actions = weak_from_this();
    platform::XCallbackManager::shared().setDelegate(actions);
    m_settingsFetchMgr->setDelegate(actions);

    updateDefaultFont();

    // A launch by URL serves another application first, so Dropbox is held back.
    // m_suspendedDropbox remembers that this was done here, and didBecomeActive lifts it at a
    // later return to the foreground.
    if (launchedByURL && VLQSSyncViewController::isDropboxSync()) {
        VLQSDropboxController::sharedDropboxController();
        VLQSDropboxController::suspendDropboxActivities(true);
        m_suspendedDropbox = true;
    }

    if (DeviceIsPad()) {
        const bool startLocationAbsent = !startLocation.isValid();
        // The final argument is false: if the settings cannot be loaded, this block is not called
        // and the question is not asked.
        ensureSettingsLoadedBefore(
            [weak = weak_from_this(), startLocationAbsent](const platform::Error &) {
                const auto self = weak.lock();
                // All the signs must agree: no start location before this launch, settings taken
                // from the pasteboard, and no stored choice about sharing snippets.
                if (!self || !startLocationAbsent
                    || !VLQSSnippetsController::snippetsController()->settingsFromPasteboard()
                    || VLQSUserDefaults::isStored(VLQSUserDefault::ShareSnippetsEnabled, defaults()))
                    return;
                // Asked in a later turn, so that the guard finishes answering its other requests
                // first.
                platform::DispatchQueue::main().async([weak] {
                    if (const auto self = weak.lock())
                        self->possiblyReinstalledAlert();
                });
            },
            false);
        // Comes before the window is made visible, so the stored choice is in place when it
        // appears.
        restoreSelectedView();
        if (m_splitViewController) {
            m_splitViewController->setTitle(QStringLiteral("Quillspinner"));
            if (m_navigationController && m_navigationController->groupsNotesSegmentCtl())
                m_splitViewController->navigationItem().setLeftBarButtonItems(
                    {ui::BarButtonItem::withCustomView(m_navigationController->groupsNotesSegmentCtl())});
        }
    }
    if (m_window && m_navigationController) {
        m_window->setRootViewController(m_navigationController);
        m_window->makeKeyAndVisible();
    }
    if (m_navigationController)
        m_navigationController->becomeFirstResponder();
    if (m_window)
        m_window->setTintColor(quillSpinnerTintColor().toQColor());

    // A launch by URL skips the introduction, the tips, the old-version alert and the
    // announcements.
    if (!launchedByURL)
        afterSeconds(0.2, [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->firstLaunchChoices();
        });

    // Registers a member function as a handler. The pointer locked for the call keeps the delegate
    // alive until the handler returns, and the token is kept for the destructor.
    const auto observe
        = [this](const QString &name, void (qsiphoneAppDelegate::*handler)(const platform::Notification &)) {
              m_observers.append(platform::NotificationCenter::defaultCenter().addObserver(
                  name, [weak = weak_from_this(), handler](const platform::Notification &notification) {
                      if (const auto self = weak.lock())
                          (self.get()->*handler)(notification);
                  }));
          };
    observe(VLQSBonjourRequestGroupNotification, &qsiphoneAppDelegate::bonjourRequestGroup);
    observe(VLQSBonjourGroupReceivedNotification, &qsiphoneAppDelegate::groupReceived);
    observe(VLQSDefaultSettingsChangedNotification, &qsiphoneAppDelegate::settingChanged);
    m_fonts.observeContentSizeChanges();
    return true;
}

void qsiphoneAppDelegate::launchFromNotification(const QVariantMap &notification)
{
    const QVariantMap userInfo = notification.value(kNotificationUserInfoKey).toMap();
    const QString reason = userInfo.value(QStringLiteral("reason")).toString();
    platform::SystemLog::write(QStringLiteral("launch with local notification: %1").arg(reason));
    if (!reason.isEmpty()) {
        // The delay puts the report after didFinishLaunching has returned. The values are copied
        // into the block, so removing the stored report below does not affect it.
        afterSeconds(0.1, [weak = weak_from_this(), userInfo, reason] {
            if (const auto self = weak.lock())
                self->handleFailReason(reason, userInfo.value(QStringLiteral("errortitle")).toString(),
                    userInfo.value(QStringLiteral("errormsg")).toString(), QString(),
                    userInfo.value(QStringLiteral("infoURL")));
        });
        // This report is shown now: the first activation must not show its stored copy again.
        removeOutstandingUserNotificationWithReason(reason);
    }
    ui::Application &application = ui::Application::shared();
    const int badge = notification.value(kNotificationBadgeNumberKey).toInt();
    // Takes off only this notification's share: an icon at 5 and a notification of 2 leave 3. With
    // the icon at 1 nothing changes, so the number never falls below zero.
    if (badge > 0 && application.applicationIconBadgeNumber() >= badge)
        application.setApplicationIconBadgeNumber(application.applicationIconBadgeNumber() - badge);
}

void qsiphoneAppDelegate::restoreSelectedView()
{
    if (!DeviceIsPad() || !m_navigationController)
        return;
    // A launch by URL on a tablet has just set this flag, so it leads to the snippets.
    if (defaults().boolForKey(kGroupsVsNotesKey))
        m_navigationController->showSnippets(nullptr);
    else
        m_navigationController->showNotes(nullptr);
}

// True for one opening only. With nothing stored it writes "1" and answers false; with "1" it
// counts 2, writes "2" and answers true; with "2" it counts 3, writes nothing and answers false
// from then on. Asking changes the stored count, so it must be asked no more than once per launch.
bool qsiphoneAppDelegate::isSecondTimeOpening()
{
    const QString stored = defaults().stringForKey(kTimeOpeningKey);
    if (stored.isEmpty()) {
        defaults().setObject(QStringLiteral("1"), kTimeOpeningKey);
        return false;
    }
    const int opened = stored.toInt() + 1;
    if (opened != 2)
        return false;
    defaults().setObject(QString::number(opened), kTimeOpeningKey);
    return true;
}

void qsiphoneAppDelegate::showEmailTipsAlert(const std::shared_ptr<ui::ViewController> &presenter)
{
    KRULaunchController launch;
    const std::shared_ptr<ui::NavigationController> tips = launch.buildTipsSignUpViewController();
    // A missing sign-up screen or presenter means that nothing is shown, and no error is reported.
    if (!tips || !presenter)
        return;
    tips->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
    presenter->present(tips, true);
}

ui::Color qsiphoneAppDelegate::quillSpinnerTintColor()
{
    // The colour takes parts between 0 and 1, hence the division: 57 of 255 is about 0.22, 136
    // about 0.53 and 200 about 0.78.
    return ui::Color::fromRgba(57 / 255.0, 136 / 255.0, 200 / 255.0, 1.0);
}

void qsiphoneAppDelegate::firstLaunchChoices()
{
    // Anything already on screen goes first. Returning here also leaves the introduction unmarked
    // and the opening uncounted, so both are still due at the next launch.
    if (m_terminated || !VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet().isEmpty())
        return;
    if (!defaults().objectForKey(kIntroFirstLaunchKey).isValid()) {
        // Marked before the screen is built, so the introduction is tried once even if none can be
        // made.
        defaults().setBool(true, kIntroFirstLaunchKey);
        KRULaunchController launch;
        if (const auto intro = launch.buildIntroViewControllerWithOnCloseBlock([] {}); intro && m_navigationController)
            m_navigationController->present(intro, true);
    }
    // Reached on a first launch as well, where this call stores the opening count of 1. Of the
    // tips, the old-version alert and the announcements, at most one is chosen.
    if (isSecondTimeOpening())
        showEmailTipsAlert(m_navigationController);
    else if (isOldVersion())
        displayOldVersionInstalledAlert();
    else if (m_window)
        m_announcements->fetchIfDue(m_window);
}

void qsiphoneAppDelegate::willEnterForeground()
{
    // didBecomeActive clears this at its end, so an activation without a stay in the background
    // finds it false.
    m_enteringForeground = true;
}

// Most steps here depend on the flags as they stood before this activation, so those are updated
// at the very end. Work that would disturb a request from another application waits for a later
// activation.
void qsiphoneAppDelegate::didBecomeActive()
{
    ui::Application &application = ui::Application::shared();
    // After termination only the traces outside the application are cleared: the icon's badge and
    // the local notifications.
    if (m_terminated) {
        if (application.applicationIconBadgeNumber() > 0)
            application.setApplicationIconBadgeNumber(0);
        platform::LocalNotifications::shared().cancelAll();
        return;
    }
    const bool requestFromOtherApp = m_presentingFillin || m_fetchingSettingsForSDK;

    if (m_enteringForeground && !requestFromOtherApp && defaults().boolForKey(kBonjourSendEnabledKey)) {
        // An open task means that the stop queued by didEnterBackground has not run yet. Stopping
        // its timer and ending the task leaves the server running without a restart.
        if (m_bgStopBonjourTask != platform::BackgroundTasks::invalidIdentifier) {
            // Back before the stop: the server stays up.
            if (m_pendingBonjourStop)
                m_pendingBonjourStop->stop();
            endThisBackgroundTask(&m_bgStopBonjourTask);
        } else {
            afterSeconds(0.5, [weak = weak_from_this()] {
                if (const auto self = weak.lock())
                    self->startBonjourServer();
            });
        }
    }

    // m_doneLaunching is still false during the first activation, so this begins with the second.
    if (m_doneLaunching && VLQSSyncViewController::visibleSyncViewController())
        afterSeconds(0.1, [] {
            platform::NotificationCenter::defaultCenter().postNotification(
                VLQSDefaultSettingsChangedNotification, QStringLiteral("SyncMethod"));
        });

    // Only a fill-in holds the monitoring back; a settings fetch does not.
    if (m_doneLaunching && m_enteringForeground && !m_presentingFillin)
        VLQSSnippetsController::snippetsController()->beginMonitoringSettingsFile();

    // The first activation never gets here, so a suspension made at a launch by URL lasts until
    // the application returns from the background.
    if (m_doneLaunching && m_enteringForeground && !requestFromOtherApp && VLQSSyncViewController::isDropboxSync()) {
        if (m_suspendedDropbox) {
            VLQSDropboxController::suspendDropboxActivities(false);
            m_suspendedDropbox = false;
        }
        const std::shared_ptr<VLQSDropboxController> dropbox = VLQSDropboxController::sharedDropboxController();
        // A download is started only when no transfer is queued in either direction.
        if (!dropbox->hasDownloadQueued() && !dropbox->hasUploadQueued())
            dropbox->downloadSettingsIfNotSuspended();
    }

    registerKeyboardNotification();

    if (m_enteringForeground && !requestFromOtherApp && !outstandingUserNotifications().isEmpty()
        && VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty())
        afterSeconds(0.1, [weak = weak_from_this()] {
            const auto self = weak.lock();
            // Tested again because the list may have been emptied during the delay.
            if (!self || self->outstandingUserNotifications().isEmpty())
                return;
            self->alertForFirstOutstandingUserNotification();
            ui::Application &application = ui::Application::shared();
            // The badge and all the notifications go together once the first report is shown;
            // reports still stored wait for a later activation.
            if (application.applicationIconBadgeNumber() > 0)
                application.setApplicationIconBadgeNumber(0);
            platform::LocalNotifications::shared().cancelAll();
        });

    // Set last, because the tests above must see the state from before this activation.
    m_doneLaunching = true;
    m_enteringForeground = false;
}

void qsiphoneAppDelegate::willResignActive()
{
    platform::NotificationCenter::defaultCenter().postNotification(
        VLQSAppResigningNotification, QVariant::fromValue(static_cast<void *>(this)));
}

void qsiphoneAppDelegate::didEnterBackground()
{
    // The presenting flag counts only while a fill-in has an identifier. Left standing without
    // one, it would hold back the save below.
    if (m_currentFillinUID.isEmpty())
        m_presentingFillin = false;
    if (m_terminated || m_presentingFillin || m_fetchingSettingsForSDK) {
        // The fetch holds back the save and the server's stop for this one time; the next move to
        // the background does both again.
        m_fetchingSettingsForSDK = false;
        return;
    }
    // The member holds a single identifier. Overwriting an open one would leave its task without
    // anyone to end it.
    if (m_bgSettingsWriteTask != platform::BackgroundTasks::invalidIdentifier) {
        platform::SystemLog::write(QStringLiteral("settings-write bg task did not complete?"));
        endThisBackgroundTask(&m_bgSettingsWriteTask);
    }
    // A quit writes the library once, after the requests it accepted have run (main's library lifecycle).
    if (!ui::Application::shared().isTerminating())
        VLQSSnippetsController::snippetsController()->saveBeforeExiting(&m_bgSettingsWriteTask);

    if (!defaults().boolForKey(kBonjourSendEnabledKey))
        return;
    // An open task is used again, so moving to the background repeatedly does not pile up tasks.
    if (m_bgStopBonjourTask == platform::BackgroundTasks::invalidIdentifier)
        m_bgStopBonjourTask
            = platform::BackgroundTasks::beginTask(QStringLiteral("stop nearby server"), [weak = weak_from_this()] {
                  VLQSLog(QStringLiteral("bonjour bg task expired"));
                  if (const auto self = weak.lock())
                      self->endThisBackgroundTask(&self->m_bgStopBonjourTask);
              });
    if (m_bgStopBonjourTask == platform::BackgroundTasks::invalidIdentifier)
        return;
    if (!m_pendingBonjourStop)
        m_pendingBonjourStop = std::make_unique<ui::ClockTimer>();
    // The task covers this half second. A return within it cancels the timer in didBecomeActive.
    m_pendingBonjourStop->start(0.5, [this] { stopBonjourBG(); });
}

// Takes the member's address so that ending the task and marking it as closed stay together; a
// stale identifier would look like an open task to the other methods.
void qsiphoneAppDelegate::endThisBackgroundTask(platform::BackgroundTasks::Identifier *task)
{
    platform::BackgroundTasks::endTask(*task);
    *task = platform::BackgroundTasks::invalidIdentifier;
}

void qsiphoneAppDelegate::startBonjourServer()
{
    VLQSLogChatty(QStringLiteral("starting BonjourServer"));
    m_bonjourServer = VLQSBonjourServer::bonjourServer();
    // The delegate signs on as the listener, and stopBonjourServer signs off with the same
    // pointer.
    m_bonjourServer->startListening(this);
    logActionWithParameters(QStringLiteral("bonjourServerOn"), {});
}

void qsiphoneAppDelegate::stopBonjourServer()
{
    VLQSLogChatty(QStringLiteral("stopping BonjourServer"));
    // Fetched again because a stop can come before any start, when the member is still null.
    m_bonjourServer = VLQSBonjourServer::bonjourServer();
    m_bonjourServer->stopListening(this);
}

void qsiphoneAppDelegate::stopBonjourBG()
{
    // The task may have expired or been ended before the timer fired; the stop belongs to an open
    // task only.
    if (m_bgStopBonjourTask == platform::BackgroundTasks::invalidIdentifier)
        return;
    stopBonjourServer();
    endThisBackgroundTask(&m_bgStopBonjourTask);
}

void qsiphoneAppDelegate::settingChanged(const platform::Notification &notification)
{
    if (notification.object.toString() != kBonjourSendEnabledKey)
        return;
    // A server that was never fetched counts as not listening.
    const bool listening = m_bonjourServer && m_bonjourServer->isListening();
    const bool on = defaults().boolForKey(kBonjourSendEnabledKey);
    // The server already matches the switch, so a repeated notification neither starts nor stops
    // it twice.
    if (on == listening)
        return;
    afterSeconds(0.01, [weak = weak_from_this(), on] {
        if (const auto self = weak.lock())
            on ? self->startBonjourServer() : self->stopBonjourServer();
    });
}

// Tries the Dropbox login first, then the two x-callback schemes. False means that the URL was not
// taken.
bool qsiphoneAppDelegate::openURL(const QUrl &url, const QString &sourceApplication, const QVariant &)
{
    if (m_terminated)
        return false;
    if (VFKDropboxService::canHandleOpenURL(url)) {
        const std::shared_ptr<platform::DropboxSession> session = platform::DropboxSession::sharedSession();
        // Without a linked account there is no follow-up, yet the URL still counts as handled.
        if (session && session->isLinked())
            afterSeconds(1.0, [weak = weak_from_this()] {
                const auto self = weak.lock();
                if (!self)
                    return;
                // Looked up after the delay, so the follow-up appears over the sync screen if that
                // is visible by then, otherwise over the main navigation.
                std::shared_ptr<ui::ViewController> presenter = VLQSSyncViewController::visibleSyncViewController();
                if (!presenter)
                    presenter = self->m_navigationController;
                VLQSSyncViewController::afterDropboxLogin(presenter);
            });
        return true;
    }
    const QString scheme = url.scheme();
    // A plain "qstouch" URL affects the choices made at launch, but it is not handled here and
    // gives false.
    if (scheme != kXCallbackScheme && scheme != kSettingsFetchScheme)
        return false;
    const bool fetch = scheme == kSettingsFetchScheme;
    m_curXCURLScheme = scheme;
    // The fill-in request trusts a compose screen's request only when this very process sent it.
    m_curXCURLSource = sourceApplication;
    // Passed on still encoded, so that an "&" inside a value, written %26, remains distinct from
    // the "&" between parameters.
    m_curXCURLParams = platform::XCallbackManager::parametersFromQuery(url.query(QUrl::FullyEncoded));
    // Set before the manager runs, so an activation or a move to the background during the action
    // already sees it.
    if (fetch)
        m_fetchingSettingsForSDK = true;
    VLQSLogChatty(QStringLiteral("%1 URL: %2")
                      .arg(fetch ? QStringLiteral("handling fetch") : QStringLiteral("handling"), describeForLog(url)));
    platform::XCallbackManager &manager = fetch ? *m_settingsFetchMgr : platform::XCallbackManager::shared();
    // Return URLs on this application's own schemes come back as from this request's sender, never as its own.
    const bool handled = manager.handleOpenURL(url, sourceApplication);
    // Parameters and source are valid only while the manager handles the URL; work that continues
    // later needs its own copies. The scheme is not cleared.
    m_curXCURLParams.reset();
    m_curXCURLSource.clear();
    // A refused request serves nothing, so it must not hold back the next save and keyboard file.
    if (fetch && !(handled && supportsXCallbackAction(url.path().mid(1))))
        m_fetchingSettingsForSDK = false;
    return handled;
}

void qsiphoneAppDelegate::dropboxAuthorizationFailed(const QString &)
{
    platform::SystemLog::write(QStringLiteral("Dropbox auth failed"));
    const QString method = VLQSSyncViewController::syncValue();
    // A lost login matters only while Dropbox carries the sync, under either of these two names;
    // with another method nothing is stopped or reported.
    if (method != QLatin1String("Dropbox") && method != QLatin1String("legacy"))
        return;
    // The report follows once the stop has completed, whatever its result, and hops to the main
    // queue because it shows an alert.
    VLQSSyncViewController::stopSyncing({}, [weak = weak_from_this()](const platform::Error &) {
        platform::DispatchQueue::main().async([weak] {
            if (const auto self = weak.lock())
                self->handleFailReason(QStringLiteral("Dropbox_auth_lost"),
                    VLQSLocalizedString(QStringLiteral("Lost Dropbox Access")),
                    VLQSLocalizedString(QStringLiteral("Credentials changed or were lost and Quillspinner can no "
                                                       "longer access your Dropbox.\nStopping Dropbox sync.")),
                    QString(), QVariant());
        });
    });
}

void qsiphoneAppDelegate::logActionWithParameters(const QString &name, const QVariantMap &params)
{
    m_analytics.logAction(name, params);
}

void qsiphoneAppDelegate::updateDefaultFont()
{
    m_fonts.updateDefaultFont();
}

// Shows a text in the key window, or in the main window when there is no key window. With neither,
// nothing happens and an overlay already up is left alone.
void qsiphoneAppDelegate::showProgressOverlay(const QString &text, double minimumSeconds)
{
    ui::Window *window = ui::Application::shared().keyWindow();
    if (!window)
        window = m_window;
    if (!window)
        return;
    // Only one overlay is tracked, so the earlier one is hidden before its pointer is replaced.
    hideProgressOverlay();
    auto *overlay = new ui::ProgressOverlay(*window);
    overlay->setMode(ui::ProgressOverlay::Mode::TextOnly);
    overlay->setLabel(text);
    overlay->setMinShowTime(minimumSeconds);
    overlay->show(true);
    m_progressOverlay = overlay;
}

void qsiphoneAppDelegate::hideProgressOverlay()
{
    if (m_progressOverlay)
        m_progressOverlay->hide(true);
    // Forgotten at once, even while it is still fading out: a second hide does nothing, and the
    // next text gets an overlay of its own.
    m_progressOverlay = nullptr;
}

void qsiphoneAppDelegate::stopSyncing(const QVariantMap &options, std::function<void(const platform::Error &)> then)
{
    VLQSSyncViewController::stopSyncing(options, [then](const platform::Error &error) {
        // The caller may pass no callback, and calling an empty function would throw.
        if (then)
            then(error);
    });
}

// The indicator is switched once per transfer: +2 enables it twice, -1 disables it once and 0 does
// nothing. Each start reported here needs a matching end, or the shared count stays up.
void qsiphoneAppDelegate::networkActivityChanged(int delta)
{
    // The sync's transfers share the counter of the kit's and the web view's loads.
    for (; delta > 0; --delta)
        WQActivityIndicator::enable();
    for (; delta < 0; ++delta)
        WQActivityIndicator::disable();
}

void qsiphoneAppDelegate::registerKeyboardNotification()
{
    // Once, at the first activation, for the life of the process.
    if (std::exchange(m_triedKeyboardRegistration, true))
        return;
    // The block uses nothing of the delegate, so it needs no weak reference. It runs on the main
    // queue and turns the custom keyboard's expansion off when that keyboard reports itself.
    m_keyboardNotifyToken = platform::SystemNotify::registerDispatch(kKeyboardWillAppear,
        platform::DispatchQueue::main(), [] { VLQSDelegateController::setCustomKeyboardExpansionEnabled(false); });
    // Without a token the destructor has nothing to cancel. The attempt is not repeated, because
    // the flag above was set before registering.
    if (!m_keyboardNotifyToken)
        platform::SystemLog::write(QStringLiteral("notify_register_dispatch() not returning NOTIFY_STATUS_OK"));
}
