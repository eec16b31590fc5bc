#pragma once

// The application's delegate over a test session's window, with the top navigation of the idiom, a recording
// analytics client and the user defaults it reads cleared before and after.

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/VLQSNavigationController.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Snippets/DXSnippetGroupViewController.h"
#include "qstouch/SDK/VLQSDelegateController.h"
#include "tests/Common/Storage/StoreTestSupport.h"

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Nearby/VLQSBonjourServer.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/Services/Testing/RecordingAnalyticsClient.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/presentation/PopoverView.h"

#include <QStringList>

#include <memory>

namespace qstest {

class AppDelegateStage
{
public:
    explicit AppDelegateStage(platform::Device::InterfaceIdiom idiom = platform::Device::InterfaceIdiom::Tablet)
        : session(idiom)
    {
        reset();
        if (idiom == platform::Device::InterfaceIdiom::Tablet) {
            split = std::make_shared<ui::SplitViewController>();
            navigation = std::make_shared<DXTopNavigationController>(nullptr, split);
        } else {
            navigation = std::make_shared<VLQSNavigationController>(std::make_shared<DXSnippetGroupViewController>());
        }
        delegate = std::make_shared<qsiphoneAppDelegate>(session.window(), navigation, split, analytics);
        ui::Application::shared().setDelegate(delegate);
    }
    ~AppDelegateStage()
    {
        // A group list on screen loads the library: the load ends here (in the reset), not while the process exits.
        qstest::resetStore();
        VLQSApplicationServices::setShared(nullptr);
        ui::Application::shared().resetForTesting();
        reset();
    }
    AppDelegateStage(const AppDelegateStage &) = delete;
    AppDelegateStage &operator=(const AppDelegateStage &) = delete;

    // didFinishLaunching, openURL when a URL was given, didBecomeActive.
    void launch(const ui::LaunchOptions &options = {}) { ui::Application::shared().launch(options); }

    QStringList eventNames() const
    {
        QStringList names;
        for (const auto &event : analytics->events())
            names << event.name;
        return names;
    }

    static platform::UserDefaults &defaults() { return platform::UserDefaults::standardUserDefaults(); }

    ui::testing::Session session;
    std::shared_ptr<platform::RecordingAnalyticsClient> analytics
        = std::make_shared<platform::RecordingAnalyticsClient>();
    std::shared_ptr<ui::SplitViewController> split;
    std::shared_ptr<DXTopNavigationController> navigation;
    std::shared_ptr<qsiphoneAppDelegate> delegate;

private:
    static void reset()
    {
        for (const char *key : {"startLocation", "iPadGroupsVsNotes", "introFirstLaunch", "TimeOpening",
                 "ShareSnippetsEnabled", "BonjourSendEnabled", "SyncMethod", "OutstandingUserNotifications",
                 "Date Last Fetched Notifications", "VFKDropboxUserID", "FlurryEnabled"})
            defaults().removeObjectForKey(QString::fromLatin1(key));
        // The group list's first-launch alerts count as seen: the tests that want them clear these.
        defaults().setObject(QStringLiteral("shown"), QStringLiteral("firstLaunchGroups"));
        defaults().setObject(QStringLiteral("none"), QStringLiteral("checked_for_quillSpinner"));
        defaults().setObject(QStringLiteral("done"), QStringLiteral("secondLaunch"));
        VLPopoverAndSheetManager::resetForTesting();
        VLQSBonjourServer::resetForTesting();
        VLQSDropboxController::resetActivitiesForTesting();
        VLQSDelegateController::resetCustomKeyboardExpansionCallsForTesting();
        platform::DropboxSession::setSharedSession(nullptr);
    }
};

} // namespace qstest
