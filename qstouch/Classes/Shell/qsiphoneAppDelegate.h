#pragma once

#include "qstouch/Classes/Shell/VLQSDynamicTypeFonts.h"
#include "qstouch/Classes/Shell/VLQSFailureReports.h"
#include "qstouch/Classes/Shell/VLQSGroupRequestPrompts.h"
#include "qstouch/Classes/Shell/VLQSSettingsLoadGuard.h"
#include "qstouch/Classes/Shell/VLQSUsageAnalytics.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Platform/Foundation/Concurrency/BackgroundTasks.h"
#include "Platform/Foundation/System/Error.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Services/System/XCallbackManager.h"
#include "Platform/UI/kernel/ApplicationDelegate.h"
#include "Platform/UI/kernel/ClockTimer.h"
#include "Platform/UI/kernel/Color.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/presentation/ProgressOverlay.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class DXTopNavigationController;
class VLQSAnnouncementsCheck;
class VLQSBonjourClient;
class VLQSBonjourServer;

namespace platform {
class AnalyticsClient;
class XCallbackManager;
} // namespace platform

namespace ui {
class SplitViewController;
} // namespace ui

// Posted on the default centre when the application resigns; the object is the delegate.
extern const QString VLQSAppResigningNotification;

// The application's delegate and its shell: launch, the settings-loaded guard, activation and background, failure
// reports, the shell's own alerts, URL routing and the nearby-exchange prompts. One per process; main thread unless
// said. It is also the application services through which the library reports (set shared at launch).
class qsiphoneAppDelegate : public ui::ApplicationDelegate,
                            public ui::AlertViewDelegate,
                            public VLQSApplicationServices,
                            public platform::XCallbackManagerDelegate,
                            public std::enable_shared_from_this<qsiphoneAppDelegate>
{
public:
    // Called with nil (a null error) when the settings may be used, else with the final error.
    using SettingsLoadedBlock = VLQSSettingsLoadGuard::SettingsLoadedBlock;
    // A waiting library fetch's callbacks (set by the x-callback actions).
    using ShareSuccess = platform::XCallbackSuccess;
    using ShareFailure = platform::XCallbackFailure;

    // "OutstandingUserNotifications"
    static const QString kOutstandingUserNotificationsKey;
    // The deployment value holding the support mail address; without one the tragedy alert's Mail opens nothing.
    static const QString kSupportAddressDeploymentKey; // "SupportEmail"
    // A local notification as didReceiveLocalNotification and the launch options take it: its user info (a failure
    // report record) and its badge number.
    static const QString kNotificationUserInfoKey; // "userInfo"
    static const QString kNotificationBadgeNumberKey; // "badgeNumber"
    static QVariantMap notificationAsMap(const QVariantMap &userInfo, int badgeNumber);
    // The x-callback schemes of the two managers.
    static const QString kXCallbackScheme; // "qstouch-xc"
    static const QString kSettingsFetchScheme; // "qstouch-settings"
    // The domain of the errors the x-callback actions answer.
    inline static const QString kXCallbackErrorDomain = QStringLiteral("qstouch-xc-error");

    // The window, the top navigation and (tablets) the split view are made by the caller (main, or a test) and
    // handed in; the delegate keeps them. Nothing starts until didFinishLaunching.
    // Without an analytics client, one that sends nothing (tests hand in a recorder).
    qsiphoneAppDelegate(ui::Window &window, std::shared_ptr<DXTopNavigationController> navigationController,
        std::shared_ptr<ui::SplitViewController> splitViewController,
        std::shared_ptr<platform::AnalyticsClient> analyticsClient = {});
    ~qsiphoneAppDelegate() override;

    // The delegate of ui::Application, or null (tests that make no application delegate).
    static std::shared_ptr<qsiphoneAppDelegate> shared();

    // Start-up.
    bool didFinishLaunching(const ui::LaunchOptions &options) override;
    void restoreSelectedView();
    bool isSecondTimeOpening();
    void showEmailTipsAlert(const std::shared_ptr<ui::ViewController> &presenter);
    static ui::Color quillSpinnerTintColor();
    // The 0.2 s choices after launch (scheduled by didFinishLaunching; tests may call it).
    void firstLaunchChoices();

    // Settings-loaded guard and the unrecoverable error.
    void ensureSettingsLoadedBefore(SettingsLoadedBlock block, bool callIfError)
    {
        m_settingsGuard.ensureSettingsLoadedBefore(std::move(block), callIfError);
    }
    // Guard requests wait for the window's first frame (or a second at most): the launch shows the proxy's group
    // names without a load competing with it for the processor and memory. Called once, before the launch.
    void holdSettingsLoadsUntilFirstFrame() { m_settingsGuard.holdSettingsLoadsUntilFirstFrame(m_window); }
    // At quit, before the library is written: runs the requests other applications handed over (the load they
    // wait for included), then answers those still waiting (on the user, or past `timeout`) with x-cancel, so none
    // is dropped unanswered. Main thread.
    void finishAcceptedRequests(std::chrono::milliseconds timeout) { m_settingsGuard.finishAcceptedRequests(timeout); }
    void tragicError(const platform::Error &error) override;

    // Activation and background.
    void willEnterForeground() override;
    void didBecomeActive() override;
    void willResignActive() override;
    void didEnterBackground() override;
    void endThisBackgroundTask(platform::BackgroundTasks::Identifier *task);
    void startBonjourServer();
    void stopBonjourServer();
    void stopBonjourBG();
    void settingChanged(const platform::Notification &notification);

    // Failure reports.
    void handleFailReason(const QString &reason, const QString &title, const QString &message, const QString &noteText,
        const QVariant &moreInfo) override
    {
        m_failureReports.handleFailReason(reason, title, message, noteText, moreInfo);
    }
    void alertForReason(const QString &reason, const QString &title, const QString &message, const QString &moreInfo)
    {
        m_failureReports.alertForReason(reason, title, message, moreInfo);
    }
    QVariantList &outstandingUserNotifications() { return m_failureReports.outstandingUserNotifications(); }
    void addOutstandingUserNotification(const QVariantMap &record)
    {
        m_failureReports.addOutstandingUserNotification(record);
    }
    void removeOutstandingUserNotificationWithReason(const QString &reason)
    {
        m_failureReports.removeOutstandingUserNotificationWithReason(reason);
    }
    void alertForFirstOutstandingUserNotification() { m_failureReports.alertForFirstOutstandingUserNotification(); }
    // The key's text in the string table with its "%@" slots filled in order.
    static QString localizedFormat(const QString &key, const QStringList &values = {});
    void didReceiveLocalNotification(const QVariantMap &notification) override
    {
        m_failureReports.didReceiveLocalNotification(notification);
    }

    // The shell's alerts.
    void possiblyReinstalledAlert();
    bool isOldVersion() const;
    void displayOldVersionInstalledAlert();
    void clickedButton(ui::AlertView &alertView, int index) override;

    // URL routing and the Dropbox link.
    bool openURL(const QUrl &url, const QString &sourceApplication, const QVariant &annotation) override;
    void dropboxAuthorizationFailed(const QString &userId);

    // Nearby-exchange prompts.
    void bonjourRequestGroup(const platform::Notification &notification)
    {
        m_groupRequests.bonjourRequestGroup(notification);
    }
    void sendGroup(bool send) { m_groupRequests.sendGroup(send); }
    void checkIfBonjourClient(const std::shared_ptr<VLQSBonjourClient> &client, double deadline)
    {
        m_groupRequests.checkIfBonjourClient(client, deadline);
    }
    void groupReceived(const platform::Notification &notification);

    // Usage analytics and fonts.
    void logActionWithParameters(const QString &name, const QVariantMap &params) override;
    VLQSUsageAnalytics &analytics() { return m_analytics; }
    void updateDefaultFont();
    static double sizeAdjustedForCurrentFont(double size)
    {
        return VLQSDynamicTypeFonts::sizeAdjustedForCurrentFont(size);
    }
    const std::optional<ui::Font> &defaultBodyFont() const { return m_fonts.defaultBodyFont(); }
    const std::optional<ui::Font> &previousBodyFont() const { return m_fonts.previousBodyFont(); }

    // The "Updating Sync" overlay: text only, over the key window, up at least `minimumSeconds` once shown.
    void showProgressOverlay(const QString &text, double minimumSeconds) override;
    void hideProgressOverlay() override;
    // The library's sync controller stops sync after a fatal failure through the sync screen's class operation.
    void stopSyncing(const QVariantMap &options, std::function<void(const platform::Error &)> then) override;
    void networkActivityChanged(int delta) override;

    // Properties.
    ui::Window &window() const { return *m_window; }
    // --- x-callback actions (qsiphoneAppDelegateCallbacks.cpp) ---
    // "qstouch-xc": setlog, getlog, fillin, create, expand; "qstouch-settings": fetch, flurry.
    bool supportsXCallbackAction(const QString &action) const override;
    void handleXCallbackAction(const QString &action, const QVariantMap &parameters,
        const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure) override;
    // Replaces every item of the general pasteboard; false (logged) when that failed.
    bool replacePasteboardWith(const QList<QVariantMap> &items);
    // Serves an accepted library fetch: the shared copy goes on the general pasteboard after the user's items.
    void fetchSettingsOnSuccess(const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure);
    void createSnippetForCallbackWithParameters(const QVariantMap &parameters,
        const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure);
    void expandSnippetForCallbackWithParameters(const QVariantMap &parameters,
        const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure);
    void expandLoadedSnippetForCallback(const QVariantMap &parameters, const platform::XCallbackSuccess &success,
        const platform::XCallbackFailure &failure);
    // --- fill-ins for other applications (qsiphoneAppDelegateFillin.cpp) ---
    // Shows the fill-in form for the snippet the parameters name ("snipUID", "abrv", "format", "x-source",
    // "isQStouch").
    void presentFillinWithParameters(const QVariantMap &parameters, const platform::XCallbackSuccess &success,
        const platform::XCallbackFailure &failure);
    // One suspension of Dropbox activity while another application is served: at most one held, until the shell
    // lets it go again.
    void pauseDropboxForOtherApplication();
    // The source application of the URL being handled (UrlOpener::ThisProcessSource when this process opened it;
    // empty when unknown: a launch, a link).
    const QString &curXCURLSource() const { return m_curXCURLSource; }
    void setCurXCURLSource(const QString &source) { m_curXCURLSource = source; }
    // The user default listing the requesters the user let have text on web addresses.
    inline static const QString kApprovedRequestersKey = QStringLiteral("ApprovedOutsideRequesters");
    // A return URL's scheme that reaches the web or the network (http, file, data, javascript, ...), where an
    // answer carrying text must not go without the user's leave.
    static bool isWebScheme(const QString &scheme);
    // The question about an outside request on screen, or null.
    std::shared_ptr<ui::AlertView> outsideRequestAlert() const;

    const std::shared_ptr<DXTopNavigationController> &navigationController() const { return m_navigationController; }
    const std::shared_ptr<ui::SplitViewController> &splitViewController() const { return m_splitViewController; }
    bool doneLaunching() const { return m_doneLaunching; }
    bool terminated() const { return m_terminated; }
    bool presentingFillin() const { return m_presentingFillin; }
    void setPresentingFillin(bool presenting) { m_presentingFillin = presenting; }
    bool fetchingSettingsForSDK() const { return m_fetchingSettingsForSDK; }
    const QString &currentFillinUID() const { return m_currentFillinUID; }
    void setCurrentFillinUID(const QString &uid) { m_currentFillinUID = uid; }
    platform::XCallbackManager &settingsFetchMgr() const { return *m_settingsFetchMgr; }
    const ShareSuccess &shareSuccess() const { return m_shareSuccess; }
    void setShareSuccess(ShareSuccess success) { m_shareSuccess = std::move(success); }
    const ShareFailure &shareFailure() const { return m_shareFailure; }
    void setShareFailure(ShareFailure failure) { m_shareFailure = std::move(failure); }
    const QString &curXCURLScheme() const { return m_curXCURLScheme; }
    const std::optional<QVariantMap> &curXCURLParams() const { return m_curXCURLParams; }
    // What openURL sets before the hand-off (tests that call the actions directly set them).
    void setCurXCURLScheme(const QString &scheme) { m_curXCURLScheme = scheme; }
    void setCurXCURLParams(const std::optional<QVariantMap> &params) { m_curXCURLParams = params; }
    const QUrl &curNotifyMoreInfoURL() const { return m_failureReports.curNotifyMoreInfoURL(); }
    bool enteringForeground() const { return m_enteringForeground; }
    bool suspendedDropbox() const { return m_suspendedDropbox; }
    void setSuspendedDropbox(bool suspended) { m_suspendedDropbox = suspended; }
    bool didTryLoadingSettings() const { return m_settingsGuard.didTryLoadingSettings(); }
    bool didTryReSetting() const { return m_settingsGuard.didTryReSetting(); }
    platform::BackgroundTasks::Identifier bgSettingsWriteTask() const { return m_bgSettingsWriteTask; }
    platform::BackgroundTasks::Identifier bgStopBonjourTask() const { return m_bgStopBonjourTask; }
    const std::shared_ptr<VLQSBonjourServer> &bonjourServer() const { return m_bonjourServer; }
    const QString &groupRequestUUID() const { return m_groupRequests.groupRequestUUID(); }
    const QString &groupRequestServiceName() const { return m_groupRequests.groupRequestServiceName(); }
    const std::optional<QVariantMap> &groupToAddPlist() const { return m_groupToAddPlist; }
    bool keyboardNotificationRegistered() const { return m_keyboardNotifyToken.has_value(); }
    // The "Updating Sync" overlay while it is up.
    ui::ProgressOverlay *progressOverlay() const { return m_progressOverlay; }

    // The alert views on screen, or null.
    std::shared_ptr<ui::AlertView> groupRequestAlert() const { return m_groupRequests.groupRequestAlert(); }
    std::shared_ptr<ui::AlertView> groupAddAlert() const { return m_groupAddAlert; }
    std::shared_ptr<ui::AlertView> groupExistsAlert() const { return m_groupExistsAlert; }
    std::shared_ptr<ui::AlertView> reinstalledAlert() const { return m_reinstalledAlert; }
    std::shared_ptr<ui::AlertView> tragedyAlert() const { return m_tragedyAlert; }
    std::shared_ptr<ui::AlertView> notifyAlert() const { return m_failureReports.notifyAlert(); }
    std::shared_ptr<ui::AlertView> fetchNotSharedAlert() const { return m_fetchNotSharedAlert; }
    void setFetchNotSharedAlert(std::shared_ptr<ui::AlertView> alert) { m_fetchNotSharedAlert = std::move(alert); }
    std::shared_ptr<ui::AlertView> oldVersionInstalledAlert() const { return m_oldVersionInstalledAlert; }

private:
    // Private helpers, one block per source file (each file's developer adds only to its own block).

    // --- qsiphoneAppDelegate.cpp (launch, activation and background, routing, services) ---
    void registerKeyboardNotification();
    void launchFromNotification(const QVariantMap &notification);
    // The pending stop of the nearby server, cancelled by a return to the front.
    std::unique_ptr<ui::ClockTimer> m_pendingBonjourStop;

    // --- qsiphoneAppDelegateGuard.cpp (tragicError; the guard itself is VLQSSettingsLoadGuard) ---
    // The tragedy alert's one button (the alert dispatch hands it over).
    void tragedyAlertClicked(int index);
    VLQSSettingsLoadGuard m_settingsGuard {*this};

    // --- qsiphoneAppDelegateReports.cpp (the shell's alerts; the failure reports are VLQSFailureReports) ---
    // The reports' alert is the delegate's own.
    friend class VLQSFailureReports;
    VLQSFailureReports m_failureReports {*this};
    // One of the shell's question alerts, whose presence makes a report wait.
    static bool isQuestionAlert(const QString &identifier);
    std::shared_ptr<ui::AlertView> showOwnAlert(const QString &identifier, const QString &title, const QString &message,
        const QString &cancelButton, const QStringList &otherButtons);
    // Adds the received group (after removing the one with its UID when replacing), in one transaction; a barrier.
    void addReceivedGroup(const QVariantMap &plist, bool replace);
    void forgetReceivedGroup(const QVariantMap &plist);
    void answerFetchNotShared(bool share);

    // --- qsiphoneAppDelegateCallbacks.cpp (x-callback actions) ---
    void setLogAction(const QVariantMap &parameters, const platform::XCallbackSuccess &success,
        const platform::XCallbackFailure &failure);
    void fetchAction(const QVariantMap &parameters, const platform::XCallbackSuccess &success,
        const platform::XCallbackFailure &failure);
    void flurryAction(const QVariantMap &parameters);
    // A waiting fetch is answered on x-cancel and its question closed: a newer one takes its place.
    void cancelWaitingFetch();
    // Runs on the store's access queue after its barrier.
    QString addSnippetForCallback(const QVariantMap &parameters, qint64 *code);
    // What is known of the request being handled, kept for a question that answers it later.
    struct RequestContext
    {
        QString scheme;
        std::optional<QVariantMap> urlParams;
        QString source;
    };
    RequestContext currentRequest() const;
    // Runs `action` as if `request` were being handled now.
    void runWithinRequest(const RequestContext &request, const std::function<void()> &action);
    void routeXCallbackAction(const QString &action, const QVariantMap &parameters,
        const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure);
    // Whether the action's answer carries text to a web address for a requester the user has not let have it.
    bool needsLeaveToSendText(const QString &action, const QString &source) const;
    static QString requesterKey(const QString &source, const QUrl &returnURL);
    // Asks the user about an outside request; `answer` gets whether the user allowed it.
    void askAboutOutsideRequest(const QString &title, const QString &message, const QString &allowButton,
        std::function<void(bool allowed)> answer);
    // Answers the question `alert` was asked for; false when it is none of them.
    bool answerOutsideRequestQuestion(const ui::AlertView &alert, bool allowed);
    void confirmCreateFromOutside(const QVariantMap &parameters, const platform::XCallbackSuccess &success,
        const platform::XCallbackFailure &failure);
    void addSnippetForCallbackAndAnswer(const QVariantMap &parameters, const platform::XCallbackSuccess &success,
        const platform::XCallbackFailure &failure);
    QList<std::pair<std::weak_ptr<ui::AlertView>, std::function<void(bool)>>> m_outsideRequestQuestions;
    // Numbers the waiting fetch, so a late guard answer for one that was replaced serves nothing.
    quint64 m_shareRequest = 0;

    // --- qsiphoneAppDelegateNearby.cpp (a received group; a device's requests are VLQSGroupRequestPrompts) ---
    // The request questions are the delegate's own alerts.
    friend class VLQSGroupRequestPrompts;
    VLQSGroupRequestPrompts m_groupRequests {*this};

    // --- shared state ---
    QPointer<ui::Window> m_window;
    std::shared_ptr<DXTopNavigationController> m_navigationController;
    std::shared_ptr<ui::SplitViewController> m_splitViewController;

    VLQSUsageAnalytics m_analytics;
    VLQSDynamicTypeFonts m_fonts;
    std::unique_ptr<VLQSAnnouncementsCheck> m_announcements;
    std::unique_ptr<platform::XCallbackManager> m_settingsFetchMgr;
    QList<platform::NotificationCenter::Token> m_observers;
    QPointer<ui::ProgressOverlay> m_progressOverlay;

    bool m_doneLaunching = false;
    bool m_terminated = false;
    bool m_presentingFillin = false;
    bool m_fetchingSettingsForSDK = false;
    bool m_enteringForeground = false;
    bool m_suspendedDropbox = false;
    QString m_currentFillinUID;
    ShareSuccess m_shareSuccess;
    ShareFailure m_shareFailure;
    QString m_curXCURLScheme;
    std::optional<QVariantMap> m_curXCURLParams;
    QString m_curXCURLSource;

    platform::BackgroundTasks::Identifier m_bgSettingsWriteTask = platform::BackgroundTasks::invalidIdentifier;
    platform::BackgroundTasks::Identifier m_bgStopBonjourTask = platform::BackgroundTasks::invalidIdentifier;
    std::optional<int> m_keyboardNotifyToken;
    bool m_triedKeyboardRegistration = false;

    std::shared_ptr<VLQSBonjourServer> m_bonjourServer;
    std::optional<QVariantMap> m_groupToAddPlist;

    std::shared_ptr<ui::AlertView> m_groupAddAlert;
    std::shared_ptr<ui::AlertView> m_groupExistsAlert;
    std::shared_ptr<ui::AlertView> m_reinstalledAlert;
    std::shared_ptr<ui::AlertView> m_tragedyAlert;
    std::shared_ptr<ui::AlertView> m_fetchNotSharedAlert;
    std::shared_ptr<ui::AlertView> m_oldVersionInstalledAlert;
};
